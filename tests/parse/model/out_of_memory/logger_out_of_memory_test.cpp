// A logger while memory runs out: a merge takes every message or none and leaves the
// messages already there as they were, and a message that cannot be kept takes its
// severity with it.
#include <quorvane/parse/core/logger.h>

#include "support/allocation_budget.h"

#include <gtest/gtest.h>

#include <new>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using test::allocation_budget;

struct form_case {
  char const* name;
  logger::format form;
};

std::ostream& operator<<(std::ostream& os, form_case const& c) { return os << c.name; }

form_case const forms[] = {{"records", logger::records}, {"plain", logger::plain}, {"json", logger::json}};

// A logger in a form, writing to its own stream unless it keeps records; what it holds
// reads back without times. The stream has its room before the budget is armed, so that
// it is the logger, not the stream, that runs out of memory.
struct logged {
  explicit logged(logger::format form) {
    log.output_format(form);
    if (form == logger::records) return;
    lines.str(std::string(1 << 14, ' '));
    lines.seekp(0);
    log.set_output(nullptr, &lines);
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (auto const& m : log.messages()) {
      out.push_back(std::to_string(m.severity) + " " + m.code + " " + m.message + " " + m.instance + " " + m.product);
    }
    std::istringstream text(lines.str().substr(0, static_cast<std::size_t>(lines.tellp())));
    for (std::string line; std::getline(text, line);) {
      out.push_back(std::regex_replace(line, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"), "T"));
    }
    return out;
  }
  logger log;
  mutable std::ostringstream lines;
};

class logger_out_of_memory : public ::testing::TestWithParam<form_case> {};

TEST_P(logger_out_of_memory, append_takes_all_or_nothing) {
  std::vector<std::string> before;
  std::vector<std::string> after;
  {
    logged to(GetParam().form);
    to.log.message(logger::warning, "VAL", 7, "first here", express::base());
    to.log.message(logger::warning, "second here", express::base());
    before = to.entries();
    to.log.message(logger::error, "SYN", 2, "first merged", express::base());
    to.log.message(logger::warning, "second merged", express::base());
    after = to.entries();
  }
  std::size_t failures = 0;
  bool completed = false;
  for (long budget = 0; budget < 100000 && !completed; ++budget) {
    logged to(GetParam().form);
    to.log.message(logger::warning, "VAL", 7, "first here", express::base());
    to.log.message(logger::warning, "second here", express::base());
    // The other logger keeps what it is told as the form has it: records, or text.
    logger other;
    other.output_format(GetParam().form);
    other.set_output(static_cast<std::ostream*>(nullptr), static_cast<std::ostream*>(nullptr));
    other.message(logger::error, "SYN", 2, "first merged", express::base());
    other.message(logger::warning, "second merged", express::base());
    std::string const other_text = other.get_log();
    std::size_t const other_records = other.messages().size();
    try {
      allocation_budget armed(budget);
      to.log.append(other);
      completed = true;
    } catch (std::bad_alloc const&) {
      ++failures;
    }
    if (completed) {
      EXPECT_EQ(to.entries(), after);
      EXPECT_EQ(to.log.max_severity(), logger::error);
      EXPECT_EQ(other.get_log(), "");
      EXPECT_TRUE(other.messages().empty());
    } else {
      EXPECT_EQ(to.entries(), before) << "out of memory after " << budget;
      EXPECT_EQ(to.log.max_severity(), logger::warning) << "out of memory after " << budget;
      EXPECT_EQ(other.get_log(), other_text) << "out of memory after " << budget;
      EXPECT_EQ(other.messages().size(), other_records) << "out of memory after " << budget;
    }
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(failures, 0u);
}

TEST_P(logger_out_of_memory, a_message_not_kept_leaves_no_severity) {
  std::size_t dropped = 0;
  bool kept = false;
  for (long budget = 0; budget < 100000 && !kept; ++budget) {
    logged to(GetParam().form);
    {
      allocation_budget armed(budget);
      to.log.message(logger::error, "SYN", 2, "lost or kept", express::base());
    }
    kept = !to.entries().empty();
    if (!kept) ++dropped;
    EXPECT_EQ(to.log.max_severity(), kept ? logger::error : logger::notice) << "out of memory after " << budget;
  }
  EXPECT_TRUE(kept);
  EXPECT_GT(dropped, 0u);
}

INSTANTIATE_TEST_SUITE_P(, logger_out_of_memory, ::testing::ValuesIn(forms),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane
