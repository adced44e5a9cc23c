// The layer-set description of one product: the mapping fills it, the converter passes
// it to the kernel, which reads it. What the numbers and items mean is agreed between a
// mapping plugin and a kernel plugin; the library only carries them. A plain value.
#ifndef QUORVANE_GEOMETRY_CONVERSION_LAYERSET_INFORMATION_H
#define QUORVANE_GEOMETRY_CONVERSION_LAYERSET_INFORMATION_H

#include <quorvane/geometry/taxonomy/item.h>
#include <quorvane/geometry/taxonomy/style.h>

#include <memory>
#include <vector>

namespace quorvane {
namespace geom {

struct layerset_information {
  // Plain numbers, such as layer thicknesses.
  std::vector<double> values;
  // Shared items, such as the surfaces that separate the layers.
  std::vector<std::shared_ptr<taxonomy::item>> items;
  // One style per layer, held by value.
  std::vector<taxonomy::style> styles;
};

}  // namespace geom
}  // namespace quorvane

#endif
