/*
 * Turns shells, faces, loops and extrusions into poly_shape pieces of plain polygon rings and open
 * polylines, then answers measurement and output requests from those points alone. A poly_kernel
 * converter reads each item's loops into point lists through loop_points and face_ring, applies
 * any child placement into the points, and hands the pieces to emit. Emit wraps them in a
 * poly_shape and records the item's own matrix as the result's placement. A shape applies that
 * placement only when it triangulates, writes text, moves or projects; area and volume read the
 * stored points.
 */
#include "poly_kernel.h"

#include <quorvane/geometry/conversion/triangulation.h>
#include <quorvane/geometry/taxonomy/matrix4.h>

#include <Eigen/Geometry>

#include <cmath>
#include <iomanip>
#include <locale>
#include <map>
#include <sstream>
#include <stdexcept>
#include <tuple>

namespace poly_test {

using namespace quorvane::geom;
using namespace quorvane::geom::taxonomy;

namespace {

// The kernel's numbers are plain doubles.
class double_number : public kernel_number {
 public:
  explicit double_number(double v) : v_(v) {}
  double to_double() const override { return v_; }
  std::string to_string() const override { return std::to_string(v_); }
  // Operands are read through to_double, so any kernel_number can be mixed in; division by zero
  // follows IEEE doubles and gives an infinity or NaN.
  std::shared_ptr<kernel_number> add(kernel_number const* o) const override { return make(v_ + o->to_double()); }
  std::shared_ptr<kernel_number> subtract(kernel_number const* o) const override { return make(v_ - o->to_double()); }
  std::shared_ptr<kernel_number> multiply(kernel_number const* o) const override { return make(v_ * o->to_double()); }
  std::shared_ptr<kernel_number> divide(kernel_number const* o) const override { return make(v_ / o->to_double()); }
  std::shared_ptr<kernel_number> negate() const override { return make(-v_); }
  std::shared_ptr<kernel_number> from_double(double v) const override { return make(v); }
  static std::shared_ptr<kernel_number> make(double v) { return std::make_shared<double_number>(v); }

 private:
  double v_;
};

// Affine only: the rotation/scale block plus the translation column, with no bottom-row divide. A
// translation by (1,2,3) maps the origin to (1,2,3).
Eigen::Vector3d apply(Eigen::Matrix4d const& m, Eigen::Vector3d const& p) {
  return m.topLeftCorner<3, 3>() * p + m.topRightCorner<3, 1>();
}

// Works on its by-value copy and returns it; each piece's closed flag is carried over unchanged.
std::vector<piece> transformed(std::vector<piece> pieces, Eigen::Matrix4d const& m) {
  for (auto& pc : pieces) {
    for (auto* list : {&pc.faces, &pc.wires}) {
      for (auto& poly : *list) {
        for (auto& p : poly) p = apply(m, p);
      }
    }
  }
  return pieces;
}

// Twice the area vector of a planar polygon.
Eigen::Vector3d newell(polygon const& poly) {
  Eigen::Vector3d n = Eigen::Vector3d::Zero();
  // Sums the cross products of consecutive vertices, wrapping back to the first. For the unit
  // square (0,0,0),(1,0,0),(1,1,0),(0,1,0) this gives (0,0,2): norm 2, area 1, and the direction
  // follows the right-hand winding.
  for (std::size_t i = 0; i < poly.size(); ++i) n += poly[i].cross(poly[(i + 1) % poly.size()]);
  return n;
}

using vertex_key = std::tuple<double, double, double>;

// Counts each undirected edge by its exact coordinates, so shared vertices must match bit for bit;
// orientation is not checked. A single triangle uses each edge once and is open, and no faces
// counts as open.
bool closed_faces(std::vector<polygon> const& faces) {
  if (faces.empty()) return false;
  std::map<std::pair<vertex_key, vertex_key>, int> uses;
  for (auto const& f : faces) {
    for (std::size_t i = 0; i < f.size(); ++i) {
      auto const& a = f[i];
      auto const& b = f[(i + 1) % f.size()];
      vertex_key ka(a.x(), a.y(), a.z()), kb(b.x(), b.y(), b.z());
      ++uses[ka < kb ? std::make_pair(ka, kb) : std::make_pair(kb, ka)];
    }
  }
  for (auto const& u : uses) {
    if (u.second != 2) return false;
  }
  return true;
}

piece make_piece(std::vector<polygon> faces, std::vector<polygon> wires = {}) {
  piece pc;
  // Must run before the move below empties faces; wires never affect closedness.
  pc.closed = closed_faces(faces);
  pc.faces = std::move(faces);
  pc.wires = std::move(wires);
  return pc;
}

Eigen::Matrix4d value_of(std::shared_ptr<matrix4> const& m) {
  // A missing matrix means no transform.
  return m ? m->ccomponents() : identity_matrix();
}

// The points of a loop, placement applied; a ring loses its repeated first point.
polygon loop_points(loop const& l, settings const& s, bool& ring) {
  polygon points;
  for (auto const& p : l.to_polygon(s)) points.push_back(p.ccomponents());
  double const precision = s.get<settings_detail::Precision>().get();
  // At least four points are needed, so a two-segment back-and-forth A,B,A is not taken as a ring;
  // a triangle given as four points with the last near the first becomes a 3-point ring.
  ring = points.size() >= 4 && (points.front() - points.back()).norm() < precision;
  if (ring) points.pop_back();
  return points;
}

polygon face_ring(face const& f, settings const& s) {
  // Faces with inner boundaries (more than one loop) are refused, and a loop that does not return
  // to its start is degenerate.
  if (f.children.size() != 1) throw quorvane::not_supported_error();
  bool ring = false;
  polygon points = loop_points(*f.children.front(), s, ring);
  if (!ring) throw std::runtime_error("Degenerate face");
  return points;
}

}  // namespace

poly_shape::poly_shape(std::string kernel, std::vector<piece> pieces, bool compound)
    : kernel_(std::move(kernel)), pieces_(std::move(pieces)), compound_(compound) {}

void poly_shape::triangulate(settings, matrix4 const& placement, triangulation* out, int item_id,
                             int material_index, quorvane::logger&) const {
  Eigen::Matrix4d const m = placement.ccomponents();
  for (auto const& pc : pieces_) {
    for (auto const& f : pc.faces) {
      std::vector<int> index;
      for (auto const& p : f) {
        Eigen::Vector3d const q = apply(m, p);
        index.push_back(out->addVertex(item_id, material_index, q.x(), q.y(), q.z()));
      }
      // Fan from the first vertex: a pentagon gives (0,1,2),(0,2,3),(0,3,4), so n points give n-2
      // triangles, each tagged with one material and item id; fewer than three points give none.
      for (std::size_t i = 1; i + 1 < index.size(); ++i) {
        out->faces.insert(out->faces.end(), {index[0], index[i], index[i + 1]});
        out->material_ids.push_back(material_index);
        out->item_ids.push_back(item_id);
      }
    }
    for (auto const& w : pc.wires) {
      // Consecutive wire points become edges; the last point is not joined back to the first.
      int previous = -1;
      for (auto const& p : w) {
        Eigen::Vector3d const q = apply(m, p);
        int const i = out->addVertex(item_id, material_index, q.x(), q.y(), q.z());
        if (previous != -1) {
          out->edges.insert(out->edges.end(), {previous, i});
          out->edge_item_ids.push_back(item_id);
        }
        previous = i;
      }
    }
  }
}

void poly_shape::serialize(matrix4 const& placement, std::string& out) const {
  std::ostringstream text;
  // The classic locale keeps '.' as decimal separator and 15 significant digits keep doubles
  // stable, so the text can be compared across machines. Lines are a header "shape N" or "compound
  // N", then "piece closed|open" followed by its face and wire lines of transformed x y z triples.
  text.imbue(std::locale::classic());
  text << std::setprecision(15);
  text << (compound_ ? "compound" : "shape") << ' ' << pieces_.size() << '\n';
  auto write = [&](char const* what, polygon const& poly) {
    text << what;
    for (auto const& p : poly) {
      Eigen::Vector3d const q = apply(placement.ccomponents(), p);
      text << ' ' << q.x() << ' ' << q.y() << ' ' << q.z();
    }
    text << '\n';
  };
  for (auto const& pc : pieces_) {
    text << "piece " << (pc.closed ? "closed" : "open") << '\n';
    for (auto const& f : pc.faces) write("face", f);
    for (auto const& w : pc.wires) write("wire", w);
  }
  out = text.str();
}

bool poly_shape::is_closed() const {
  // No pieces means not closed; otherwise every piece must be closed.
  if (pieces_.empty()) return false;
  for (auto const& pc : pieces_) {
    if (!pc.closed) return false;
  }
  return true;
}

opaque_number poly_shape::area() const {
  double a = 0;
  for (auto const& pc : pieces_) {
    // Open pieces count too; wires add nothing.
    for (auto const& f : pc.faces) a += newell(f).norm() / 2;
  }
  return opaque_number(double_number::make(a));
}

opaque_number poly_shape::volume() const {
  double v = 0;
  for (auto const& pc : pieces_) {
    // Open pieces have no volume. Each fan triangle forms a tetrahedron with the origin, and their
    // signed sum is the enclosed volume when faces are consistently wound; the absolute value per
    // piece drops the overall winding, so a unit cube gives 1 either way.
    if (!pc.closed) continue;
    double signed_volume = 0;
    for (auto const& f : pc.faces) {
      for (std::size_t i = 1; i + 1 < f.size(); ++i) signed_volume += f[0].dot(f[i].cross(f[i + 1])) / 6;
    }
    v += std::abs(signed_volume);
  }
  return opaque_number(double_number::make(v));
}

// Each returns a newly allocated shape, leaving this one unchanged.
conversion_result_shape* poly_shape::to_compound() const { return new poly_shape(kernel_, pieces_, true); }

conversion_result_shape* poly_shape::add(conversion_result_shape const* other) {
  auto const* o = dynamic_cast<poly_shape const*>(other);
  // Shapes of any other class cannot be merged here.
  if (!o) throw std::runtime_error("Only shapes of this kernel can be combined");
  std::vector<piece> all = pieces_;
  all.insert(all.end(), o->pieces_.begin(), o->pieces_.end());
  return new poly_shape(kernel_, std::move(all), true);
}

conversion_result_shape* poly_shape::moved(std::shared_ptr<matrix4> placement) const {
  // A null placement yields an identical copy; the compound flag is kept.
  return new poly_shape(kernel_, transformed(pieces_, value_of(placement)), compound_);
}

bool poly_shape::calculate_projected_surface_area(std::shared_ptr<matrix4> const& placement, double& x,
                                                  double& y, double& z, double) const {
  x = y = z = 0;
  for (auto const& pc : transformed(pieces_, value_of(placement))) {
    for (auto const& f : pc.faces) {
      // Half the absolute Newell components are the face's areas projected onto the yz, xz and xy
      // planes; a unit square in the xy plane adds 1 to z only. The tolerance is unused and the
      // result is always true.
      Eigen::Vector3d const n = newell(f).cwiseAbs() / 2;
      x += n.x();
      y += n.y();
      z += n.z();
    }
  }
  return true;
}

poly_kernel::poly_kernel(std::string const& name, quorvane::geom::settings const& s, quorvane::logger& log,
                         bool converts, bool booleans)
    : abstract_kernel(name, s, log), converts_(converts), booleans_(booleans) {}

void poly_kernel::emit(geom_item const& item, std::vector<piece> pieces,
                       std::vector<conversion_result>& results) const {
  conversion_result r;
  r.item_id = item.id;
  // The item's matrix becomes the placement the shape applies later, so the points stay in the
  // item's local frame.
  r.placement = item.matrix ? item.matrix : std::make_shared<matrix4>();
  r.shape = std::make_shared<poly_shape>(name_, std::move(pieces), false);
  r.style = item.surface_style;
  results.push_back(std::move(r));
}

bool poly_kernel::convert_impl(std::shared_ptr<shell> s, std::vector<conversion_result>& results) {
  // A kernel that converts nothing leaves every kind to the base conversion.
  if (!converts_) return abstract_kernel::convert_impl(s, results);
  std::vector<polygon> faces;
  for (auto const& f : s->children) {
    polygon ring = face_ring(*f, settings_);
    // Each face's own matrix is baked into its points, while the shell's matrix goes to the result
    // via emit. One face with holes or an open loop throws for the whole shell, and an empty shell
    // reports no conversion.
    Eigen::Matrix4d const m = value_of(f->matrix);
    for (auto& p : ring) p = apply(m, p);
    faces.push_back(std::move(ring));
  }
  if (faces.empty()) return false;
  emit(*s, {make_piece(std::move(faces))}, results);
  return true;
}

bool poly_kernel::convert_impl(std::shared_ptr<face> f, std::vector<conversion_result>& results) {
  if (!converts_) return abstract_kernel::convert_impl(f, results);
  // Here the face's matrix is not applied to the points; emit records it as the placement instead.
  emit(*f, {make_piece({face_ring(*f, settings_)})}, results);
  return true;
}

bool poly_kernel::convert_impl(std::shared_ptr<loop> l, std::vector<conversion_result>& results) {
  if (!converts_) return abstract_kernel::convert_impl(l, results);
  bool ring = false;
  polygon points = loop_points(*l, settings_, ring);
  if (points.size() < 2) throw std::runtime_error("Degenerate loop");
  // The loop's placement is in its points already.
  conversion_result r;
  r.item_id = l->id;
  r.placement = std::make_shared<matrix4>();
  r.shape = std::make_shared<poly_shape>(
      name_, std::vector<piece>{ring ? make_piece({points}) : make_piece({}, {points})}, false);
  r.style = l->surface_style;
  results.push_back(std::move(r));
  return true;
}

bool poly_kernel::convert_impl(std::shared_ptr<extrusion> e, std::vector<conversion_result>& results) {
  if (!converts_) return abstract_kernel::convert_impl(e, results);
  polygon base;
  if (auto f = std::dynamic_pointer_cast<face>(e->basis)) {
    base = face_ring(*f, settings_);
    Eigen::Matrix4d const m = value_of(f->matrix);
    for (auto& p : base) p = apply(m, p);
  } else if (auto l = std::dynamic_pointer_cast<loop>(e->basis)) {
    bool ring = false;
    base = loop_points(*l, settings_, ring);
    if (!ring) throw std::runtime_error("Degenerate extrusion profile");
  } else {
    throw quorvane::not_supported_error();
  }
  Eigen::Vector3d const v = e->direction->ccomponents().normalized() * e->depth;
  // The negated test also catches NaN from normalizing a zero direction, not only a zero depth.
  if (!(v.norm() > 0)) throw std::runtime_error("Degenerate extrusion");
  // Outward faces: the profile runs counter-clockwise seen from the extrusion's end.
  if (newell(base).dot(v) < 0) std::reverse(base.begin(), base.end());
  std::vector<polygon> faces;
  // The bottom is the reversed base so its normal points away from v; the top is the base shifted
  // by v, and each side quad a,b,b+v,a+v faces outward. A unit square extruded by 2 gives six
  // faces, a closed piece of volume 2.
  faces.emplace_back(base.rbegin(), base.rend());
  polygon top;
  for (auto const& p : base) top.push_back(p + v);
  faces.push_back(top);
  for (std::size_t i = 0; i < base.size(); ++i) {
    auto const& a = base[i];
    auto const& b = base[(i + 1) % base.size()];
    faces.push_back({a, b, b + v, a + v});
  }
  emit(*e, {make_piece(std::move(faces))}, results);
  return true;
}

bool poly_kernel::convert_openings(express::base const&, opening_list const&,
                                   std::vector<conversion_result> const& shapes, matrix4 const&,
                                   std::vector<conversion_result>& results) {
  if (!converts_) return false;
  // Openings are ignored: the input shapes are copied to the results unchanged.
  results = shapes;
  return true;
}

quorvane::geom::kernels::abstract_kernel* poly_kernel::clone(quorvane::logger& log) const {
  // The clone keeps name, settings and flags but reports to the given logger.
  auto* k = new poly_kernel(name_, settings_, log, converts_, booleans_);
  k->propagate_errors_ = propagate_errors_;
  k->last_resort_ = last_resort_;
  return k;
}

}  // namespace poly_test
