#include "support/sanitizer_runtime.h"

#include <malloc.h>

// Weak: null where no sanitizer runtime is linked. GCC ships no header declaring them.
extern "C" int __asan_address_is_poisoned(void const volatile* address) __attribute__((weak));
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace quorvane {
namespace test {

bool address_sanitizer_in_process() { return &__asan_address_is_poisoned != nullptr; }

std::size_t heap_in_use() {
  if (&__sanitizer_get_current_allocated_bytes != nullptr) return __sanitizer_get_current_allocated_bytes();
  struct mallinfo2 const m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

}  // namespace test
}  // namespace quorvane
