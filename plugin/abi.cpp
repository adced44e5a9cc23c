#include <quorvane/plugin/abi.h>

#include <stdexcept>
#include <string>

namespace quorvane {
namespace plugin {
namespace {

constexpr std::uint32_t kApi = 2;
// The library version of this build; plugins of other versions are still accepted.
constexpr char kVersion[] = QUORVANE_PLUGIN_VERSION_TEXT;

#if defined(__clang__)
constexpr char kCompiler[] = "clang";
#define QUORVANE_COMPILER_VERSION_PARTS __clang_major__, __clang_minor__, __clang_patchlevel__
#elif defined(__GNUC__)
constexpr char kCompiler[] = "gcc";
#define QUORVANE_COMPILER_VERSION_PARTS __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__
#else
#error "plugin interface record: unknown compiler"
#endif

std::string version_text(int major, int minor, int patch) {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

}  // namespace

abi_info host_abi(bool safe_instance) {
  abi_info info;
  info.api = kApi;
  info.pointer_size = static_cast<std::uint32_t>(sizeof(void*));
  info.debug = false;
  info.safe_instance = safe_instance;
  info.compiler = kCompiler;
  info.compiler_version = version_text(QUORVANE_COMPILER_VERSION_PARTS);
  info.version = kVersion;
  return info;
}

void validate_abi(abi_info const& plugin) {
  abi_info const host = host_abi(true);
  if (plugin.api == host.api && plugin.pointer_size == host.pointer_size &&
      plugin.debug == host.debug && plugin.safe_instance == host.safe_instance &&
      plugin.compiler == host.compiler && plugin.compiler_version == host.compiler_version) {
    return;
  }
  auto flag = [](bool b) { return b ? "1" : "0"; };
  std::string message = "Incompatible plugin ABI";
  message +=
      " (plugin api " + std::to_string(plugin.api) + ", host api " + std::to_string(host.api) + ")";
  message += " (plugin compiler " + plugin.compiler + " " + plugin.compiler_version +
             ", host compiler " + host.compiler + " " + host.compiler_version + ")";
  message += " (plugin pointer size " + std::to_string(plugin.pointer_size) +
             ", host pointer size " + std::to_string(host.pointer_size) + ")";
  message += std::string(" (plugin debug ") + flag(plugin.debug) + ", host debug " +
             flag(host.debug) + ")";
  message += std::string(" (plugin safe instance ") + flag(plugin.safe_instance) +
             ", host safe instance " + flag(host.safe_instance) + ")";
  throw std::runtime_error(message);
}

}  // namespace plugin
}  // namespace quorvane
