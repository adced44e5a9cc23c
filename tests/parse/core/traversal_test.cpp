/*
 * Checks quorvane's depth-first traverse and traverse_breadth_first on small instance graphs. The
 * fixture makes one IfcPolyLoop per letter and links each one to its listed letters through
 * attribute 0. It also maps ids back to letters, so a result reads as a string such as "ABDC". One
 * table drives order, level limits, repeats and cycles. Further tests cover a single reference
 * beside nested lists, unresolved and dead references, and a chain too long for recursion.
 */
#include <quorvane/parse/core/traversal.h>

#include "instance_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace quorvane;

class traversal : public quorvane::test::instance_fixture {
 protected:
  // Instances named by letters; each refers to the instances listed for it, in order,
  // through one list of references.
  void build(std::map<char, std::string> const& edges) {
    // All letters, targets included, are created before any list is set. This way nodes[c] in the
    // second loop finds an existing instance instead of inserting a default-constructed handle; D
    // in {'B', "D"} exists only through this loop.
    for (auto const& e : edges) {
      node(e.first);
      for (char c : e.second) {
        node(c);
      }
    }
    for (auto const& e : edges) {
      std::vector<express::base> refs;
      for (char c : e.second) {
        refs.push_back(nodes[c]);
      }
      // The whole list goes into attribute 0 at once, so a letter repeated in the string, as B in
      // "BCB", is stored twice.
      nodes[e.first].set_attribute_value(0, refs);
    }
  }
  express::base& node(char name) {
    auto it = nodes.find(name);
    if (it == nodes.end()) {
      it = nodes.emplace(name, make("IfcPolyLoop")).first;
      names[it->second.id()] = name;
    }
    return it->second;
  }
  std::string letters(std::vector<express::base> const& found) {
    std::string text;
    for (auto const& b : found) {
      text += names.at(b.id());
    }
    return text;
  }

  std::map<char, express::base> nodes;
  std::map<std::uint32_t, char> names;
};

TEST_F(traversal, orders_and_limits) {
  struct row {
    char const* name;
    std::map<char, std::string> edges;
    int max_level;
    char const* depth_first;
    char const* by_level;
  } const rows[] = {
      {"alone", {{'A', ""}}, 0, "A", "A"},
      {"branches", {{'A', "BC"}, {'B', "D"}}, 0, "ABDC", "ABCD"},
      {"direct_only", {{'A', "BCB"}, {'B', "D"}, {'C', "E"}}, 1, "ABC", "ABC"},
      {"negative_is_unlimited", {{'A', "B"}, {'B', "C"}}, -3, "ABC", "ABC"},
      {"cycle", {{'A', "B"}, {'B', "A"}}, 0, "AB", "AB"},
      {"self_reference", {{'A', "AB"}}, 0, "AB", "AB"},
      // C is first reached through B at level 2 and keeps that level.
      {"discovery_depth", {{'A', "BC"}, {'B', "C"}, {'C', "E"}}, 0, "ABCE", "ABCE"},
      {"discovery_depth_limited", {{'A', "BC"}, {'B', "C"}, {'C', "E"}}, 2, "ABC", "ABC"},
      {"levels_group", {{'A', "BC"}, {'B', "DE"}, {'C', "F"}}, 0, "ABDECF", "ABCDEF"},
  };
  for (auto const& r : rows) {
    nodes.clear();
    build(r.edges);
    // A max_level of 0 or below means no limit. For "branches", depth first goes down through B to
    // D before C (ABDC), while by level takes B and C before D (ABCD). In "direct_only" a limit of
    // 1 stops at A's own references and lists the repeated B once.
    EXPECT_EQ(letters(quorvane::traverse(nodes['A'], r.max_level)), r.depth_first) << r.name;
    EXPECT_EQ(letters(quorvane::traverse_breadth_first(nodes['A'], r.max_level)), r.by_level) << r.name;
  }
}

TEST_F(traversal, single_and_nested_references) {
  express::entity segment = make("IfcCompositeCurveSegment");
  express::base const curve = make("IfcPolyline");
  segment.set_attribute_value(2, curve);
  express::entity list = make("IfcPolyLoop");
  // Attribute 2 holds a single reference, and attribute 0 holds a list of lists with an empty
  // inner list. The curve is reached both through the segment and directly, yet found holds it
  // once, after list and segment.
  list.set_attribute_value(0, std::vector<std::vector<express::base>>{{segment}, {}, {curve}});
  std::vector<express::base> const found = quorvane::traverse(list);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[1], segment);
  EXPECT_EQ(found[2], curve);
}

TEST_F(traversal, unresolved_references_are_not_followed) {
  express::entity loop = make("IfcPolyLoop");
  loop.data()->attributes()->set(0, quorvane::instance_reference{1, 0});
  EXPECT_EQ(quorvane::traverse(loop).size(), 1u);
}

TEST_F(traversal, dead_instances_fail_only_when_followed) {
  auto gone = loose(1, decl("IfcPolyLoop"));
  express::base const dead(gone);
  express::entity loop = make("IfcPolyLoop");
  loop.data()->attributes()->set(0, std::vector<express::base>{dead});
  gone.reset();
  // With a limit of 1 the dead handle is listed without being followed; without a limit, following
  // it throws.
  EXPECT_EQ(quorvane::traverse(loop, 1).size(), 2u);
  EXPECT_THROW(quorvane::traverse(loop), std::runtime_error);
}

TEST_F(traversal, long_chains_need_no_deep_call_stack) {
  std::size_t const length = 50000;
  std::vector<express::entity> chain;
  chain.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    chain.push_back(make("IfcCompositeCurveSegment"));
  }
  for (std::size_t i = 0; i + 1 < length; ++i) {
    // Each segment refers to the next through attribute 2, so the last one lies 49,999 levels
    // below the first.
    chain[i].data()->attributes()->set(2, static_cast<express::base const&>(chain[i + 1]));
  }
  std::vector<express::base> const found = quorvane::traverse(chain[0]);
  ASSERT_EQ(found.size(), length);
  EXPECT_EQ(found.back(), chain.back());
  EXPECT_EQ(quorvane::traverse_breadth_first(chain[0]).back(), chain.back());
}

}  // namespace
