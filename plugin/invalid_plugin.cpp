#include <quorvane/plugin/invalid_plugin.h>

namespace quorvane {
namespace plugin {

invalid_plugin::invalid_plugin(std::string const& path, std::string const& reason)
    : std::runtime_error(path + " is not a valid plugin: " + reason) {}

// Out of line so that the class's type information lives in this library alone and
// hosts catch the same type.
invalid_plugin::~invalid_plugin() = default;

}  // namespace plugin
}  // namespace quorvane
