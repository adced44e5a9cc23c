#include "model_text.h"

#include <quorvane/parse/model/in_memory_file_storage.h>
#include <quorvane/parse/model/type_list.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quorvane;
using quorvane::impl::in_memory_file_storage;

// A store holding loops #3, #1 and #4 (created in that order, so listed as #1, #3, #4),
// and two loops it does not hold: #2 and a second #3.
struct list_fixture {
  list_fixture() : store(nullptr, log) {
    loop = test::test_schema().declaration_by_name("IfcLoop");
    for (auto const& named : {std::make_pair("a", 3), std::make_pair("b", 1), std::make_pair("c", 4)}) {
      handles[named.first] = store.create(loop, named.second);
    }
    for (auto const& named : {std::make_pair("stranger", 2u), std::make_pair("twin", 3u)}) {
      outside.push_back(std::make_shared<instance_data>(nullptr, loop, named.second, variant_array(1)));
      handles[named.first] = express::base(outside.back());
    }
  }
  express::base const& operator[](char const* name) { return handles.at(name); }
  quorvane::impl::type_list const& list() { return store.type_lists.at(loop); }

  logger log;
  in_memory_file_storage store;
  declaration const* loop = nullptr;
  std::vector<std::shared_ptr<instance_data>> outside;
  std::map<std::string, express::base> handles;
};

struct list_case {
  char const* name;
  std::function<void(list_fixture&)> change;
  std::vector<char const*> expected;
  // Whether the list still keeps step ids only.
  bool ids_kept;
};

class type_list_changes : public ::testing::TestWithParam<list_case> {};

// Whatever the entries name, the list answers with the handles it was given, in order,
// through every way of reading it; it keeps bare ids only while each names the
// instance the store holds under that id.
TEST_P(type_list_changes, answers_with_the_handles_listed) {
  list_fixture f;
  GetParam().change(f);
  auto const& list = f.list();
  std::vector<express::base> expected;
  for (char const* name : GetParam().expected) expected.push_back(f[name]);
  ASSERT_EQ(list.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(list[i] == expected[i]) << "entry " << i;
  }
  EXPECT_TRUE(list.handles() == expected);
  std::vector<express::base> walked(list.begin(), list.end());
  EXPECT_TRUE(walked == expected);
  EXPECT_EQ(list.holds_ids(), GetParam().ids_kept);
}

INSTANTIATE_TEST_SUITE_P(
    cases, type_list_changes,
    ::testing::Values(
        list_case{"created_out_of_order", [](list_fixture&) {}, {"b", "a", "c"}, true},
        list_case{"instance_the_store_does_not_hold", [](list_fixture& f) { f.store.add_type_ref(f["stranger"]); },
                  {"b", "stranger", "a", "c"}, false},
        list_case{"other_instance_under_a_held_id", [](list_fixture& f) { f.store.add_type_ref(f["twin"]); },
                  {"b", "a", "twin", "c"}, false},
        list_case{"listed_twice_then_removed_once",
                  [](list_fixture& f) {
                    f.store.add_type_ref(f["a"]);
                    f.store.remove_type_ref(f["a"]);
                  },
                  {"b", "a", "c"}, true},
        list_case{"batch_removal_takes_one_entry_per_request",
                  [](list_fixture& f) {
                    f.store.add_type_ref(f["a"]);
                    f.store.add_type_ref(f["c"]);
                    f.store.remove_type_refs({f["a"], f["c"], f["a"], f["stranger"]});
                  },
                  {"b", "c"}, true},
        list_case{"removal_of_an_unlisted_instance_under_a_listed_id",
                  [](list_fixture& f) {
                    f.store.remove_type_ref(f["twin"]);
                    f.store.remove_type_refs({f["twin"]});
                  },
                  {"b", "a", "c"}, true},
        // The store let go of #3 while its list still named it: the entry stays the
        // handle of that instance (now gone), as a list of handles would keep it.
        list_case{"store_lets_go_of_a_listed_instance",
                  [](list_fixture& f) { f.store.erase_instances({3}); },
                  {"b", "a", "c"}, false},
        list_case{"appended_out_of_order_then_sorted",
                  [](list_fixture& f) {
                    f.store.remove_type_refs({f["a"], f["b"], f["c"]});
                    auto& list = f.store.type_lists[f.loop];
                    for (char const* name : {"c", "a", "b"}) list.push_back(f[name]);
                    f.store.sort_type_lists();
                  },
                  {"b", "a", "c"}, true}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(type_list, erased_instance_stays_listed_as_its_expired_handle) {
  list_fixture f;
  f.store.erase_instances({3});
  ASSERT_TRUE(f["a"].expired());
  auto const& list = f.list();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_TRUE(list[1].expired());
  EXPECT_EQ(list[0].id(), 1u);
  EXPECT_EQ(list[2].id(), 4u);
  // Removing the rest leaves the expired entry alone.
  f.store.remove_type_refs({f["b"], f["c"]});
  ASSERT_EQ(f.list().size(), 1u);
  EXPECT_TRUE(f.list()[0] == f["a"]);
}

class type_list_reads : public test::model_fixture, public ::testing::WithParamInterface<bool> {};

// A read lists its instances by id, and by-type queries then answer with the instances
// the model holds under those ids, before and after deletions.
TEST_P(type_list_reads, lists_ids_and_answers_with_the_held_instances) {
  bool const lazily = GetParam();
  auto f = open_text(test::every_value_kind_data + "#20=IFCCARTESIANPOINT((2.,0.,0.));\n", lazily);
  ASSERT_EQ(f->status, 0);
  auto& store = std::get<in_memory_file_storage>(f->storage);
  ASSERT_FALSE(store.type_lists.empty());
  for (auto const& entry : store.type_lists) EXPECT_TRUE(entry.second.holds_ids()) << entry.first->name();

  auto check = [&](std::vector<unsigned> const& points) {
    auto const listed = f->instances_by_type_excl_subtypes("IfcCartesianPoint");
    std::vector<unsigned> ids;
    for (auto const& h : listed) {
      ids.push_back(h.id());
      EXPECT_TRUE(h == f->instance_by_id(static_cast<int>(h.id()))) << h.id();
    }
    EXPECT_EQ(ids, points);
  };
  check({1, 2, 3, 20});
  f->remove_entity(f->instance_by_id(2));
  check({1, 3, 20});
  f->batch();
  f->remove_entity(f->instance_by_id(20));
  f->remove_entity(f->instance_by_id(1));
  f->unbatch();
  check({3});
}

// A supertype's query appends each list in place, whichever form it keeps: the lists
// of ids a read made and a list that had to keep handles.
TEST_P(type_list_reads, supertype_query_joins_lists_of_either_form) {
  auto f = open_text(test::every_value_kind_data + "#21=IFCPOLYLOOP((#3,#2,#1));\n", GetParam());
  ASSERT_EQ(f->status, 0);
  auto const* poly_loop = test::test_schema().declaration_by_name("IfcPolyLoop");
  auto const foreign = std::make_shared<instance_data>(f.get(), poly_loop, 30, variant_array(1));
  f->add_type_ref(express::base(foreign));
  auto const& store = std::get<in_memory_file_storage>(f->storage);
  EXPECT_FALSE(store.type_lists.at(poly_loop).holds_ids());
  EXPECT_TRUE(store.type_lists.at(test::test_schema().declaration_by_name("IfcPolyline")).holds_ids());

  auto const loops = f->instances_by_type("IfcLoop");
  std::vector<express::base> expected;
  for (auto const* e : {"IfcLoop", "IfcPolyLoop"}) {
    auto const own = f->instances_by_type_excl_subtypes(e);
    expected.insert(expected.end(), own.begin(), own.end());
  }
  ASSERT_EQ(loops.size(), 3u);
  EXPECT_TRUE(loops == expected);
  EXPECT_EQ(loops[0].id(), 4u);
  EXPECT_EQ(loops[1].id(), 21u);
  EXPECT_TRUE(loops[2] == express::base(foreign));
}

INSTANTIATE_TEST_SUITE_P(roads, type_list_reads, ::testing::Values(false, true),
                         [](auto const& info) { return std::string(info.param ? "lazy" : "full"); });

}  // namespace
