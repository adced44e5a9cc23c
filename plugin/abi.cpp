/*
 * Compares a plugin's interface record with the host's own and throws std::runtime_error when they
 * differ, with the plugin's and the host's values side by side in the message.
 */
#include <quorvane/plugin/abi.h>

#include <stdexcept>
#include <string>

namespace quorvane {
namespace plugin {

void validate_abi(abi_info const& plugin) {
  // This record is built in this translation unit with safe_instance true, so a plugin passes only
  // if it also declared safe instances.
  abi_info const host = host_abi(true);
  bool const same_build = plugin.api == host.api && plugin.pointer_size == host.pointer_size &&
                          plugin.debug == host.debug &&
                          plugin.safe_instance == host.safe_instance &&
                          plugin.compiler == host.compiler &&
                          plugin.compiler_version == host.compiler_version;
  bool const same_layout = plugin.version == host.version;
  if (same_build && same_layout) {
    return;
  }
  auto flag = [](bool b) { return b ? "1" : "0"; };
  std::string message = "Incompatible plugin ABI";
  // All five build fields are printed whenever any one of them differs, so the text shows both
  // sides without saying which field failed.
  if (!same_build) {
    message += " (plugin api " + std::to_string(plugin.api) + ", host api " +
               std::to_string(host.api) + ")";
    message += " (plugin compiler " + plugin.compiler + " " + plugin.compiler_version +
               ", host compiler " + host.compiler + " " + host.compiler_version + ")";
    message += " (plugin pointer size " + std::to_string(plugin.pointer_size) +
               ", host pointer size " + std::to_string(host.pointer_size) + ")";
    message += std::string(" (plugin debug ") + flag(plugin.debug) + ", host debug " +
               flag(host.debug) + ")";
    message += std::string(" (plugin safe instance ") + flag(plugin.safe_instance) +
               ", host safe instance " + flag(host.safe_instance) + ")";
  }
  // This part comes after the build part, or stands alone when only the layout version differs.
  if (!same_layout) {
    message += " (plugin version " + plugin.version + ", host version " + host.version + ")";
  }
  throw std::runtime_error(message);
}

}  // namespace plugin
}  // namespace quorvane
