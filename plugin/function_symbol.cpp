#include <dlfcn.h>
#include <link.h>

#include <quorvane/plugin/function_symbol.h>

#include <cstring>

namespace quorvane {
namespace plugin {
namespace {

// Whether `address`, as the loader resolved a symbol, starts a data object of at least
// a pointer's size. The symbol's ELF entry says what it is; a function's code or a
// smaller variable read as a pointer gives garbage, and calling that crashes.
bool starts_pointer_variable(void const* address) {
  Dl_info info{};
  void* entry = nullptr;
  if (::dladdr1(address, &info, &entry, RTLD_DL_SYMENT) == 0 || entry == nullptr ||
      info.dli_saddr != address) {
    return false;
  }
  auto const* symbol = static_cast<ElfW(Sym) const*>(entry);
  // The type sits in the low four bits of st_info in both ELF classes.
  return (symbol->st_info & 0xf) == STT_OBJECT && symbol->st_size >= sizeof(any_function);
}

}  // namespace

any_function read_function_symbol(boost::dll::shared_library const& library, char const* symbol,
                                  std::filesystem::path const& path) {
  void* const address = library.is_loaded() ? ::dlsym(library.native(), symbol) : nullptr;
  if (address == nullptr) {
    throw invalid_plugin(path.native(), std::string(symbol) + " is missing");
  }
  if (!starts_pointer_variable(address)) {
    throw invalid_plugin(path.native(),
                         std::string(symbol) + " is not a variable holding a function pointer");
  }
  any_function held = nullptr;
  std::memcpy(&held, address, sizeof held);
  if (held == nullptr) {
    throw invalid_plugin(path.native(), std::string(symbol) + " holds no function");
  }
  return held;
}

}  // namespace plugin
}  // namespace quorvane
