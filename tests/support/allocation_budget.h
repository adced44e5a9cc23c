// Replaces the global operator new and delete with forms that fail once a budget of
// allocations is spent, so that a test can run an operation out of memory at each of its
// allocations in turn. Unarmed (the default) they allocate as usual, so the program runs
// as any other, under the sanitizers too. Include in exactly one source file of a test
// program: the replacements are definitions. One thread arms it at a time.
#ifndef QUORVANE_TESTS_SUPPORT_ALLOCATION_BUDGET_H
#define QUORVANE_TESTS_SUPPORT_ALLOCATION_BUDGET_H

#include <atomic>
#include <cstdlib>
#include <new>

namespace quorvane {
namespace test {

// Allocations left before every later one fails with std::bad_alloc; -1: no limit.
inline std::atomic<long> allocations_left{-1};

// Arms the budget for its lifetime: `budget` more allocations succeed, then every one
// fails until it is disarmed.
class allocation_budget {
 public:
  explicit allocation_budget(long budget) { allocations_left.store(budget); }
  ~allocation_budget() { allocations_left.store(-1); }
  allocation_budget(allocation_budget const&) = delete;
  allocation_budget& operator=(allocation_budget const&) = delete;
  // Whether every allocation allowed was made.
  static bool spent() { return allocations_left.load() == 0; }
};

}  // namespace test
}  // namespace quorvane

void* operator new(std::size_t size) {
  long const left = quorvane::test::allocations_left.load(std::memory_order_relaxed);
  if (left == 0) throw std::bad_alloc();
  if (left > 0) quorvane::test::allocations_left.store(left - 1, std::memory_order_relaxed);
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, std::nothrow_t const&) noexcept {
  try {
    return operator new(size);
  } catch (std::bad_alloc const&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::nothrow_t const&) noexcept { return operator new(size, std::nothrow); }
// Every unaligned form is replaced, so that each block goes back the way it came. Not
// inlined: an optimizing compiler that inlines them sees free() take a block from
// operator new and warns of a mismatch that the pair of replacements does not have.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::nothrow_t const&) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::nothrow_t const&) noexcept { std::free(p); }

#endif
