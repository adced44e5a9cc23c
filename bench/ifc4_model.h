// A deterministic generator of large step files of the full IFC4 schema, shaped like an
// exported building: an owner history, units, representation contexts, a project, site
// and building, then storeys of about 200 elements each (walls, slabs, columns, beams,
// doors and windows in a fixed mix). Each element has its placement (points, directions,
// an axis placement, a local placement relative to its storey), a swept-solid body (a
// rectangle profile extruded) and a two-point axis polyline in two shape
// representations, a styled item on every fourth body, a property set of five single
// values (IFCBOOLEAN, IFCLABEL, IFCIDENTIFIER and measure typed values), element
// quantities, and their relationships; each storey closes with its containment and
// material relationships listing its elements. GlobalIds are 22 characters, all
// distinct; every reference points backwards. About 70 bytes per instance.
//
// The same size gives the same bytes on every run and platform. Not thread-safe per call;
// separate calls are independent.
#ifndef QUORVANE_BENCH_IFC4_MODEL_H
#define QUORVANE_BENCH_IFC4_MODEL_H

#include <cstdint>
#include <map>
#include <string>

namespace quorvane {
namespace bench {

// What a generated file holds, for checking a reader's result against.
struct ifc4_model_stats {
  std::uint64_t bytes = 0;
  std::uint64_t instances = 0;
  // Upper-case entity name (as written) to its number of instances.
  std::map<std::string, std::uint64_t> instances_by_type;
  // Instances with a GlobalId (all distinct).
  std::uint64_t global_ids = 0;
  // Typed values (IFCLABEL('x') and the like) written in select attributes.
  std::uint64_t typed_values = 0;
};

// Writes a file at path (created or truncated): the fixed opening instances, then whole
// storeys of elements until the file reaches target_bytes, at least one storey. Throws
// std::runtime_error when the file cannot be written.
ifc4_model_stats write_ifc4_model(std::string const& path, std::uint64_t target_bytes);

}  // namespace bench
}  // namespace quorvane

#endif
