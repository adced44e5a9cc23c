/*
 * Matches the vertices of two tagged loops through shared tags and builds one blended loop from
 * them. loop_points_with_tags turns a loop's trim points into vertices with tag sets, folding
 * zero-length edges into the preceding vertex. blend_tagged_loops checks both tag lists and
 * requires every vertex on either side to share a tag with the other. It then walks la's tags in
 * order, interpolating each matched pair into a new point. A fault logs one warning and returns
 * before anything is attached to the result.
 */
#include <quorvane/geometry/loft/loft_tagged_loops.h>

#include <quorvane/geometry/loft/profile_helpers.h>

#include <map>
#include <stdexcept>

namespace quorvane {
namespace geom {

using namespace taxonomy;

namespace {

// A loop with edges needs one tag per edge plus one for the first start.
bool tag_count_fits(loop const& l) {
  return !l.children.empty() && l.tags && l.tags->size() == l.children.size() + 1;
}

// Logs a warning for a tag fault of one of the profiles; the blend then fails.
bool refuse(tagged_blend const& b, unsigned short code, std::string const& text) {
  if (b.log) b.log->message(logger::warning, "GEO", code, text, b.instance);
  return false;
}

// Points at the second occurrence of the first repeated tag; null when all tags differ.
std::string const* first_duplicate(std::vector<std::string> const& tags) {
  std::set<std::string> seen;
  for (auto const& t : tags) {
    if (!seen.insert(t).second) return &t;
  }
  return nullptr;
}

std::map<std::string, std::shared_ptr<point3>> vertex_by_tag(tagged_vertices const& v) {
  std::map<std::string, std::shared_ptr<point3>> m;
  for (std::size_t i = 0; i < v.points.size(); ++i) {
    for (auto const& t : v.tags[i]) m[t] = v.points[i];
  }
  return m;
}

Eigen::Vector3d coordinates(std::shared_ptr<point3> const& p) {
  return p ? p->ccomponents() : zero_vector();
}

}  // namespace

tagged_vertices loop_points_with_tags(loop const& l, std::vector<std::string> const& tags) {
  if (l.children.empty() || tags.size() != l.children.size() + 1) {
    throw std::runtime_error("Loft profile tag count does not match its vertices");
  }
  tagged_vertices v;
  // Example: edges A→B, B→B, B→C with tags t0 to t3 give A {t0}, B {t1, t2}, C {t3}; coordinates
  // are compared exactly.
  v.points.push_back(std::get<std::shared_ptr<point3>>(l.children.front()->start));
  v.tags.push_back({tags[0]});
  std::size_t next = 1;
  for (auto const& e : l.children) {
    auto const& s = std::get<std::shared_ptr<point3>>(e->start);
    auto const& t = std::get<std::shared_ptr<point3>>(e->end);
    if (coordinates(s) == coordinates(t)) {
      v.tags.back().insert(tags[next]);
    } else {
      v.points.push_back(t);
      v.tags.push_back({tags[next]});
    }
    ++next;
  }
  return v;
}

tag_set union_of_tag_sets(std::vector<tag_set> const& sets) {
  tag_set u;
  for (auto const& s : sets) u.insert(s.begin(), s.end());
  return u;
}

// Both sets are sorted, so one merged walk finds a common tag in at most |a| + |b| steps.
bool tag_sets_intersect(tag_set const& a, tag_set const& b) {
  auto i = a.begin();
  auto j = b.begin();
  while (i != a.end() && j != b.end()) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      return true;
    }
  }
  return false;
}

std::string join_tags(tag_set const& s) {
  std::string out;
  for (auto const& t : s) {
    if (!out.empty()) out += ", ";
    out += t;
  }
  return out;
}

bool blend_tagged_loops(loop const& la, loop const& lb, tagged_blend const& b,
                        geom_item& result) {
  // A list that does not give every vertex one tag would be read out of range.
  if (!tag_count_fits(la)) {
    return refuse(b, 45, "Mismatching number of tags on loft profile: " +
                             std::to_string(la.tags ? la.tags->size() : 0) + " for " +
                             std::to_string(la.children.size()) + " edges");
  }
  if (!tag_count_fits(lb)) {
    return refuse(b, 46, "Mismatching number of tags on loft profile: " +
                             std::to_string(lb.tags ? lb.tags->size() : 0) + " for " +
                             std::to_string(lb.children.size()) + " edges");
  }
  if (auto d = first_duplicate(*la.tags)) {
    return refuse(b, 45, "Duplicate tag '" + *d + "' on loft profile");
  }
  if (auto d = first_duplicate(*lb.tags)) {
    return refuse(b, 46, "Duplicate tag '" + *d + "' on loft profile");
  }

  tagged_vertices const va = loop_points_with_tags(la, *la.tags);
  tagged_vertices const vb = loop_points_with_tags(lb, *lb.tags);
  auto const map_a = vertex_by_tag(va);
  auto const map_b = vertex_by_tag(vb);
  tag_set const ua = union_of_tag_sets(va.tags);
  tag_set const ub = union_of_tag_sets(vb.tags);
  // Every vertex of either profile must share a tag with the other; otherwise it would be left out
  // of the blend.
  for (auto const& s : va.tags) {
    if (!tag_sets_intersect(s, ub)) {
      return refuse(b, 47, "No matching tags found on loft profiles: " + join_tags(s) +
                               " not in " + join_tags(ub));
    }
  }
  for (auto const& s : vb.tags) {
    if (!tag_sets_intersect(s, ua)) {
      return refuse(b, 48, "No matching tags found on loft profiles: " + join_tags(s) +
                               " not in " + join_tags(ua));
    }
  }

  std::vector<std::shared_ptr<point3>> points;
  std::vector<std::string> tags;
  // The blended vertices follow la's tag order; tags missing from lb are skipped.
  for (auto const& tag : *la.tags) {
    auto const found = map_b.find(tag);
    if (found == map_b.end()) continue;
    Eigen::Vector3d const a = b.ra * coordinates(map_a.at(tag));
    Eigen::Vector3d const c = b.rb * coordinates(found->second);
    // With t = 0.25, a at the origin, c at (4, 0, 0), identity rotations and no offset, p is (1,
    // 0, 0).
    Eigen::Vector3d const p = a + b.t * (c - a) + b.offset;
    tag_set q{tag};
    if (b.next > b.position_b) {
      for (auto const& s : vb.tags) {
        if (s.count(tag)) q.insert(s.begin(), s.end());
      }
    }
    // One copy of p per tag keeps the result at one tag per vertex; loop_points_with_tags later
    // folds the zero-length edges between copies back into one vertex.
    for (auto const& t : q) {
      points.push_back(std::make_shared<point3>(p));
      tags.push_back(t);
    }
  }

  // n points give n − 1 edges, matching the n tags.
  auto const polygon = polygon_from_points(points, true);
  if (auto f = dynamic_cast<face*>(&result)) {
    polygon->external = la.external;
    f->children.push_back(polygon);
  } else if (auto l = dynamic_cast<loop*>(&result)) {
    l->tags = std::move(tags);
    l->closed = la.closed;
    l->children = polygon->children;
  }
  return true;
}

}  // namespace geom
}  // namespace quorvane
