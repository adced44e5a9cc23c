// What a plugin says about itself, and the kind codes of the plugin protocol. A plain
// value copied across the boundary between separately built libraries, so host and
// plugins must share this one declaration. Nothing here is validated or synchronised;
// distinct copies may be used on different threads.
#ifndef QUORVANE_PLUGIN_METADATA_H
#define QUORVANE_PLUGIN_METADATA_H

#include <quorvane/plugin/cxx_standard.h>

#include <cstdint>
#include <string>

namespace quorvane {
namespace plugin {

// Protocol numbers exchanged with separately built plugins: never renumber. Unscoped
// so that `meta.kind == plugin_kind::kernel` compares with the stored 32-bit code.
enum plugin_kind : std::uint32_t {
  parse_schema = 0,
  mapping = 1,
  kernel = 2,
  tree = 3,
  document_serializer = 4,
  geometry_serializer = 5,
  opencascade_geometry_ifc_writer = 6,
  linework_processing = 7,
};

struct metadata {
  // A plugin_kind code; hosts drop modules of kinds they do not serve.
  std::uint32_t kind = 0;
  // The kind's name prefix followed by the normalised name served ("parse_schema_ifc4").
  std::string id;
  // Upper-case EXPRESS schema name; empty when the kind serves none.
  std::string schema;
  // Format key of the serializer kinds; empty otherwise.
  std::string format;
};

}  // namespace plugin
}  // namespace quorvane

#endif
