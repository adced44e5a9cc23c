/*
 * Checks that the sections of a loft correspond, then rebuilds them as a new loft whose matching
 * edges are sampled alike, or as one made only of straight edges. make_compatible_sections gathers
 * each section's boundaries, with exterior ones first for faces. It runs every flag and edge check
 * per boundary position before building anything, recording a plan of segment counts and
 * resampling that compatible_loop applies to copies of each loop. make_polygonal_sections passes
 * that result through make_polygonal_loop, which tessellates curved, placed or reversed loops into
 * chains of single-segment straight edges. Tagged positions get no plan and are copied edge for
 * edge.
 */
#include <quorvane/geometry/loft/loft_sections.h>

#include <quorvane/geometry/loft/profile_helpers.h>
#include <quorvane/geometry/loft/straight_edge_chain.h>
#include <quorvane/geometry/taxonomy/item_order.h>
#include <quorvane/geometry/taxonomy/matrix4.h>
#include <quorvane/geometry/taxonomy/shell_analysis.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace quorvane {
namespace geom {

using namespace taxonomy;

namespace {

constexpr double two_pi = 6.283185307179586;

// Per boundary position: for each edge position the common segment count and whether
// the edges must be resampled into straight pieces.
struct edge_plan {
  int count = 0;
  bool resample = false;
};

// True for a circle or ellipse edge whose numeric trim parameters span one full turn within 1e-9
// in either direction, e.g. 0 to 2π or 2π to 0; point trims or other bases give false.
bool is_full_closed_curve(edge const& e) {
  if (!e.basis || (e.basis->kind() != CIRCLE && e.basis->kind() != ELLIPSE)) return false;
  double const* t0 = std::get_if<double>(&e.start);
  double const* t1 = std::get_if<double>(&e.end);
  return t0 && t1 && std::abs(std::abs(*t1 - *t0) - two_pi) < 1e-9;
}

// Either the same object, or neither orders before the other under less, so distinct items that
// compare equal count as the same edge.
bool same_edge(std::shared_ptr<edge> const& a, std::shared_ptr<edge> const& b) {
  return a == b || (!less(a, b) && !less(b, a));
}

// Copies what every geometric item carries for itself: instance, placement, style and
// orientation.
void copy_item_members(geom_item const& source, geom_item& target) {
  target.instance = source.instance;
  target.matrix = source.matrix;
  target.surface_style = source.surface_style;
  target.orientation = source.orientation;
}

// Copies the members a loop carries for itself onto a new loop (new id, no edges).
std::shared_ptr<loop> loop_like(loop const& source) {
  // The copy constructor brings over the loop's own flags such as tags and closed; the edges are
  // then cleared so callers append new ones.
  auto l = std::make_shared<loop>(source);
  l->children.clear();
  copy_item_members(source, *l);
  return l;
}

std::shared_ptr<face> face_like(face const& source) {
  auto f = std::make_shared<face>();
  f->basis = source.basis;
  copy_item_members(source, *f);
  return f;
}

std::shared_ptr<loft> loft_like(loft const& source) {
  auto l = std::make_shared<loft>();
  l->axis = source.axis;
  copy_item_members(source, *l);
  return l;
}

// A face loft takes every loop of a face, exterior first, and refuses a face on a non-planar
// surface; a face with no surface passes. A section of the other kind than the first section
// throws.
std::vector<std::shared_ptr<loop>> boundaries_of(std::shared_ptr<geom_item> const& section,
                                                 bool face_loft) {
  if (face_loft) {
    auto f = std::dynamic_pointer_cast<face>(section);
    if (f) {
      if (f->basis && f->basis->kind() != PLANE) {
        throw std::runtime_error("Loft sections must be planar");
      }
      return exterior_first_loops(*f);
    }
  } else if (auto l = std::dynamic_pointer_cast<loop>(section)) {
    return {l};
  }
  throw std::runtime_error(
      "Incompatible loft section types: expected corresponding faces or loops");
}

// Boundary p must match the first section's: both tagged or both untagged, same closed flag, same
// exterior flag (unset counts as exterior in a face loft only) and same orientation (unset counts
// as true).
void check_boundary_flags(loop const& b, loop const& b1, bool face_loft, std::size_t p) {
  bool const external_default = face_loft;
  if (b.tags.has_value() != b1.tags.has_value() || b.closed != b1.closed ||
      b.external.value_or(external_default) != b1.external.value_or(external_default) ||
      b.orientation.value_or(true) != b1.orientation.value_or(true)) {
    throw std::runtime_error("Incompatible loft boundary " + std::to_string(p) +
                             ": tags, closure, exterior or orientation differ");
  }
}

// The checks of one untagged boundary position; returns the plan of its edges.
std::vector<edge_plan> plan_position(std::vector<std::vector<std::shared_ptr<loop>>> const& lists,
                                     std::size_t pi, settings const& s) {
  std::size_t const p = pi + 1;
  loop const& b1 = *lists[0][pi];
  for (auto const& list : lists) {
    if (list[pi]->children.size() != b1.children.size()) {
      throw std::runtime_error("Loft boundary " + std::to_string(p) +
                               " edge counts differ without corresponding tags");
    }
  }
  std::vector<edge_plan> plan(b1.children.size());
  for (std::size_t ei = 0; ei < b1.children.size(); ++ei) {
    std::size_t const e = ei + 1;
    auto const& e1 = b1.children[ei];
    bool const e1_full = is_full_closed_curve(*e1);
    bool curved = false;
    bool identical = true;
    for (auto const& list : lists) {
      auto const& other = list[pi]->children[ei];
      if (other->orientation.value_or(true) != e1->orientation.value_or(true)) {
        throw std::runtime_error("Loft boundary " + std::to_string(p) + " edge " +
                                 std::to_string(e) + " orientations differ");
      }
      if (e1_full && is_full_closed_curve(*other)) {
        bool const senses_equal =
            other->curve_sense.value_or(true) == e1->curve_sense.value_or(true);
        // std::remainder folds the difference into [-π, π], so start parameters that differ by
        // whole turns, such as 0 and 2π, still match.
        double const seam =
            std::remainder(std::get<double>(e1->start) - std::get<double>(other->start), two_pi);
        if (!senses_equal || std::abs(seam) > 1e-9) {
          throw std::runtime_error("Loft closed-edge seams or sweep directions do not correspond");
        }
      }
      // curved: some section has a non-polygonal edge here; identical: every section holds the
      // same edge, which then needs no resampling even when curved.
      if (!is_polygonal(std::shared_ptr<item>(other))) curved = true;
      if (identical && !same_edge(e1, other)) identical = false;
    }
    plan[ei].resample = curved && !identical;
    // Segments of the first section's own sampling, i.e. sampled points minus one.
    int n = static_cast<int>(e1->to_polygon(s).size()) - 1;
    // A straight first edge beside curved ones gets at least 3 segments, so one that samples to 1
    // interval yields 3; every other first edge needs at least one interval.
    if (curved && is_polygonal(std::shared_ptr<item>(e1))) {
      plan[ei].count = std::max(n, 3);
      continue;
    }
    if (n <= 0) throw std::runtime_error("Loft edge has no usable sampling interval");
    plan[ei].count = n;
  }
  return plan;
}

std::shared_ptr<loop> compatible_loop(loop const& source, std::vector<edge_plan> const* plan,
                                      settings const& s) {
  auto result = loop_like(source);
  for (std::size_t ei = 0; ei < source.children.size(); ++ei) {
    // Cloned so that setting segment_count never touches the source loft.
    auto copy = std::shared_ptr<edge>(static_cast<edge*>(source.children[ei]->clone_()));
    if (!plan) {
      result->children.push_back(copy);
      continue;
    }
    copy->segment_count = (*plan)[ei].count;
    if (!(*plan)[ei].resample) {
      result->children.push_back(copy);
      continue;
    }
    // The copy's sampled points are fed to a straight_edge_chain over result in place of the
    // curved edge.
    straight_edge_chain chain(*result);
    for (auto const& p : copy->to_polygon(s)) chain.add(std::make_shared<point3>(p));
  }
  return result;
}

std::shared_ptr<loop> make_polygonal_loop(std::shared_ptr<loop> const& l, settings const& s) {
  bool const polygonal = is_polygonal(l);
  // A straight loop with no placement of its own (absent or identity) and unreversed orientation
  // is returned as is, shared with the source.
  if (polygonal && (!l->matrix || l->matrix->is_identity()) && l->orientation.value_or(true)) {
    return l;
  }
  // Tags follow the edges (one per edge plus one), so a tagged loop cannot be resampled; a
  // straight one passes unchanged even when placed or reversed.
  if (l->tags) {
    if (polygonal) return l;
    throw std::runtime_error(
        "Tessellating curved profile boundaries with vertex tags is not supported");
  }
  std::vector<point3> const polygon = l->to_polygon(s);
  if (polygon.size() <= 1) throw std::runtime_error("Not enough tessellated profile vertices");
  std::vector<std::shared_ptr<point3>> points;
  points.reserve(polygon.size() + 1);
  for (auto const& p : polygon) points.push_back(std::make_shared<point3>(p));

  double const eps = s.get<settings_detail::Precision>().get();
  auto const near = [eps](point3 const& a, point3 const& b) {
    return (a.ccomponents() - b.ccomponents()).norm() <= eps;
  };
  // An explicit closed flag wins; otherwise the loop is closed when its sampled ends lie within
  // the precision setting.
  bool const closed = l->closed ? *l->closed : near(*points.front(), *points.back());
  if (closed) {
    // A near end is replaced by the first point object, otherwise the first point is appended, so
    // a closed ring ends on the very point it starts from.
    if (near(*points.front(), *points.back())) points.back() = points.front();
    if (points.back() != points.front()) points.push_back(points.front());
  }

  auto result = std::make_shared<loop>(*l);
  result->instance = l->instance;
  result->surface_style = l->surface_style;
  // polygon_from_points makes one straight edge per consecutive pair of points; each gets a single
  // segment.
  result->children = polygon_from_points(points, l->external.value_or(false))->children;
  for (auto const& e : result->children) e->segment_count = 1;
  result->closed = closed;
  result->orientation = true;
  return result;
}

}  // namespace

std::vector<std::shared_ptr<loop>> exterior_first_loops(face const& f) {
  std::vector<std::shared_ptr<loop>> exterior, others;
  for (auto const& l : f.children) {
    // An explicit external flag decides; a loop without it counts as exterior only as its face's
    // only loop. The order within each group is kept.
    bool const is_exterior = l->external ? *l->external : f.children.size() == 1;
    (is_exterior ? exterior : others).push_back(l);
  }
  exterior.insert(exterior.end(), others.begin(), others.end());
  return exterior;
}

void require_complete_sections(loft const& l) {
  auto const complete = [](std::shared_ptr<loop> const& b) {
    return b && std::all_of(b->children.begin(), b->children.end(),
                            [](std::shared_ptr<edge> const& e) { return e != nullptr; });
  };
  // Sections that are neither faces nor loops pass here; boundaries_of refuses them later.
  for (auto const& section : l.children) {
    if (!section) throw std::runtime_error("Loft has a missing section");
    bool ok = true;
    if (auto const* f = dynamic_cast<face const*>(section.get())) {
      ok = std::all_of(f->children.begin(), f->children.end(), complete);
    } else if (auto const b = std::dynamic_pointer_cast<loop>(section)) {
      ok = complete(b);
    }
    if (!ok) throw std::runtime_error("Loft section has a missing boundary or edge");
  }
}

bool is_polygonal_loft(loft const& l) {
  // A curved axis makes the loft non-polygonal whatever its sections are.
  if (l.axis && !is_polygonal(l.axis)) return false;
  if (l.children.empty()) return false;
  return std::all_of(l.children.begin(), l.children.end(),
                     [](std::shared_ptr<geom_item> const& c) { return is_polygonal(c); });
}

std::shared_ptr<loft> make_compatible_sections(loft const& l, settings const& s) {
  if (l.children.empty()) throw std::runtime_error("Loft has no sections");
  require_complete_sections(l);
  // The first section's kind decides for all; boundaries_of throws for any section of the other
  // kind.
  bool const face_loft = l.children.front()->kind() == FACE;

  std::vector<std::vector<std::shared_ptr<loop>>> lists;
  lists.reserve(l.children.size());
  for (auto const& section : l.children) {
    lists.push_back(boundaries_of(section, face_loft));
    // Every section needs at least one boundary and as many as the first.
    if (lists.back().empty() || lists.back().size() != lists.front().size()) {
      throw std::runtime_error("Loft profile boundary counts differ");
    }
  }

  // Every check runs before anything of the result is built.
  std::size_t const positions = lists.front().size();
  std::vector<std::optional<std::vector<edge_plan>>> plans(positions);
  for (std::size_t pi = 0; pi < positions; ++pi) {
    loop const& b1 = *lists.front()[pi];
    for (auto const& list : lists) check_boundary_flags(*list[pi], b1, face_loft, pi + 1);
    // Tagged positions need only straight boundaries; their vertices are matched by tag later, so
    // edge counts may differ and no plan is made.
    if (b1.tags) {
      for (auto const& list : lists) {
        if (!is_polygonal(list[pi])) {
          throw std::runtime_error("Curved loft boundaries with vertex tags are not supported");
        }
      }
      continue;
    }
    plans[pi] = plan_position(lists, pi, s);
  }

  auto result = loft_like(l);
  for (std::size_t si = 0; si < l.children.size(); ++si) {
    std::vector<std::shared_ptr<loop>> loops;
    for (std::size_t pi = 0; pi < positions; ++pi) {
      loops.push_back(compatible_loop(*lists[si][pi], plans[pi] ? &*plans[pi] : nullptr, s));
    }
    if (face_loft) {
      auto f = face_like(static_cast<face const&>(*l.children[si]));
      f->children = std::move(loops);
      result->children.push_back(f);
    } else {
      // A loop loft has a single boundary position, so its one rebuilt loop is the section.
      result->children.push_back(loops.front());
    }
  }
  return result;
}

std::shared_ptr<loft> make_polygonal_sections(loft const& l, settings const& s) {
  // Refused before any compatibility work is done.
  if (l.axis && !is_polygonal(l.axis)) {
    throw std::runtime_error(
        "Polygonal loft sections require a polygonal or interpolated directrix");
  }
  // make_polygonal_loop then works on the compatible copies, whose edges carry the common segment
  // counts.
  auto const compatible = make_compatible_sections(l, s);
  auto result = loft_like(l);
  for (auto const& section : compatible->children) {
    if (auto f = std::dynamic_pointer_cast<face>(section)) {
      auto nf = face_like(*f);
      for (auto const& lp : f->children) nf->children.push_back(make_polygonal_loop(lp, s));
      result->children.push_back(nf);
    } else {
      result->children.push_back(make_polygonal_loop(std::static_pointer_cast<loop>(section), s));
    }
  }
  return result;
}

}  // namespace geom
}  // namespace quorvane

namespace quorvane {
namespace geom {
namespace taxonomy {

bool loft::is_polygonal() const { return is_polygonal_loft(*this); }

std::shared_ptr<loft> loft::make_compatible_sections(settings const& s) const {
  return geom::make_compatible_sections(*this, s);
}

std::shared_ptr<loft> loft::make_polygonal_sections(settings const& s) const {
  return geom::make_polygonal_sections(*this, s);
}

}  // namespace taxonomy
}  // namespace geom
}  // namespace quorvane
