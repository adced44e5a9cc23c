// The replacements of the global operator new and delete that count an
// allocation_budget. They are definitions: include this in exactly one source file of a
// test program.
#ifndef QUORVANE_TESTS_SUPPORT_ALLOCATION_BUDGET_OPERATORS_H
#define QUORVANE_TESTS_SUPPORT_ALLOCATION_BUDGET_OPERATORS_H

#include "support/allocation_budget.h"

#include <cstdlib>
#include <new>

// Not inlined, as the deletes below: an optimizing compiler that inlines it sees a block
// from malloc() go to operator delete and warns of a mismatch.
[[gnu::noinline]] void* operator new(std::size_t size) {
  long& left = quorvane::test::allocations_left;
  if (left == 0) throw std::bad_alloc();
  if (left > 0) --left;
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
