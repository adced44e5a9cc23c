/*
 * Tests of the logger's plain, JSON and record output, its filtering by verbosity, the cutting of
 * long instance texts, product GlobalIds, performance timers, status and progress output, merging
 * one logger into another, and its behaviour with failing or throwing streams and on several
 * threads. Most tests write to `out`, a plain logger whose log goes to the string stream `text`,
 * while the fixture's `log` keeps records. Output is split with lines_of and matched by regular
 * expressions in which time_pattern matches the timestamp.
 */
#include <quorvane/parse/core/logger.h>

#include <quorvane/parse/core/exception.h>

#include "instance_fixture.h"
#include "support/refusing_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace quorvane;

// Splits on '\n' with getline, so a trailing newline yields no empty last entry and empty text
// yields no lines.
std::vector<std::string> lines_of(std::string const& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// Year, month and day, then hours, minutes and seconds, with no fraction; the performance lines
// add their own `\.\d{3}` after it.
std::string const time_pattern = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})";

class logger_test : public quorvane::test::instance_fixture {
 protected:
  // The first argument of set_output is the status stream, the second the log stream; here there
  // is no status stream and the log goes to `text`.
  logger_test() {
    out.output_format(logger::plain);
    out.set_output(nullptr, &text);
  }
  logger out;
  std::ostringstream text;
};

// The code and number are joined with the number padded to three digits (7 gives VAL007), while
// 1234 stays whole as SYN1234. A message that names an instance is followed by a line holding that
// instance's text, and a message built from an exception shows its text.
TEST_F(logger_test, plain_lines) {
  express::entity wall = make("IfcWall");
  wall.set_attribute_value(2, std::string("it's"));
  out.message(logger::warning, "VAL", 7, "first", express::base());
  out.message(logger::error, "no code", wall);
  out.message(logger::notice, "SYN", 1234, quorvane::exception("from exception"), express::base());
  std::vector<std::string> const lines = lines_of(text.str());
  // Three messages plus the one instance line for the wall.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[warning\] \[VAL007\] \[)" + time_pattern + R"(\] first)")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\[error\] \[)" + time_pattern + R"(\] no code)")))
      << lines[1];
  // The apostrophe in the name appears as it was set, not doubled.
  EXPECT_EQ(lines[2], "#" + std::to_string(wall.id()) + "=IfcWall($,$,'it's',$,$,$,$,$,$)");
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(\[notice\] \[SYN1234\] \[)" + time_pattern + R"(\] from exception)")))
      << lines[3];
  // The highest severity seen wins: error over warning and notice.
  EXPECT_EQ(out.max_severity(), logger::error);
}

TEST_F(logger_test, filtered_messages_leave_no_trace) {
  // Before anything is logged the highest severity reads as notice.
  EXPECT_EQ(out.max_severity(), logger::notice);
  out.message(logger::debug, "hidden", express::base());
  out.message(logger::performance, "timer", express::base());
  out.message(logger::performance, "done timer", express::base());
  EXPECT_EQ(text.str(), "");
  // Filtered messages do not raise the severity.
  EXPECT_EQ(out.max_severity(), logger::notice);
  out.print_performance_stats();
  out.verbosity(logger::performance);
  out.print_performance_stats();
  // Even after verbosity admits performance messages, nothing is printed, because the filtered
  // "timer" messages started no timer.
  EXPECT_EQ(text.str(), "") << "no timer was touched while filtered";
}

// With an id of one digit the prefix has 16 characters and the suffix 14, so the name has 259 - 16
// - 14 = 229 characters; adding "y" makes 260, which is cut to its first 256 characters plus
// "...", again 259.
TEST_F(logger_test, long_instance_text_is_cut) {
  express::entity wall = make("IfcWall");
  std::string const prefix = "#" + std::to_string(wall.id()) + "=IfcWall($,$,'";
  std::string const suffix = "',$,$,$,$,$,$)";
  // An instance text of exactly 259 characters stays whole; one more is cut.
  std::string name(259 - prefix.size() - suffix.size(), 'x');
  wall.set_attribute_value(2, name);
  out.message(logger::warning, "whole", wall);
  wall.set_attribute_value(2, name + "y");
  out.message(logger::warning, "cut", wall);
  std::vector<std::string> const lines = lines_of(text.str());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1].size(), 259u);
  EXPECT_EQ(lines[3].size(), 259u);
  EXPECT_EQ(lines[3].substr(256), "...");
  EXPECT_EQ(lines[3].substr(0, 256), (prefix + name + "y" + suffix).substr(0, 256));
}

// The product's attribute 0, its GlobalId, appears in braces between the timestamp and the message
// text.
TEST_F(logger_test, product_global_id_in_braces) {
  express::entity wall = make("IfcWall");
  wall.set_attribute_value(0, std::string("2O2Fr$t4X7Zf8NOew3FLOH"));
  out.set_product(wall);
  out.message(logger::warning, "with product", express::base());
  EXPECT_NE(text.str().find("] {2O2Fr$t4X7Zf8NOew3FLOH} with product\n"), std::string::npos) << text.str();
}

TEST_F(logger_test, product_without_usable_global_id_is_left_out) {
  // Neither a product whose GlobalId is unset nor one whose entity has no GlobalId stops
  // the message or leaves half a line behind.
  for (char const* type : {"IfcWall", "IfcPropertySingleValue"}) {
    // Emptied for each type so that only that round's output is counted.
    text.str("");
    out.set_product(make(type));
    EXPECT_NO_THROW(out.message(logger::warning, "still logged", express::base())) << type;
    std::vector<std::string> const lines = lines_of(text.str());
    ASSERT_EQ(lines.size(), 1u) << type;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[warning\] \[)" + time_pattern + R"(\] still logged)")))
        << lines[0];
  }
}

// In JSON the product and the instance are both given as the wall's full instance text, and the
// code as GEO005.
TEST_F(logger_test, json_objects) {
  express::entity wall = make("IfcWall");
  out.output_format(logger::json);
  out.set_product(wall);
  out.message(logger::error, "GEO", 5, "broken \"shape\"", wall);
  // Clearing the product drops the "product" key, and a message with no code or instance drops
  // those keys as well.
  out.set_product(std::nullopt);
  out.message(logger::notice, "plain", express::base());
  std::vector<std::string> const lines = lines_of(text.str());
  ASSERT_EQ(lines.size(), 2u);
  std::string const step = "#" + std::to_string(wall.id()) + "=IfcWall($,$,$,$,$,$,$,$,$)";
  // regex_replace escapes '$', '(' and ')' in the instance text so that it matches literally; the
  // quotes of the message are expected as \".
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(R"(\{"level":"error","code":"GEO005","product":")" + std::regex_replace(step, std::regex(R"([$()])"), R"(\$&)") +
                           R"(","message":"broken \\"shape\\"","instance":")" +
                           std::regex_replace(step, std::regex(R"([$()])"), R"(\$&)") + R"(","time":")" + time_pattern + R"("\})")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\{"level":"notice","message":"plain","time":")" + time_pattern + R"("\})")))
      << lines[1];
}

TEST_F(logger_test, failing_stream_does_not_throw) {
  out.output_format(logger::json);
  // A stream in the bad state takes no more output, yet the message must neither throw nor be lost
  // to the severity count.
  text.setstate(std::ios::badbit);
  EXPECT_NO_THROW(out.message(logger::error, "lost", express::base()));
  EXPECT_EQ(out.max_severity(), logger::error);
}

// A log stream that throws when it fails (a caller's exceptions(badbit) on a full disk or a
// closed pipe) fails only itself: neither logging nor merging throws, and the severity of
// what was sent there counts.
struct throwing_stream_case {
  char const* name;
  logger::format form;
  // The log goes to a wide stream instead of a narrow one.
  bool wide;
  bool merged;  // logged on another logger and appended
};

std::ostream& operator<<(std::ostream& os, throwing_stream_case const& c) { return os << c.name; }

class throwing_stream : public logger_test, public testing::WithParamInterface<throwing_stream_case> {};

// `to` logs to a refusing stream; `worker` has no outputs and keeps its text in its own buffer.
// The first message goes either straight to `to` or through the worker and a merge; the second
// always comes by a merge.
TEST_P(throwing_stream, fails_only_itself) {
  test::refusing_stream<char> narrow;
  test::refusing_stream<wchar_t> wide;
  logger to;
  to.output_format(GetParam().form);
  if (GetParam().wide) {
    to.set_output(static_cast<std::wostream*>(nullptr), &wide);
  } else {
    to.set_output(nullptr, &narrow);
  }
  logger worker;
  worker.output_format(GetParam().form);
  // The casts choose the narrow overload, which two bare nullptr arguments could not choose
  // between the narrow and wide ones.
  worker.set_output(static_cast<std::ostream*>(nullptr), static_cast<std::ostream*>(nullptr));
  logger& first = GetParam().merged ? worker : to;
  first.message(logger::warning, "VAL", 7, "first", express::base());
  EXPECT_NO_THROW(to.append(worker));
  worker.message(logger::error, "second", make("IfcWall"));
  EXPECT_NO_THROW(to.append(worker));
  EXPECT_NO_THROW(to.message(logger::notice, "third", express::base()));
  // The error came only through the merge, so merged content counts towards the severity even
  // though its stream failed.
  EXPECT_EQ(to.max_severity(), logger::error);
  // A merge empties the worker's buffer.
  EXPECT_EQ(worker.get_log(), "");
  EXPECT_TRUE(GetParam().wide ? wide.bad() : narrow.bad());
}

// Covers plain and JSON, narrow and wide, direct and merged; each test is named by the row's name
// field.
INSTANTIATE_TEST_SUITE_P(, throwing_stream,
                         testing::Values(throwing_stream_case{"logged_plain", logger::plain, false, false},
                                         throwing_stream_case{"logged_json", logger::json, false, false},
                                         throwing_stream_case{"logged_wide_json", logger::json, true, false},
                                         throwing_stream_case{"merged_plain", logger::plain, false, true},
                                         throwing_stream_case{"merged_json", logger::json, false, true},
                                         throwing_stream_case{"merged_wide_plain", logger::plain, true, true}),
                         [](auto const& info) { return std::string(info.param.name); });

// So does a status stream that throws: the status line and the progress bar fail only it,
// and the log goes on.
TEST_F(logger_test, throwing_status_stream_fails_only_itself) {
  // The status stream refuses, while the log stream writes to a string stream of the same width.
  for (bool const is_wide : {false, true}) {
    SCOPED_TRACE(is_wide ? "wide" : "narrow");
    test::refusing_stream<char> narrow;
    test::refusing_stream<wchar_t> wide;
    std::ostringstream lines;
    std::wostringstream wide_lines;
    logger to;
    if (is_wide) {
      to.set_output(&wide, &wide_lines);
    } else {
      to.set_output(&narrow, &lines);
    }
    // The second argument adds a newline after the status text, as status_and_progress shows.
    EXPECT_NO_THROW(to.status("Scanning file...", true));
    EXPECT_NO_THROW(to.progress_bar(20));
    to.message(logger::warning, "after", express::base());
    EXPECT_TRUE(is_wide ? wide.bad() : narrow.bad());
    if (is_wide) {
      EXPECT_NE(wide_lines.str().find(L"] after\n"), std::wstring::npos);
    } else {
      EXPECT_NE(lines.str().find("] after\n"), std::string::npos);
    }
  }
}

// A stream set to throw rethrows what its buffer throws, whatever its type: a buffer
// that throws something other than a std::exception on its second write still fails
// only the stream, for the status stream and the log stream, narrow or wide, written by
// the logger itself or by a merge alike.
template <typename Char>
class throwing_buffer : public std::basic_streambuf<Char> {
  using traits = typename std::basic_streambuf<Char>::traits_type;

 protected:
  // overflow and xsputn share one count of writes: the first passes and the second throws an int.
  // Because the stream sets exceptions(badbit), basic_ostream rethrows that int to its caller.
  typename traits::int_type overflow(typename traits::int_type c) override {
    return refuse_second() ? traits::eof() : c;
  }
  std::streamsize xsputn(Char const*, std::streamsize n) override { return refuse_second() ? 0 : n; }

 private:
  bool refuse_second() {
    if (++writes_ >= 2) throw 42;
    return false;
  }
  int writes_ = 0;
};

struct foreign_throw_case {
  char const* name;
  bool as_status;
  bool wide;
  bool merged;  // logged on another logger and appended
  logger::format form;
};

template <typename Char>
void expect_foreign_throw_fails_only_the_stream(foreign_throw_case const& c) {
  SCOPED_TRACE(c.name);
  throwing_buffer<Char> buffer;
  std::basic_ostream<Char> stream(&buffer);
  stream.exceptions(std::ios_base::badbit);
  std::basic_ostringstream<Char> lines;
  logger to;
  to.output_format(c.form);
  // With as_status the throwing stream gets the status and the log goes to `lines`; otherwise
  // there is no status stream and the throwing stream gets the log.
  to.set_output(c.as_status ? &stream : nullptr, c.as_status ? &lines : &stream);
  logger worker;
  worker.output_format(c.form);
  worker.set_output(static_cast<std::ostream*>(nullptr), static_cast<std::ostream*>(nullptr));
  EXPECT_NO_THROW(to.status("Scanning file...", true));
  EXPECT_NO_THROW(to.progress_bar(20));
  // Two messages, so that the throwing buffer sees at least a second write whichever stream it
  // serves.
  for (char const* text : {"first", "second"}) {
    if (c.merged) {
      worker.message(logger::warning, text, express::base());
      EXPECT_NO_THROW(to.append(worker));
    } else {
      EXPECT_NO_THROW(to.message(logger::warning, text, express::base()));
    }
  }
  EXPECT_TRUE(stream.bad());
  // The warnings count even when their stream threw.
  EXPECT_EQ(to.max_severity(), logger::warning);
}

TEST_F(logger_test, stream_whose_buffer_throws_a_non_standard_exception_fails_only_itself) {
  foreign_throw_case const rows[] = {
      {"status", true, false, false, logger::plain},
      {"wide_status", true, true, false, logger::plain},
      {"log", false, false, false, logger::plain},
      {"wide_log_plain", false, true, false, logger::plain},
      {"wide_log_json", false, true, false, logger::json},
      {"merged_log", false, false, true, logger::plain},
      {"merged_wide_log_plain", false, true, true, logger::plain},
      {"merged_wide_log_json", false, true, true, logger::json},
  };
  // The char type of the stream is chosen by the row's wide flag.
  for (auto const& r : rows) {
    if (r.wide) {
      expect_foreign_throw_fails_only_the_stream<wchar_t>(r);
    } else {
      expect_foreign_throw_fails_only_the_stream<char>(r);
    }
  }
}

TEST_F(logger_test, wide_stream) {
  std::wostringstream wide;
  // Only the wide log stream is set; the narrow `text` must stay empty.
  out.set_output(static_cast<std::wostream*>(nullptr), &wide);
  out.message(logger::warning, "UNS", 31, "wide text", express::base());
  EXPECT_NE(wide.str().find(L"[warning] [UNS031] ["), std::wstring::npos);
  EXPECT_NE(wide.str().find(L"] wide text\n"), std::wstring::npos);
  EXPECT_EQ(text.str(), "");

  logger nowhere;
  // Unlike a pair of null narrow streams, a pair of null wide streams keeps nothing: get_log stays
  // empty.
  nowhere.set_output(static_cast<std::wostream*>(nullptr), static_cast<std::wostream*>(nullptr));
  nowhere.message(logger::error, "dropped", express::base());
  EXPECT_EQ(nowhere.get_log(), "");
}

TEST_F(logger_test, own_buffer_and_records) {
  logger buffered;
  // With both narrow streams null the logger keeps its text in its own buffer, which get_log
  // returns and clear empties.
  buffered.set_output(static_cast<std::ostream*>(nullptr), static_cast<std::ostream*>(nullptr));
  buffered.message(logger::warning, "kept", express::base());
  EXPECT_NE(buffered.get_log().find("] kept\n"), std::string::npos);
  buffered.clear();
  EXPECT_EQ(buffered.get_log(), "");

  express::entity wall = make("IfcWall");
  log.set_product(wall);
  log.message(logger::warning, "VAL", 1234, "coded", wall);
  log.message(logger::error, "uncoded", express::base());
  log.message(logger::error, "again uncoded", express::base());
  // A record's code holds six characters: "VAL" with 1234 is counted as VAL123, not VAL1234.
  EXPECT_EQ(log.count("VAL123"), 1u);
  // The empty code counts the two messages logged without one.
  EXPECT_EQ(log.count(""), 2u);
  log_message const& first = log.messages().at(0);
  EXPECT_STREQ(first.code, "VAL123");
  EXPECT_EQ(first.instance, "#" + std::to_string(wall.id()) + "=IfcWall($,$,$,$,$,$,$,$,$)");
  // The product is the wall, so its text equals that of the instance the message names.
  EXPECT_EQ(first.product, first.instance);
  EXPECT_TRUE(std::regex_match(first.time, std::regex(time_pattern)));
  EXPECT_EQ(log.messages().at(1).instance, "");
}

TEST_F(logger_test, append_moves_content) {
  logger worker;
  worker.set_output(static_cast<std::ostream*>(nullptr), static_cast<std::ostream*>(nullptr));
  worker.verbosity(logger::performance);
  worker.message(logger::error, "from worker", express::base());
  worker.message(logger::performance, "done step", express::base());

  // The worker's text is not turned into records, but its error still raises the severity.
  log.append(worker);  // a records logger drops the worker's text
  EXPECT_EQ(log.max_severity(), logger::error);
  EXPECT_EQ(worker.get_log(), "");
  EXPECT_TRUE(log.messages().empty());

  worker.message(logger::warning, "second", express::base());
  // A plain logger writes the worker's buffered text to its own stream.
  out.append(worker);
  EXPECT_NE(text.str().find("] second\n"), std::string::npos);
  // A logger appended to itself must return without deadlock or exception.
  out.append(out);

  logger records_worker;
  records_worker.output_format(logger::records);
  records_worker.message(logger::warning, "record", express::base());
  // A records logger merged into another moves its record across and is left empty.
  log.append(records_worker);
  EXPECT_EQ(log.messages().size(), 1u);
  EXPECT_TRUE(records_worker.messages().empty());
}

TEST_F(logger_test, performance_timers) {
  out.verbosity(logger::performance);
  // "parse" starts a timer and "done parse" stops it.
  out.message(logger::performance, "parse", express::base());
  out.message(logger::performance, "done parse", express::base());
  out.message(logger::performance, "done load", express::base());
  text.str("");
  out.print_performance_stats();
  std::vector<std::string> const lines = lines_of(text.str());
  ASSERT_EQ(lines.size(), 2u);
  // The timer names are padded to a common width, " load" like "parse", and their time is printed
  // with six decimals.
  std::regex const line(R"(\[Performance\] \[SYS004\] \[)" + time_pattern + R"(\.\d{3}\] ( load|parse): \d+\.\d{6})");
  for (auto const& l : lines) {
    EXPECT_TRUE(std::regex_match(l, line)) << l;
  }
  // "done load" never started, so it counts from the first Performance message and is
  // at least as long as "parse".
  EXPECT_NE(lines[0].find(" load: "), std::string::npos);

  // With report_performance set, clearing the product prints the timers, two lines, and resets
  // them.
  out.report_performance = true;
  text.str("");
  out.set_product(std::nullopt);
  EXPECT_EQ(lines_of(text.str()).size(), 2u);
  text.str("");
  out.print_performance_stats();
  EXPECT_EQ(text.str(), "") << "clearing the product reset the timers";
}

// At debug verbosity, setting the product logs a Begin processing notice with code SYS003 as the
// first of two lines.
TEST_F(logger_test, begin_processing_at_debug) {
  out.verbosity(logger::debug);
  express::entity wall = make("IfcWall");
  out.set_product(wall);
  std::vector<std::string> const lines = lines_of(text.str());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("[Debug] [SYS003] ["), std::string::npos);
  EXPECT_NE(lines[0].find("] Begin processing"), std::string::npos);
}

TEST_F(logger_test, status_and_progress) {
  std::ostringstream status;
  out.set_output(&status, &text);
  out.status("reading", true);
  out.progress_bar(3);
  // The bar is 50 characters wide: 3 '#' and 47 spaces, after a carriage return.
  EXPECT_EQ(status.str(), "reading\n\r[###" + std::string(47, ' ') + "]");
  // A count above 50 or below 0 is refused.
  EXPECT_THROW(out.progress_bar(51), std::length_error);
  EXPECT_THROW(out.progress_bar(-1), std::length_error);
}

TEST_F(logger_test, threads_share_one_logger) {
  log.clear();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this] {
      for (int n = 0; n < 250; ++n) {
        log.message(logger::warning, "SYS", 1, "from a thread", express::base());
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  // Four threads of 250 messages each: all 1000 records are kept, none lost or doubled.
  EXPECT_EQ(log.count("SYS001"), 1000u);
}

// Threads log while the owner changes the product: each line carries the product that
// was current at some moment, whole, or none.
TEST_F(logger_test, threads_log_while_the_owner_sets_the_product) {
  express::entity wall = make("IfcWall");
  wall.set_attribute_value(0, std::string("2O2Fr$t4X7Zf8NOew3FLOH"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([this] {
      for (int n = 0; n < 300; ++n) {
        out.message(logger::warning, "SYS", 1, "from a thread", express::base());
      }
    });
  }
  // The owner sets and clears the product 300 times while the threads log.
  for (int n = 0; n < 300; ++n) {
    out.set_product(wall);
    EXPECT_EQ(out.current_product(), wall);
    out.set_product(std::nullopt);
  }
  for (auto& t : threads) {
    t.join();
  }
  // After the last clear the current product holds no entity.
  EXPECT_TRUE(out.current_product().expired());
  std::regex const line("\\[warning\\] \\[SYS001\\] \\[" + time_pattern +
                        "\\] (\\{2O2Fr\\$t4X7Zf8NOew3FLOH\\} )?from a thread");
  auto const lines = lines_of(text.str());
  // Three threads of 300 messages each give 900 lines, each with the GlobalId in braces or without
  // it.
  ASSERT_EQ(lines.size(), 900u);
  for (auto const& l : lines) {
    EXPECT_TRUE(std::regex_match(l, line)) << l;
  }
}

// While other threads log on one logger, or merge loggers of their own into it (as a
// geometry iterator's workers do), its owner sets the product through either setter or
// reads the highest severity: every line comes whole, with the product current at some
// moment or none, and the severity seen only rises, up to that of what came in.
struct owner_action {
  char const* name;
  // One step of the owner per round; severity_read adds what it reads to `seen`.
  void (*act)(logger&, express::entity const&, std::vector<logger::severity>&);
};

owner_action const owner_actions[] = {
    {"set_product",
     [](logger& l, express::entity const& wall, std::vector<logger::severity>&) {
       l.set_product(wall);
       l.set_product(std::nullopt);
     }},
    {"product_setter",
     [](logger& l, express::entity const& wall, std::vector<logger::severity>&) {
       // The setter taking an entity, with a default express::base clearing the product.
       l.current_product(wall);
       EXPECT_EQ(l.current_product(), wall);
       l.current_product(express::base());
     }},
    {"severity_read",
     [](logger& l, express::entity const&, std::vector<logger::severity>& seen) {
       seen.push_back(l.max_severity());
     }},
};

std::ostream& operator<<(std::ostream& os, owner_action const& a) { return os << a.name; }

class logger_threads : public logger_test,
                       public testing::WithParamInterface<std::tuple<owner_action, bool>> {};

TEST_P(logger_threads, the_owner_sets_the_product_or_reads_the_severity_meanwhile) {
  auto const& action = std::get<0>(GetParam());
  bool const threads_merge = std::get<1>(GetParam());
  express::entity wall = make("IfcWall");
  wall.set_attribute_value(0, std::string("2O2Fr$t4X7Zf8NOew3FLOH"));
  constexpr int threads = 3;
  constexpr int rounds = 300;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([this, threads_merge] {
      // With null narrow streams each thread's logger buffers its line until it is appended.
      logger own;
      own.set_output(static_cast<std::ostream*>(nullptr), static_cast<std::ostream*>(nullptr));
      for (int n = 0; n < rounds; ++n) {
        // Only each thread's last message is an error, so the severity seen rises from warning to
        // error and no further.
        auto const level = n + 1 == rounds ? logger::error : logger::warning;
        if (threads_merge) {
          own.message(level, "SYS", 1, "from a thread", express::base());
          out.append(own);
        } else {
          out.message(level, "SYS", 1, "from a thread", express::base());
        }
      }
    });
  }
  std::vector<logger::severity> seen;
  for (int n = 0; n < rounds; ++n) action.act(out, wall, seen);
  for (auto& t : workers) {
    t.join();
  }
  EXPECT_TRUE(out.current_product().expired());
  EXPECT_EQ(out.max_severity(), logger::error);
  // Reads made while the threads were still logging must never go down.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "the severity seen never falls";
  // Merged lines were written by the threads' own loggers, which have no product.
  std::regex const line("\\[(warning|error)\\] \\[SYS001\\] \\[" + time_pattern + "\\] " +
                        (threads_merge ? "" : "(\\{2O2Fr\\$t4X7Zf8NOew3FLOH\\} )?") +
                        "from a thread");
  auto const lines = lines_of(text.str());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * rounds));
  for (auto const& l : lines) {
    EXPECT_TRUE(std::regex_match(l, line)) << l;
  }
}

// Three owner actions times logging or merging give six tests, named like
// set_product_while_threads_merge.
INSTANTIATE_TEST_SUITE_P(, logger_threads,
                         testing::Combine(testing::ValuesIn(owner_actions), testing::Bool()),
                         [](auto const& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_while_threads_merge"
                                                           : "_while_threads_log");
                         });

}  // namespace
