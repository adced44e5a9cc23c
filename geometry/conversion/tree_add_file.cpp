// Feeding a whole iteration into a tree: the one operation of the tree interface that the
// library itself implements, kept beside the iterator it drives.
#include <quorvane/geometry/conversion/tree.h>

#include <quorvane/geometry/conversion/element.h>
#include <quorvane/geometry/conversion/iterator.h>

#include <memory>

namespace quorvane {
namespace geom {

void tree::add_file(iterator& it) {
  if (!it.initialize()) return;
  do {
    std::unique_ptr<element> e = it.get();
    add_element(e.get());
  } while (!it.next().expired());
}

}  // namespace geom
}  // namespace quorvane
