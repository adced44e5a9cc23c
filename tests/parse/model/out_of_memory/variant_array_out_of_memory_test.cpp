// Replacing an attribute value while memory runs out: the slot keeps its old value
// unless the new one is made whole.
#include <quorvane/parse/core/variant_array.h>

#include "support/allocation_budget.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

namespace {

using quorvane::test::allocation_budget;

// Every old value is paired with every replacement, and each pair is tried under budgets 0, 1, 2
// and on until the set gets through; each budget that makes it fail must leave the old value,
// checked by its kind and its content.
TEST(variant_array_out_of_memory, a_value_that_cannot_be_made_leaves_the_old_one) {
  std::string const old_text(40, 'o');
  std::vector<long> const numbers{1, 2, 3, 4};
  // A replacement is the call that sets slot 0 together with the check that the slot now holds
  // exactly that value.
  struct replacement {
    char const* name;
    std::function<void(variant_array&)> set;
    std::function<bool(variant_array const&)> is_new;
  };
  replacement const replacements[] = {
      // A list of the old one's size, whose memory a move would take over.
      {"a_copied_list_over_a_list",
       [&](variant_array& a) { a.set(0, numbers); },
       [&](variant_array const& a) { return a.get<std::vector<long>>(0) == numbers; }},
      {"a_copied_text_over_a_list",
       [&](variant_array& a) { a.set(0, std::string(50, 'n')); },
       [&](variant_array const& a) { return a.get<std::string>(0) == std::string(50, 'n'); }},
      {"a_moved_list_over_a_list",
       [&](variant_array& a) { a.set(0, std::vector<long>(numbers)); },
       [&](variant_array const& a) { return a.get<std::vector<long>>(0) == numbers; }},
  };
  // The old value's check looks at the kind tag as well as the content, so a failed set that left
  // the slot holding another kind does not pass.
  struct old_value {
    char const* name;
    std::function<void(variant_array&)> set;
    std::function<bool(variant_array const&)> is_old;
  };
  old_value const olds[] = {
      {"a_list_of_reals",
       [](variant_array& a) { a.set(0, std::vector<double>{0.5, 1.5}); },
       [](variant_array const& a) {
         // The tag is compared first, and && stops there, so get is never asked for a kind the
         // slot no longer holds.
         return a.index(0) == ::impl::variant_tag<std::vector<double>> &&
                a.get<std::vector<double>>(0) == std::vector<double>{0.5, 1.5};
       }},
      {"a_text",
       [&](variant_array& a) { a.set(0, old_text); },
       [&](variant_array const& a) {
         return a.index(0) == ::impl::variant_tag<std::string> && a.get<std::string>(0) == old_text;
       }},
  };
  for (auto const& o : olds) {
    for (auto const& r : replacements) {
      SCOPED_TRACE(std::string(r.name) + " replacing " + o.name);
      std::size_t failures = 0;
      bool made = false;
      // A set that needed no allocation would succeed at budget 0 with no failure counted, which
      // the failure count checked below rejects.
      for (long budget = 0; budget < 100 && !made; ++budget) {
        // A fresh one-slot array for each budget, so nothing from the previous budget's failed set
        // carries over.
        variant_array values(1);
        o.set(values);
        try {
          // Only the replacement runs under the budget; the old value was set with memory enough.
          allocation_budget armed(budget);
          r.set(values);
          made = true;
        } catch (std::bad_alloc const&) {
          ++failures;
        }
        if (made) {
          EXPECT_TRUE(r.is_new(values));
        } else {
          EXPECT_TRUE(o.is_old(values)) << "out of memory after " << budget << " allocations";
        }
      }
      // Both must hold: some budget lets the set through, and at least one budget below it made it
      // fail.
      EXPECT_TRUE(made);
      EXPECT_GT(failures, 0u);
    }
  }
}

// A value replaced by one of its kind takes over the old one's memory: no more
// allocations than the new value needs beyond it (none where the old one's capacity
// holds it), the guarantee above kept.
TEST(variant_array_out_of_memory, a_replacement_takes_over_the_old_values_memory) {
  // 30 characters fit in the capacity left by 40, while 100 do not, giving the cases with no
  // allocation and with one.
  std::string const text_of_40(40, 'o');
  std::string const text_of_30(30, 'n');
  std::string const text_of_100(100, 'n');
  std::vector<long> const four_numbers{1, 2, 3, 4};
  std::vector<double> const three_reals{0.5, 1.5, 2.5};
  struct replacement {
    char const* name;
    std::function<void(variant_array&)> set_old;
    std::function<void(variant_array&)> set_new;
    std::function<bool(variant_array const&)> is_new;
    // The exact budget armed: 0 means the set must reuse the old value's memory, and 1 allows only
    // the new value's own buffer.
    long allocations;
  };
  replacement const replacements[] = {
      {"a_text_within_the_old_texts_capacity",
       [&](variant_array& a) { a.set(0, text_of_40); },
       [&](variant_array& a) { a.set(0, text_of_30); },
       [&](variant_array const& a) { return a.get<std::string>(0) == text_of_30; }, 0},
      {"a_list_of_the_old_lists_length",
       [](variant_array& a) { a.set(0, std::vector<long>{9, 9, 9, 9}); },
       [&](variant_array& a) { a.set(0, four_numbers); },
       [&](variant_array const& a) { return a.get<std::vector<long>>(0) == four_numbers; }, 0},
      {"a_shorter_list_of_reals",
       [](variant_array& a) { a.set(0, std::vector<double>{1, 2, 3, 4}); },
       [&](variant_array& a) { a.set(0, three_reals); },
       [&](variant_array const& a) { return a.get<std::vector<double>>(0) == three_reals; }, 0},
      // Past the old capacity: only the new text's own memory is asked for.
      {"a_text_longer_than_the_old_one",
       [&](variant_array& a) { a.set(0, text_of_40); },
       [&](variant_array& a) { a.set(0, text_of_100); },
       [&](variant_array const& a) { return a.get<std::string>(0) == text_of_100; }, 1},
      {"a_list_over_a_list_of_another_kind",
       [&](variant_array& a) { a.set(0, three_reals); },
       [&](variant_array& a) { a.set(0, four_numbers); },
       [&](variant_array const& a) { return a.get<std::vector<long>>(0) == four_numbers; }, 1},
  };
  // A single budget per case, not a search: any throw means the set asked for more than its
  // allowance.
  for (auto const& r : replacements) {
    SCOPED_TRACE(r.name);
    variant_array values(1);
    r.set_old(values);
    try {
      allocation_budget armed(r.allocations);
      r.set_new(values);
    } catch (std::bad_alloc const&) {
      ADD_FAILURE() << "more than " << r.allocations << " allocations";
      // is_new is skipped, since after a throw the slot is not expected to hold the new value.
      continue;
    }
    EXPECT_TRUE(r.is_new(values));
  }
}

}  // namespace
