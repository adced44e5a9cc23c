// The refusal of a file that must not reach the dynamic loader, because mapping it would
// crash the process: an ELF file shorter than its headers say (a truncated copy), or a
// file that is no regular file and would block the loader. Thrown by manager::load;
// hosts log it and go on with the other plugins. A plain value, safe on any thread.
#ifndef QUORVANE_PLUGIN_INVALID_PLUGIN_H
#define QUORVANE_PLUGIN_INVALID_PLUGIN_H

#include <quorvane/plugin/export.h>

#include <stdexcept>
#include <string>

namespace quorvane {
namespace plugin {

class QUORVANE_PLUGIN_API invalid_plugin : public std::runtime_error {
 public:
  // The message is "<path> is not a valid plugin: <reason>".
  invalid_plugin(std::string const& path, std::string const& reason);
  ~invalid_plugin() override;
};

}  // namespace plugin
}  // namespace quorvane

#endif
