#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/core/value_types.h>
#include <quorvane/parse/model/file.h>

#include <quorvane/parse/kvstore/store_format.h>

#include "parse/model/model_text.h"
#include "support/expect_throw.h"
#include "support/identity_counter.h"
#include "support/test_schema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace quorvane {
namespace {

using test::data_lines;
using test::global_ids;
using test::held_ids;
using test::inverse_answers;
using test::model_fixture;
using test::type_lists;

// After deleting, the model answers as a model read from the expected text: the same
// instances and values, type lists, GlobalIds and inverse records.
void expect_model_of(file& edited, file& expected) {
  EXPECT_EQ(data_lines(edited), data_lines(expected));
  EXPECT_EQ(held_ids(edited), held_ids(expected));
  EXPECT_EQ(type_lists(edited), type_lists(expected));
  EXPECT_EQ(global_ids(edited), global_ids(expected));
  EXPECT_EQ(inverse_answers(edited, 20), inverse_answers(expected, 20));
}

std::string const points = "#1=IFCCARTESIANPOINT((0.,0.));\n#2=IFCCARTESIANPOINT((1.,0.));\n"
                           "#3=IFCCARTESIANPOINT((1.,1.));\n";

struct deletion_case {
  char const* name;
  std::string data;
  std::vector<int> deleted;  // in request order
  bool batched;
  std::string expected;
};

class deletion : public model_fixture,
                 public ::testing::WithParamInterface<std::tuple<deletion_case, bool>> {};

TEST_P(deletion, unlinks_and_erases) {
  deletion_case const& c = std::get<0>(GetParam());
  bool const lazily = std::get<1>(GetParam());
  auto model = open_text(c.data, lazily);
  ASSERT_EQ(model->status, 0);
  if (c.batched) model->batch();
  for (int id : c.deleted) model->remove_entity(model->instance_by_id(id));
  if (c.batched) {
    // Deferred: everything is still there until unbatch.
    for (int id : c.deleted) EXPECT_NO_THROW(model->instance_by_id(id));
    model->unbatch();
    EXPECT_FALSE(model->batch_mode);
    EXPECT_TRUE(model->batch_deletions.empty());
  }
  for (int id : c.deleted) {
    EXPECT_THROW(model->instance_by_id(id), exception);
    EXPECT_EQ(model->get_total_inverses(id), 0u);
  }
  auto expected = open_text(c.expected, false);
  ASSERT_EQ(expected->status, 0);
  expect_model_of(*model, *expected);
  EXPECT_TRUE(texts_at(logger::warning).empty()) << ::testing::PrintToString(texts_at(logger::warning));
}

INSTANTIATE_TEST_SUITE_P(
    cases, deletion,
    ::testing::Combine(
        ::testing::Values(
            deletion_case{"only_element_of_a_mandatory_list", points + "#4=IFCPOLYLOOP((#1));\n", {1}, false,
                          "#2=IFCCARTESIANPOINT((1.,0.));\n#3=IFCCARTESIANPOINT((1.,1.));\n#4=IFCPOLYLOOP(());\n"},
            deletion_case{"only_element_of_an_optional_list",
                          "#1=IFCPROJECT('2O2Fr$t4X7Zf8NOew3FLOH',$,$,$,$,$,$,(#2),$);\n"
                          "#2=IFCREPRESENTATIONCONTEXT();\n",
                          {2}, false, "#1=IFCPROJECT('2O2Fr$t4X7Zf8NOew3FLOH',$,$,$,$,$,$,$,$);\n"},
            deletion_case{"twice_in_one_list", points + "#4=IFCPOLYLINE((#1,#2,#1));\n", {1}, false,
                          "#2=IFCCARTESIANPOINT((1.,0.));\n#3=IFCCARTESIANPOINT((1.,1.));\n"
                          "#4=IFCPOLYLINE((#2));\n"},
            deletion_case{"single_mandatory_reference",
                          points + "#4=IFCPOLYLINE((#1,#2));\n#5=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#4);\n",
                          {4}, false,
                          points + "#5=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,$);\n"},
            deletion_case{"inner_list_left_empty",
                          points + "#4=IFCBSPLINESURFACE(1,1,((#1,#2),(#3),(#3,#1)),.UNSPECIFIED.,.F.,.F.,.U.);\n",
                          {3}, false,
                          "#1=IFCCARTESIANPOINT((0.,0.));\n#2=IFCCARTESIANPOINT((1.,0.));\n"
                          "#4=IFCBSPLINESURFACE(1,1,((#1,#2),(),(#1)),.UNSPECIFIED.,.F.,.F.,.U.);\n"},
            deletion_case{"self_reference", points + "#4=IFCPOLYLINE((#1,#4));\n#5=IFCPOLYLINE((#4,#2));\n", {4},
                          false, points + "#5=IFCPOLYLINE((#2));\n"},
            deletion_case{"last_of_its_type", points + "#4=IFCDIRECTION((0.,1.));\n", {4}, false, points},
            deletion_case{"rooted_instance_and_its_global_id",
                          "#1=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,$,$,$,$,$,$,$);\n"
                          "#2=IFCWALL('1O2Fr$t4X7Zf8NOew3FLOH',$,$,$,$,$,$,$,$);\n"
                          "#3=IFCPROPERTYSET('3O2Fr$t4X7Zf8NOew3FLOH',$,'P',$,(#4));\n"
                          "#4=IFCPROPERTYSINGLEVALUE('W',$,$,$);\n"
                          "#5=IFCRELDEFINESBYPROPERTIES('4O2Fr$t4X7Zf8NOew3FLOH',$,$,$,(#1,#2),#3);\n",
                          {1}, false,
                          "#2=IFCWALL('1O2Fr$t4X7Zf8NOew3FLOH',$,$,$,$,$,$,$,$);\n"
                          "#3=IFCPROPERTYSET('3O2Fr$t4X7Zf8NOew3FLOH',$,'P',$,(#4));\n"
                          "#4=IFCPROPERTYSINGLEVALUE('W',$,$,$);\n"
                          "#5=IFCRELDEFINESBYPROPERTIES('4O2Fr$t4X7Zf8NOew3FLOH',$,$,$,(#2),#3);\n"},
            deletion_case{"batch_of_instances_referring_to_each_other",
                          points + "#4=IFCPOLYLINE((#5,#1));\n#5=IFCPOLYLINE((#4,#2));\n#6=IFCPOLYLINE((#4,#5,#3));\n",
                          {4, 5}, true, points + "#6=IFCPOLYLINE((#3));\n"},
            deletion_case{"batch_with_a_repeated_request", points + "#4=IFCPOLYLINE((#1,#2,#3));\n", {2, 1, 2},
                          true, "#3=IFCCARTESIANPOINT((1.,1.));\n#4=IFCPOLYLINE((#3));\n"},
            // Instances in the middle, at the front and alone in their type lists, one
            // requested twice: every list keeps its other members in order.
            deletion_case{"batch_over_several_types",
                          points + "#4=IFCPOLYLINE((#1,#2));\n#5=IFCDIRECTION((0.,1.));\n#6=IFCPOLYLINE((#2,#3));\n"
                                   "#7=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,$,$,$,$,$,$,$);\n#8=IFCPOLYLINE((#3,#1));\n"
                                   "#9=IFCWALL('1O2Fr$t4X7Zf8NOew3FLOH',$,$,$,$,$,$,$,$);\n"
                                   "#10=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#6);\n#11=IFCPOLYLINE((#1,#3));\n",
                          {8, 2, 7, 5, 6, 8}, true,
                          "#1=IFCCARTESIANPOINT((0.,0.));\n#3=IFCCARTESIANPOINT((1.,1.));\n#4=IFCPOLYLINE((#1));\n"
                          "#9=IFCWALL('1O2Fr$t4X7Zf8NOew3FLOH',$,$,$,$,$,$,$,$);\n"
                          "#10=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,$);\n#11=IFCPOLYLINE((#1,#3));\n"}),
        ::testing::Bool()),
    [](auto const& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_lazily" : "_fully");
    });

// #4 is read with a reference to the unknown #9: the reference is dropped, its inverse
// record stays and must go with #4, alone or in a batch.
TEST_F(model_fixture, deleting_a_referrer_whose_reference_was_dropped_removes_all_its_records) {
  std::string const data = points + "#4=IFCPOLYLINE((#1,#9));\n#5=IFCPOLYLINE((#4,#2));\n#6=IFCPOLYLOOP((#2,#3));\n";
  struct dropped_case {
    char const* name;
    std::vector<int> deleted;
    bool batched;
    std::string expected;
  };
  for (dropped_case const& c :
       {dropped_case{"alone", {4}, false, points + "#5=IFCPOLYLINE((#2));\n#6=IFCPOLYLOOP((#2,#3));\n"},
        dropped_case{"in_a_batch", {4, 2}, true,
                     "#1=IFCCARTESIANPOINT((0.,0.));\n#3=IFCCARTESIANPOINT((1.,1.));\n#5=IFCPOLYLINE(());\n"
                     "#6=IFCPOLYLOOP((#3));\n"}}) {
    for (bool lazily : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (lazily ? " lazily" : " fully"));
      auto model = open_text(data, lazily);
      ASSERT_EQ(model->status, 0);
      if (c.batched) model->batch();
      for (int id : c.deleted) model->remove_entity(model->instance_by_id(id));
      if (c.batched) model->unbatch();
      EXPECT_EQ(model->get_total_inverses(9), 0u);
      auto expected = open_text(c.expected, false);
      ASSERT_EQ(expected->status, 0);
      expect_model_of(*model, *expected);
    }
  }
}

// The walls of one relationship, #1 to #n, a property #(n+1), its property set #(n+2),
// and the relationship #(n+3) listing every wall.
std::string walls_of_one_relationship(int n) {
  std::string data;
  std::string members;
  for (int id = 1; id <= n; ++id) {
    std::string const digits = std::to_string(id);
    data += "#" + digits + "=IFCWALL('" + std::string(22 - digits.size(), '0') + digits + "',$,'w" + digits +
            "',$,$,$,$,$,$);\n";
    members += (id == 1 ? "#" : ",#") + std::to_string(id);
  }
  data += "#" + std::to_string(n + 1) + "=IFCPROPERTYSINGLEVALUE('W',$,$,$);\n";
  data += "#" + std::to_string(n + 2) + "=IFCPROPERTYSET('3O2Fr$t4X7Zf8NOew3FLOH',$,'P',$,(#" + std::to_string(n + 1) +
          "));\n";
  data += "#" + std::to_string(n + 3) + "=IFCRELDEFINESBYPROPERTIES('4O2Fr$t4X7Zf8NOew3FLOH',$,$,$,(" + members +
          "),#" + std::to_string(n + 2) + ");\n";
  return data;
}

// A batch rewrites each referrer once for all the members it loses; the model must end
// as deleting the same instances one at a time, in the same order, leaves it.
struct batch_equivalence : model_fixture {
  enum road { fully, lazily, store };

  std::unique_ptr<file> open_on(road r, std::string const& data, std::string const& name) {
    if (r != store) return open(write(name + ".ifc", test::step_file(data)), r == lazily);
    auto source = open(write(name + ".ifc", test::step_file(data)), false);
    EXPECT_EQ(source->status, 0);
    std::string const path = (dir / name).string();
    {
      file filled(&test::test_schema(), filetype::rocks_db, path, log);
      filled.rescale_length_measures = false;
      for (unsigned id : held_ids(*source)) filled.add_entity(source->instance_by_id(static_cast<int>(id)), static_cast<int>(id));
    }
    return std::make_unique<file>(path, filetype::rocks_db, false, log);
  }
  std::unique_ptr<file> reopen(std::string const& name) {
    return std::make_unique<file>((dir / name).string(), filetype::rocks_db, true, log);
  }

  // Per id up to `up_to`: its referrers in the order the model gives them.
  static std::map<unsigned, std::vector<unsigned>> referrers(file& f, unsigned up_to) {
    std::map<unsigned, std::vector<unsigned>> out;
    for (unsigned id = 1; id <= up_to; ++id) {
      for (auto const& r : f.instances_by_reference(static_cast<int>(id))) out[id].push_back(r.id());
    }
    return out;
  }

  // The referrers of one id are listed in the order they were recorded: in a store as
  // appended to its lists, in memory as the inverse index sorts what a read recorded,
  // then what was recorded later. A deletion records nothing, so both roads keep the
  // order the kept references had.
  static void expect_same(file& batched, file& one_by_one, unsigned up_to) {
    EXPECT_TRUE(test::same_text(data_lines(batched), data_lines(one_by_one)));
    EXPECT_EQ(held_ids(batched), held_ids(one_by_one));
    EXPECT_EQ(type_lists(batched), type_lists(one_by_one));
    EXPECT_EQ(inverse_answers(batched, up_to), inverse_answers(one_by_one, up_to));
    EXPECT_EQ(referrers(batched, up_to), referrers(one_by_one, up_to));
  }
};

TEST_F(batch_equivalence, a_batch_leaves_what_one_deletion_at_a_time_leaves) {
  struct shape {
    char const* name;
    std::string data;
    std::vector<int> deleted;  // in request order
    std::string expected;      // the data lines after the deletions
  };
  std::string const points = "#1=IFCCARTESIANPOINT((0.,0.));\n#2=IFCCARTESIANPOINT((1.,0.));\n"
                             "#3=IFCCARTESIANPOINT((1.,1.));\n";
  std::vector<int> inner_walls;
  for (int id = 2; id <= 39; ++id) inner_walls.push_back(id == 20 ? 39 : id == 39 ? 20 : id);
  std::vector<int> every_wall;
  for (int id = 40; id >= 1; --id) every_wall.push_back(id);
  shape const shapes[] = {
      {"many_members_of_one_list_the_ends_kept", walls_of_one_relationship(40), inner_walls,
       "#1=IFCWALL('0000000000000000000001',$,'w1',$,$,$,$,$,$);\n"
       "#40=IFCWALL('0000000000000000000040',$,'w40',$,$,$,$,$,$);\n"
       "#41=IFCPROPERTYSINGLEVALUE('W',$,$,$);\n#42=IFCPROPERTYSET('3O2Fr$t4X7Zf8NOew3FLOH',$,'P',$,(#41));\n"
       "#43=IFCRELDEFINESBYPROPERTIES('4O2Fr$t4X7Zf8NOew3FLOH',$,$,$,(#1,#40),#42);\n"},
      // The list is mandatory: it stays, empty.
      {"every_member_of_a_mandatory_list", walls_of_one_relationship(40), every_wall,
       "#41=IFCPROPERTYSINGLEVALUE('W',$,$,$);\n#42=IFCPROPERTYSET('3O2Fr$t4X7Zf8NOew3FLOH',$,'P',$,(#41));\n"
       "#43=IFCRELDEFINESBYPROPERTIES('4O2Fr$t4X7Zf8NOew3FLOH',$,$,$,(),#42);\n"},
      {"every_member_of_an_optional_list",
       "#1=IFCREPRESENTATIONCONTEXT();\n#2=IFCREPRESENTATIONCONTEXT();\n"
       "#3=IFCPROJECT('2O2Fr$t4X7Zf8NOew3FLOH',$,$,$,$,$,$,(#1,#2,#1),$);\n",
       {2, 1}, "#3=IFCPROJECT('2O2Fr$t4X7Zf8NOew3FLOH',$,$,$,$,$,$,$,$);\n"},
      {"a_member_named_twice_in_one_list", points + "#4=IFCPOLYLINE((#1,#2,#1,#3,#1,#2));\n", {1, 3},
       "#2=IFCCARTESIANPOINT((1.,0.));\n#4=IFCPOLYLINE((#2,#2));\n"},
      {"nested_lists", points + "#4=IFCBSPLINESURFACE(1,1,((#1,#2),(#3),(#3,#1,#2)),.UNSPECIFIED.,.F.,.F.,.U.);\n",
       {3, 1}, "#2=IFCCARTESIANPOINT((1.,0.));\n#4=IFCBSPLINESURFACE(1,1,((#2),(),(#2)),.UNSPECIFIED.,.F.,.F.,.U.);\n"},
      {"a_referrer_deleted_in_the_same_batch",
       points + "#4=IFCPOLYLINE((#1,#2,#3));\n#5=IFCPOLYLINE((#4,#1,#2));\n#6=IFCPOLYLINE((#2,#1));\n", {1, 4, 2},
       "#3=IFCCARTESIANPOINT((1.,1.));\n#5=IFCPOLYLINE(());\n#6=IFCPOLYLINE(());\n"},
      {"a_member_of_several_referrers",
       points + "#4=IFCPOLYLINE((#1,#2));\n#5=IFCPOLYLOOP((#3,#1,#2));\n#6=IFCPOLYLINE((#2,#3,#1));\n"
                "#7=IFCBSPLINESURFACE(1,1,((#1),(#2,#3)),.UNSPECIFIED.,.F.,.F.,.U.);\n",
       {2, 1},
       "#3=IFCCARTESIANPOINT((1.,1.));\n#4=IFCPOLYLINE(());\n#5=IFCPOLYLOOP((#3));\n#6=IFCPOLYLINE((#3));\n"
       "#7=IFCBSPLINESURFACE(1,1,((),(#3)),.UNSPECIFIED.,.F.,.F.,.U.);\n"},
      {"a_single_reference_set_to_null",
       points + "#4=IFCPOLYLINE((#1,#2));\n#5=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#4);\n"
                "#6=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#4);\n#7=IFCCOMPOSITECURVE((#5,#6),.U.);\n",
       {4, 5},
       points + "#6=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,$);\n#7=IFCCOMPOSITECURVE((#6),.U.);\n"},
      // A kept instance named by two referrers, the first of which loses most of its
      // list in one rewrite: the kept instance lists the first still before the second.
      {"a_kept_instance_named_by_two_referrers",
       "#29=IFCCARTESIANPOINT((0.,0.));\n#31=IFCCARTESIANPOINT((1.,0.));\n#32=IFCCARTESIANPOINT((1.,1.));\n"
       "#33=IFCCARTESIANPOINT((0.,1.));\n#36=IFCPOLYLINE((#31,#32,#33,#29));\n#37=IFCPOLYLINE((#29));\n",
       {31, 32, 33}, "#29=IFCCARTESIANPOINT((0.,0.));\n#36=IFCPOLYLINE((#29));\n#37=IFCPOLYLINE((#29));\n"},
      // The same through referrers of several kinds, a kept instance named twice by one
      // of them, and lists of lists.
      {"kept_instances_named_by_referrers_of_several_kinds",
       points + "#4=IFCCARTESIANPOINT((2.,2.));\n#5=IFCCARTESIANPOINT((3.,3.));\n"
                "#6=IFCBSPLINESURFACE(1,1,((#4,#5,#1),(#2,#3,#1)),.UNSPECIFIED.,.F.,.F.,.U.);\n"
                "#7=IFCPOLYLOOP((#4,#5,#2,#1,#3,#1));\n#8=IFCPOLYLINE((#1,#1,#1,#1,#1,#2));\n"
                "#9=IFCPOLYLINE((#2,#1));\n",
       {4, 5, 3},
       "#1=IFCCARTESIANPOINT((0.,0.));\n#2=IFCCARTESIANPOINT((1.,0.));\n"
       "#6=IFCBSPLINESURFACE(1,1,((#1),(#2,#1)),.UNSPECIFIED.,.F.,.F.,.U.);\n#7=IFCPOLYLOOP((#2,#1,#1));\n"
       "#8=IFCPOLYLINE((#1,#1,#1,#1,#1,#2));\n#9=IFCPOLYLINE((#2,#1));\n"},
      // One at a time, a list losing most of its members in one write keeps its other
      // references where they were listed, as a batch does.
      {"a_list_losing_most_of_its_members_in_one_write",
       points + "#4=IFCPOLYLINE((#1,#1,#1,#1,#2));\n#5=IFCPOLYLINE((#2,#3));\n", {1},
       "#2=IFCCARTESIANPOINT((1.,0.));\n#3=IFCCARTESIANPOINT((1.,1.));\n#4=IFCPOLYLINE((#2));\n"
       "#5=IFCPOLYLINE((#2,#3));\n"},
  };
  road const roads[] = {fully, lazily, store};
  int round = 0;
  for (shape const& s : shapes) {
    for (road r : roads) {
      SCOPED_TRACE(std::string(s.name) + (r == fully ? ", in memory" : r == lazily ? ", lazily" : ", in a store"));
      ++round;
      std::string const a = "batched" + std::to_string(round);
      std::string const b = "one_by_one" + std::to_string(round);
      auto batched = open_on(r, s.data, a);
      auto one_by_one = open_on(r, s.data, b);
      ASSERT_EQ(batched->status, 0);
      ASSERT_EQ(one_by_one->status, 0);
      unsigned const up_to = held_ids(*batched).back();
      // Each kept instance lists the referrers it keeps in the order it listed them.
      auto kept_order = referrers(*batched, up_to);
      for (int id : s.deleted) kept_order.erase(static_cast<unsigned>(id));
      for (auto& entry : kept_order) {
        auto& listed = entry.second;
        listed.erase(std::remove_if(listed.begin(), listed.end(),
                                    [&s](unsigned r) {
                                      return std::find(s.deleted.begin(), s.deleted.end(), static_cast<int>(r)) !=
                                             s.deleted.end();
                                    }),
                     listed.end());
      }
      for (auto it = kept_order.begin(); it != kept_order.end();) it = it->second.empty() ? kept_order.erase(it) : std::next(it);
      batched->batch();
      for (int id : s.deleted) batched->remove_entity(batched->instance_by_id(id));
      batched->unbatch();
      for (int id : s.deleted) one_by_one->remove_entity(one_by_one->instance_by_id(id));
      EXPECT_TRUE(test::same_text(data_lines(*batched), s.expected));
      expect_same(*batched, *one_by_one, up_to);
      EXPECT_EQ(referrers(*one_by_one, up_to), kept_order);
      if (r == store) {
        batched.reset();
        one_by_one.reset();
        batched = reopen(a);
        one_by_one = reopen(b);
        ASSERT_EQ(batched->status, 0);
        ASSERT_EQ(one_by_one->status, 0);
        EXPECT_TRUE(test::same_text(data_lines(*batched), s.expected));
        expect_same(*batched, *one_by_one, up_to);
        EXPECT_EQ(referrers(*one_by_one, up_to), kept_order);
      }
    }
  }
  EXPECT_TRUE(texts_at(logger::error).empty()) << ::testing::PrintToString(texts_at(logger::error));
  EXPECT_TRUE(texts_at(logger::warning).empty()) << ::testing::PrintToString(texts_at(logger::warning));
}

// Everything a deletion may change, per id up to `up_to`: the instance's text or why it
// cannot be read, the instances referring to it in order with their attribute and the
// count of distinct ones; then the type lists and what each GlobalId finds.
std::string model_state(file& f, unsigned up_to, std::vector<std::string> const& guids) {
  std::ostringstream out;
  for (unsigned id = 1; id <= up_to; ++id) {
    std::ostringstream line;
    try {
      f.instance_by_id(static_cast<int>(id)).to_string(line, true);
    } catch (std::exception const& e) {
      line.str("");
      line << "(" << e.what() << ")";
    }
    out << "#" << id << ": " << line.str() << " <-";
    try {
      auto const referrers = f.instances_by_reference(static_cast<int>(id));
      auto const indices = f.get_inverse_indices_by_id(static_cast<int>(id));
      for (std::size_t i = 0; i < referrers.size(); ++i) {
        out << " #" << referrers[i].id() << "." << (i < indices.size() ? indices[i] : -1);
      }
      out << " (" << f.get_total_inverses(static_cast<int>(id)) << ")\n";
    } catch (std::exception const& e) {
      out << " (" << e.what() << ")\n";
    }
  }
  for (auto const& entry : type_lists(f)) {
    out << entry.first << ":";
    for (unsigned id : entry.second) out << " #" << id;
    out << "\n";
  }
  for (std::string const& guid : guids) {
    std::string found;
    try {
      found = "#" + std::to_string(f.instance_by_guid(guid).id());
    } catch (std::exception const& e) {
      found = std::string("(") + e.what() + ")";
    }
    out << guid << ": " << found << "\n";
  }
  return out.str();
}

// A deletion that fails half-way (a referrer or a deleted instance that cannot be read,
// lazily parsed or stored) leaves the model as it was: values, inverse records in their
// order, type lists, GlobalIds, and handles alive. Asked again it fails again; once the
// value is mended it completes as if nothing had failed.
TEST_F(batch_equivalence, a_deletion_that_fails_leaves_the_model_as_it_was) {
  auto const wall = [](int id, std::string const& name) {
    return "#" + std::to_string(id) + "=IFCWALL('000000000000000000000" + std::to_string(id) + "',$,'" + name +
           "',$,$,$,$,$,$);\n";
  };
  auto const relationship = [](int id, std::string const& name, std::string const& members) {
    return "#" + std::to_string(id) + "=IFCRELDEFINESBYPROPERTIES('000000000000000000000" + std::to_string(id) +
           "',$,'" + name + "',$,(" + members + "),$);\n";
  };
  std::string const data = wall(1, "w1") + wall(2, "w2") + wall(3, "w3") + relationship(4, "r4", "#1,#2,#3") +
                           relationship(5, "r5", "#3,#2") + relationship(6, "r6", "#2,#1,#3");
  std::vector<std::string> guids;
  for (int id = 1; id <= 6; ++id) guids.push_back("000000000000000000000" + std::to_string(id));
  std::vector<int> const deleted = {1, 3};
  std::string const expected = wall(2, "w2") + relationship(4, "r4", "#2") + relationship(5, "r5", "#2") +
                               relationship(6, "r6", "#2");
  // Lazily, a name shifted past the code page; in a store, a reference too short.
  std::string const unreadable = "\\S\\\xe9";
  std::string const malformed = std::string(1, ::impl::stored_tag<express::base>) + std::string(4, '\0');
  struct failure {
    char const* name;
    road r;
    int spoiled;  // the instance that cannot be read
    // Lazily: the step text of `spoiled`. In a store: its attribute overwritten.
    std::string text;
    std::size_t attribute;
    std::string error;
  };
  std::string const store_error = "Malformed stored value (tag " + malformed.substr(0, 1) + "): 5 bytes instead of 10";
  failure const failures[] = {
      {"a referrer whose record does not parse, lazily", lazily, 5, relationship(5, unreadable, "#3,#2"), 0, ""},
      {"a deleted instance whose record does not parse, lazily", lazily, 3, wall(3, unreadable), 0, ""},
      {"a referrer whose stored value is malformed", store, 5, "", 2, store_error},
      {"a deleted instance whose stored GlobalId is malformed", store, 3, "", 0, store_error},
      // Read only once the store's writes have begun.
      {"a deleted instance whose stored value is malformed", store, 3, "", 2, store_error},
  };
  int round = 0;
  for (failure const& f : failures) {
    for (bool batched : {true, false}) {
      SCOPED_TRACE(std::string(f.name) + (batched ? ", in a batch" : ", one at a time"));
      ++round;
      std::string text = data;
      std::string error = f.error;
      if (f.r == lazily) {
        std::string const line = "#" + std::to_string(f.spoiled) + "=";
        std::size_t const at = text.find(line);
        text.replace(at, text.find('\n', at) + 1 - at, f.text);
        error = "Invalid character ordinal at offset " + std::to_string(test::step_file(text).find('\xe9'));
      }
      std::string const name = "failing" + std::to_string(round);
      auto model = open_on(f.r, text, name);
      ASSERT_EQ(model->status, 0);
      std::string original;
      std::string const key = rocksdb_key::attribute(true, static_cast<unsigned long>(f.spoiled), f.attribute);
      if (f.r == store) {
        auto& stored = std::get<impl::rocks_db_file_storage>(model->storage);
        ASSERT_TRUE(stored.read_value(key, original));
        stored.put_record(key, malformed);
      }
      // One at a time, #1 goes first; #3 is the request that fails.
      std::vector<int> asked = deleted;
      if (!batched) {
        model->remove_entity(model->instance_by_id(1));
        asked = {3};
      }
      std::string const before = model_state(*model, 6, guids);
      std::map<unsigned, express::base> handles;
      for (unsigned id : held_ids(*model)) handles[id] = model->instance_by_id(static_cast<int>(id));
      log.clear();
      auto const request = [&] {
        if (batched) {
          model->batch();
          for (int id : asked) model->remove_entity(model->instance_by_id(id));
          model->unbatch();
        } else {
          model->remove_entity(model->instance_by_id(asked.front()));
        }
      };
      for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(test::error_text<std::exception>(request), error);
        EXPECT_EQ(model_state(*model, 6, guids), before);
        for (auto const& [id, handle] : handles) EXPECT_FALSE(handle.expired()) << "#" << id;
        EXPECT_EQ(model->batch_mode, batched);
        EXPECT_EQ(std::vector<int>(model->batch_deletions.begin(), model->batch_deletions.end()),
                  batched ? asked : std::vector<int>{});
        EXPECT_TRUE(texts_at(logger::warning).empty()) << ::testing::PrintToString(texts_at(logger::warning));
        model->batch_mode = false;
        model->batch_deletions.clear();
      }
      if (f.r != store) continue;
      std::get<impl::rocks_db_file_storage>(model->storage).put_record(key, original);
      EXPECT_NO_THROW(request());
      auto from_the_start = open_on(store, data, name + "_unspoiled");
      for (int id : deleted) from_the_start->remove_entity(from_the_start->instance_by_id(id));
      EXPECT_TRUE(test::same_text(data_lines(*model), expected));
      EXPECT_EQ(model_state(*model, 6, guids), model_state(*from_the_start, 6, guids));
      model.reset();
      model = reopen(name);
      EXPECT_EQ(model_state(*model, 6, guids), model_state(*from_the_start, 6, guids));
    }
  }
}

// Two referrers with one identity, as a process that has made 2^32 instances makes
// them: each is rewritten.
TEST_F(batch_equivalence, referrers_sharing_an_identity_are_each_rewritten) {
  for (road r : {fully, store}) {
    SCOPED_TRACE(r == store ? "in a store" : "in memory");
    std::string const path = (dir / (r == store ? "store" : "memory")).string();
    std::vector<std::string> const guids;
    std::string expected_state;
    {
      test::identity_counter counter;
      file model(&test::test_schema(), r == store ? filetype::rocks_db : filetype::spf, r == store ? path : "", log);
      std::vector<express::base> points;
      for (int i = 0; i < 3; ++i) points.push_back(model.create(test::decl("IfcCartesianPoint")));
      for (auto& p : points) p.set_attribute_value(0, std::vector<double>{0., 1.});
      std::vector<express::base> lines;
      for (std::uint32_t identity : {std::uint32_t(0xffffffff), std::uint32_t(0xffffffff)}) {
        counter.next(identity);
        lines.push_back(model.create(test::decl("IfcPolyline")));
        lines.back().set_attribute_value(0, std::vector<express::base>{points[0], points[1], points[2]});
      }
      ASSERT_EQ(lines[0].identity(), lines[1].identity());
      model.batch();
      model.remove_entity(points[0]);
      model.remove_entity(points[2]);
      model.unbatch();
      for (auto const& line : lines) {
        std::vector<express::base> const held = line.get_attribute_value(0);
        ASSERT_EQ(held.size(), 1u) << "#" << line.id();
        EXPECT_EQ(held[0], points[1]) << "#" << line.id();
      }
      EXPECT_EQ(model_state(model, 5, guids),
                "#1: (Instance #1 not found) <- (0)\n#2: #2=IFCCARTESIANPOINT((0.,1.)) <- #4.0 #5.0 (2)\n"
                "#3: (Instance #3 not found) <- (0)\n#4: #4=IFCPOLYLINE((#2)) <- (0)\n"
                "#5: #5=IFCPOLYLINE((#2)) <- (0)\nIfcCartesianPoint: #2\nIfcPolyline: #4 #5\n");
      expected_state = model_state(model, 5, guids);
    }
    if (r == store) {
      auto reopened = reopen("store");
      EXPECT_EQ(model_state(*reopened, 5, guids), expected_state);
    }
  }
}

TEST_F(model_fixture, batch_records_each_id_once_in_request_order) {
  auto model = open_text(points, false);
  model->batch();
  for (int id : {3, 1, 3, 2}) model->remove_entity(model->instance_by_id(id));
  EXPECT_EQ(std::vector<int>(model->batch_deletions.begin(), model->batch_deletions.end()),
            (std::vector<int>{3, 1, 2}));
}

TEST_F(model_fixture, batched_instances_referring_to_each_other_are_not_rewritten) {
  auto model = open_text(points + "#4=IFCPOLYLINE((#5,#1));\n#5=IFCPOLYLINE((#4,#2));\n", false);
  std::shared_ptr<instance_data> const kept = model->instance_by_id(4).weak().lock();
  model->batch();
  model->remove_entity(model->instance_by_id(4));
  model->remove_entity(model->instance_by_id(5));
  model->unbatch();
  // Still the two references it was read with: the deletion of #5 left it alone.
  EXPECT_EQ(kept->get_attribute_value(0).size(), 2u);
}

TEST_F(model_fixture, failed_unbatch_keeps_the_batch) {
  auto model = open_text(points, false);
  model->batch();
  model->remove_entity(model->instance_by_id(1));
  model->remove_entity(model->instance_by_id(2));
  // #2 goes behind the batch's back, so the batch can no longer find it.
  model->batch_mode = false;
  model->remove_entity(model->instance_by_id(2));
  model->batch_mode = true;
  try {
    model->unbatch();
    FAIL() << "unbatch succeeded";
  } catch (exception const& e) {
    EXPECT_STREQ(e.what(), "Instance #2 not found");
  }
  EXPECT_TRUE(model->batch_mode);
  EXPECT_EQ(model->batch_deletions.size(), 2u);
  EXPECT_NO_THROW(model->instance_by_id(1));
}

// Two sources of ten walls, each a model store or a step file, for a model in batch mode
// that gives up one for the other.
struct batch_across_storages : model_fixture {
  enum kind { store, memory, lazy, nothing };

  std::string source(kind k, std::string const& name) {
    std::string const path = (dir / name).string();
    if (k == nothing) return path;
    if (k != store) {
      std::string data;
      for (int id = 1; id <= 10; ++id) data += "#" + std::to_string(id) + "=IFCWALL($,$,'w',$,$,$,$,$,$);\n";
      return write(name, test::step_file(data));
    }
    file created(&test::test_schema(), filetype::rocks_db, path, log);
    for (int i = 0; i < 10; ++i) created.create(test::decl("IfcWall"));
    return path;
  }
  // Opens into `model`, lazily when asked.
  bool open_into(file& model, kind k, std::string const& path) {
    model.load_lazily = k == lazy;
    return model.initialize(path, k == store ? filetype::rocks_db : filetype::spf);
  }
  static std::size_t walls(file& model) { return model.instances_by_type("IfcWall").size(); }
  std::size_t walls_in_store(std::string const& path) {
    file reopened(path, filetype::rocks_db, true, log);
    EXPECT_EQ(reopened.status, 0) << path;
    return reopened.status == 0 ? walls(reopened) : 0;
  }
};

// Deletions recorded in batch mode belong to the storage they were recorded in: opening
// another carries them out there first (a store keeps them, memory goes with them) and
// ends batch mode, so that nothing is deleted from the storage opened next.
TEST_F(batch_across_storages, deletions_are_carried_out_where_they_were_recorded) {
  struct row {
    char const* name;
    kind from;
    kind to;
    bool explicit_close;  // else the destructor ends the model
  } const rows[] = {
      {"store to store", store, store, true},
      {"store to store, then the destructor", store, store, false},
      {"memory to store", memory, store, true},
      {"lazy to store", lazy, store, false},
      {"store to memory", store, memory, true},
      {"store to lazy", store, lazy, false},
      {"store to a path that does not open", store, nothing, true},
  };
  int round = 0;
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    ++round;
    std::string const a = source(r.from, "a" + std::to_string(round));
    std::string const b = source(r.to, "b" + std::to_string(round));
    auto model = std::make_unique<file>(uninitialized_tag{}, log);
    ASSERT_TRUE(open_into(*model, r.from, a));
    model->batch();
    for (int id = 1; id <= 5; ++id) model->remove_entity(model->instance_by_id(id));
    EXPECT_EQ(open_into(*model, r.to, b), r.to != nothing);
    EXPECT_FALSE(model->batch_mode);
    EXPECT_TRUE(model->batch_deletions.empty());
    if (r.to != nothing) {
      EXPECT_EQ(walls(*model), 10u);
      // Out of batch mode: a deletion now happens at once.
      model->remove_entity(model->instance_by_id(10));
      EXPECT_EQ(walls(*model), 9u);
    }
    if (r.explicit_close) {
      model->close();
    } else {
      model.reset();
    }
    if (r.from == store) {
      EXPECT_EQ(walls_in_store(a), 5u);
    }
    if (r.to == store) {
      EXPECT_EQ(walls_in_store(b), 9u);
    }
  }
}

// Recorded deletions that cannot be carried out stop the opening of another storage, as
// they stop a close: the old store is closed all the same and the caller hears why; the
// new path is not opened, so nothing of the batch reaches it.
TEST_F(batch_across_storages, deletions_that_fail_stop_the_next_opening) {
  std::string const a = source(store, "a");
  std::string const b = source(store, "b");
  file model(uninitialized_tag{}, log);
  ASSERT_TRUE(open_into(model, store, a));
  model.batch();
  model.remove_entity(model.instance_by_id(1));
  model.remove_entity(model.instance_by_id(2));
  model.erase_instances_({2});
  EXPECT_TRUE(test::throws_exactly<exception>([&] { open_into(model, store, b); }, "Instance #2 not found"));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(model.storage));
  EXPECT_EQ(model.status, static_cast<int>(load_status::uninitialized));
  EXPECT_FALSE(model.batch_mode);
  EXPECT_TRUE(model.batch_deletions.empty());
  EXPECT_EQ(walls_in_store(b), 10u);
  file writer(a, filetype::rocks_db, false, log);
  EXPECT_EQ(writer.status, 0) << "closed, so another opening may take it";
}

// Batch mode asked for while nothing is open (before the first opening, after a close
// or after a failed opening) holds for the storage opened next; the deletions recorded
// there are carried out there.
TEST_F(batch_across_storages, batch_mode_asked_for_with_nothing_open_holds_for_what_opens_next) {
  struct row {
    char const* name;
    kind before;  // opened before and closed; nothing: never opened
    bool failed_opening;
    bool batch_before_the_failure;
  } const rows[] = {
      {"never opened", nothing, false, false},
      {"a store closed", store, false, false},
      {"memory closed", memory, false, false},
      {"asked before an opening that failed", nothing, true, true},
      {"asked after an opening that failed", memory, true, false},
  };
  int round = 0;
  for (auto const& r : rows) {
    for (kind to : {store, memory, lazy}) {
      SCOPED_TRACE(std::string(r.name) + ", then " + (to == store ? "a store" : to == memory ? "memory" : "lazily"));
      ++round;
      file model(uninitialized_tag{}, log);
      if (r.before != nothing) {
        ASSERT_TRUE(open_into(model, r.before, source(r.before, "before" + std::to_string(round))));
        model.close();
      }
      if (r.batch_before_the_failure) model.batch();
      if (r.failed_opening) {
        ASSERT_FALSE(open_into(model, memory, source(nothing, "missing" + std::to_string(round))));
      }
      if (!r.batch_before_the_failure) model.batch();
      std::string const path = source(to, "next" + std::to_string(round));
      ASSERT_TRUE(open_into(model, to, path));
      EXPECT_TRUE(model.batch_mode);
      for (int id = 1; id <= 5; ++id) model.remove_entity(model.instance_by_id(id));
      EXPECT_EQ(walls(model), 10u) << "deferred";
      EXPECT_EQ(model.batch_deletions.size(), 5u);
      model.unbatch();
      EXPECT_FALSE(model.batch_mode);
      EXPECT_EQ(walls(model), 5u);
      model.close();
      if (to == store) {
        EXPECT_EQ(walls_in_store(path), 5u);
      }
    }
  }
}

TEST_F(model_fixture, unbatch_without_requests_only_leaves_batch_mode) {
  auto model = open_text(points, false);
  model->batch();
  model->unbatch();
  EXPECT_FALSE(model->batch_mode);
  EXPECT_EQ(held_ids(*model), (std::vector<unsigned>{1, 2, 3}));
}

// Two instances with one GlobalId: the index names the later one, and deleting the
// earlier must not take the later's entry with it.
TEST_F(model_fixture, deleting_keeps_the_global_id_entry_of_another_instance) {
  for (bool lazily : {false, true}) {
    log.clear();
    auto model = open_text("#1=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,'a',$,$,$,$,$,$);\n"
                           "#2=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,'b',$,$,$,$,$,$);\n",
                           lazily);
    ASSERT_EQ(model->instance_by_guid("2O2Fr$t4X7Zf8NOew3FLOH").id(), 2u);
    log.clear();
    model->remove_entity(model->instance_by_id(1));
    EXPECT_EQ(model->instance_by_guid("2O2Fr$t4X7Zf8NOew3FLOH").id(), 2u);
    EXPECT_EQ(texts_at(logger::warning),
              std::vector<std::string>{"GlobalId on rooted instance not encountered in map"});
    model->remove_entity(model->instance_by_id(2));
    try {
      model->instance_by_guid("2O2Fr$t4X7Zf8NOew3FLOH");
      FAIL() << "still indexed";
    } catch (exception const& e) {
      EXPECT_STREQ(e.what(), "Instance with GlobalId '2O2Fr$t4X7Zf8NOew3FLOH' not found");
    }
    EXPECT_EQ(texts_at(logger::warning).size(), 1u);
  }
}

TEST_F(model_fixture, deleting_refuses_instances_of_other_models) {
  auto model = open_text(points, false);
  auto other = open_text(points + "#7=IFCDIRECTION((0.,1.));\n", false);
  struct refusal {
    int id;
    char const* text;
  };
  for (refusal const& r : {refusal{1, "Instance not part of this file"}, refusal{7, "Instance #7 not found"}}) {
    try {
      model->remove_entity(other->instance_by_id(r.id));
      ADD_FAILURE() << "removed #" << r.id;
    } catch (exception const& e) {
      EXPECT_STREQ(e.what(), r.text);
    }
  }
  EXPECT_EQ(held_ids(*model), (std::vector<unsigned>{1, 2, 3}));
}

TEST_F(model_fixture, id_counter_follows_the_largest_id_held) {
  file empty(&test::test_schema(), filetype::spf, "", log);
  EXPECT_EQ(empty.recalculate_id_counter(), 0u);
  auto model = open_text(points, false);
  model->remove_entity(model->instance_by_id(3));
  EXPECT_EQ(model->max_id, 3u);
  EXPECT_EQ(model->recalculate_id_counter(), 2u);
  EXPECT_EQ(model->max_id, 2u);
  EXPECT_EQ(model->create(model->schema()->declaration_by_name("IfcDirection")).id(), 3u);

  file none(uninitialized_tag{}, log);
  try {
    none.recalculate_id_counter();
    FAIL() << "counted without storage";
  } catch (std::runtime_error const& e) {
    EXPECT_STREQ(e.what(), "Storage not initialized");
  }
}

TEST_F(model_fixture, building_inverses_again_enters_every_record_again) {
  auto model = open_text(points + "#4=IFCPOLYLINE((#1,#2));\n#5=IFCPOLYLOOP((#1,#4,#1));\n", false);
  EXPECT_EQ(model->instances_by_reference(1).size(), 3u);
  model->build_inverses();
  EXPECT_EQ(model->instances_by_reference(1).size(), 6u);
  EXPECT_EQ(model->get_total_inverses(1), 2u);
  model->build_inverses();
  EXPECT_EQ(model->instances_by_reference(4).size(), 3u);
}

// A reference replaced by a value that holds none takes its inverse record with it,
// whatever the value: deleting what it named then finds no referrer left to rewrite, alone,
// in a batch, or in a batch a store's close carries out. A record left behind named a
// referrer that no longer refers, and the deletions threw.
TEST_F(model_fixture, a_reference_replaced_by_a_plain_value_leaves_no_inverse_record) {
  auto const* transitions = test::test_schema().declaration_by_name("IfcTransitionCode")->as_enumeration_type();
  struct value_row {
    char const* name;
    std::function<void(express::base& instance, std::size_t index, file& model)> set;
  } const values[] = {
      {"null", [](express::base& i, std::size_t at, file&) { i.set_attribute_value(at, blank()); }},
      {"integer", [](express::base& i, std::size_t at, file&) { i.set_attribute_value(at, 7L); }},
      {"string", [](express::base& i, std::size_t at, file&) { i.set_attribute_value(at, std::string("x")); }},
      {"enumeration", [transitions](express::base& i, std::size_t at, file&) {
         i.set_attribute_value(at, enumeration_reference(transitions, transitions->item_index("DISCONTINUOUS")));
       }},
      {"list of numbers",
       [](express::base& i, std::size_t at, file&) { i.set_attribute_value(at, std::vector<double>{1.0, 2.0}); }},
      {"another reference",
       [](express::base& i, std::size_t at, file& m) { i.set_attribute_value(at, m.instance_by_id(3)); }},
  };
  enum kind { memory, lazy, store };
  struct storage_row {
    char const* name;
    kind k;
  } const storages[] = {{"read in full", memory}, {"read lazily", lazy}, {"in a store", store}};
  enum then { one_at_a_time, batch_unbatched, batch_closed };
  struct then_row {
    char const* name;
    then t;
  } const thens[] = {{"deleted one at a time", one_at_a_time},
                     {"deleted in a batch", batch_unbatched},
                     {"deleted in a batch the close carries out", batch_closed}};
  // #4's list, #5's single reference and #6's GlobalId are given the value; #1 and #4
  // then go.
  std::string const data = points +
                           "#4=IFCPOLYLINE((#1,#2));\n#5=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#4);\n"
                           "#6=IFCWALL(#4,$,$,$,$,$,$,$,$);\n";
  int round = 0;
  for (value_row const& value : values) {
    // What is left, made without a reference ever replaced (a reader refuses an
    // enumeration where a reference or a GlobalId goes).
    auto const expected = std::make_unique<file>(&test::test_schema(), filetype::spf, std::string(), log);
    expected->create(test::decl("IfcCartesianPoint"), 2).set_attribute_value(0, std::vector<double>{1.0, 0.0});
    expected->create(test::decl("IfcCartesianPoint"), 3).set_attribute_value(0, std::vector<double>{1.0, 1.0});
    express::base kept_segment = expected->create(test::decl("IfcCompositeCurveSegment"), 5);
    kept_segment.set_attribute_value(0, enumeration_reference(transitions, transitions->item_index("CONTINUOUS")));
    kept_segment.set_attribute_value(1, true);
    value.set(kept_segment, 2, *expected);
    express::base kept_wall = expected->create(test::decl("IfcWall"), 6);
    value.set(kept_wall, 0, *expected);
    for (storage_row const& s : storages) {
      for (then_row const& t : thens) {
        SCOPED_TRACE(std::string(value.name) + ", " + s.name + ", " + t.name);
        std::string const path = (dir / ("r" + std::to_string(++round) + ".store")).string();
        // Every step may throw what the records left behind make it throw.
        try {
          std::unique_ptr<file> model = open_text(data, s.k == lazy);
          if (s.k == store) {
            auto stored = std::make_unique<file>(&test::test_schema(), filetype::rocks_db, path, log);
            for (int id = 1; id <= 6; ++id) stored->add_entity(model->instance_by_id(id), id);
            stored->close();
            model = std::make_unique<file>(path, filetype::rocks_db, false, log);
            ASSERT_EQ(model->status, 0);
          }
          express::base polyline = model->instance_by_id(4);
          express::base segment = model->instance_by_id(5);
          express::base wall = model->instance_by_id(6);
          value.set(polyline, 0, *model);
          value.set(segment, 2, *model);
          value.set(wall, 0, *model);
          EXPECT_TRUE(model->instances_by_reference(1).empty());
          EXPECT_TRUE(model->instances_by_reference(4).empty());
          if (t.t != one_at_a_time) model->batch();
          model->remove_entity(model->instance_by_id(1));
          model->remove_entity(model->instance_by_id(4));
          if (t.t == batch_unbatched) model->unbatch();
          if (t.t == batch_closed) {
            model->close();
            if (s.k != store) continue;
            model = std::make_unique<file>(path, filetype::rocks_db, true, log);
            ASSERT_EQ(model->status, 0);
          }
          EXPECT_EQ(data_lines(*model), data_lines(*expected));
          EXPECT_EQ(held_ids(*model), held_ids(*expected));
          EXPECT_EQ(inverse_answers(*model, 6), inverse_answers(*expected, 6));
          if (s.k != store) continue;
          model->close();
          file reopened(path, filetype::rocks_db, true, log);
          ASSERT_EQ(reopened.status, 0);
          EXPECT_EQ(data_lines(reopened), data_lines(*expected)) << "reopened";
          EXPECT_EQ(inverse_answers(reopened, 6), inverse_answers(*expected, 6)) << "reopened";
        } catch (std::exception const& e) {
          ADD_FAILURE() << "threw: " << e.what();
        }
      }
    }
  }
}

}  // namespace
}  // namespace quorvane
