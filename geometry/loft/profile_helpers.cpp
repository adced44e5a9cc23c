/*
 * Builds straight-edged profile loops from points and rounds their corners with circular arcs.
 * polygon_from_points chains edges between consecutive points. profile_helper places 2D points,
 * closes the ring and fillets the corners that carry a radius, while fillet_loop rounds every
 * corner of a 3D loop with one radius. Both first give each edge its own end point, then move the
 * two trim points beside a corner apart along their edges and insert an arc between them before
 * the following edge. The remove_duplicate_points_from_loop overloads drop or merge neighbouring
 * points that coincide.
 */
#include <quorvane/geometry/loft/profile_helpers.h>

#include <quorvane/geometry/taxonomy/conversion_log.h>
#include <quorvane/geometry/taxonomy/curve.h>
#include <quorvane/parse/core/logger.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>

namespace quorvane {
namespace geom {

using namespace taxonomy;

namespace {

// A profile corner between the edge that ends at it and the edge that starts there.
struct profile_point_with_edges {
  Eigen::Vector2d point;
  std::optional<double> radius;
  std::shared_ptr<edge> previous;
  std::shared_ptr<edge> next;
};

// Throws std::bad_variant_access when the trim is a parameter rather than a point.
std::shared_ptr<point3>& point_of(trim& t) { return std::get<std::shared_ptr<point3>>(t); }

Eigen::Vector3d coordinates(std::shared_ptr<point3> const& p) {
  return p ? p->ccomponents() : zero_vector();
}

template <typename V>
V unit_or_same(V const& v) {
  double const n = v.norm();
  return n > 0 ? V(v / n) : v;
}

// The arc goes just before next, found by pointer, or at the end when next is absent.
void insert_before(loop& l, std::shared_ptr<edge> const& next, std::shared_ptr<edge> const& arc) {
  auto const at = std::find(l.children.begin(), l.children.end(), next);
  l.children.insert(at, arc);
}

std::shared_ptr<edge> arc_between(std::shared_ptr<point3> const& from, std::shared_ptr<point3> const& to,
                                  std::shared_ptr<circle> const& c) {
  auto e = std::make_shared<edge>(from, to);
  e->basis = c;
  return e;
}

void fillet_profile_corner(loop& l, profile_point_with_edges const& k) {
  double const r = *k.radius;
  auto& end_point = point_of(k.previous->end)->components();
  auto& start_point = point_of(k.next->start)->components();
  Eigen::Vector2d const corner_at = end_point.head<2>();
  // J points from the corner back along the previous edge, K forward along the next one.
  Eigen::Vector2d const J =
      unit_or_same(Eigen::Vector2d(coordinates(point_of(k.previous->start)).head<2>() - corner_at));
  Eigen::Vector2d const K =
      unit_or_same(Eigen::Vector2d(coordinates(point_of(k.next->end)).head<2>() - start_point.head<2>()));
  double const theta = std::acos(K.dot(J));
  // Tangent length from the corner to each tangent point: for a right angle theta is π/2 and t
  // equals r.
  double const t = r / std::tan(theta / 2);
  // Edges that fold back or rounding outside [-1, 1]: the corner stays sharp.
  if (!std::isfinite(t)) return;
  end_point.head<2>() += J * t;
  start_point.head<2>() += K * t;
  // P is J turned a quarter turn; the centre lies r from the moved end on the side K points to,
  // which also decides the arc's sense.
  Eigen::Vector2d const P(-J.y(), J.x());
  bool const clockwise = K.dot(P) > 0;
  double const s = clockwise ? 1.0 : -1.0;
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.block<2, 1>(0, 3) = end_point.head<2>() + s * r * P;
  m(2, 3) = end_point.z();
  auto c = std::make_shared<circle>();
  c->radius = r;
  c->matrix = std::make_shared<matrix4>(m);
  auto arc = arc_between(point_of(k.previous->end), point_of(k.next->start), c);
  arc->curve_sense = !clockwise;
  insert_before(l, k.next, arc);
}

// Gives every edge its own end point, so that moving one edge's end leaves the next
// edge's start in place.
void separate_end_points(loop& l) {
  for (auto& e : l.children) {
    e->end = std::make_shared<point3>(coordinates(point_of(e->end)));
  }
}

}  // namespace

std::shared_ptr<loop> polygon_from_points(std::vector<std::shared_ptr<point3>> const& points,
                                          bool external) {
  auto l = std::make_shared<loop>();
  l->external = external;
  // Edge k joins points k and k + 1; a null point k gives no edge, and fewer than two points give
  // an empty loop.
  for (std::size_t k = 0; k + 1 < points.size(); ++k) {
    if (points[k]) l->children.push_back(std::make_shared<edge>(points[k], points[k + 1]));
  }
  return l;
}

std::shared_ptr<loop> profile_helper(std::shared_ptr<matrix4> const& placement,
                                     std::vector<profile_point> const& points) {
  if (points.empty()) {
    auto l = std::make_shared<loop>();
    l->external = true;
    return l;
  }
  // With an absent, empty or identity placement the points stay as given; otherwise only x and y
  // of the transformed point are kept, at z 0.
  bool const placed = placement && placement->has_components() && !placement->is_identity();
  std::vector<std::shared_ptr<point3>> vertices;
  vertices.reserve(points.size() + 1);
  for (auto const& p : points) {
    Eigen::Vector2d xy = p.point;
    if (placed) {
      xy = (placement->ccomponents() * Eigen::Vector4d(p.point.x(), p.point.y(), 0, 1)).head<2>();
    }
    vertices.push_back(std::make_shared<point3>(xy.x(), xy.y(), 0.0));
  }
  // Repeating the first point closes the ring, so n points give n edges.
  vertices.push_back(vertices.front());
  auto l = polygon_from_points(vertices, true);
  separate_end_points(*l);

  std::size_t const n = points.size();
  std::vector<profile_point_with_edges> corners;
  corners.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Corner i joins edge i − 1 (edge n − 1 for i = 0) and edge i.
    corners.push_back({points[i].point, points[i].radius, l->children[(i + n - 1) % n], l->children[i]});
  }
  for (auto k = corners.rbegin(); k != corners.rend(); ++k) {
    if (k->radius && *k->radius > 0) fillet_profile_corner(*l, *k);
  }
  return l;
}

std::shared_ptr<loop> fillet_loop(std::shared_ptr<loop> l, double radius, double minimum_length) {
  std::size_t const n = l->children.size();
  if (n == 0) return l;
  auto const& first_start = std::get<std::shared_ptr<point3>>(l->children.front()->start);
  auto const& last_end = std::get<std::shared_ptr<point3>>(l->children.back()->end);
  // Without a closed flag, the loop is closed when its last end is the same point object as its
  // first start.
  bool const closed = l->closed ? *l->closed : first_start == last_end;

  separate_end_points(*l);
  std::vector<double> lengths;
  lengths.reserve(n);
  for (auto const& e : l->children) {
    lengths.push_back(
        (coordinates(point_of(e->end)) - coordinates(point_of(e->start))).norm());
  }

  // The corners join edge k - 1 (previous) and edge k (next); an open loop has none at
  // its ends. Filleting runs from the last corner back to the first.
  std::vector<std::shared_ptr<edge>> const edges = l->children;
  std::size_t const first = closed ? 0 : 1;
  int skipped = 0;
  for (std::size_t k = n; k-- > first && radius > 0;) {
    std::size_t const p = (k + n - 1) % n;
    auto const& previous = edges[p];
    auto const& next = edges[k];
    // A corner may use half of each neighbouring edge, or the whole end edge of an open loop:
    // between edges of length 10, radius 6 exceeds 5, so the corner is skipped and counted.
    double const lp = (!closed && p == 0) ? lengths[p] : lengths[p] / 2;
    double const ln = (!closed && k == n - 1) ? lengths[k] : lengths[k] / 2;
    if (radius > lp || radius > ln) {
      ++skipped;
      continue;
    }
    Eigen::Vector3d const A = coordinates(point_of(previous->start));
    Eigen::Vector3d const B0 = coordinates(point_of(previous->end));
    Eigen::Vector3d const S0 = coordinates(point_of(next->start));
    Eigen::Vector3d const C = coordinates(point_of(next->end));
    // Edges shorter than minimum_length, or tangent points that would lie closer than it, are
    // skipped without a warning.
    if (minimum_length > (A - B0).norm() || minimum_length > (C - S0).norm()) continue;
    Eigen::Vector3d const u = unit_or_same(Eigen::Vector3d(A - B0));
    Eigen::Vector3d const v = unit_or_same(Eigen::Vector3d(C - S0));
    double const theta = std::acos(std::max(-1.0, std::min(1.0, u.dot(v))));
    double const t = radius / std::tan(theta / 2);
    if (minimum_length > t * (u - v).norm()) continue;
    Eigen::Vector3d const nz = unit_or_same(Eigen::Vector3d(v.cross(u)));
    // Folded-back edges (infinite tangent length) and collinear edges (no arc plane)
    // keep the corner sharp.
    if (!std::isfinite(t) || nz.squaredNorm() == 0) continue;
    point_of(previous->end)->components() = B0 + u * t;
    point_of(next->start)->components() = S0 + v * t;
    // Reference x axis for the circle; UnitZ when the normal is nearly parallel to UnitX.
    Eigen::Vector3d const x_axis = nz.cross(Eigen::Vector3d::UnitX()).squaredNorm() < 1e-7
                                       ? Eigen::Vector3d::UnitZ()
                                       : Eigen::Vector3d::UnitX();
    Eigen::Vector3d const w = unit_or_same(Eigen::Vector3d(u + v));
    // The centre lies on the bisector at r / sin(θ/2) from the corner, which is r√2 for a right
    // angle.
    Eigen::Vector3d const centre = B0 + w * radius / std::sin(theta / 2);
    auto c = std::make_shared<circle>();
    c->radius = radius;
    c->matrix = std::make_shared<matrix4>(centre, nz, x_axis);
    insert_before(*l, next, arc_between(point_of(previous->end), point_of(next->start), c));
  }

  // One warning per loop, counting only the skips whose radius was too large.
  if (skipped > 0) {
    conversion_logger().message(logger::warning, "GEO", 330,
                           "Skipped " + std::to_string(skipped) +
                               " fillets with a radius exceeding the segment length on:",
                           l->instance);
  }
  return l;
}

void remove_duplicate_points_from_loop(std::vector<std::shared_ptr<point3>>& points, bool closed,
                                       double tolerance) {
  double const limit = tolerance * tolerance;
  for (bool removed = true; removed;) {
    removed = false;
    std::size_t const n = points.size();
    // A closed ring also tests the pair of last and first point.
    std::size_t const pairs = closed ? n : (n > 0 ? n - 1 : 0);
    for (std::size_t i = 0; i < pairs; ++i) {
      std::size_t const j = (i + 1) % n;
      if ((coordinates(points[i]) - coordinates(points[j])).squaredNorm() >= limit) continue;
      // Normally the later point goes; the wrap pair and an open chain's last pair drop the
      // earlier one, so the ring's first point and the chain's last point stay. Each removal
      // restarts the scan.
      std::size_t victim = j;
      if (closed ? (i == n - 1 && j == 0) : (j == n - 1)) victim = i;
      points.erase(points.begin() + static_cast<std::ptrdiff_t>(victim));
      removed = true;
      break;
    }
  }
}

}  // namespace geom
}  // namespace quorvane

std::pair<std::vector<std::shared_ptr<quorvane::geom::taxonomy::point3>>,
          std::vector<std::set<std::string>>>
remove_duplicate_points_from_loop(
    std::vector<std::shared_ptr<quorvane::geom::taxonomy::point3>> const& points,
    std::vector<std::string> const& tags) {
  auto result = std::make_pair(points, std::vector<std::set<std::string>>(points.size()));
  auto& kept = result.first;
  auto& sets = result.second;
  if (points.empty()) return result;
  // Tags are dealt round the points by index modulo their count, so with 4 points tag 4 joins
  // point 0.
  for (std::size_t k = 0; k < tags.size(); ++k) sets[k % points.size()].insert(tags[k]);
  // Exact comparison; a null point counts as the origin.
  auto equal = [](auto const& a, auto const& b) {
    Eigen::Vector3d const& x = a ? a->ccomponents() : quorvane::geom::taxonomy::zero_vector();
    Eigen::Vector3d const& y = b ? b->ccomponents() : quorvane::geom::taxonomy::zero_vector();
    return x.x() == y.x() && x.y() == y.y() && x.z() == y.z();
  };
  for (bool merged = true; merged && kept.size() > 1;) {
    merged = false;
    for (std::size_t i = 0; i + 1 < kept.size(); ++i) {
      if (!equal(kept[i], kept[i + 1])) continue;
      // The earlier of two equal neighbours is erased and its tags are merged into the set now at
      // that index. Only neighbours are merged; the last and first points are never compared.
      kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
      sets[i].insert(sets[i + 1].begin(), sets[i + 1].end());
      sets.erase(sets.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      merged = true;
      break;
    }
  }
  return result;
}
