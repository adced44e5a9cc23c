// What every host does with the code of a plugin it loaded: calls into it without
// letting anything it throws escape (a plugin may throw what no host can name), calls
// its registration through the checked symbol reader, and keeps the first binding of a
// name when a later plugin file offers the same name again. Closing the library of a
// binding in use would leave whatever it made (a schema, a kernel, a mapping) without
// its code, so a name stays with the plugin file that the search order found first.
// When its code fails, the host tries the next copy: a schema host gives a binding whose
// loader failed up, the geometry hosts for the one call whose factory failed.
// Touches no shared state; may be called from several threads at once.
#ifndef QUORVANE_PLUGIN_REGISTRATION_H
#define QUORVANE_PLUGIN_REGISTRATION_H

#include <quorvane/plugin/export.h>
#include <quorvane/plugin/function_symbol.h>
#include <quorvane/plugin/invalid_plugin.h>
#include <quorvane/plugin/module.h>

#include <filesystem>
#include <functional>
#include <string>

namespace quorvane {
namespace plugin {

// Runs `call`, which calls into plugin code. Empty when it returns; otherwise the text
// of what it threw: a std::exception's what(), or "unknown exception" for anything else.
// A thread's cancellation is let through.
QUORVANE_PLUGIN_API std::string failure_of(std::function<void()> const& call);

// Reads the registration function `symbol` of a dynamic module and calls it with the
// registry and the module, as every host does. Throws invalid_plugin as the reader does,
// and, when the registration throws, invalid_plugin "<symbol> failed: <what it threw>"
// (failure_of's text); what it bound before it threw stays bound.
template <typename Registry>
void call_registration(Registry& registry, module const& m, char const* symbol) {
  using registration_function = void (*)(Registry&, module const&);
  registration_function const registration = read_function_symbol<registration_function>(m, symbol);
  std::string const failed = failure_of([&] { registration(registry, m); });
  if (!failed.empty()) {
    throw invalid_plugin(m.path().native(), std::string(symbol) + " failed: " + failed);
  }
}

// Whether both modules hold one loaded library: a plugin file registered again, which
// changes nothing that is in use.
QUORVANE_PLUGIN_API bool same_library(module const& a, module const& b);

// Whether two paths name one file: the same text, or one file reached both ways.
QUORVANE_PLUGIN_API bool same_file(std::filesystem::path const& a, std::filesystem::path const& b);

// The note of a host that keeps `kept`'s binding of `what` (a kind and a name, "kernel
// qva") and leaves out the one `offered` brings: "Skipped <what> of plugin <offered's
// path>: already bound by <kept's path>", without " by ..." when `kept` is builtin.
QUORVANE_PLUGIN_API std::string already_bound(std::string const& what, module const& kept,
                                              module const& offered);

}  // namespace plugin
}  // namespace quorvane

#endif
