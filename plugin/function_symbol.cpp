#include <dlfcn.h>
#include <link.h>

#include <quorvane/plugin/function_symbol.h>

#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define QUORVANE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVANE_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef QUORVANE_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace quorvane {
namespace plugin {
namespace {

// Whether the first `size` bytes at `address` belong to the object there. The symbol's
// size says so for an ordinary build; a sanitized plugin may pad its objects with
// guard bytes that some compilers count in the size, and only the sanitizer knows where
// the object ends.
bool own_bytes(void const* address, std::size_t size) {
#ifdef QUORVANE_ADDRESS_SANITIZER
  return __asan_region_is_poisoned(const_cast<void*>(address), size) == nullptr;
#else
  (void)address;
  (void)size;
  return true;
#endif
}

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
  return (symbol->st_info & 0xf) == STT_OBJECT && symbol->st_size >= sizeof(any_function) &&
         own_bytes(address, sizeof(any_function));
}

struct code_search {
  link_map const* object;
  std::uintptr_t address;
  bool inside;
};

// Marks the search when the object it visits is the one searched for and one of its
// loaded segments that may run holds the address.
int search_code(dl_phdr_info* info, std::size_t, void* data) {
  auto& search = *static_cast<code_search*>(data);
  char const* name = info->dlpi_name != nullptr ? info->dlpi_name : "";
  char const* wanted = search.object->l_name != nullptr ? search.object->l_name : "";
  if (info->dlpi_addr != search.object->l_addr || std::strcmp(name, wanted) != 0) {
    return 0;
  }
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    ElfW(Phdr) const& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
    std::uintptr_t const start = info->dlpi_addr + segment.p_vaddr;
    if (search.address >= start && search.address - start < segment.p_memsz) {
      search.inside = true;
    }
  }
  return 1;
}

// Whether `function` points into an executable segment of the library `handle` names.
// Anything else (text, data, another library's code) is no entry point of this plugin.
bool in_own_code(void* handle, any_function function) {
  link_map* object = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &object) != 0 || object == nullptr) {
    return false;
  }
  code_search search{object, reinterpret_cast<std::uintptr_t>(function), false};
  ::dl_iterate_phdr(&search_code, &search);
  return search.inside;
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
  if (held == nullptr || !in_own_code(library.native(), held)) {
    throw invalid_plugin(path.native(), std::string(symbol) + " holds no function");
  }
  return held;
}

}  // namespace plugin
}  // namespace quorvane
