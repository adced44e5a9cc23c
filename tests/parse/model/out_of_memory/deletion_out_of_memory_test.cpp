// Deleting instances while memory runs out: the model is either changed whole or left as
// it was, whichever allocation fails. A program of its own, as it replaces the global
// operator new.
#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/model/file.h>

#include "parse/model/model_text.h"
#include "support/allocation_budget.h"
#include "support/allocation_budget_operators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <new>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using test::allocation_budget;

struct deletion_out_of_memory : test::model_fixture {
  struct shape {
    char const* name;
    std::string data;
    std::vector<int> deleted;  // in request order
    // Instances of `copied_from` copied in before the deletion, in this order: their
    // copies take the ids after the model's.
    std::string copied_from;
    std::vector<int> copied;
  };

  enum road { whole, lazily };

  std::unique_ptr<file> open_shape(shape const& s, road r) {
    auto model = open(write(std::string(s.name) + ".ifc", test::step_file(s.data)), r == lazily);
    EXPECT_EQ(model->status, 0);
    if (!s.copied.empty()) {
      auto source = open(write(std::string(s.name) + "-source.ifc", test::step_file(s.copied_from)), false);
      for (int id : s.copied) model->add_entity(source->instance_by_id(id));
    }
    return model;
  }

  // Everything a deletion changes: the instances as written, each id's referrers in the
  // order the model lists them and its count of inverses, the type lists, the GlobalId
  // index, the copy map, and the batch waiting.
  static std::string state(file& f, shape const& s) {
    std::ostringstream out;
    out << test::data_lines(f);
    // The ids held and the ids deleted: walking every id up to the largest would take
    // for ever in a model whose ids come near 2^32.
    std::set<unsigned> ids;
    for (unsigned id : test::held_ids(f)) ids.insert(id);
    for (int id : s.deleted) ids.insert(static_cast<unsigned>(id));
    // And every id the shape names, held or not.
    std::regex const named("#([0-9]+)");
    std::string const named_in = s.data + s.copied_from;
    for (std::sregex_iterator it(named_in.begin(), named_in.end(), named); it != std::sregex_iterator(); ++it) {
      ids.insert(static_cast<unsigned>(std::stoul((*it)[1].str())));
    }
    for (unsigned id : ids) {
      std::vector<unsigned> referrers;
      for (auto const& r : f.instances_by_reference(static_cast<int>(id))) referrers.push_back(r.id());
      std::size_t const total = f.get_total_inverses(static_cast<int>(id));
      if (referrers.empty() && total == 0) continue;
      out << "#" << id << " <-";
      for (unsigned r : referrers) out << " #" << r;
      out << " (" << total << ")\n";
    }
    for (auto const& entry : test::type_lists(f)) {
      out << entry.first << ":";
      for (unsigned id : entry.second) out << " #" << id;
      out << "\n";
    }
    // Each GlobalId the shape names is looked up.
    std::set<std::string> global_ids;
    std::regex const quoted("'([0-9A-Za-z_$]{22})'");
    std::string const texts = s.data + s.copied_from;
    for (std::sregex_iterator it(texts.begin(), texts.end(), quoted); it != std::sregex_iterator(); ++it) {
      global_ids.insert((*it)[1].str());
    }
    for (std::string const& text : global_ids) {
      auto const it = f.guid_map.find(text);
      if (it != f.guid_map.end()) out << text << " -> #" << (*it).second.id() << "\n";
    }
    // Keyed by the source instances' identities, which differ from one opening to the next.
    std::vector<unsigned> copies;
    for (auto const& entry : f.copied_instances) copies.push_back(entry.second.id());
    std::sort(copies.begin(), copies.end());
    out << "copies:";
    for (unsigned id : copies) out << " #" << id;
    out << "\n";
    out << "batch " << f.batch_mode << ":";
    for (int id : f.batch_deletions) out << " #" << id;
    out << "\n";
    return out.str();
  }

  // In a batch, one at a time, or unlinked one at a time while staying in the model (as
  // a copy does).
  enum mode { in_a_batch, one_at_a_time, unlinked };

  // Deletes the shape's instances from the model, from the `from`th on, with `budget`
  // allocations allowed (none counted for a negative budget). Returns how many deletions
  // were made whole (a batch counts as one) and whether one ran out of memory.
  static std::pair<std::size_t, bool> delete_with(file& model, shape const& s, mode m, long budget,
                                                  std::size_t from = 0) {
    std::size_t made = 0;
    if (m == in_a_batch) {
      if (from == 0) {
        model.batch();
        for (int id : s.deleted) model.remove_entity(model.instance_by_id(id));
      }
      try {
        allocation_budget armed(budget);
        model.unbatch();
      } catch (std::bad_alloc const&) {
        return {0, true};
      }
      return {1, false};
    }
    for (std::size_t k = from; k < s.deleted.size(); ++k) {
      try {
        allocation_budget armed(budget);
        if (m == unlinked) {
          model.process_deletion_(model.instance_by_id(s.deleted[k]));
        } else {
          model.remove_entity(model.instance_by_id(s.deleted[k]));
        }
      } catch (std::bad_alloc const&) {
        return {made, true};
      }
      ++made;
    }
    return {made, false};
  }
};

TEST_F(deletion_out_of_memory, a_deletion_is_made_whole_or_not_at_all) {
  std::string const walls =
      "#1=IFCWALL('0000000000000000000001',$,'w1',$,$,$,$,$,$);\n#2=IFCWALL('0000000000000000000002',$,'w2',$,$,$,$,$,$);\n"
      "#3=IFCWALL('0000000000000000000003',$,'w3',$,$,$,$,$,$);\n"
      "#4=IFCRELDEFINESBYPROPERTIES('0000000000000000000004',$,'r4',$,(#1,#2,#3),$);\n"
      "#5=IFCRELDEFINESBYPROPERTIES('0000000000000000000005',$,'r5',$,(#3,#2),$);\n";
  std::string const points = "#6=IFCCARTESIANPOINT((0.,0.));\n#7=IFCCARTESIANPOINT((1.,0.));\n"
                             "#8=IFCPOLYLINE((#6,#7,#6));\n#9=IFCPOLYLINE((#7));\n";
  std::string const shapes_of_every_kind =
      "#1=IFCCARTESIANPOINT((0.,0.));\n#2=IFCCARTESIANPOINT((1.,0.));\n#3=IFCCARTESIANPOINT((1.,1.));\n"
      "#4=IFCPOLYLINE((#1,#2));\n#5=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#4);\n"
      "#6=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#4);\n#7=IFCCOMPOSITECURVE((#5,#6),.U.);\n"
      "#8=IFCBSPLINESURFACE(1,1,((#1,#2),(#3),(#3,#1,#2)),.UNSPECIFIED.,.F.,.F.,.U.);\n"
      "#9=IFCPOLYLOOP((#3,#1,#2,#1));\n";
  shape const shapes[] = {
      {"walls_and_points", walls + points, {1, 3, 6}, "", {}},
      {"single_references_lists_and_lists_of_lists", shapes_of_every_kind, {4, 1, 5, 3}, "", {}},
      {"a_referrer_deleted_with_what_it_names", shapes_of_every_kind, {7, 5, 2}, "", {}},
      // The GlobalId index names one of the two walls; the other's deletion is warned about.
      {"a_global_id_carried_twice",
       "#1=IFCWALL('0000000000000000000001',$,'w1',$,$,$,$,$,$);\n#2=IFCWALL('0000000000000000000001',$,'w2',$,$,$,$,$,$);\n"
       "#3=IFCRELDEFINESBYPROPERTIES('0000000000000000000003',$,'r3',$,(#2,#1),$);\n",
       {2, 1}, "", {}},
      {"copied_instances", points, {11, 10}, points, {8, 9}},
      // Selects naming a unit (optional, mandatory, in a set), a typed value beside the
      // reference, an inverse (a property's set) and a set emptied.
      {"selects_and_typed_values",
       "#1=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n#5=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);\n"
       "#2=IFCPROPERTYSINGLEVALUE('p',$,IFCLENGTHMEASURE(2.),#1);\n#3=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(1.),#1);\n"
       "#4=IFCUNITASSIGNMENT((#1,#5));\n#6=IFCCONVERSIONBASEDUNIT(*,.LENGTHUNIT.,'foot',#3);\n"
       "#7=IFCPROPERTYSET('0000000000000000000007',$,'ps',$,(#2));\n"
       "#8=IFCPROJECT('0000000000000000000008',$,'p',$,$,$,$,$,#4);\n",
       {1, 3, 2}, "", {}},
      // An instance naming itself, and two naming each other.
      {"instances_naming_themselves",
       "#3=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#4);\n#4=IFCCOMPOSITECURVE((#3,#3),.F.);\n"
       "#5=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#5);\n#6=IFCCOMPOSITECURVE((#5),.F.);\n",
       {5, 4}, "", {}},
      // An optional set (a project's contexts) and a mandatory list (a polyline's points)
      // emptied, each once naming its instance twice.
      {"lists_emptied",
       "#10=IFCREPRESENTATIONCONTEXT();\n#11=IFCPROJECT('0000000000000000000011',$,'p',$,$,$,$,(#10,#10),$);\n"
       "#12=IFCPROJECT('0000000000000000000012',$,'q',$,$,$,$,(#10),$);\n"
       "#5=IFCCARTESIANPOINT((0.,0.));\n#6=IFCPOLYLINE((#5,#5));\n",
       {10, 5}, "", {}},
      // Lazily read, the polyline learns of its unknown reference only when parsed.
      {"an_unknown_reference",
       "#1=IFCCARTESIANPOINT((0.,0.));\n#2=IFCCARTESIANPOINT((1.,0.));\n#4=IFCPOLYLINE((#1,#99,#2));\n"
       "#5=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#4);\n",
       {4, 1}, "", {}},
      {"ids_near_2_to_the_31",
       "#2147483646=IFCCARTESIANPOINT((0.,0.));\n#2147483647=IFCCARTESIANPOINT((1.,0.));\n"
       "#2147483645=IFCPOLYLINE((#2147483646,#2147483647,#2147483646));\n",
       {2147483646, 2147483647}, "", {}},
  };
  for (shape const& s : shapes) {
    // The state each mode leaves, read whole: read lazily, the same.
    std::map<int, std::string> left_whole;
    // Not a model store: there allocations fail inside the database itself too, which
    // is not made to survive that (a read's iterator half made keeps it from closing).
    for (road r : {whole, lazily}) {
      for (mode m : {in_a_batch, one_at_a_time, unlinked}) {
        bool const batched = m == in_a_batch;
        SCOPED_TRACE(std::string(s.name) + (r == whole ? ", read whole" : ", read lazily") +
                     (batched ? ", in a batch" : m == one_at_a_time ? ", one at a time" : ", unlinked"));
        // The state after each deletion made whole, from the first (none made) on.
        std::vector<std::string> states;
        {
          auto model = open_shape(s, r);
          states.push_back(state(*model, s));
          if (batched) {
            // A batch that fails is left waiting, as it was before unbatch.
            model->batch();
            for (int id : s.deleted) model->remove_entity(model->instance_by_id(id));
            states.back() = state(*model, s);
            ASSERT_EQ(delete_with(*model, s, m, -1, 1).first, 1u);
          } else {
            // One at a time, in its own model each step, so that reading the state does not
            // parse what a lazily read model has not parsed yet.
            for (std::size_t k = 1; k <= s.deleted.size(); ++k) {
              auto partial = open_shape(s, r);
              shape first_k = s;
              first_k.deleted.resize(k);
              ASSERT_EQ(delete_with(*partial, first_k, m, -1).first, k);
              if (k < s.deleted.size()) states.push_back(state(*partial, s));
            }
          }
          states.push_back(state(*model, s));
          if (!batched) {
            auto all = open_shape(s, r);
            delete_with(*all, s, m, -1);
            states.back() = state(*all, s);
          }
        }
        ASSERT_NE(states.front(), states.back());
        if (r == whole) {
          left_whole[m] = states.back();
        } else {
          EXPECT_TRUE(test::same_text(states.back(), left_whole[m])) << "read lazily against read whole";
        }
        std::size_t failures = 0;
        bool completed = false;
        for (long budget = 0; budget < 100000 && !completed; ++budget) {
          auto model = open_shape(s, r);
          auto const run = delete_with(*model, s, m, budget);
          if (!run.second) {
            EXPECT_TRUE(test::same_text(state(*model, s), states.back())) << "budget " << budget;
            completed = true;
            break;
          }
          ++failures;
          // Failed at deletion `run.first`: the model is as the deletions before it left it.
          std::string const left = state(*model, s);
          ASSERT_TRUE(test::same_text(left, batched ? states.front() : states[run.first]))
              << "out of memory after " << budget << " allocations";
          // Asked again, running out of memory at the same allocation once more: the model
          // is as before; with memory enough, the deletion is made whole.
          auto const again = delete_with(*model, s, m, budget, batched ? 1 : run.first);
          std::size_t const from = run.first + again.first;
          if (again.second) {
            ASSERT_TRUE(test::same_text(state(*model, s), batched ? states.front() : states[from]))
                << "out of memory after " << budget << " allocations twice";
          }
          auto const retry = delete_with(*model, s, m, -1, batched ? 1 : from);
          ASSERT_FALSE(retry.second);
          ASSERT_TRUE(test::same_text(state(*model, s), states.back())) << "retried after " << budget << " allocations";
        }
        EXPECT_TRUE(completed);
        EXPECT_GT(failures, 0u);
      }
    }
  }
}

}  // namespace
}  // namespace quorvane
