// The one reader of what a plugin exports: every entry point of the plugin protocol (the
// interface record, the metadata record and each kind's registration symbol) is a data
// symbol holding a pointer to a function, and the host calls what it holds. Read from a
// function's code, from a variable smaller than a pointer or from a null pointer, that
// call would crash the host, so each symbol is checked before it is read. Touches no
// shared state; may be called from several threads at once.
#ifndef QUORVANE_PLUGIN_FUNCTION_SYMBOL_H
#define QUORVANE_PLUGIN_FUNCTION_SYMBOL_H

#include <quorvane/plugin/export.h>
#include <quorvane/plugin/invalid_plugin.h>
#include <quorvane/plugin/module.h>

#include <boost/dll/shared_library.hpp>
#include <exception>
#include <filesystem>
#include <string>

namespace quorvane {
namespace plugin {

// Any function pointer type; the reader hands out this one and callers cast it back to
// the type the protocol gives the symbol.
using any_function = void (*)();

// The function pointer that the data symbol `symbol` of the open `library` holds. Throws
// invalid_plugin, naming `path`, when the library does not export the symbol ("<symbol>
// is missing"), when the symbol is no data object at least the size of a pointer (a
// function of that name: "<symbol> is not a variable holding a function pointer";
// sanitizers may pad the object, so a larger one is accepted) and when it holds a null
// pointer ("<symbol> holds no function").
QUORVANE_PLUGIN_API any_function read_function_symbol(boost::dll::shared_library const& library,
                                                      char const* symbol,
                                                      std::filesystem::path const& path);

// The same, from a dynamic module's library, cast to the protocol's function type.
template <typename Function>
Function read_function_symbol(module const& m, char const* symbol) {
  return reinterpret_cast<Function>(read_function_symbol(m.library(), symbol, m.path()));
}

// Reads the registration function `symbol` of a dynamic module and calls it with the
// registry and the module, as every host does. Throws invalid_plugin as the reader does,
// and, when the registration throws, invalid_plugin "<symbol> failed: <what it threw>";
// what it bound before it threw stays bound.
template <typename Registry>
void call_registration(Registry& registry, module const& m, char const* symbol) {
  using registration_function = void (*)(Registry&, module const&);
  registration_function const registration = read_function_symbol<registration_function>(m, symbol);
  try {
    registration(registry, m);
  } catch (std::exception const& e) {
    throw invalid_plugin(m.path().native(), std::string(symbol) + " failed: " + e.what());
  }
}

}  // namespace plugin
}  // namespace quorvane

#endif
