// The worker pool's hand-over to the consumer: what wakes a waiting consumer, and an
// iterator whose log cannot be written.
#include "geometry/conversion/iterator_test_support.h"

#include <quorvane/geometry/conversion/element.h>
#include <quorvane/geometry/conversion/iterator.h>
#include <quorvane/parse/model/file.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <mutex>
#include <new>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace quorvane {
namespace geom {

// Reads the pool's counters of the consumer's wake-ups and of the hand-overs.
struct iterator_test_access {
  static std::size_t consumer_wakeups(iterator const& it) {
    std::lock_guard<std::mutex> lock(it.mutex_);
    return it.consumer_wakeups_;
  }
  static std::size_t hand_overs(iterator const& it) {
    std::lock_guard<std::mutex> lock(it.mutex_);
    return it.hand_overs_;
  }
};

}  // namespace geom
}  // namespace quorvane

namespace {

using namespace iterator_test_support;
using quorvane::geom::iterator;
using quorvane::geom::iterator_test_access;
using quorvane::geom::settings;

// --- The waiting consumer is woken only by a hand-over or by the end --------------------

struct wake_case {
  char const* name;
  // "slow" sleeps per conversion, so the consumer waits for nearly every element;
  // "throwingstd" refuses some tasks, which hand nothing over; "null" converts nothing, so
  // only the end wakes the consumer.
  char const* kernel;
  int threads;
  bool waits;  // the consumer is certain to wait at least once
};

std::ostream& operator<<(std::ostream& os, wake_case const& c) { return os << c.name; }

wake_case const wake_cases[] = {
    {"slow_2_threads", "slow", 2, true},
    {"slow_4_threads", "slow", 4, true},
    {"slow_8_threads", "slow", 8, true},
    {"refusals_4_threads", "throwingstd", 4, false},
    {"nothing_converted_4_threads", "null", 4, false},
};

class iterator_consumer_wake : public testing::TestWithParam<wake_case> {};

TEST_P(iterator_consumer_wake, wakes_only_for_a_hand_over_or_the_end) {
  auto const& c = GetParam();
  record_logger log;
  auto model = open_model(generated_model(24, 2), log);
  auto single = iterate(*model, settings(), c.kernel, 1, log);

  iteration pooled;
  std::size_t wakeups = 0;
  std::size_t hand_overs = 0;
  {
    iterator it(c.kernel, settings(), model.get(), {}, c.threads, log);
    pooled = drain(it);
    wakeups = iterator_test_access::consumer_wakeups(it);
    hand_overs = iterator_test_access::hand_overs(it);
  }
  EXPECT_EQ(pooled.initialized, single.initialized);
  EXPECT_EQ(pooled.duplicates, 0);
  EXPECT_EQ(pooled.elements, single.elements);
  // A consumer that also looked on a timer would wake about once per interval while
  // a conversion sleeps; woken only when notified, it wakes at most once per hand-over
  // and once for the end.
  EXPECT_LE(wakeups, hand_overs + 1) << hand_overs << " hand-overs";
  if (c.waits) {
    EXPECT_GE(wakeups, 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(, iterator_consumer_wake, testing::ValuesIn(wake_cases),
                         [](auto const& info) { return std::string(info.param.name); });

// --- A log that cannot be written --------------------------------------------------------

// Every write fails as it would when memory runs out.
class exhausted_buffer : public std::streambuf {
 protected:
  int_type overflow(int_type) override { throw std::bad_alloc(); }
  std::streamsize xsputn(char const*, std::streamsize) override { throw std::bad_alloc(); }
};

struct unwritable_log_case {
  char const* name;
  int threads;
  bool read_to_end;  // else the iterator goes after the first element
};

std::ostream& operator<<(std::ostream& os, unwritable_log_case const& c) { return os << c.name; }

unwritable_log_case const unwritable_log_cases[] = {
    {"read_to_end_2_threads", 2, true},
    {"read_to_end_4_threads", 4, true},
    {"read_to_end_8_threads", 8, true},
    {"gone_mid_run_2_threads", 2, false},
    {"gone_mid_run_4_threads", 4, false},
    {"gone_mid_run_8_threads", 8, false},
};

class iterator_unwritable_log : public testing::TestWithParam<unwritable_log_case> {};

// The workers' records (the refusals of "throwingstd") cannot be merged into the caller's
// log, whose every write fails as on exhausted memory and throws: the elements still all
// come out, and the
// iterator's destruction, which merges the records once more, neither throws nor ends the
// process.
TEST_P(iterator_unwritable_log, loses_no_element_and_is_destroyed_quietly) {
  auto const& c = GetParam();
  record_logger reference_log;
  std::string const text = generated_model(200, 2);
  auto reference_model = open_model(text, reference_log);
  auto single = iterate(*reference_model, settings(), "throwingstd", 1, reference_log);
  ASSERT_TRUE(single.initialized);
  ASSERT_GT(reference_log.count("GEO052"), 0u);

  exhausted_buffer buffer;
  std::ostream stream(&buffer);
  stream.exceptions(std::ios::badbit);
  quorvane::logger log;
  log.output_format(quorvane::logger::plain);
  log.set_output(nullptr, &stream);
  auto model = open_model(text, log);

  if (c.read_to_end) {
    auto pooled = iterate(*model, settings(), "throwingstd", c.threads, log);
    EXPECT_EQ(pooled.duplicates, 0);
    EXPECT_EQ(pooled.elements, single.elements);
  } else {
    iterator it("throwingstd", settings(), model.get(), {}, c.threads, log);
    ASSERT_TRUE(it.initialize());
    EXPECT_NE(it.get(), nullptr);
  }
  EXPECT_TRUE(stream.bad());
}

INSTANTIATE_TEST_SUITE_P(, iterator_unwritable_log, testing::ValuesIn(unwritable_log_cases),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
