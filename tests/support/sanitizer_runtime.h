// What the sanitizer runtimes in this process say, asked at run time: a test program
// compiled without a sanitizer still runs on one when a library it links was built with
// it (the Clang build instruments the libraries only), so the test's own compile flags
// cannot tell which allocator serves the process. Any thread.
#ifndef QUORVANE_TESTS_SUPPORT_SANITIZER_RUNTIME_H
#define QUORVANE_TESTS_SUPPORT_SANITIZER_RUNTIME_H

#include <cstddef>

namespace quorvane {
namespace test {

// Whether AddressSanitizer's runtime is in the process: the libraries were then built
// with it, and their bulk chunks come from the heap instead of mappings of their own.
bool address_sanitizer_in_process();

// Bytes the process holds on its heap: the sanitizer allocator's count when a sanitizer
// serves malloc, the C library's otherwise.
std::size_t heap_in_use();

}  // namespace test
}  // namespace quorvane

#endif
