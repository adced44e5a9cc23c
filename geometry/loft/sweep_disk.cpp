/*
 * Triangulates a disk or annulus swept along a directrix into a closed shell. disk_radii accepts
 * only one or two concentric, unplaced full circles. The directrix is sampled, near-repeated
 * points are dropped, and a closing point marks a closed path. A minimally rotating frame is
 * carried from segment to segment, and on closed paths the leftover twist at the seam is spread by
 * arc length. Rings lie on the mitre plane at each vertex and are stitched segment by segment.
 * Open ends are capped with a fan or an annular strip using the tangents from
 * directrix_end_tangent.
 */
#include <quorvane/geometry/loft/sweep_disk.h>

#include <quorvane/geometry/loft/loft_polyhedron.h>
#include <quorvane/geometry/taxonomy/curve.h>
#include <quorvane/geometry/taxonomy/curve_evaluation.h>
#include <quorvane/geometry/taxonomy/edge.h>
#include <quorvane/geometry/taxonomy/matrix4.h>

#include <Eigen/Geometry>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace quorvane {
namespace geom {

using namespace taxonomy;

namespace {

constexpr double two_pi = 6.283185307179586;
// A cosine threshold: consecutive unit tangents this close to opposite have no well-defined
// minimal rotation between them.
constexpr double reversal = -0.999999999;
double const inf = std::numeric_limits<double>::infinity();

bool unplaced(std::shared_ptr<matrix4> const& m) { return !m || m->is_identity(); }

Eigen::Vector3d rotation_of(std::shared_ptr<matrix4> const& m, Eigen::Vector3d const& v) {
  return m ? Eigen::Vector3d(m->ccomponents().block<3, 3>(0, 0) * v) : v;
}

Eigen::Matrix3d two_vector_rotation(Eigen::Vector3d const& a, Eigen::Vector3d const& b) {
  return Eigen::Quaterniond().setFromTwoVectors(a, b).toRotationMatrix();
}

// The radii of the profile's circles, outer first.
std::vector<double> disk_radii(sweep_along_curve const& sweep) {
  // Each loop must be one edge on a positive-radius circle with parameter trims spanning 2π within
  // 1e-9 either way, for example 0 to 2π or −π to π. No placement may be present except an
  // identity one, which keeps all circles centred on the profile origin. A second circle must be
  // strictly smaller than the first.
  auto const f = std::dynamic_pointer_cast<face>(sweep.basis);
  if (!f || f->children.empty() || sweep.reference_surface || sweep.fixed_reference) {
    throw std::runtime_error("Polygonal sweep requires a circular disk profile");
  }
  std::vector<double> radii;
  for (auto const& l : f->children) {
    bool ok = l->children.size() == 1;
    if (ok) {
      auto const& e = l->children.front();
      auto const c = std::dynamic_pointer_cast<circle>(e->basis);
      double const* t0 = std::get_if<double>(&e->start);
      double const* t1 = std::get_if<double>(&e->end);
      ok = c && c->radius > 0 && unplaced(c->matrix) && unplaced(l->matrix) &&
           unplaced(f->matrix) && unplaced(e->matrix) && t0 && t1 &&
           std::abs(std::abs(*t1 - *t0) - two_pi) <= 1e-9;
      if (ok) radii.push_back(c->radius);
    }
    if (!ok) throw std::runtime_error("Polygonal sweep requires concentric full circles");
  }
  if (radii.size() > 2 || (radii.size() == 2 && !(radii[1] < radii[0]))) {
    throw std::runtime_error("Invalid swept disk radii");
  }
  return radii;
}

std::vector<point3> directrix_polygon(std::shared_ptr<geom_item> const& d, settings const& s) {
  if (auto l = std::dynamic_pointer_cast<loop>(d)) return l->to_polygon(s);
  if (auto t = std::dynamic_pointer_cast<trimmed_curve>(d)) return t->to_polygon(s);
  // An unbounded line is refused; any other curve is sampled over its whole parameter range.
  if (auto c = std::dynamic_pointer_cast<curve>(d)) {
    if (c->kind() == LINE) throw std::runtime_error("Swept disk directrix must be bounded");
    return c->to_polygon(s, -inf, inf, 0);
  }
  throw std::runtime_error("Unsupported swept disk directrix");
}

[[noreturn]] void non_finite() {
  throw std::runtime_error("Swept disk has non-finite coordinates");
}

[[noreturn]] void unsupported_tangent() {
  throw std::runtime_error("Unsupported swept disk tangent");
}

// Two point trims on a line or with no basis give the chord between them, a null point counting as
// the origin. Otherwise the derivative at the chosen trim parameter is taken in the innermost
// curve's local frame, turned by that curve's placement, and negated for a false sense. It is
// negated again for a reversed use. Example: a circle of radius 2 at θ = π/2 gives (−2, 0, 0).
Eigen::Vector3d trimmed_curve_tangent(trimmed_curve const& tc, bool at_end) {
  bool const reversed = tc.orientation && !*tc.orientation;
  auto const* p0 = std::get_if<std::shared_ptr<point3>>(&tc.start);
  auto const* p1 = std::get_if<std::shared_ptr<point3>>(&tc.end);
  Eigen::Vector3d t;
  if ((!tc.basis || tc.basis->kind() == LINE) && p0 && p1) {
    auto const at = [](std::shared_ptr<point3> const& p) { return p ? p->ccomponents() : zero_vector(); };
    t = at(*p1) - at(*p0);
  } else {
    std::shared_ptr<item> basis = tc.basis;
    while (auto inner = std::dynamic_pointer_cast<trimmed_curve>(basis)) basis = inner->basis;
    auto const c = std::dynamic_pointer_cast<curve>(basis);
    if (!c) unsupported_tangent();
    // Travel starts at the start trim unless the edge is used backwards; the sense
    // only says which way round the curve runs between the trims.
    bool const end_trim = at_end != reversed;
    double const theta = trim_to_parameter(basis, end_trim ? tc.end : tc.start);
    if (c->kind() == CIRCLE) {
      double const r = static_cast<circle const&>(*c).radius;
      t = Eigen::Vector3d(-r * std::sin(theta), r * std::cos(theta), 0);
    } else if (c->kind() == ELLIPSE) {
      auto const& e = static_cast<ellipse const&>(*c);
      t = Eigen::Vector3d(-e.radius * std::sin(theta), e.radius2 * std::cos(theta), 0);
    } else if (c->kind() == LINE) {
      t = Eigen::Vector3d(0, 0, 1);
    } else {
      unsupported_tangent();
    }
    t = rotation_of(c->matrix, t);
    if (tc.curve_sense && !*tc.curve_sense) t = -t;
  }
  if (reversed) t = -t;
  return t;
}

}  // namespace

Eigen::Vector3d directrix_end_tangent(std::shared_ptr<item> const& i, bool at_end) {
  Eigen::Vector3d t;
  std::shared_ptr<matrix4> placement;
  if (auto l = std::dynamic_pointer_cast<loop>(i)) {
    if (l->children.empty()) unsupported_tangent();
    bool const reversed = l->orientation && !*l->orientation;
    // A reversed loop's end is its first edge's start, reached through the recursion and then
    // negated.
    auto const& e = at_end == reversed ? l->children.front() : l->children.back();
    t = directrix_end_tangent(e, at_end != reversed);
    if (reversed) t = -t;
    placement = l->matrix;
  } else if (auto tc = std::dynamic_pointer_cast<trimmed_curve>(i)) {
    t = trimmed_curve_tangent(*tc, at_end);
    placement = tc->matrix;
  } else {
    unsupported_tangent();
  }
  // Only the placement's rotation applies to a direction; a zero tangent stays zero.
  return normalized_if_nonzero(rotation_of(placement, t));
}

std::shared_ptr<shell> sweep_disk_to_polyhedron(sweep_along_curve const& sweep, settings const& s) {
  std::vector<double> const radii = disk_radii(sweep);
  if (!sweep.directrix) throw std::runtime_error("Unsupported swept disk directrix");
  std::vector<point3> const polygon = directrix_polygon(sweep.directrix, s);

  // A negative precision would keep repeated points, whose segments have no direction.
  double eps = s.get<settings_detail::Precision>().get();
  // This also turns a NaN precision into 0.
  if (!(eps >= 0)) eps = 0;
  std::vector<Eigen::Vector3d> P;
  for (auto const& p : polygon) {
    Eigen::Vector3d const v = p.ccomponents();
    if (P.empty() || (v - P.back()).norm() > eps) P.push_back(v);
  }
  // At least three kept points are needed before the first and last can count as one repeated
  // closing point.
  bool const closed = P.size() >= 3 && (P.front() - P.back()).norm() < eps;
  if (closed) P.pop_back();
  if (P.size() < (closed ? 3u : 2u)) {
    throw std::runtime_error("Not enough swept disk directrix vertices");
  }
  std::size_t const V = P.size();
  // A closed path has one segment per vertex; an open one has one fewer.
  std::size_t const S = closed ? V : V - 1;

  circle unit;
  unit.radius = radii[0];
  // Inner rings use the same N as the outer ring, so consecutive rings stitch vertex for vertex.
  std::size_t const N = unit.to_polygon(s, -inf, inf, 0).size() - 1;
  // Dividing avoids overflow in N·V·radii: a limit of 1000000 with V = 1000 and two radii allows N
  // up to 500.
  if (N > max_polyhedron_vertices / V / radii.size()) {
    throw std::runtime_error("Swept disk exceeds the maximum vertex count");
  }

  std::vector<Eigen::Vector3d> t(S);
  std::vector<double> l(S);
  double L = 0;
  for (std::size_t k = 0; k < S; ++k) {
    Eigen::Vector3d const d = P[(k + 1) % V] - P[k];
    l[k] = d.norm();
    t[k] = d.squaredNorm() > 0 ? Eigen::Vector3d(d / l[k]) : d;
    L += l[k];
  }
  // Coordinates near the largest double overflow in their differences.
  if (!std::isfinite(L)) non_finite();

  // A frame carried along the directrix by the minimal rotation at every vertex.
  std::vector<Eigen::Vector3d> u(S);
  u[0] = t[0].unitOrthogonal();
  for (std::size_t k = 1; k < S; ++k) {
    if (t[k - 1].dot(t[k]) < reversal) {
      throw std::runtime_error("Swept disk directrix reverses at a vertex");
    }
    // Parallel transport: each frame vector is the previous one turned by the minimal rotation
    // between the two tangents.
    u[k] = two_vector_rotation(t[k - 1], t[k]) * u[k - 1];
  }
  if (closed) {
    if (t[S - 1].dot(t[0]) < reversal) {
      throw std::runtime_error("Swept disk directrix reverses at the seam");
    }
    // Spread the part of the twist at the seam that whole ring steps cannot absorb.
    Eigen::Vector3d const w = two_vector_rotation(t[S - 1], t[0]) * u[S - 1];
    double phi = std::atan2(t[0].dot(w.cross(u[0])), w.dot(u[0]));
    // Whole ring steps are absorbed by the re-indexing below, so only the remainder is spread.
    // With N = 16, a 50° twist leaves 50° − 45° = 5°.
    phi = std::remainder(phi, two_pi / N);
    double c = 0;
    for (std::size_t k = 1; k < S; ++k) {
      c += l[k - 1];
      // Each vertex turns by its share of the remainder in proportion to its arc length from the
      // start.
      u[k] = Eigen::AngleAxisd(phi * c / L, t[k]).toRotationMatrix() * u[k];
    }
  }

  // rings[i][k]: the ring of radius k at vertex i.
  std::vector<std::vector<loft_profile>> rings(V);
  for (std::size_t i = 0; i < V; ++i) {
    // h is the incoming segment and n the outgoing one. The ring plane's normal bisects their
    // tangents, except at open ends, where the directrix's own end tangent is used.
    std::size_t const h = i == 0 ? (closed ? S - 1 : 0) : i - 1;
    std::size_t const n = i == 0 ? 0 : std::min(i, S - 1);
    Eigen::Vector3d m = normalized_if_nonzero(t[h] + t[n]);
    if (!closed && (i == 0 || i == V - 1)) m = directrix_end_tangent(sweep.directrix, i != 0);
    // The ring is the section of the tube by the mitre plane; a plane along the segment
    // has none.
    if (!(std::abs(m.dot(t[h])) > 1e-12)) {
      throw std::runtime_error("Swept disk directrix has a degenerate tangent");
    }
    // At a closed path's first vertex, u[0] belongs to the outgoing segment, so it is turned onto
    // the incoming tangent.
    Eigen::Vector3d const ur = (i == 0 && closed) ? Eigen::Vector3d(two_vector_rotation(t[0], t[h]) * u[0]) : u[h];
    Eigen::Vector3d const v = normalized_if_nonzero(t[h].cross(ur));
    for (std::size_t k = 0; k < radii.size(); ++k) {
      loft_profile ring;
      ring.closed = true;
      ring.exterior = k == 0;
      ring.points.reserve(N);
      for (std::size_t j = 0; j < N; ++j) {
        double const theta = j * two_pi / N;
        Eigen::Vector3d const o = radii[k] * (std::cos(theta) * ur + std::sin(theta) * v);
        // Slides the circle point along t[h] until m·(q − P[i]) = 0. When m equals t[h], m·o = 0
        // and q = P[i] + o.
        Eigen::Vector3d const q = P[i] + o - t[h] * (m.dot(o) / m.dot(t[h]));
        if (!q.allFinite()) non_finite();
        ring.points.push_back(std::make_shared<point3>(q));
      }
      rings[i].push_back(std::move(ring));
    }
  }

  auto result = std::make_shared<shell>();
  result->closed = true;
  result->instance = sweep.instance;
  result->matrix = sweep.matrix;
  result->surface_style = sweep.surface_style;

  // On the closing segment of a closed path, the copy of ring 0 is rotated in index so its point J
  // is the one nearest, across the segment, to the last ring's point 0. The same J is applied to
  // the inner ring.
  for (std::size_t seg = 0; seg < S; ++seg) {
    std::size_t const a = seg;
    std::size_t const b = (seg + 1) % V;
    std::size_t J = 0;
    if (b == 0) {
      // Start the copied first ring at the point that faces the last ring's first point.
      auto const across = [&](Eigen::Vector3d const& d) { return d - t[seg] * t[seg].dot(d); };
      Eigen::Vector3d const q = across(rings[V - 1][0].points[0]->ccomponents() - P[V - 1]);
      double best = inf;
      for (std::size_t j = 0; j < N; ++j) {
        double const d = (q - across(rings[0][0].points[j]->ccomponents() - P[0])).squaredNorm();
        if (d < best) {
          best = d;
          J = j;
        }
      }
    }
    for (std::size_t k = 0; k < radii.size(); ++k) {
      // Re-indexing works on a copy, which leaves rings[b] untouched.
      loft_profile copy = rings[b][k];
      if (J != 0) {
        for (std::size_t j = 0; j < N; ++j) copy.points[j] = rings[b][k].points[(j + J) % N];
      }
      stitch_profiles(*result, rings[a][k], copy);
    }
  }

  if (!closed) {
    // A single radius closes each end with a fan to the directrix end point; two radii close it
    // with a strip between the outer and inner rings. The start cap takes the vertices in the
    // opposite order to the end cap.
    for (std::size_t i : {std::size_t(0), V - 1}) {
      auto const& R = rings[i][0].points;
      bool const first = i == 0;
      std::shared_ptr<point3> const c =
          radii.size() == 1 ? std::make_shared<point3>(P[i]) : nullptr;
      for (std::size_t j = 0; j < N; ++j) {
        std::size_t const jn = (j + 1) % N;
        if (radii.size() == 1) {
          if (first) {
            add_triangle(*result, c, R[jn], R[j]);
          } else {
            add_triangle(*result, c, R[j], R[jn]);
          }
        } else {
          auto const& I = rings[i][1].points;
          if (first) {
            add_triangle(*result, R[j], I[jn], R[jn]);
            add_triangle(*result, R[j], I[j], I[jn]);
          } else {
            add_triangle(*result, R[j], R[jn], I[jn]);
            add_triangle(*result, R[j], I[jn], I[j]);
          }
        }
      }
    }
  }
  return result;
}

}  // namespace geom
}  // namespace quorvane

namespace quorvane {
namespace geom {
namespace taxonomy {

// Every sweep_along_curve goes through the disk checks here and throws std::runtime_error for any
// other profile.
std::shared_ptr<shell> sweep_along_curve::to_polyhedron(settings const& s) const {
  return sweep_disk_to_polyhedron(*this, s);
}

}  // namespace taxonomy
}  // namespace geom
}  // namespace quorvane
