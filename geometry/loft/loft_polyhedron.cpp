/*
 * Turns a polygonal loft into a shell of planar faces. Each section becomes loft_profiles of
 * shared point objects with optional per-vertex tag sets: a face gives one per loop, exterior
 * first, with later loops flipped to match its normal; a loop gives one. For solids, the loft is
 * first oriented so that the sections advance along the first profile's normal, and the end
 * sections are capped. Consecutive sections are then stitched profile by profile, by index, or,
 * when tagged, by walking both profiles and matching tags. add_triangle drops zero-area triangles.
 */
#include <quorvane/geometry/loft/loft_polyhedron.h>

#include <quorvane/geometry/conversion/settings.h>
#include <quorvane/geometry/loft/loft_sections.h>
#include <quorvane/geometry/loft/profile_helpers.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <stdexcept>

namespace quorvane {
namespace geom {

using namespace taxonomy;

namespace {

// A null point is treated as the origin.
Eigen::Vector3d coordinates(std::shared_ptr<point3> const& p) {
  return p ? p->ccomponents() : zero_vector();
}

// Sums the cross products of the fan triangles from the first vertex: twice the area-weighted
// normal. The square (0,0,0), (1,0,0), (1,1,0), (0,1,0) gives (0, 0, 2). Fewer than three points
// give zero.
Eigen::Vector3d fan_normal(loft_profile const& p) {
  Eigen::Vector3d n = Eigen::Vector3d::Zero();
  if (p.points.size() < 3) return n;
  Eigen::Vector3d const p0 = coordinates(p.points[0]);
  for (std::size_t j = 2; j < p.points.size(); ++j) {
    n += (coordinates(p.points[j - 1]) - p0).cross(coordinates(p.points[j]) - p0);
  }
  return n;
}

// The plain average of the points; an empty profile gives zero.
Eigen::Vector3d centroid(loft_profile const& p) {
  Eigen::Vector3d c = Eigen::Vector3d::Zero();
  for (auto const& q : p.points) c += coordinates(q);
  return p.points.empty() ? c : Eigen::Vector3d(c / double(p.points.size()));
}

// No fewer vertices than the profiles of a polygonal loft will have: every edge is
// straight and gives at most its segment count of points after the first. Counted
// before anything is built, so an absurd count costs nothing.
std::size_t vertex_bound(loft const& l) {
  std::size_t count = 0;
  auto const add = [&count](loop const& b) {
    count += 1;
    // Each loop counts one start point plus each edge's segment count, at least 1. A loop of 4
    // edges whose segment_count is 0 counts 5.
    for (auto const& e : b.children) count += static_cast<std::size_t>(std::max(e->segment_count, 1));
  };
  for (auto const& section : l.children) {
    // Sections that are neither faces nor loops add nothing.
    if (auto const* f = dynamic_cast<face const*>(section.get())) {
      for (auto const& b : f->children) add(*b);
    } else if (auto const* b = dynamic_cast<loop const*>(section.get())) {
      add(*b);
    }
  }
  return count;
}

// Points and tag sets are reversed together so each tag set stays with its vertex.
void reverse(loft_profile& p) {
  std::reverse(p.points.begin(), p.points.end());
  std::reverse(p.tag_sets.begin(), p.tag_sets.end());
}

std::vector<loft_profile> profiles_of(std::shared_ptr<geom_item> const& section, bool solid) {
  std::vector<loft_profile> list;
  if (solid) {
    // The static_cast relies on the caller having checked that the section's kind is FACE.
    auto const& f = static_cast<face const&>(*section);
    for (auto const& l : exterior_first_loops(f)) list.push_back(loft_profile_from_loop(l, f.matrix));
    if (!list.empty()) {
      Eigen::Vector3d const n0 = fan_normal(list[0]);
      // A later loop whose normal points against the first loop's normal is reversed, so every
      // profile of the face shares that direction.
      for (std::size_t k = 1; k < list.size(); ++k) {
        if (fan_normal(list[k]).dot(n0) < 0) reverse(list[k]);
      }
    }
  } else {
    auto l = std::dynamic_pointer_cast<loop>(section);
    if (!l) throw std::runtime_error("Loft sections must be faces or loops");
    list.push_back(loft_profile_from_loop(l, nullptr));
  }
  return list;
}

void add_cap(shell& s, std::vector<loft_profile> const& profiles, bool backwards) {
  auto cap = std::make_shared<face>();
  for (auto const& p : profiles) {
    if (!p.closed) throw std::runtime_error("Solid loft profile must be closed");
    std::vector<std::shared_ptr<point3>> points = p.points;
    // With sections advancing along the profile normal, the reversed start cap faces backwards and
    // the end cap faces forwards.
    if (backwards) std::reverse(points.begin(), points.end());
    // Closes the polygon by repeating the first point object; the comparison is by pointer.
    if (!points.empty() && points.back() != points.front()) points.push_back(points.front());
    auto l = polygon_from_points(points, p.exterior);
    l->closed = true;
    cap->children.push_back(l);
  }
  s.children.push_back(cap);
}

[[noreturn]] void tags_fail() {
  throw std::runtime_error("Unable to construct surface from profile tags");
}

void stitch_by_tags(shell& s, loft_profile const& a, loft_profile const& b) {
  auto const& A = a.points;
  auto const& B = b.points;
  auto const& TA = a.tag_sets;
  auto const& TB = b.tag_sets;
  std::size_t const na = A.size();
  std::size_t const nb = B.size();
  // Both indices start at 1: the caller has already checked that the first vertices share a tag.
  std::size_t i = 1, j = 1;
  for (;;) {
    if (i < na) {
      // Advancing along a is tried first. Example: A tags {x},{y} and B tags {x},{x},{y}. At
      // (1,1), {y} misses {x}, but {x} meets B's {x}, so one triangle is added and j advances. At
      // (1,2), {y} meets {y}: two triangles, and both indices advance. Then both profiles are used
      // up.
      if (tag_sets_intersect(TA[i], TB[j - 1])) {
        add_triangle(s, A[i - 1], A[i], B[j - 1]);
        ++i;
      } else if (j >= nb) {
        tags_fail();
      } else if (tag_sets_intersect(TA[i - 1], TB[j])) {
        add_triangle(s, A[i - 1], B[j], B[j - 1]);
        ++j;
      } else if (tag_sets_intersect(TA[i], TB[j])) {
        add_triangle(s, A[i - 1], A[i], B[j - 1]);
        add_triangle(s, A[i], B[j], B[j - 1]);
        ++i;
        ++j;
      } else {
        tags_fail();
      }
    } else {
      // Once a is used up, the rest of b fans from a's last vertex until b ends too.
      if (j >= nb) return;
      if (!tag_sets_intersect(TA[i - 1], TB[j])) tags_fail();
      add_triangle(s, A[i - 1], B[j], B[j - 1]);
      ++j;
    }
  }
}

}  // namespace

std::shared_ptr<shell> loft_to_polyhedron(loft const& l) {
  require_complete_sections(l);
  if (!is_polygonal_loft(l) || l.children.size() < 2) {
    throw std::runtime_error(
        "Loft requires at least two polygonal sections and a polygonal directrix");
  }
  // Checked before any profile is built, so an oversized loft fails without allocating.
  if (vertex_bound(l) > max_polyhedron_vertices) {
    throw std::runtime_error("Loft exceeds the maximum vertex count");
  }
  // The first section decides solid or surface; every later section must have the same kind.
  bool const solid = l.children.front()->kind() == FACE;
  auto result = std::make_shared<shell>();
  result->instance = l.instance;
  result->matrix = l.matrix;
  result->surface_style = l.surface_style;
  result->closed = solid;

  std::vector<std::vector<loft_profile>> sections;
  sections.reserve(l.children.size());
  for (auto const& section : l.children) {
    if ((section->kind() == FACE) != solid) {
      throw std::runtime_error("Mixed surface and solid loft sections");
    }
    sections.push_back(profiles_of(section, solid));
    // Profiles are later paired by index k, so every section needs the same number of boundaries.
    if (sections.size() > 1 && sections.back().size() != sections[sections.size() - 2].size()) {
      throw std::runtime_error("Loft profile boundary counts differ");
    }
  }

  if (solid) {
    // Orient the whole loft so that the sections advance along the first normal.
    Eigen::Vector3d const c0 = centroid(sections[0][0]);
    Eigen::Vector3d const n = fan_normal(sections[0][0]);
    for (std::size_t i = 1; i < sections.size(); ++i) {
      double const d = (centroid(sections[i][0]) - c0).dot(n);
      if (d == 0) continue;
      if (d < 0) {
        for (auto& list : sections) {
          for (auto& p : list) reverse(p);
        }
      }
      break;
    }
    // Caps are added after the orientation, so their windings follow it.
    add_cap(*result, sections.front(), true);
    add_cap(*result, sections.back(), false);
  }

  for (std::size_t i = 1; i < sections.size(); ++i) {
    for (std::size_t k = 0; k < sections[i].size(); ++k) {
      stitch_profiles(*result, sections[i - 1][k], sections[i][k]);
    }
  }
  return result;
}

loft_profile loft_profile_from_loop(std::shared_ptr<loop> const& l,
                                    std::shared_ptr<matrix4> const& placement) {
  static settings const defaults;
  std::vector<point3> points = l->to_polygon(defaults);
  // Reversed only when an orientation is present and false.
  bool const reversed = l->orientation && !*l->orientation;

  std::vector<std::string> tags;
  if (l->tags) {
    tags = *l->tags;
    if (reversed) std::reverse(tags.begin(), tags.end());
  }

  loft_profile profile;
  // An explicit closed flag wins; otherwise the profile is closed when its first and last points
  // lie within 1e-9.
  if (l->closed) {
    profile.closed = *l->closed;
  } else {
    profile.closed = points.size() >= 2 &&
                     (points.front().ccomponents() - points.back().ccomponents()).norm() < 1e-9;
  }
  // A loop without an external flag counts as exterior.
  profile.exterior = l->external.value_or(true);

  // When the sampled polygon's length does not match the tag count, points are rebuilt from the
  // edge endpoints (the first edge's start, then each edge's end) in the loop's matrix. A loop of
  // 4 edges gives 5 points and needs 5 tags. std::get throws std::bad_variant_access if an
  // endpoint is not a point.
  if (l->tags && tags.size() != points.size()) {
    points.clear();
    if (!l->children.empty()) {
      auto const vertex = [&l](trim const& t) {
        return point3(transform_point(l->matrix, coordinates(std::get<std::shared_ptr<point3>>(t))));
      };
      points.push_back(vertex(l->children.front()->start));
      for (auto const& e : l->children) points.push_back(vertex(e->end));
      if (reversed) std::reverse(points.begin(), points.end());
    }
    if (points.size() != tags.size()) throw std::runtime_error("Profile vertex and tag counts differ");
  }

  // Merging applies only when no edge has a positive segment count. Then consecutive equal points
  // collapse into one vertex that keeps the union of their tags.
  bool const merging = std::none_of(l->children.begin(), l->children.end(),
                                    [](std::shared_ptr<edge> const& e) { return e->segment_count > 0; });
  bool const tagged = l->tags.has_value();
  for (std::size_t i = 0; i < points.size(); ++i) {
    Eigen::Vector3d const p = transform_point(placement, points[i].ccomponents());
    if (!p.allFinite()) throw std::runtime_error("Loft profile has non-finite coordinates");
    // Equality here is exact, not within a tolerance.
    if (merging && !profile.points.empty() && coordinates(profile.points.back()) == p) {
      if (tagged) profile.tag_sets.back().insert(tags[i]);
      continue;
    }
    profile.points.push_back(std::make_shared<point3>(p));
    if (tagged) profile.tag_sets.push_back({tags[i]});
  }

  // A closed profile's repeated last point is dropped, and its tags are merged into the first
  // vertex's.
  if (profile.closed && profile.points.size() > 1 &&
      (coordinates(profile.points.front()) - coordinates(profile.points.back())).norm() < 1e-9) {
    profile.points.pop_back();
    if (tagged) {
      profile.tag_sets.front().insert(profile.tag_sets.back().begin(), profile.tag_sets.back().end());
      profile.tag_sets.pop_back();
    }
  }
  // A closed profile needs at least 3 vertices; an open one needs at least 2.
  if (profile.points.size() < (profile.closed ? 3u : 2u)) {
    throw std::runtime_error("Not enough profile vertices");
  }
  return profile;
}

void stitch_profiles(shell& s, loft_profile const& a, loft_profile const& b) {
  if (a.closed != b.closed || a.exterior != b.exterior) {
    throw std::runtime_error("Incompatible loft profile boundaries");
  }
  if (a.tag_sets.empty()) {
    if (!b.tag_sets.empty()) throw std::runtime_error("Starting vertices do not have corresponding tags");
    if (a.points.size() != b.points.size()) {
      throw std::runtime_error("Loft profile vertex counts differ without corresponding tags");
    }
    std::size_t const n = a.points.size();
    // A closed profile wraps the last vertex to the first; an open one stops one short. With 4
    // vertices, closed gives 4 quads (8 triangles) and open gives 3.
    std::size_t const last = a.closed ? n : (n == 0 ? 0 : n - 1);
    auto const& A = a.points;
    auto const& B = b.points;
    for (std::size_t k = 0; k < last; ++k) {
      std::size_t const j = (k + 1) % n;
      // Interior profiles use the opposite winding, so their faces point the other way.
      if (a.exterior) {
        add_triangle(s, A[k], A[j], B[j]);
        add_triangle(s, B[j], B[k], A[k]);
      } else {
        add_triangle(s, A[k], B[j], A[j]);
        add_triangle(s, B[j], A[k], B[k]);
      }
    }
    return;
  }
  // Tagged stitching accepts only open profiles whose first vertices share a tag.
  if (a.closed || b.tag_sets.empty() || !tag_sets_intersect(a.tag_sets[0], b.tag_sets[0])) {
    throw std::runtime_error("Starting vertices do not have corresponding tags");
  }
  stitch_by_tags(s, a, b);
}

void add_triangle(shell& s, std::shared_ptr<point3> const& p, std::shared_ptr<point3> const& q,
                  std::shared_ptr<point3> const& r) {
  Eigen::Vector3d const a = coordinates(p);
  Eigen::Vector3d const n = (coordinates(q) - a).cross(coordinates(r) - a);
  // A zero cross product, from collinear or coincident points, adds no face.
  if (n.dot(n) == 0) return;
  std::vector<std::shared_ptr<point3>> points{p, q, r};
  if (r != p) points.push_back(p);
  auto l = polygon_from_points(points, true);
  l->closed = true;
  auto f = std::make_shared<face>();
  f->children.push_back(l);
  s.children.push_back(f);
}

}  // namespace geom
}  // namespace quorvane

namespace quorvane {
namespace geom {
namespace taxonomy {

std::shared_ptr<shell> loft::to_polyhedron() const { return loft_to_polyhedron(*this); }

}  // namespace taxonomy
}  // namespace geom
}  // namespace quorvane
