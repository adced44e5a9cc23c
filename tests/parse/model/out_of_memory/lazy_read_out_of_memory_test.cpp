// Reading a lazily indexed instance while memory runs out: the instance read again later
// holds the same values, and what its read reports is reported once.
#include <quorvane/parse/model/file.h>

#include "parse/model/model_text.h"
#include "support/allocation_budget.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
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

}  // namespace
}  // namespace quorvane
