/*
 * Answers shape questions about shells by walking faces, then loops, then edges, turning each
 * edge's point trims into world coordinates with edge_world_points. That function applies the
 * edge, loop, face and shell placements in turn and swaps the ends of edges that run against their
 * boundary. is_coplanar builds a plane from the outer loop of the face with the largest bounding
 * box and tests every world edge end against it. is_manifold pairs each directed world segment
 * with its exact reverse. is_polygonal recurses through loops and faces, and flatten recursively
 * replaces container children with their leaves.
 */
#include <quorvane/geometry/taxonomy/shell_analysis.h>

#include <quorvane/geometry/taxonomy/matrix4.h>
#include <quorvane/geometry/taxonomy/upgrade.h>

#include <Eigen/Geometry>

#include <array>
#include <cmath>
#include <limits>
#include <set>

namespace quorvane {
namespace geom {
namespace taxonomy {

namespace {

// Passes the point through the edge's, loop's, face's and shell's placements in that order, so the
// innermost placement acts first.
Eigen::Vector3d world(shell const& s, face const& f, loop const& l, edge const& e,
                      std::shared_ptr<point3> const& p) {
  Eigen::Vector3d v = p->ccomponents();
  v = transform_point(e.matrix, v);
  v = transform_point(l.matrix, v);
  v = transform_point(f.matrix, v);
  return transform_point(s.matrix, v);
}

// Calls fn(face, loop, edge, start, end) for every edge; stops with false when fn does
// or an edge has no world points.
template <typename Fn>
bool for_each_world_edge(shell const& s, face const& f, loop const& l, Fn&& fn) {
  for (auto const& e : l.children) {
    Eigen::Vector3d a, b;
    if (!edge_world_points(s, f, l, *e, a, b)) return false;
    // fn receives only the world start and end points; a false from it or from edge_world_points
    // stops the walk and makes the whole call false.
    if (!fn(a, b)) return false;
  }
  return true;
}

using segment = std::array<double, 6>;

// Stores the start coordinates and then the end coordinates, so std::array's ordering sorts
// segment sets by start point, then end point, with exact equality and no tolerance.
segment make_segment(Eigen::Vector3d const& a, Eigen::Vector3d const& b) {
  return {a.x(), a.y(), a.z(), b.x(), b.y(), b.z()};
}

bool lexicographically_less(Eigen::Vector3d const& a, Eigen::Vector3d const& b) {
  return std::lexicographical_compare(a.data(), a.data() + 3, b.data(), b.data() + 3);
}

// Declared ahead because enter and flatten_into call each other for nested containers.
void flatten_into(collection& out, std::shared_ptr<geom_item> const& child);

template <typename C>
bool enter(collection& out, std::shared_ptr<geom_item> const& child) {
  // A failed cast returns false so that flatten_into's chain goes on to the next container type.
  auto const* c = dynamic_cast<C const*>(child.get());
  if (!c) return false;
  for (auto const& grandchild : c->children) flatten_into(out, grandchild);
  return true;
}

void flatten_into(collection& out, std::shared_ptr<geom_item> const& child) {
  // The first matching container type is entered and its children are flattened recursively, so
  // containers never reach out. Anything else, including a null child, goes through cast, which
  // throws for null.
  if (enter<collection>(out, child) || enter<loop>(out, child) || enter<face>(out, child) ||
      enter<shell>(out, child) || enter<solid>(out, child) || enter<loft>(out, child) ||
      enter<boolean_result>(out, child)) {
    return;
  }
  out.children.push_back(cast<geom_item>(child));
}

}  // namespace

bool edge_world_points(shell const& s, face const& f, loop const& l, edge const& e,
                       Eigen::Vector3d& start, Eigen::Vector3d& end) {
  auto const* p0 = std::get_if<std::shared_ptr<point3>>(&e.start);
  auto const* p1 = std::get_if<std::shared_ptr<point3>>(&e.end);
  // Both trims must hold non-null points; parameter trims make the edge unusable here.
  if (!p0 || !p1 || !*p0 || !*p1) return false;
  start = world(s, f, l, e, *p0);
  end = world(s, f, l, e, *p1);
  // An unset face orientation counts as forward. A set loop orientation gives a forward boundary
  // only when it equals the face's. For example, face false and loop false give true, while face
  // false with loop unset gives false. An edge whose orientation (unset meaning true) differs from
  // the boundary has its ends swapped.
  bool const face_forward = f.orientation.value_or(true);
  bool const boundary = l.orientation ? face_forward == *l.orientation : face_forward;
  if (e.orientation.value_or(true) != boundary) std::swap(start, end);
  // Checked after the placements are applied, so non-finite values coming from a matrix are
  // rejected as well.
  return start.allFinite() && end.allFinite();
}

// Averages the raw trim points of every edge start and end, with no placements applied, so a
// vertex counts once per edge end that uses it. An empty shell gives the origin.
std::shared_ptr<point3> shell::centroid() const {
  Eigen::Vector3d sum = Eigen::Vector3d::Zero();
  std::size_t count = 0;
  auto add = [&](trim const& t) {
    if (auto const* p = std::get_if<std::shared_ptr<point3>>(&t)) {
      if (*p) sum += (*p)->ccomponents();
      ++count;
    }
  };
  for (auto const& f : children) {
    for (auto const& l : f->children) {
      for (auto const& e : l->children) {
        add(e->start);
        add(e->end);
      }
    }
  }
  return std::make_shared<point3>(count ? Eigen::Vector3d(sum / static_cast<double>(count))
                                        : Eigen::Vector3d::Zero());
}

// Faces and edges without a basis are accepted, so an empty shell or one without bases counts as
// polyhedral.
bool shell::is_polyhedral() const {
  for (auto const& f : children) {
    if (f->basis && f->basis->kind() != PLANE) return false;
    for (auto const& l : f->children) {
      for (auto const& e : l->children) {
        if (e->basis && e->basis->kind() != LINE) return false;
      }
    }
  }
  return true;
}

bool shell::is_coplanar(double tolerance) const {
  // A negative or NaN tolerance, or a shell with no faces, is never coplanar.
  if (!std::isfinite(tolerance) || tolerance < 0) return false;
  if (children.empty()) return false;

  face const* reference = nullptr;
  double largest = -1;
  // Picks the face with the largest squared bounding box diagonal as the reference; because the
  // comparison is strict, the earliest face wins ties. Any face without usable edges makes the
  // shell fail.
  for (auto const& f : children) {
    Eigen::Vector3d lo = Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity());
    Eigen::Vector3d hi = -lo;
    bool any = false;
    for (auto const& l : f->children) {
      bool const ok = for_each_world_edge(*this, *f, *l, [&](auto const& a, auto const& b) {
        lo = lo.cwiseMin(a).cwiseMin(b);
        hi = hi.cwiseMax(a).cwiseMax(b);
        any = true;
        return true;
      });
      if (!ok) return false;
    }
    if (!any) return false;
    double const diagonal = (hi - lo).squaredNorm();
    if (diagonal > largest) {
      largest = diagonal;
      reference = f.get();
    }
  }

  // Every face has at least one loop at this point, so front() is valid. The first loop marked
  // external is preferred, and the first loop is the fallback.
  loop const* ref_loop = reference->children.front().get();
  for (auto const& l : reference->children) {
    if (l->external.value_or(false)) {
      ref_loop = l.get();
      break;
    }
  }
  // A plane needs at least three edges; fewer is treated as degenerate.
  if (ref_loop->children.size() <= 2) return false;

  Eigen::Vector3d p0, unused;
  if (!edge_world_points(*this, *reference, *ref_loop, *ref_loop->children.front(), p0, unused)) {
    return false;
  }
  // Sums the cross products of the vectors from p0 to each edge's ends, giving the loop's doubled
  // area vector in N. For a unit square starting at (0,0,0), N is (0,0,2) and n is (0,0,1). Q sums
  // the start offsets, so the centre is the mean edge start, here (0.5,0.5,0).
  Eigen::Vector3d N = Eigen::Vector3d::Zero(), Q = Eigen::Vector3d::Zero();
  double c = 0;
  bool const ok = for_each_world_edge(*this, *reference, *ref_loop, [&](auto const& s, auto const& t) {
    Eigen::Vector3d const S = s - p0, T = t - p0;
    Eigen::Vector3d const cross = S.cross(T);
    N += cross;
    c += cross.norm();
    Q += S;
    return true;
  });
  if (!ok) return false;
  double const g = N.norm();
  // Rejects the loop when the summed area vector is negligible next to the summed cross product
  // magnitudes, as for collinear or self-cancelling loops.
  if (!std::isfinite(g) || g <= c * 2.220446049250313e-16) return false;
  Eigen::Vector3d const n = N / g;
  Eigen::Vector3d const centre = p0 + Q / static_cast<double>(ref_loop->children.size());

  // Every edge end of every face, the reference face included, must lie within the tolerance of
  // the plane through centre with normal n.
  for (auto const& f : children) {
    for (auto const& l : f->children) {
      bool const within = for_each_world_edge(*this, *f, *l, [&](auto const& s, auto const& t) {
        return std::abs((s - centre).dot(n)) <= tolerance &&
               std::abs((t - centre).dot(n)) <= tolerance;
      });
      if (!within) return false;
    }
  }
  return true;
}

// open holds directed segments still waiting for their reverse, and matched holds the canonical
// form of pairs already closed. For example, A→B is opened and a later B→A erases it and marks the
// pair matched. The shell is a closed manifold only if every segment ends up matched.
bool shell::is_manifold() const {
  if (children.empty()) return false;
  std::set<segment> open, matched;
  for (auto const& f : children) {
    if (f->children.empty()) return false;
    for (auto const& l : f->children) {
      // Loops with two or fewer edges, and faces without loops, cannot bound a closed surface.
      if (l->children.size() <= 2) return false;
      bool const ok = for_each_world_edge(*this, *f, *l, [&](auto const& s, auto const& t) {
        if (s == t) return false;
        segment const canonical = lexicographically_less(s, t) ? make_segment(s, t)
                                                               : make_segment(t, s);
        // A third use of an already paired segment, in either direction, is rejected.
        if (matched.count(canonical)) return false;
        auto const reversed = open.find(make_segment(t, s));
        if (reversed != open.end()) {
          open.erase(reversed);
          matched.insert(canonical);
          return true;
        }
        // insert fails when the same directed segment is already open, meaning two faces run along
        // it the same way.
        return open.insert(make_segment(s, t)).second;
      });
      if (!ok) return false;
    }
  }
  return open.empty();
}

// Null items and items of kind LINE are polygonal. An edge is judged by its basis when it has one;
// otherwise both trims must hold the trim variant's second alternative.
bool is_polygonal(std::shared_ptr<item> const& i) {
  if (!i || i->kind() == LINE) return true;
  if (auto const* e = dynamic_cast<edge const*>(i.get())) {
    if (e->basis) return e->basis->kind() == LINE;
    return e->start.index() == 1 && e->end.index() == 1;
  }
  if (auto const* l = dynamic_cast<loop const*>(i.get())) {
    if (l->children.empty()) return false;
    for (auto const& e : l->children) {
      // Converts to an item pointer so that the same overload checks each edge.
      if (!is_polygonal(std::shared_ptr<item>(e))) return false;
    }
    return true;
  }
  if (auto const* f = dynamic_cast<face const*>(i.get())) {
    if ((f->basis && f->basis->kind() != PLANE) || f->children.empty()) return false;
    for (auto const& l : f->children) {
      if (!is_polygonal(std::shared_ptr<item>(l))) return false;
    }
    return true;
  }
  return false;
}

// These overloads only convert to an item pointer and forward to the main overload.
bool is_polygonal(std::shared_ptr<geom_item> const& i) {
  return is_polygonal(std::shared_ptr<item>(i));
}

bool is_polygonal(std::shared_ptr<loop> const& i) { return is_polygonal(std::shared_ptr<item>(i)); }

}  // namespace taxonomy

// c must not be null; its own placement and style are not carried over, and only its children are
// flattened into a new collection.
std::shared_ptr<taxonomy::collection> flatten(std::shared_ptr<taxonomy::collection> const& c) {
  auto result = std::make_shared<taxonomy::collection>();
  for (auto const& child : c->children) taxonomy::flatten_into(*result, child);
  return result;
}

}  // namespace geom
}  // namespace quorvane
