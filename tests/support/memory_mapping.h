// What the kernel says about the process's own memory mappings (/proc/self/smaps), for
// tests of where large buffers are placed. Linux only; any thread.
#ifndef QUORVANE_TESTS_SUPPORT_MEMORY_MAPPING_H
#define QUORVANE_TESTS_SUPPORT_MEMORY_MAPPING_H

#include <set>
#include <string>

namespace quorvane {
namespace test {

// The VmFlags of the mapping that holds p ("hg" for one advised to use huge pages);
// empty when no mapping holds it or smaps cannot be read.
std::set<std::string> mapping_flags(void const* p);

// Whether the system offers transparent huge pages at all (their settings exist).
bool transparent_huge_pages_available();

}  // namespace test
}  // namespace quorvane

#endif
