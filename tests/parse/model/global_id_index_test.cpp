// The GlobalId index over every storage when a rooted instance's GlobalId is no text (a
// number, null, a list, a reference...): such a value has no entry, so deleting, clearing,
// changing and copying the instance log nothing, leave the other entries alone, and a
// reopened store holds what the session held.
#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/core/value_types.h>
#include <quorvane/parse/model/file.h>

#include "parse/model/model_text.h"
#include "support/test_schema.h"

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using test::held_ids;
using test::model_fixture;

// Three distinct text GlobalIds. text_a and text_b go on walls #1 and #3. text_c is what wall #2
// is changed to or wrapped in, so text_c should appear in the index only after a "change to a
// text" row.
std::string const text_a = "2O2Fr$t4X7Zf8NOew3FLOH";
std::string const text_b = "1O2Fr$t4X7Zf8NOew3FLOH";
std::string const text_c = "3O2Fr$t4X7Zf8NOew3FLOH";

// What a step file can put where the GlobalId goes, but text. (An enumeration there is
// refused while reading.)
struct global_id_kind {
  // name becomes the instantiated test's suffix through the generator at the bottom of the file.
  // written is spliced verbatim into the step line as the first attribute.
  char const* name;
  std::string written;
};
// Makes gtest show a failing parameter as its step text, such as "$", rather than as raw bytes.
void PrintTo(global_id_kind const& kind, std::ostream* os) { *os << kind.written; }

// The list and typed value both wrap text_c. If either form leaked its inner text into the index,
// index_of would report text_c even though no row expects it.
global_id_kind const kinds[] = {
    {"number", "12"},
    {"real", "1.5"},
    {"null", "$"},
    {"derived", "*"},
    {"list_of_texts", "('" + text_c + "')"},
    {"reference", "#1"},
    {"typed_value", "IFCLABEL('" + text_c + "')"},
};

// #2 carries the GlobalId of the kind, #1 and #3 text GlobalIds.
std::string walls(global_id_kind const& kind) {
  // With the "number" kind, the middle line reads "#2=IFCWALL(12,$,'odd',$,$,$,$,$,$);". Only #1
  // and #3 should then be found by text.
  return "#1=IFCWALL('" + text_a + "',$,'a',$,$,$,$,$,$);\n#2=IFCWALL(" + kind.written +
         ",$,'odd',$,$,$,$,$,$);\n#3=IFCWALL('" + text_b + "',$,'b',$,$,$,$,$,$);\n";
}

// Every row runs on each of these. full parses the step file up front, lazy passes true as open's
// second argument, and store opens a rocks_db copy.
enum class road { full, lazy, store };
struct road_row {
  char const* name;
  road kind;
} const roads[] = {{"read in full", road::full}, {"read lazily", road::lazy}, {"in a store", road::store}};

using index_type = std::map<std::string, unsigned>;

// Whom each text finds through the model's GlobalId lookup.
index_type index_of(file const& model) {
  // Only texts that are found are put in the map, so a missing text is absent rather than mapped
  // to an id. Comparing with an expected map therefore checks both the entries that exist and the
  // ones that must not.
  index_type out;
  for (std::string const& text : {text_a, text_b, text_c}) {
    try {
      out[text] = model.instance_by_guid(text).id();
    } catch (exception const& e) {
      // A missing GlobalId must come back as exactly this exception. Any other exception type
      // escapes index_of and fails the case.
      EXPECT_EQ(std::string(e.what()), "Instance with GlobalId '" + text + "' not found");
    }
  }
  return out;
}

struct global_id_index : model_fixture, ::testing::WithParamInterface<global_id_kind> {
  // The walls on a road. A store is filled once by copying the walls read in full, and
  // each call opens a copy of it.
  std::unique_ptr<file> open_walls(road r, std::string const& name) {
    // The step text is rebuilt from the current parameter on every call, so each kind gets walls
    // carrying its own GlobalId form.
    std::string const text = test::step_file(walls(GetParam()));
    if (r != road::store) {
      // Each round writes its own step file named after the round, so no row reads another row's
      // edits. A status of 0 is what the test accepts as a good read.
      std::unique_ptr<file> read = open(write(name + ".ifc", text), r == road::lazy);
      EXPECT_EQ(read->status, 0);
      return read;
    }
    // filled.store is built only when it does not exist yet. Later store calls in the same
    // directory reuse it and only pay for the copy.
    std::filesystem::path const filled = dir / "filled.store";
    if (!std::filesystem::exists(filled)) {
      std::unique_ptr<file> read = open(write("filled.ifc", text), false);
      file stored(&test::test_schema(), filetype::rocks_db, filled.string(), log);
      // The walls are added under their original ids 1 to 3. This makes the store's ids match the
      // step file's, so one set of expected maps holds on every road.
      for (int id = 1; id <= 3; ++id) stored.add_entity(read->instance_by_id(id), id);
    }
    // Each round edits its own copy, leaving filled.store untouched for the rounds after it.
    std::filesystem::copy(filled, store_path(name));
    auto opened = std::make_unique<file>(store_path(name), filetype::rocks_db, false, log);
    EXPECT_EQ(opened->status, 0);
    return opened;
  }
  // The test body uses this to name a target store and to find the file again after close.
  std::string store_path(std::string const& name) const { return (dir / (name + ".store")).string(); }

  // The messages of warning severity or above.
  std::vector<std::string> complaints() const {
    std::vector<std::string> out;
    for (auto const& m : log.messages()) {
      // Lower-severity messages are ignored, so informational logging during a change never fails
      // a case.
      if (m.severity >= logger::warning) out.push_back(m.message);
    }
    return out;
  }
};

TEST_P(global_id_index, has_no_entry_when_no_text_on_any_storage) {
  using call = std::function<void(file& model, file& target)>;
  // into_target makes the round build an empty target file and check that file instead of the
  // model. target_in_store picks rocks_db over spf for it.
  struct row {
    char const* name;
    call change;
    index_type expected;
    bool into_target;  // what the target of a copy holds is compared
    bool target_in_store;
  };
  // Wall #2 is copied too. The expected {text_a:1, text_b:3} therefore checks that its non-text
  // GlobalId gives the target no entry either.
  auto const copy_all = [](file& model, file& target) {
    for (int id = 1; id <= 3; ++id) target.add_entity(model.instance_by_id(id), id);
  };
  // Removing or clearing #2 leaves #1 and #3 indexed. Clearing #1, or setting a number on it,
  // drops text_a. Setting text_c on #2 adds it under id 2.
  std::vector<row> const rows = {
      {"deletion", [](file& m, file&) { m.remove_entity(m.instance_by_id(2)); }, {{text_a, 1}, {text_b, 3}}, false,
       false},
      {"batch deletion with text GlobalIds",
       [](file& m, file&) {
         // All three removals, including the one with the non-text GlobalId, happen between
         // batch() and unbatch(). The expected index is then empty.
         m.batch();
         for (int id : {1, 2, 3}) m.remove_entity(m.instance_by_id(id));
         m.unbatch();
       },
       {}, false, false},
      {"clearing", [](file& m, file&) { m.instance_by_id(2).set_attribute_value(0, blank()); },
       {{text_a, 1}, {text_b, 3}}, false, false},
      {"clearing a text beside it", [](file& m, file&) { m.instance_by_id(1).set_attribute_value(0, blank()); },
       {{text_b, 3}}, false, false},
      {"change to a text", [](file& m, file&) { m.instance_by_id(2).set_attribute_value(0, text_c); },
       {{text_a, 1}, {text_b, 3}, {text_c, 2}}, false, false},
      {"change of a text to a number", [](file& m, file&) { m.instance_by_id(1).set_attribute_value(0, 7L); },
       {{text_b, 3}}, false, false},
      {"copy into memory", copy_all, {{text_a, 1}, {text_b, 3}}, true, false},
      {"copy into a store", copy_all, {{text_a, 1}, {text_b, 3}}, true, true},
  };
  // round counts across both loops, giving 3 roads × 8 rows = 24 distinct names, m1 to m24. For
  // example, the first row on the lazy road is m9.
  int round = 0;
  for (road_row const& r : roads) {
    for (row const& op : rows) {
      SCOPED_TRACE(std::string(r.name) + ": " + op.name);
      std::string const name = "m" + std::to_string(++round);
      std::unique_ptr<file> model = open_walls(r.kind, name);
      std::unique_ptr<file> target;
      if (op.into_target) {
        // A target kept in memory gets an empty path.
        std::string const path = op.target_in_store ? store_path(name + "-target") : std::string();
        target = std::make_unique<file>(&test::test_schema(), op.target_in_store ? filetype::rocks_db : filetype::spf,
                                        path, log);
      }
      // Messages from opening, reading and filling are dropped here. Only the change and the
      // checks after it can produce complaints.
      log.clear();
      try {
        // Rows without a target receive the model twice, and their lambdas ignore the second
        // argument.
        op.change(*model, target ? *target : *model);
      } catch (std::exception const& e) {
        ADD_FAILURE() << "threw: " << e.what();
        // A change that throws fails the case and skips its checks. The loop then goes on to the
        // next row.
        continue;
      }
      EXPECT_EQ(complaints(), std::vector<std::string>{});
      file& changed = target ? *target : *model;
      EXPECT_EQ(index_of(changed), op.expected);
      // The reopen check runs only when the changed file is a store: the target if one was built,
      // otherwise the model on the store road. For example, "copy into memory" on the store road
      // stops here.
      bool const stored = target ? op.target_in_store : r.kind == road::store;
      if (!stored) continue;
      // The ids are taken while the file is still open, so the reopened store can be compared with
      // what the session held.
      std::vector<unsigned> const held = held_ids(changed);
      std::string const path = target ? store_path(name + "-target") : store_path(name);
      changed.close();
      file reopened(path, filetype::rocks_db, true, log);
      ASSERT_EQ(reopened.status, 0);
      EXPECT_EQ(index_of(reopened), op.expected) << "reopened";
      EXPECT_EQ(held_ids(reopened), held) << "reopened";
      // The log has not been cleared since the change. Warnings raised while closing or reopening
      // also fail here.
      EXPECT_EQ(complaints(), std::vector<std::string>{});
    }
  }
}

// A GlobalId set to a reference (or a list of them) whose instance is deleted after:
// the reference goes with that instance on both storages, so deleting, clearing,
// changing and copying the referrer then find nothing missing. A store's GlobalId
// setter once left the reference unrecorded, and all but the change threw
// "Instance #4 not found".
TEST_F(model_fixture, a_global_id_naming_a_deleted_instance_is_let_go_on_both_storages) {
  using call = std::function<void(file& model, file& target)>;
  // Two ways to make wall #2's GlobalId name wall #4: set the reference itself, or a one-element
  // list holding it.
  struct value_row {
    char const* name;
    std::function<void(express::base&, express::base const&)> set;
  } const values[] = {
      {"reference", [](express::base& wall, express::base const& held) { wall.set_attribute_value(0, held); }},
      {"list of references",
       [](express::base& wall, express::base const& held) {
         wall.set_attribute_value(0, std::vector<express::base>{held});
       }},
  };
  struct row {
    char const* name;
    call change;
    index_type expected;
    bool into_target;
    bool target_in_store;
  };
  auto const copy_all = [](file& model, file& target) {
    for (int id = 1; id <= 3; ++id) target.add_entity(model.instance_by_id(id), id);
  };
  // These are the first test's rows without the two that alter #1's text, which do not touch the
  // referrer.
  std::vector<row> const rows = {
      {"deletion", [](file& m, file&) { m.remove_entity(m.instance_by_id(2)); }, {{text_a, 1}, {text_b, 3}}, false,
       false},
      {"batch deletion with text GlobalIds",
       [](file& m, file&) {
         m.batch();
         for (int id : {1, 2, 3}) m.remove_entity(m.instance_by_id(id));
         m.unbatch();
       },
       {}, false, false},
      {"clearing", [](file& m, file&) { m.instance_by_id(2).set_attribute_value(0, blank()); },
       {{text_a, 1}, {text_b, 3}}, false, false},
      {"change to a text", [](file& m, file&) { m.instance_by_id(2).set_attribute_value(0, text_c); },
       {{text_a, 1}, {text_b, 3}, {text_c, 2}}, false, false},
      {"copy into memory", copy_all, {{text_a, 1}, {text_b, 3}}, true, false},
      {"copy into a store", copy_all, {{text_a, 1}, {text_b, 3}}, true, true},
  };
  // 2 storages × 2 value forms × 6 rows = 24 rounds, named d1 to d24.
  int round = 0;
  for (bool in_store : {false, true}) {
    for (value_row const& value : values) {
      for (row const& op : rows) {
        SCOPED_TRACE(std::string(in_store ? "in a store" : "in memory") + ", " + value.name + ": " + op.name);
        std::string const name = "d" + std::to_string(++round);
        std::string const path = (dir / (name + ".store")).string();
        std::string const target_path = (dir / (name + "-target.store")).string();
        // An spf model in memory gets an empty path, and a store gets its own directory under dir.
        file model(&test::test_schema(), in_store ? filetype::rocks_db : filetype::spf, in_store ? path : "", log);
        // #1 and #3 carry text GlobalIds. #2 will refer to #4, which is created blank and is the
        // only instance referred to.
        model.create(test::decl("IfcWall"), 1).set_attribute_value(0, text_a);
        express::base wall = model.create(test::decl("IfcWall"), 2);
        model.create(test::decl("IfcWall"), 3).set_attribute_value(0, text_b);
        express::base const held = model.create(test::decl("IfcWall"), 4);
        value.set(wall, held);
        std::vector<unsigned> referrers;
        // Checks that the reference was recorded before the deletion: #4's only referrer is #2.
        for (express::base const& r : model.instances_by_reference(4)) referrers.push_back(r.id());
        EXPECT_EQ(referrers, std::vector<unsigned>{2});
        // #4 is removed before any row runs, so every change meets a GlobalId that named an
        // instance no longer there.
        model.remove_entity(held);
        std::unique_ptr<file> target;
        if (op.into_target) {
          target = std::make_unique<file>(&test::test_schema(), op.target_in_store ? filetype::rocks_db : filetype::spf,
                                          op.target_in_store ? target_path : "", log);
        }
        // Messages from building and deleting are dropped, so only the change and the checks after
        // it count.
        log.clear();
        try {
          op.change(model, target ? *target : model);
        } catch (std::exception const& e) {
          ADD_FAILURE() << "threw: " << e.what();
          continue;
        }
        // Unlike complaints(), this counts messages of any severity.
        std::vector<std::string> messages;
        for (auto const& m : log.messages()) messages.push_back(m.message);
        EXPECT_EQ(messages, std::vector<std::string>{});
        file& changed = target ? *target : model;
        EXPECT_EQ(index_of(changed), op.expected);
        // As in the first test, the reopen check runs only when the changed file is a store.
        if (!(target ? op.target_in_store : in_store)) continue;
        std::vector<unsigned> const kept = held_ids(changed);
        changed.close();
        file reopened(target ? target_path : path, filetype::rocks_db, true, log);
        ASSERT_EQ(reopened.status, 0);
        EXPECT_EQ(index_of(reopened), op.expected) << "reopened";
        EXPECT_EQ(held_ids(reopened), kept) << "reopened";
      }
    }
  }
}

// An enumeration item set as a GlobalId reads as text, as a step file's text would: it is
// indexed on both storages and its entry goes with the instance, without a warning.
TEST_F(model_fixture, an_enumeration_global_id_is_indexed_and_removed_on_both_storages) {
  // An item of IfcUnitEnum, looked up by name in the test schema.
  std::string const item = "ELECTRICRESISTANCEUNIT";
  auto const* units = test::test_schema().declaration_by_name("IfcUnitEnum")->as_enumeration_type();
  // The reference holds the enumeration and the item's position within it.
  enumeration_reference const value(units, units->item_index(item));
  for (bool in_store : {false, true}) {
    SCOPED_TRACE(in_store ? "in a store" : "in memory");
    // In memory, dir / "" is passed along with spf. Only the store uses a real path.
    std::string const path = (dir / (in_store ? "enumeration.store" : "")).string();
    file model(&test::test_schema(), in_store ? filetype::rocks_db : filetype::spf, path, log);
    express::base wall = model.create(test::decl("IfcWall"), 1);
    model.create(test::decl("IfcWall"), 2).set_attribute_value(0, text_a);
    // Only the set, the lookups and the removal may log from here on.
    log.clear();
    wall.set_attribute_value(0, value);
    // The item's name is the text under which wall #1 is found.
    EXPECT_EQ(model.instance_by_guid(item).id(), 1u);
    model.remove_entity(wall);
    // After #1 is removed, only #2's text_a is left. The enumeration item is not one of the texts
    // index_of asks about, so the try below checks it directly.
    EXPECT_EQ(index_of(model), (index_type{{text_a, 2}}));
    EXPECT_TRUE(log.messages().empty()) << log.messages().front().message;
    try {
      // The lookup must throw the exact not-found message. Returning any instance fails the case.
      model.instance_by_guid(item);
      ADD_FAILURE() << "still indexed";
    } catch (exception const& e) {
      EXPECT_EQ(std::string(e.what()), "Instance with GlobalId '" + item + "' not found");
    }
  }
}

// Names each instance after its kind, e.g.
// kinds/global_id_index.has_no_entry_when_no_text_on_any_storage/reference.
INSTANTIATE_TEST_SUITE_P(kinds, global_id_index, ::testing::ValuesIn(kinds),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane
