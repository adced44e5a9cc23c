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

TEST(variant_array_out_of_memory, a_value_that_cannot_be_made_leaves_the_old_one) {
  std::string const old_text(40, 'o');
  std::vector<long> const numbers{1, 2, 3, 4};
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
  struct old_value {
    char const* name;
    std::function<void(variant_array&)> set;
    std::function<bool(variant_array const&)> is_old;
  };
  old_value const olds[] = {
      {"a_list_of_reals",
       [](variant_array& a) { a.set(0, std::vector<double>{0.5, 1.5}); },
       [](variant_array const& a) {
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
      for (long budget = 0; budget < 100 && !made; ++budget) {
        variant_array values(1);
        o.set(values);
        try {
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
      EXPECT_TRUE(made);
      EXPECT_GT(failures, 0u);
    }
  }
}

}  // namespace
