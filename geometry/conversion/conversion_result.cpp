#include <quorvane/geometry/conversion/conversion_result.h>

namespace quorvane {
namespace geom {

conversion_result_shape::~conversion_result_shape() = default;

namespace {

// A new item (tag 4) even for the identity product, so that no holder of the old
// placement sees a change.
std::shared_ptr<taxonomy::matrix4> product_item(Eigen::Matrix4d const& product) {
  return std::make_shared<taxonomy::matrix4>(product);
}

}  // namespace

void conversion_result::prepend(std::shared_ptr<taxonomy::matrix4> const& m) {
  placement = product_item(m->ccomponents() * placement->ccomponents());
}

void conversion_result::append(std::shared_ptr<taxonomy::matrix4> const& m) {
  placement = product_item(placement->ccomponents() * m->ccomponents());
}

}  // namespace geom
}  // namespace quorvane
