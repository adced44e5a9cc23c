// The benchmark and fuzz seeds rest on the generator: its files must be the same on every
// run, hold what its statistics say, and have the intended mix.
#include "support/step_generator.h"

#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/model/file.h>

#include "support/test_schema.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace quorvane {
namespace test {
namespace {

// Fills text with one generated file and returns the generator's own statistics; the seed defaults
// to 1, so two calls with equal arguments must give equal bytes. The limit cases below check what
// zero targets produce.
step_generator_stats generate(std::string& text, std::uint64_t bytes, std::uint64_t instances = 0,
                              std::uint64_t seed = 1) {
  step_generator_options options;
  options.target_bytes = bytes;
  options.target_instances = instances;
  options.seed = seed;
  return step_generator(options).write(text);
}

// What a reader would see, recounted from the text itself.
struct recount {
  std::uint64_t instances = 0;
  std::map<std::string, std::uint64_t> by_type;
  std::set<std::string> global_ids;
  std::uint64_t duplicate_global_ids = 0;
  std::uint64_t last_id = 0;
  bool ids_ascending = true;
  bool references_backwards = true;
};

// Each data line reads "#id=TYPE(...)": the id lies between '#' and the first '=', and the type
// lies between that '=' and the next '('. For example, "#7=IFCWALL(" gives id 7 and type IFCWALL.
// Header and trailer lines do not start with '#', so they are skipped.
recount recount_text(std::string const& text) {
  recount r;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] != '#') continue;
    ++r.instances;
    std::size_t const eq = line.find('=');
    std::uint64_t const id = std::stoull(line.substr(1, eq - 1));
    if (id <= r.last_id) r.ids_ascending = false;
    r.last_id = id;
    std::size_t const paren = line.find('(', eq);
    std::string const type = line.substr(eq + 1, paren - eq - 1);
    ++r.by_type[type];
    // Every '#' after the opening parenthesis starts a reference, and stoull reads only the digits
    // after it, so "#12,#13)" gives 12 and then 13.
    for (std::size_t at = line.find('#', paren); at != std::string::npos; at = line.find('#', at + 1)) {
      if (std::stoull(line.substr(at + 1)) >= id) r.references_backwards = false;
    }
    // The IfcRoot instances open with their GlobalId.
    if (type == "IFCWALL" || type == "IFCPROPERTYSET" || type == "IFCRELDEFINESBYPROPERTIES") {
      // The quoted GlobalId starts right after "(": the quote sits at paren+1, the 22 characters
      // run from paren+2 through paren+23, and the closing quote and comma come at paren+24.
      EXPECT_EQ(line.substr(paren + 24, 2), "',") << line;
      std::string const guid = line.substr(paren + 2, 22);
      // The first character of each GlobalId must be one of 0 to 3.
      EXPECT_NE(std::strchr("0123", guid[0]), nullptr) << guid;
      // set::insert reports false for a GlobalId already seen, which is how repeats are counted.
      if (!r.global_ids.insert(guid).second) ++r.duplicate_global_ids;
    }
  }
  return r;
}

// Equal options must give identical text, while seed 2 alone must change it.
TEST(step_generator, same_options_give_the_same_bytes_and_seeds_differ) {
  std::string a, b, c;
  generate(a, 300000);
  generate(b, 300000);
  generate(c, 300000, 0, 2);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
}

TEST(step_generator, file_has_header_trailer_and_target_size) {
  std::string text;
  step_generator_stats const stats = generate(text, 1000000);
  EXPECT_EQ(stats.bytes, text.size());
  EXPECT_GE(text.size(), 1000000u);
  EXPECT_LT(text.size(), 1000000u + 1000u);  // at most one instance past the target
  EXPECT_EQ(text.rfind("ISO-10303-21;\nHEADER;\n", 0), 0u);
  EXPECT_NE(text.find("\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"), std::string::npos);
  // The trailer "ENDSEC;\n" (8 characters) plus "END-ISO-10303-21;\n" (18 characters) makes the 26
  // characters taken from the end.
  EXPECT_EQ(text.substr(text.size() - 26), "ENDSEC;\nEND-ISO-10303-21;\n");
}

TEST(step_generator, statistics_match_the_text) {
  std::string text;
  step_generator_stats const stats = generate(text, 2000000);
  recount const r = recount_text(text);
  EXPECT_EQ(r.instances, stats.instances);
  EXPECT_EQ(r.by_type, stats.instances_by_type);
  // Ids that strictly ascend from above zero, with n of them ending at n, can only be 1 through n
  // without gaps.
  EXPECT_EQ(r.last_id, stats.instances);
  EXPECT_TRUE(r.ids_ascending);
  EXPECT_TRUE(r.references_backwards);
  EXPECT_EQ(r.global_ids.size(), stats.global_ids);
  EXPECT_EQ(r.duplicate_global_ids, 0u);
  // The count is tied to the same three types that recount_text reads GlobalIds from.
  EXPECT_EQ(stats.global_ids, stats.instances_by_type.at("IFCWALL") + stats.instances_by_type.at("IFCPROPERTYSET") +
                                  stats.instances_by_type.at("IFCRELDEFINESBYPROPERTIES"));
}

// At 4 MB the mix must fall in set bands: points make up 45–60% of instances, each instance
// averages 40–75 bytes, and 7–13% of names are escaped.
TEST(step_generator, mix_is_shaped_like_a_building_model) {
  std::string text;
  step_generator_stats const stats = generate(text, 4000000);
  double const instances = static_cast<double>(stats.instances);
  double const points = static_cast<double>(stats.instances_by_type.at("IFCCARTESIANPOINT"));
  EXPECT_GT(points / instances, 0.45);
  EXPECT_LT(points / instances, 0.60);
  double const per_instance = static_cast<double>(stats.bytes) / instances;
  EXPECT_GT(per_instance, 40.0);
  EXPECT_LT(per_instance, 75.0);
  double const escaped = static_cast<double>(stats.escaped_names) / static_cast<double>(stats.names);
  EXPECT_GT(escaped, 0.07);
  EXPECT_LT(escaped, 0.13);
  EXPECT_NE(text.find("\\X2\\00E4\\X0\\"), std::string::npos);
  EXPECT_NE(text.find("''"), std::string::npos);
  EXPECT_NE(text.find(",$,IFCLABEL('"), std::string::npos);
  EXPECT_GT(stats.typed_values, stats.instances / 20);
  // At this size, relationship lists must reach both the shortest and the longest length exactly.
  EXPECT_EQ(stats.min_relationship_refs, 10u);
  EXPECT_EQ(stats.max_relationship_refs, 60u);
  for (char const* type : {"IFCPOLYLOOP", "IFCPOLYLINE", "IFCCOMPOSITECURVESEGMENT", "IFCCOMPOSITECURVE",
                           "IFCDIRECTION", "IFCPROPERTYSINGLEVALUE", "IFCSIUNIT", "IFCOWNERHISTORY"}) {
    EXPECT_GT(stats.instances_by_type.count(type), 0u) << type;
  }
}

TEST(step_generator, polygon_loops_hold_four_to_eight_distinct_points) {
  std::string text;
  generate(text, 500000);
  std::istringstream in(text);
  std::string line;
  std::uint64_t loops = 0;
  std::set<std::size_t> sizes;
  while (std::getline(in, line)) {
    std::size_t const at = line.find("=IFCPOLYLOOP((");
    if (at == std::string::npos) continue;
    ++loops;
    std::set<std::string> refs;
    std::size_t count = 0;
    for (std::size_t p = line.find('#', at); p != std::string::npos; p = line.find('#', p + 1)) {
      // Each reference is cut from its '#' to the next ',' or ')', so "#12,#13))" yields "#12" and
      // then "#13".
      refs.insert(line.substr(p, line.find_first_of(",)", p) - p));
      ++count;
    }
    // A set smaller than the count would mean that some point appears twice in one loop.
    EXPECT_EQ(refs.size(), count) << line;
    sizes.insert(count);
  }
  EXPECT_GT(loops, 0u);
  // Every size from 4 to 8 must occur, and no other size.
  EXPECT_EQ(sizes, (std::set<std::size_t>{4, 5, 6, 7, 8}));
}

struct limit_case {
  char const* name;
  std::uint64_t bytes;
  std::uint64_t instances;
  std::uint64_t expected_instances;  // 0: only checked against the byte limit
};

class step_generator_limits : public ::testing::TestWithParam<limit_case> {};

// Both branches first check that the recount agrees with the statistics. A case with an expected
// count must match it exactly; otherwise the byte target must have been reached.
TEST_P(step_generator_limits, stop_at_the_first_limit_reached) {
  limit_case const& c = GetParam();
  std::string text;
  step_generator_stats const stats = generate(text, c.bytes, c.instances);
  EXPECT_EQ(recount_text(text).instances, stats.instances);
  if (c.expected_instances != 0) {
    EXPECT_EQ(stats.instances, c.expected_instances);
  } else {
    EXPECT_GE(stats.bytes, c.bytes);
  }
}

// With bytes 0, the count of 1000 governs. 500 instances come long before 10 MB, and 50000 bytes
// come long before a million instances. With no limit, or only 10 bytes, just the 3 opening
// instances are written.
INSTANTIATE_TEST_SUITE_P(
    cases, step_generator_limits,
    ::testing::Values(limit_case{"count_only", 0, 1000, 1000},
                      limit_case{"count_before_bytes", 10000000, 500, 500},
                      limit_case{"bytes_before_count", 50000, 1000000, 0},
                      limit_case{"no_limit_writes_the_opening_instances", 0, 0, 3},
                      limit_case{"tiny_byte_limit_writes_the_opening_instances", 10, 0, 3}),
    [](::testing::TestParamInfo<limit_case> const& info) { return std::string(info.param.name); });

// The reader sees exactly the instances the statistics count, type by type, with every
// GlobalId indexed and every relationship list whole.
TEST(step_generator, reader_loads_every_generated_instance) {
  test_schema();
  std::string text;
  step_generator_stats const stats = generate(text, 400000);
  logger log;
  // Records format lets the check below look at the logged messages.
  log.output_format(logger::records);
  // The reader takes the buffer and an int length, so the generated size must fit in an int;
  // 400000 does.
  file model(&text[0], static_cast<int>(text.size()), log);
  ASSERT_EQ(model.status, 0);
  // gtest evaluates the streamed message only when the check fails, so front() is called only when
  // some message exists.
  EXPECT_TRUE(log.messages().empty()) << log.messages().front().message;
  EXPECT_EQ(model.max_id, stats.instances);
  for (auto const& item : stats.instances_by_type) {
    // Exact-type queries leave out subtypes, so each count can be compared with the generator's
    // count for that type.
    EXPECT_EQ(model.instances_by_type_excl_subtypes(item.first).size(), item.second) << item.first;
  }
  auto const relationship = model.instance_by_id(static_cast<int>(stats.first_relationship_id)).as<express::entity>();
  auto const related = relationship.get_value<std::vector<express::base>>("RelatedObjects");
  EXPECT_GE(related.size(), 10u);
  EXPECT_LE(related.size(), 60u);
  // "=IFCWALL('" is 10 characters long, so the first wall's GlobalId is the 22 characters that
  // follow it.
  std::string const guid = text.substr(text.find("=IFCWALL('") + 10, 22);
  EXPECT_EQ(model.instance_by_guid(guid).declaration()->name(), "IfcWall");
}

}  // namespace
}  // namespace test
}  // namespace quorvane
