// Removal of large coordinate offsets from the planned tasks, and the model's bounds.
#include <quorvane/geometry/conversion/iterator.h>

#include <quorvane/geometry/conversion/converter.h>
#include <quorvane/geometry/conversion/mapping.h>
#include <quorvane/geometry/conversion/triangulation.h>
#include <quorvane/geometry/taxonomy/collection.h>
#include <quorvane/geometry/taxonomy/matrix4.h>
#include <quorvane/geometry/taxonomy/point3.h>
#include <quorvane/geometry/taxonomy/upgrade.h>
#include <quorvane/parse/core/logger.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <unordered_set>

namespace quorvane {
namespace geom {

namespace {

using settings_detail::ApplyOffset;
using settings_detail::MaxOffset;
using settings_detail::NoParallelMapping;
using settings_detail::OffsetApplied;

struct probe_result {
  double distance = 0;
  Eigen::Vector3d point = Eigen::Vector3d::Zero();
};

// A null placement counts as the identity, so unplaced items keep their accumulated transform
// unchanged.
Eigen::Matrix4d placement_value(std::shared_ptr<taxonomy::matrix4> const& m) {
  return m ? m->ccomponents() : Eigen::Matrix4d::Identity();
}

// The far point of an item under the accumulated placement m, or nothing far.
probe_result probe(std::shared_ptr<taxonomy::item> const& item, Eigen::Matrix4d m,
                   double max_offset) {
  if (!item) return {};
  // A shell is judged by where its centroid lands under m, not by a placement of its own; anything
  // within max_offset reports distance 0.
  if (item->kind() == taxonomy::SHELL) {
    auto c = std::static_pointer_cast<taxonomy::shell>(item)->centroid();
    Eigen::Vector3d p = (m * c->ccomponents().homogeneous()).head<3>();
    if (p.norm() > max_offset) return {p.norm(), p};
    return {};
  }
  auto g = std::dynamic_pointer_cast<taxonomy::geom_item>(item);
  // The item's own matrix is composed onto the parent's before its translation is tested, so a far
  // parent already makes the item far here.
  if (g && g->matrix) m = m * g->matrix->ccomponents();
  Eigen::Vector3d t = m.block<3, 1>(0, 3);
  if (t.norm() > max_offset) return {t.norm(), t};
  // Children are searched only when the collection's own placement is near; the farthest child
  // wins, and on equal distances the first one found is kept.
  if (item->kind() == taxonomy::COLLECTION) {
    probe_result best;
    for (auto const& child : std::static_pointer_cast<taxonomy::collection>(item)->children) {
      auto r = probe(child, m, max_offset);
      if (r.distance > best.distance) best = r;
    }
    return best;
  }
  return {};
}

// Moves far geometry by the offset. Each placement object is changed at most once, also
// when several items or products share it.
class offset_walk {
 public:
  offset_walk(Eigen::Matrix4d const& t, double max_offset) : t_(t), max_offset_(max_offset) {}

  void walk(std::shared_ptr<taxonomy::item> const& item, Eigen::Matrix4d const& m) {
    if (!item) return;
    if (item->kind() == taxonomy::SHELL) {
      auto s = std::static_pointer_cast<taxonomy::shell>(item);
      auto c = s->centroid();
      // A far shell gets its matrix replaced by the bare offset translation t_, not composed with
      // what it had; its cached hash is reset so the changed matrix is hashed again.
      if ((m * c->ccomponents().homogeneous()).head<3>().norm() > max_offset_) {
        auto placement = std::make_shared<taxonomy::matrix4>(t_);
        placement->tag = 4;
        s->matrix = placement;
        s->computed_hash = 0;
      }
      return;
    }
    auto g = std::dynamic_pointer_cast<taxonomy::geom_item>(item);
    Eigen::Matrix4d mm = m;
    if (g && g->matrix) mm = m * g->matrix->ccomponents();
    if (g && Eigen::Vector3d(mm.block<3, 1>(0, 3)).norm() > max_offset_) {
      // An item with no matrix gets a new identity one, so that the offset has an object to be
      // written into.
      if (!g->matrix) g->matrix = std::make_shared<taxonomy::matrix4>();
      // shifted_ is keyed by the matrix object's address, so a placement shared by several items
      // is moved only once.
      if (shifted_.insert(g->matrix.get()).second) {
        Eigen::Matrix4d a = Eigen::Matrix4d::Identity();
        // With m = [L, p], a = [L⁻¹, 0] makes m·a = [I, p], so m·a·t_·matrix moves the world
        // translation by exactly o whatever rotation or scale the parent has.
        a.block<3, 3>(0, 0) = m.block<3, 3>(0, 0).inverse();
        g->matrix->components() = a * t_ * g->matrix->ccomponents();
        g->matrix->computed_hash = 0;
        g->computed_hash = 0;
      }
      return;
    }
    // Recursion happens only when this level is near; a far level was moved as a whole above.
    if (item->kind() == taxonomy::COLLECTION) {
      for (auto const& child : std::static_pointer_cast<taxonomy::collection>(item)->children) {
        walk(child, mm);
      }
    }
  }

  // Shifts a product placement by o once.
  bool shift(taxonomy::matrix4& placement, Eigen::Vector3d const& o) {
    // Returns true whether or not this call moved the placement.
    if (!shifted_.insert(&placement).second) return true;
    placement.components().block<3, 1>(0, 3) += o;
    placement.computed_hash = 0;
    return true;
  }

 private:
  Eigen::Matrix4d t_;
  double max_offset_;
  // Holds addresses only, to tell which placement objects were moved; it owns nothing.
  std::unordered_set<taxonomy::matrix4 const*> shifted_;
};

std::string fixed(double v) {
  char text[64];
  // "%f" gives six decimals, e.g. 1.5 becomes "1.500000".
  std::snprintf(text, sizeof text, "%f", v);
  return text;
}

}  // namespace

std::shared_ptr<taxonomy::direction3> iterator::remove_offset_() {
  // Without MaxOffset nothing is moved and null is returned.
  if (!settings_.get<MaxOffset>().has()) return nullptr;
  if (!settings_.get<NoParallelMapping>().get()) {
    throw std::runtime_error(
        "remove_offset() can only be called with defer-processing-first-element and "
        "no-parallel-mapping settings");
  }
  double max_offset = settings_.get<MaxOffset>().get();

  Eigen::Vector3d o;
  if (settings_.get<ApplyOffset>().has()) {
    auto v = settings_.get<ApplyOffset>().get();
    // An explicit ApplyOffset is used as given, and no probing is done.
    if (v.size() != 3) throw std::runtime_error("ApplyOffset setting must be a vector of size 3");
    o = Eigen::Vector3d(v[0], v[1], v[2]);
  } else {
    if (results_.empty()) return nullptr;
    std::vector<double> distances;
    std::vector<Eigen::Vector3d> points;
    for (auto const& r : results_) {
      Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
      // Only a task with exactly one placed product starts probing from that placement; any other
      // task starts from the identity.
      if (r.products.size() == 1 && r.products.front().second) {
        m = r.products.front().second->ccomponents();
      }
      auto p = probe(r.item, m, max_offset);
      distances.push_back(p.distance);
      points.push_back(p.point);
    }
    std::vector<double> sorted = distances;
    std::sort(sorted.begin(), sorted.end());
    // sorted.size() / 2 picks the upper median, e.g. {0, 0, 5, 9} gives index 2, the value 5. When
    // the median is 0, its point is the zero vector, so o is zero.
    double median = sorted[sorted.size() / 2];
    auto at = std::find(distances.begin(), distances.end(), median);
    if (at == distances.end()) return nullptr;
    // The negated far point, so the median far point lands at the origin.
    o = -points[static_cast<std::size_t>(at - distances.begin())];
  }

  Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
  t.block<3, 1>(0, 3) = o;
  offset_walk walker(t, max_offset);
  std::size_t count = 0;
  for (auto& r : results_) {
    bool all_far = true;
    for (auto& product : r.products) {
      // A missing product placement becomes an identity matrix, so that it can be shifted in
      // place.
      if (!product.second) product.second = std::make_shared<taxonomy::matrix4>();
      auto& placement = *product.second;
      if (!placement.has_components()) placement.components();
      // A far product placement takes the offset itself; a single near product sends the item's
      // geometry to walk below.
      if (Eigen::Vector3d(placement.ccomponents().block<3, 1>(0, 3)).norm() > max_offset) {
        walker.shift(placement, o);
      } else {
        all_far = false;
      }
    }
    // When every product placement was far, the shared geometry is left as it is, since each
    // product already carries the offset.
    if (!r.products.empty() && !all_far) {
      Eigen::Matrix4d m = r.products.size() == 1 ? placement_value(r.products.front().second)
                                                 : Eigen::Matrix4d::Identity();
      walker.walk(r.item, m);
    }
    // Counts every task, whether or not anything in it moved.
    ++count;
  }

  logger_->message(logger::notice, "SYS", 29,
                   "Removed large offsets within " + std::to_string(count) + " products",
                   express::base());
  logger_->message(logger::notice, "SYS", 30,
                   "Offset applied (" + fixed(o.x()) + "," + fixed(o.y()) + "," + fixed(o.z()) + ")",
                   express::base());
  // Records the offset in the settings, e.g. for later conversion of results back to world
  // coordinates.
  settings_.get<OffsetApplied>() = std::vector<double>{o.x(), o.y(), o.z()};
  return std::make_shared<taxonomy::direction3>(o);
}

void iterator::compute_bounds(bool with_geometry) {
  double inf = std::numeric_limits<double>::infinity();
  // Starting at +inf and -inf means that with nothing included, min stays above max.
  bounds_min_.components() = Eigen::Vector3d(inf, inf, inf);
  bounds_max_.components() = Eigen::Vector3d(-inf, -inf, -inf);
  auto include = [this](Eigen::Vector3d const& w) {
    auto& lo = bounds_min_.components();
    auto& hi = bounds_max_.components();
    for (int i = 0; i < 3; ++i) {
      if (w[i] < lo[i]) lo[i] = w[i];
      if (w[i] > hi[i]) hi[i] = w[i];
    }
  };

  if (with_geometry) {
    for (;;) {
      // This path consumes the iterator's output through get() and next(), so it must run once the
      // iterator is ready to hand out elements.
      auto e = get();
      auto const* t = dynamic_cast<triangulation_element const*>(e.get());
      if (t == nullptr) {
        throw std::runtime_error("compute_bounds() needs triangulated iterator output");
      }
      Eigen::Matrix4d m = t->transformation().data()->ccomponents();
      auto const& verts = t->geometry().verts;
      // The vertices are flat x, y, z triples; an incomplete trailing triple is skipped.
      for (std::size_t i = 0; i + 2 < verts.size(); i += 3) {
        include((m * Eigen::Vector4d(verts[i], verts[i + 1], verts[i + 2], 1)).head<3>());
      }
      // The element is released before next() moves on.
      e.reset();
      auto h = next();
      if (h.expired()) break;
    }
    return;
  }

  // Without geometry, only each product's placement translation is included, not the extent of its
  // shape.
  std::vector<geometry_conversion_task> tasks;
  auto* mapping = converter_->mapping();
  mapping->conversion_tasks(tasks, filters_);
  for (auto const& task : tasks) {
    for (auto const& product : task.products) {
      auto g = taxonomy::cast<taxonomy::geom_item>(mapping->map(product));
      include(placement_value(g->matrix).block<3, 1>(0, 3));
    }
  }
}

}  // namespace geom
}  // namespace quorvane
