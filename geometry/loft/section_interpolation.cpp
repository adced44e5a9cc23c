/*
 * Computes the placed loft profile at a distance u along the directrix. interpolate_section
 * binary-searches the positions for the two sections around u and blends their profile placements
 * and offsets linearly. It takes per-section rotations from blend_orientations, which calls
 * section_frame on the stored directrix frames, and blends each boundary pair through
 * blend_tagged_loops or interpolate_loop. It then premultiplies the result's placement by the
 * directrix frame at u. The context is only read, and each call builds fresh items.
 */
#include <quorvane/geometry/loft/section_interpolation.h>

#include <quorvane/geometry/loft/loft_tagged_loops.h>
#include <quorvane/geometry/loft/straight_edge_chain.h>
#include <quorvane/geometry/taxonomy/item_order.h>
#include <quorvane/geometry/taxonomy/matrix4.h>
#include <quorvane/geometry/taxonomy/upgrade.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace quorvane {
namespace geom {

using namespace taxonomy;

namespace {

// A missing placement counts as identity, so a placed and an unplaced section still blend matrix
// by matrix.
Eigen::Matrix4d placement_of(std::shared_ptr<matrix4> const& m) {
  return m ? m->ccomponents() : identity_matrix();
}

std::shared_ptr<matrix4> untagged_matrix(Eigen::Matrix4d const& m) {
  auto result = std::make_shared<matrix4>(m);
  result->tag = 0;
  return result;
}

// r multiplies from the left, so it turns the placed loop about the section origin, translation
// included.
Eigen::Matrix4d rotated(Eigen::Matrix3d const& r, std::shared_ptr<matrix4> const& placement) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.block<3, 3>(0, 0) = r;
  return m * placement_of(placement);
}

// Uses only the top three rows, with no projective divide.
Eigen::Vector3d affine(Eigen::Matrix4d const& m, Eigen::Vector3d const& p) {
  return m.block<3, 3>(0, 0) * p + m.block<3, 1>(0, 3);
}

// Does nothing without a logger; the result is always false.
bool warn(interpolation_context const& c, unsigned short code, std::string const& text) {
  if (c.log) c.log->message(logger::warning, "GEO", code, text, c.instance);
  return false;
}

// The rotations that bring each section's loops from the tangent-based frame into the
// frame of its reference direction, and the orientation and reference direction that
// place the blended profile.
struct orientation_blend {
  Eigen::Matrix3d ra = Eigen::Matrix3d::Identity();
  Eigen::Matrix3d rb = Eigen::Matrix3d::Identity();
  std::optional<Eigen::Matrix3d> orientation;
  std::optional<Eigen::Vector3d> reference;
};

// Gives identity rotations when neither section has an orientation or both have exactly equal
// ones. Otherwise each rotation maps the frame built from the directrix x axis onto the frame
// built from that section's reference direction. A section without an orientation gets identity
// there too, because both of its frames then come out as the Y, Z, X axes. The reference is left
// empty in this case, so the final placement falls back to the directrix x axis.
orientation_blend blend_orientations(interpolation_context const& c, std::size_t i) {
  cross_section const& A = c.sections[i - 1];
  cross_section const& B = c.sections[i];
  orientation_blend o;
  if (!A.orientation && !B.orientation) {
    o.reference = A.reference_direction;
    return o;
  }
  if (A.orientation && B.orientation && *A.orientation == *B.orientation) {
    o.orientation = A.orientation;
    o.reference = A.reference_direction;
    return o;
  }
  // Only reached when at least one section has an orientation, which is when frames is filled.
  Eigen::Matrix4d const& fa = c.frames.at(i - 1);
  Eigen::Matrix4d const& fb = c.frames.at(i);
  o.ra = section_frame(A.orientation, std::nullopt, fa).transpose() *
         section_frame(A.orientation, A.reference_direction, fa);
  o.rb = section_frame(B.orientation, std::nullopt, fb).transpose() *
         section_frame(B.orientation, B.reference_direction, fb);
  o.orientation = A.orientation ? A.orientation : B.orientation;
  return o;
}

}  // namespace

// Example: with an identity p, o whose third column is (0,0,1) and no reference, a = (1,0,0) and y
// = (0,1,0). The columns are then (0,1,0), (0,0,1), (1,0,0), the same as the Y, Z, X axes used
// without an orientation.
Eigen::Matrix3d section_frame(std::optional<Eigen::Matrix3d> const& o,
                              std::optional<Eigen::Vector3d> const& r, Eigen::Matrix4d const& p) {
  Eigen::Vector3d const X = normalized_if_nonzero(p.block<3, 1>(0, 0));
  Eigen::Vector3d const Y = normalized_if_nonzero(p.block<3, 1>(0, 1));
  Eigen::Vector3d const Z = normalized_if_nonzero(p.block<3, 1>(0, 2));
  Eigen::Matrix3d f;
  if (!o) {
    f << Y, Z, X;
    return f;
  }
  Eigen::Vector3d const n = normalized_if_nonzero(o->col(2));
  Eigen::Vector3d const a = r && r->squaredNorm() > 0 ? Eigen::Vector3d(r->normalized()) : X;
  Eigen::Vector3d y = n.cross(a);
  // When the side axis is parallel to the normal, the cross product vanishes, so p's y axis
  // projected onto the section plane is used instead.
  if (y.norm() < 1e-9) y = Y - Y.dot(n) * n;
  y = normalized_if_nonzero(y);
  f << y, n, y.cross(n);
  return f;
}

// Copies la for its non-edge fields, then rebuilds the edges. Edges that compare equal keep their
// geometry and get only the blended matrix. Other edges are sampled with s, and the samples are
// placed by ma and mb, blended and chained into one-segment edges.
std::shared_ptr<loop> interpolate_loop(std::shared_ptr<loop> const& la,
                                       std::shared_ptr<loop> const& lb, Eigen::Matrix3d const& ra,
                                       Eigen::Matrix3d const& rb, Eigen::Vector3d const& offset,
                                       double t, settings const& s) {
  if (la->children.size() != lb->children.size()) {
    throw std::runtime_error("Loft interpolation requires corresponding edge counts");
  }
  Eigen::Matrix4d const ma = rotated(ra, la->matrix);
  Eigen::Matrix4d const mb = rotated(rb, lb->matrix);
  // Entrywise blend of the two placements: for example, t = 0.25 gives 0.75·ma + 0.25·mb.
  Eigen::Matrix4d m = ma + t * (mb - ma);
  m.block<3, 1>(0, 3) += offset;

  auto result = std::make_shared<loop>(*la);
  result->instance = la->instance;
  result->surface_style = la->surface_style;
  result->orientation = la->orientation;
  result->children.clear();

  for (std::size_t e = 0; e < la->children.size(); ++e) {
    auto const& ea = la->children[e];
    auto const& eb = lb->children[e];
    // Equal under the item ordering counts as the same edge even when the objects differ.
    if (ea == eb || (!less(ea, eb) && !less(eb, ea))) {
      auto copy = std::shared_ptr<edge>(static_cast<edge*>(ea->clone_()));
      copy->matrix = std::make_shared<matrix4>(Eigen::Matrix4d(m * placement_of(ea->matrix)));
      result->children.push_back(copy);
      continue;
    }
    std::vector<point3> const pa = ea->to_polygon(s);
    std::vector<point3> const pb = eb->to_polygon(s);
    if (pa.size() != pb.size()) {
      throw std::runtime_error("Loft edge sampling counts differ at edge " + std::to_string(e + 1));
    }
    // A new chain for each edge, so N samples give N − 1 straight edges and neighbouring edges do
    // not share their end point objects.
    straight_edge_chain chain(*result);
    for (std::size_t j = 0; j < pa.size(); ++j) {
      Eigen::Vector3d const a = affine(ma, pa[j].ccomponents());
      Eigen::Vector3d const b = affine(mb, pb[j].ccomponents());
      chain.add(std::make_shared<point3>(Eigen::Vector3d(a + t * (b - a) + offset)));
    }
  }
  return result;
}

std::shared_ptr<geom_item> interpolate_section(interpolation_context const& c, double u,
                                               double next) {
  std::size_t const n = c.sections.size();
  if (n < 2 || c.positions.size() < n) {
    throw std::runtime_error("Loft requires at least two cross sections");
  }
  // positions carries n + 1 entries with the sentinel. With positions {0, 10, 20, +inf} and u =
  // 15, i = 2, A and B are sections 1 and 2, and t = 0.5. With u = 10, i = 1 and t = 1. The min
  // keeps B at or before the last section.
  std::size_t i = std::lower_bound(c.positions.begin() + 1, c.positions.end(), u) -
                  c.positions.begin();
  i = std::min(i, n - 1);
  cross_section const& A = c.sections[i - 1];
  cross_section const& B = c.sections[i];
  double const span = c.positions[i] - c.positions[i - 1];
  // Sections sharing one position: the later one holds from there on.
  double const t = span != 0 ? (u - c.positions[i - 1]) / span : 1.0;

  std::shared_ptr<geom_item> result;
  orientation_blend o;
  // The offset test needs every component to be zero. On this path result stays null and A's
  // profile is cloned below, not blended.
  bool const shortcut = t < 1e-9 && A.offset.cwiseAbs().maxCoeff() <= 0 && !A.orientation;
  if (shortcut) {
    o.reference = A.reference_direction;
  } else {
    std::vector<std::pair<std::shared_ptr<loop>, std::shared_ptr<loop>>> pairs;
    std::shared_ptr<face> result_face;
    std::shared_ptr<loop> placeholder;
    // Face boundaries pair up by index, so both faces need the same boundary order.
    if (A.profile->kind() == FACE) {
      auto const fa = cast<face>(A.profile);
      auto const fb = cast<face>(B.profile);
      if (fa->children.size() != fb->children.size()) {
        warn(c, 41, "Mismatching number of face boundaries: " + std::to_string(fa->children.size()) +
                        " vs " + std::to_string(fb->children.size()));
        return nullptr;
      }
      for (std::size_t k = 0; k < fa->children.size(); ++k) {
        pairs.emplace_back(fa->children[k], fb->children[k]);
      }
      result = result_face = std::make_shared<face>();
    } else {
      pairs.emplace_back(cast<loop>(A.profile), cast<loop>(B.profile));
      result = placeholder = std::make_shared<loop>();
    }

    // A result placement is set only if either profile has one; a missing one blends as identity.
    if (A.profile->matrix || B.profile->matrix) {
      Eigen::Matrix4d const ma = placement_of(A.profile->matrix);
      Eigen::Matrix4d const mb = placement_of(B.profile->matrix);
      result->matrix = untagged_matrix(ma + t * (mb - ma));
    }
    Eigen::Vector3d const offset = A.offset + t * (B.offset - A.offset);
    o = blend_orientations(c, i);

    for (auto const& pair : pairs) {
      loop const& la = *pair.first;
      loop const& lb = *pair.second;
      // Any failing pair discards the whole section, including pairs already blended.
      if (la.closed != lb.closed) {
        warn(c, 43, "Mismatching closed property on loops");
        return nullptr;
      }
      if (la.tags.has_value() != lb.tags.has_value()) {
        warn(c, 44, "Mismatching availability tags on loops");
        return nullptr;
      }
      if (la.tags) {
        tagged_blend b;
        b.ra = o.ra;
        b.rb = o.rb;
        b.offset = offset;
        b.t = t;
        b.next = next;
        b.position_b = c.positions[i];
        b.log = c.log;
        b.instance = c.instance;
        // Writes its blend into result, which is either the new face or the empty loop; false ends
        // the section with null.
        if (!blend_tagged_loops(la, lb, b, *result)) return nullptr;
        continue;
      }
      auto l = interpolate_loop(pair.first, pair.second, o.ra, o.rb, offset, t, c.conversion_settings);
      if (result_face) {
        result_face->children.push_back(l);
      } else {
        // The loop's own placement is already in its blended edges: giving it the
        // blended profile placement as well would apply that placement twice.
        result = placeholder = l;
      }
    }
  }

  // The evaluator must be set; its rotation is replaced by the section frame and only its origin
  // column is kept.
  Eigen::Matrix4d const P = c.evaluator->evaluate(u);
  Eigen::Matrix4d T = Eigen::Matrix4d::Identity();
  T.block<3, 3>(0, 0) = section_frame(o.orientation, o.reference, P);
  T.block<3, 1>(0, 3) = P.block<3, 1>(0, 3);

  if (!result) {
    result.reset(static_cast<geom_item*>(A.profile->clone_()));
    // Collections clone without their placement; the blended path keeps it, so must
    // this one, on a copy that leaves the source profile untouched.
    if (A.profile->matrix) {
      result->matrix.reset(static_cast<matrix4*>(A.profile->matrix->clone_()));
    }
  }
  // Instance, style and orientation come from A on every path.
  result->instance = A.profile->instance;
  result->surface_style = A.profile->surface_style;
  result->orientation = A.profile->orientation;
  if (result->matrix) {
    // The profile's own placement applies first and the directrix frame second.
    result->matrix->components() = T * result->matrix->ccomponents();
  } else {
    result->matrix = untagged_matrix(T);
  }
  return result;
}

}  // namespace geom
}  // namespace quorvane
