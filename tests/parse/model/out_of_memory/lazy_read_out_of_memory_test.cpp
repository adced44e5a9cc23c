// Reading a lazily indexed instance while memory runs out: the instance read again later
// holds the same values, and what its read reports is reported once.
#include <quorvane/parse/model/file.h>

#include "parse/model/model_text.h"
#include "support/allocation_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using test::allocation_budget;

struct lazy_read_out_of_memory : test::model_fixture {};

TEST_F(lazy_read_out_of_memory, a_read_that_fails_is_made_whole_and_reported_once_later) {
  struct shape {
    char const* name;
    std::string data;
    int read;  // the instance read under the budget
  };
  shape const shapes[] = {
      // An unknown reference reported before the lists are resolved.
      {"an_unknown_reference_before_a_list",
       "#10=IFCREPRESENTATIONCONTEXT();\n#11=IFCREPRESENTATIONCONTEXT();\n"
       "#5=IFCPROJECT('0000000000000000000005',#98,'p',$,$,$,$,(#10,#11),$);\n",
       5},
      {"an_unknown_reference_in_a_list_of_lists",
       "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCCARTESIANPOINT((1.,0.,0.));\n"
       "#8=IFCBSPLINESURFACE(1,1,((#1,#97),(#2),(#2,#1)),.UNSPECIFIED.,.F.,.F.,.U.);\n",
       8},
  };
  for (shape const& s : shapes) {
    SCOPED_TRACE(s.name);
    std::string const path = write(std::string(s.name) + ".ifc", test::step_file(s.data));
    // What a read with memory enough reports and holds.
    log.clear();
    std::string expected_lines;
    std::vector<std::string> expected_errors;
    {
      auto model = open(path, true);
      ASSERT_EQ(model->status, 0);
      model->instance_by_id(s.read).data()->ensure_loaded();
      expected_errors = texts_at(logger::error);
      expected_lines = test::data_lines(*model);
    }
    ASSERT_FALSE(expected_errors.empty());
    std::size_t failures = 0;
    bool completed = false;
    for (long budget = 0; budget < 100000 && !completed; ++budget) {
      log.clear();
      auto model = open(path, true);
      ASSERT_EQ(model->status, 0);
      express::base const instance = model->instance_by_id(s.read);
      try {
        allocation_budget armed(budget);
        instance.data()->ensure_loaded();
        completed = true;
      } catch (std::bad_alloc const&) {
        ++failures;
      }
      // Read again with memory enough (and everything else read too).
      EXPECT_TRUE(test::same_text(test::data_lines(*model), expected_lines)) << "out of memory after " << budget;
      EXPECT_EQ(texts_at(logger::error), expected_errors) << "out of memory after " << budget;
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(failures, 0u);
  }
}

// A read that runs out of memory after logging an error says nothing, and leaves nothing
// behind either: a later read that logs only a warning leaves the log's worst severity
// at warning.
TEST_F(lazy_read_out_of_memory, a_dropped_error_does_not_raise_a_later_reads_severity) {
  std::string const path = write("severity.ifc", test::step_file(
      "#10=IFCREPRESENTATIONCONTEXT();\n#11=IFCREPRESENTATIONCONTEXT();\n"
      "#5=IFCPROJECT('0000000000000000000005',#98,'p',$,$,$,$,(#10,#11),$);\n"
      "#7=IFCCARTESIANPOINT((1 2.,0.));\n"));
  std::size_t dropped = 0;
  bool completed = false;
  for (long budget = 0; budget < 100000 && !completed; ++budget) {
    quorvane::logger own;
    own.output_format(logger::records);
    auto model = std::make_unique<file>(uninitialized_tag{}, own);
    model->load_lazily = true;
    model->initialize(path, filetype::spf, false);
    ASSERT_EQ(model->status, 0);
    ASSERT_EQ(own.max_severity(), logger::notice);
    express::base const project = model->instance_by_id(5);
    try {
      allocation_budget armed(budget);
      project.data()->ensure_loaded();
      completed = true;
    } catch (std::bad_alloc const&) {
      if (own.max_severity() == logger::notice) ++dropped;
    }
    if (completed) break;
    model->instance_by_id(7).data()->ensure_loaded();
    EXPECT_EQ(own.max_severity(), logger::warning) << "out of memory after " << budget;
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(dropped, 0u);
}

// A read that runs out of memory while it passes on what it logged leaves the messages
// of earlier reads whole, and its read again later says its own once, naming the
// product, in every form the log writes.
TEST_F(lazy_read_out_of_memory, earlier_messages_stay_whole_and_each_is_said_once) {
  std::string const path = write("two.ifc", test::step_file("#1=IFCCARTESIANPOINT((0./**/1.));\n"
                                                            "#2=IFCCARTESIANPOINT((2./**/3.));\n"
                                                            "#3=IFCCARTESIANPOINT((4.,5.));\n"));
  for (auto form : {logger::records, logger::plain, logger::json}) {
    SCOPED_TRACE(form);
    struct reader {
      logger log;
      mutable std::ostringstream lines;
      std::unique_ptr<file> model;
      std::vector<std::string> logged() const {
        std::vector<std::string> out;
        for (auto const& m : log.messages()) {
          out.push_back(std::to_string(m.severity) + " " + m.message + " " + m.product);
        }
        std::istringstream text(lines.str().substr(0, static_cast<std::size_t>(lines.tellp())));
        for (std::string line; std::getline(text, line);) {
          out.push_back(std::regex_replace(line, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"), "T"));
        }
        return out;
      }
    };
    // The stream has its room before the budget is armed: the read runs out, not the stream.
    auto const open_reader = [&](reader& r) {
      r.log.output_format(form);
      if (form != logger::records) {
        r.lines.str(std::string(1 << 14, ' '));
        r.lines.seekp(0);
        r.log.set_output(nullptr, &r.lines);
      }
      r.model = std::make_unique<file>(uninitialized_tag{}, r.log);
      r.model->load_lazily = true;
      r.model->initialize(path, filetype::spf, false);
      express::base const product = r.model->instance_by_id(3);
      product.get_attribute_value(0);
      r.log.current_product(product);
      r.model->instance_by_id(1).get_attribute_value(0);
    };
    reader expected;
    open_reader(expected);
    expected.model->instance_by_id(2).get_attribute_value(0);
    ASSERT_EQ(expected.log.max_severity(), logger::error);
    std::size_t failures = 0;
    bool completed = false;
    for (long budget = 0; budget < 100000 && !completed; ++budget) {
      reader r;
      open_reader(r);
      express::base const second = r.model->instance_by_id(2);
      try {
        allocation_budget armed(budget);
        second.data()->ensure_loaded();
        completed = true;
      } catch (std::bad_alloc const&) {
        ++failures;
      }
      second.get_attribute_value(0);
      EXPECT_EQ(r.logged(), expected.logged()) << "out of memory after " << budget;
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(failures, 0u);
  }
}

// A message that cannot be kept for want of memory takes its severity with it, whether
// the read stands without it or is read again: the log's worst severity is that of the
// messages it holds, on a whole read and a lazy one.
TEST_F(lazy_read_out_of_memory, a_message_not_kept_leaves_no_severity) {
  // #5's unknown reference is reported last in its read; #7 warns.
  std::string const path = write("worst.ifc", test::step_file("#1=IFCCARTESIANPOINT((0.,0.));\n"
                                                              "#5=IFCPOLYLINE((#1,#9));\n"
                                                              "#7=IFCCARTESIANPOINT((1 2.,0.));\n"));
  auto const worst_held = [](logger const& l) {
    int worst = logger::notice;
    for (auto const& m : l.messages()) worst = std::max(worst, m.severity);
    return worst;
  };
  // The header schema and the test schema are built on first use, once per process: a
  // budget must not fall on them, whichever test of the program runs first.
  {
    quorvane::logger quiet;
    file warm(path, filetype::spf, false, quiet);
    ASSERT_EQ(warm.status, 0);
  }
  for (bool lazily : {false, true}) {
    SCOPED_TRACE(lazily ? "lazy" : "whole");
    bool completed = false;
    for (long budget = 0; budget < 100000 && !completed; ++budget) {
      quorvane::logger own;
      own.output_format(logger::records);
      std::unique_ptr<file> model;
      try {
        std::optional<allocation_budget> armed;
        if (!lazily) armed.emplace(budget);
        model = std::make_unique<file>(uninitialized_tag{}, own);
        model->load_lazily = lazily;
        model->initialize(path, filetype::spf, false);
        completed = !lazily && model->status == 0;
      } catch (std::bad_alloc const&) {
      }
      if (lazily) {
        ASSERT_EQ(model->status, 0);
        try {
          allocation_budget armed(budget);
          model->instance_by_id(5).data()->ensure_loaded();
          completed = true;
        } catch (std::bad_alloc const&) {
        }
        model->instance_by_id(7).data()->ensure_loaded();
      }
      EXPECT_EQ(own.max_severity(), worst_held(own)) << "out of memory after " << budget;
    }
    EXPECT_TRUE(completed);
  }
}

}  // namespace
}  // namespace quorvane
