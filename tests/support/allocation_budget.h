// A budget of allocations, after which every one fails with std::bad_alloc, so that a
// test can run an operation out of memory at each of its allocations in turn. Counted
// by the replacements of the global operator new in allocation_budget_operators.h,
// which one source file of the test program includes. Unarmed (the default) they
// allocate as usual, so the program runs as any other, under the sanitizers too. A
// budget counts the allocations of the thread that arms it: other threads (a database's
// own) allocate as usual.
#ifndef QUORVANE_TESTS_SUPPORT_ALLOCATION_BUDGET_H
#define QUORVANE_TESTS_SUPPORT_ALLOCATION_BUDGET_H

namespace quorvane {
namespace test {

// The thread's allocations left before every later one fails with std::bad_alloc; -1:
// no limit.
inline thread_local long allocations_left = -1;

// Arms the budget for its lifetime: `budget` more allocations succeed, then every one
// fails until it is disarmed.
class allocation_budget {
 public:
  explicit allocation_budget(long budget) { allocations_left = budget; }
  ~allocation_budget() { allocations_left = -1; }
  allocation_budget(allocation_budget const&) = delete;
  allocation_budget& operator=(allocation_budget const&) = delete;
};

}  // namespace test
}  // namespace quorvane

#endif
