// Changing a GlobalId while memory runs out: the value and the GlobalId index change
// together or not at all, whichever allocation fails.
#include <quorvane/parse/core/attribute_value.h>
#include <quorvane/parse/core/express.h>
#include <quorvane/parse/core/value_types.h>
#include <quorvane/parse/model/file.h>

#include "parse/model/model_text.h"
#include "support/allocation_budget.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <string>

namespace quorvane {
namespace {

using test::allocation_budget;

struct global_id_out_of_memory : test::model_fixture {
  // Everything a GlobalId change touches: the values, the whole index, the ids and the
  // copy map.
  static std::string state(file& f) {
    std::string out = test::data_lines(f);
    for (auto const& entry : test::global_ids(f)) out += entry.first + " -> #" + std::to_string(entry.second) + "\n";
    out += "max id " + std::to_string(f.max_id) + ", copies " + std::to_string(f.copied_instances.size()) + "\n";
    return out;
  }

  // The index and the values agree: each entry names an instance that carries its text,
  // and each GlobalId carried has an entry; a GlobalId that is no text has none.
  static ::testing::AssertionResult index_agrees(file& f) {
    auto const index = test::global_ids(f);
    for (auto const& entry : index) {
      attribute_value const value = f.instance_by_id(static_cast<int>(entry.second)).get_attribute_value(0);
      if (value.isNull() || static_cast<std::string>(value) != entry.first) {
        return ::testing::AssertionFailure() << entry.first << " names #" << entry.second;
      }
    }
    for (express::base const& wall : f.instances_by_type("IfcWall")) {
      attribute_value const value = wall.get_attribute_value(0);
      if (value.type() == argument_type_string && index.count(static_cast<std::string>(value)) == 0) {
        return ::testing::AssertionFailure() << "#" << wall.id() << " carries a GlobalId without entry";
      }
    }
    return ::testing::AssertionSuccess();
  }
};

TEST_F(global_id_out_of_memory, a_global_id_changes_with_its_entries_or_not_at_all) {
  std::string const walls = "#1=IFCWALL('AAAAAAAAAAAAAAAAAAAAAA',$,'w1',$,$,$,$,$,$);\n"
                            "#2=IFCWALL('BBBBBBBBBBBBBBBBBBBBBB',$,'w2',$,$,$,$,$,$);\n"
                            "#3=IFCWALL($,$,'w3',$,$,$,$,$,$);\n"
                            "#4=IFCWALL(12,$,'w4',$,$,$,$,$,$);\n";
  auto source = open(write("source.ifc", test::step_file("#7=IFCWALL('SSSSSSSSSSSSSSSSSSSSSS',$,'s',$,$,$,$,$,$);\n")),
                     false);
  ASSERT_EQ(source->status, 0);
  struct row {
    char const* name;
    std::function<void(file&)> call;
    // Out of memory, the model is as before; else only its index agrees with its values.
    bool whole;
  };
  std::string const given(22, 'N');
  row const rows[] = {
      {"set", [&](file& m) { m.instance_by_id(3).set_attribute_value(0, given); }, true},
      {"change", [&](file& m) { m.instance_by_id(1).set_attribute_value(0, given); }, true},
      // Warned about, the entry names #2 still, #1's goes.
      {"change to another's", [&](file& m) { m.instance_by_id(1).set_attribute_value(0, std::string(22, 'B')); }, true},
      {"clearing", [](file& m) { m.instance_by_id(1).set_attribute_value(0, blank()); }, true},
      {"rooted deletion", [](file& m) { m.remove_entity(m.instance_by_id(1)); }, true},
      // A GlobalId that is a number has no entry to change.
      {"number to text", [&](file& m) { m.instance_by_id(4).set_attribute_value(0, given); }, true},
      {"clearing a number", [](file& m) { m.instance_by_id(4).set_attribute_value(0, blank()); }, true},
      {"deleting a number", [](file& m) { m.remove_entity(m.instance_by_id(4)); }, true},
      {"deleting a number in a batch",
       [](file& m) {
         m.batch();
         m.remove_entity(m.instance_by_id(4));
         m.remove_entity(m.instance_by_id(2));
         m.unbatch();
       },
       true},
      // Taking back a copy made half needs memory of its own: out of memory an empty copy
      // may stay, but never a GlobalId without its entry or an entry without its value.
      {"copy", [&](file& m) { m.add_entity(source->instance_by_id(7)); }, false},
  };
  for (row const& r : rows) {
    for (bool const lazily : {false, true}) {
      SCOPED_TRACE(std::string(r.name) + (lazily ? ", read lazily" : ", read whole"));
      std::string before;
      std::string after;
      {
        auto model = open(write("walls.ifc", test::step_file(walls)), lazily);
        ASSERT_EQ(model->status, 0);
        before = state(*model);
        r.call(*model);
        after = state(*model);
      }
      ASSERT_NE(before, after);
      bool completed = false;
      std::size_t failures = 0;
      for (long budget = 0; budget < 100000 && !completed; ++budget) {
        auto model = open(write("walls.ifc", test::step_file(walls)), lazily);
        try {
          allocation_budget armed(budget);
          r.call(*model);
          completed = true;
        } catch (std::bad_alloc const&) {
          ++failures;
        }
        ASSERT_TRUE(index_agrees(*model)) << "out of memory after " << budget << " allocations";
        if (completed || r.whole) {
          ASSERT_TRUE(test::same_text(state(*model), completed ? after : before))
              << "out of memory after " << budget << " allocations";
        }
        if (!completed) {
          // With memory enough, the same call is made whole.
          r.call(*model);
          if (r.whole) {
            ASSERT_TRUE(test::same_text(state(*model), after)) << "retried after " << budget << " allocations";
          }
          ASSERT_TRUE(index_agrees(*model)) << "retried after " << budget << " allocations";
        }
      }
      EXPECT_TRUE(completed);
      EXPECT_GT(failures, 0u);
    }
  }
}

}  // namespace
}  // namespace quorvane
