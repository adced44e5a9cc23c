/*
 * Implements the chain step: each point after the first joins the previous point in a one-segment
 * edge appended to the borrowed loop.
 */
#include <quorvane/geometry/loft/straight_edge_chain.h>

#include <quorvane/geometry/taxonomy/edge.h>

#include <utility>

namespace quorvane {
namespace geom {

void straight_edge_chain::add(std::shared_ptr<taxonomy::point3> current) {
  if (previous_) {
    auto straight = std::make_shared<taxonomy::edge>(previous_, current);
    straight->segment_count = 1;
    target_.children.push_back(std::move(straight));
  }
  previous_ = std::move(current);
}

}  // namespace geom
}  // namespace quorvane
