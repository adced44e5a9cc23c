// The one reader of what a plugin exports: every entry point of the plugin protocol (the
// interface record, the metadata record and each kind's registration symbol) is a data
// symbol holding a pointer to a function of the plugin, and the host calls what it holds.
// Read from a function's code, from a variable smaller than a pointer, or taken from a
// variable that holds a null pointer, text or the address of data, that call would crash
// the host, so each symbol and what it holds are checked before the call. Touches no
// shared state; may be called from several threads at once.
#ifndef QUORVANE_PLUGIN_FUNCTION_SYMBOL_H
#define QUORVANE_PLUGIN_FUNCTION_SYMBOL_H

#include <quorvane/plugin/export.h>
#include <quorvane/plugin/invalid_plugin.h>
#include <quorvane/plugin/module.h>

#include <boost/dll/shared_library.hpp>
#include <filesystem>

namespace quorvane {
namespace plugin {

// Any function pointer type; the reader hands out this one and callers cast it back to
// the type the protocol gives the symbol.
using any_function = void (*)();

// The function pointer that the data symbol `symbol` of the open `library` holds. Throws
// invalid_plugin, naming `path`, when the library does not export the symbol ("<symbol>
// is missing"), when the symbol is no data object at least the size of a pointer (a
// function of that name, a smaller variable: "<symbol> is not a variable holding a
// function pointer"; sanitizers may pad the object, and only its own bytes are read) and
// when what it holds is no address inside the executable code of that same library (a
// null pointer, text, the address of data or of another library's code: "<symbol> holds
// no function").
QUORVANE_PLUGIN_API any_function read_function_symbol(boost::dll::shared_library const& library,
                                                      char const* symbol,
                                                      std::filesystem::path const& path);

// The same, from a dynamic module's library, cast to the protocol's function type.
template <typename Function>
Function read_function_symbol(module const& m, char const* symbol) {
  return reinterpret_cast<Function>(read_function_symbol(m.library(), symbol, m.path()));
}

}  // namespace plugin
}  // namespace quorvane

#endif
