// Builds a run of straight edges onto a loop from points handed over one at a time:
// each new point after the first closes an edge from the previous one, neighbouring
// edges share the point object, and every edge is one segment. Borrows the loop, which
// must outlive the chain; one chain belongs to one thread.
#ifndef QUORVANE_GEOMETRY_LOFT_STRAIGHT_EDGE_CHAIN_H
#define QUORVANE_GEOMETRY_LOFT_STRAIGHT_EDGE_CHAIN_H

#include <quorvane/geometry/taxonomy/collection.h>

#include <memory>

namespace quorvane {
namespace geom {

class straight_edge_chain {
 public:
  explicit straight_edge_chain(taxonomy::loop& target) : target_(target) {}

  // Appends the edge from the previous point to current (none for the first point).
  void add(std::shared_ptr<taxonomy::point3> current);

 private:
  taxonomy::loop& target_;
  std::shared_ptr<taxonomy::point3> previous_;
};

}  // namespace geom
}  // namespace quorvane

#endif
