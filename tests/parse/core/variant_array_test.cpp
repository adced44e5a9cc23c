/*
 * Checks variant_array, which keeps a fixed number of typed slots in one block. The block starts
 * with a header of one count byte and one kind byte per slot, padded to a multiple of 8, followed
 * by 16 bytes per slot. The tests first read the layout bytes directly. They then cover count
 * limits, range and kind-mismatch messages, all 23 kinds and their names, and handles held without
 * ownership. Moves, destroyed slots, and lists and long strings packed with their elements while a
 * bulk allocation scope is alive are covered last.
 */
#include <quorvane/parse/core/variant_array.h>

#include <quorvane/parse/core/bulk_allocator.h>
#include <quorvane/parse/core/instance_data.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using quorvane::variant_array;

// Runs f and returns the message of the std::out_of_range it throws, or "no exception"; any other
// exception passes through.
template <typename F>
std::string out_of_range_text(F&& f) {
  try {
    f();
  } catch (std::out_of_range const& e) {
    return e.what();
  }
  return "no exception";
}

// Same as above for a read of slot i as T, catching the kind-mismatch exception the array throws.
template <typename T>
std::string mismatch_text(variant_array const& a, std::size_t i) {
  try {
    a.get<T>(i);
  } catch (::impl::storage_type_mismatch const& e) {
    return e.what();
  }
  return "no exception";
}

std::shared_ptr<quorvane::instance_data> make_instance() {
  // A minimal instance for handles to point at; the tests only need it to be alive or gone.
  return std::make_shared<quorvane::instance_data>(nullptr, nullptr, 0u, variant_array(1));
}

TEST(variant_array, block_layout) {
  struct row {
    std::size_t slots;
    std::size_t first_slot;
    std::size_t block;
  } const rows[] = {{1, 8, 24}, {7, 8, 120}, {8, 16, 144}, {15, 16, 256}, {255, 256, 4336}};
  // The header is one count byte plus one kind byte per slot, rounded up to 8, and the block adds
  // 16 bytes per slot. For 8 slots that gives 1 + 8 = 9 header bytes, rounded to 16, and 16 + 8 *
  // 16 = 144 in all; 255 slots give exactly 256 and 256 + 255 * 16 = 4336.
  for (auto const& r : rows) {
    EXPECT_EQ(variant_array::header_size(r.slots), r.first_slot) << r.slots;
    EXPECT_EQ(variant_array::block_size(r.slots), r.block) << r.slots;
  }
  variant_array a(7);
  ASSERT_NE(a.block(), nullptr);
  // The first header byte holds the slot count.
  EXPECT_EQ(a.block()[0], 7);
  a.set(6, 42L);
  // The last slot starts at 8 + 16 * 6 and holds the integer in place.
  long stored = 0;
  std::memcpy(&stored, a.block() + 8 + 16 * 6, sizeof(stored));
  EXPECT_EQ(stored, 42);
  // The kind byte of slot 6 sits at 1 + 6 and holds 2, the kind of a long.
  EXPECT_EQ(a.block()[1 + 6], 2);
}

TEST(variant_array, slot_count_limits) {
  variant_array empty(0);
  EXPECT_EQ(empty.size(), 0u);
  // An array without slots allocates no block at all.
  EXPECT_EQ(empty.block(), nullptr);
  EXPECT_EQ(variant_array(255).size(), 255u);
  // The largest accepted count is 255, what the single count byte at block[0] can hold.
  EXPECT_THROW(variant_array(256), std::out_of_range);
}

TEST(variant_array, range_checks) {
  variant_array empty(0);
  variant_array three(3);
  struct row {
    char const* name;
    std::function<void()> call;
    char const* text;
  } const rows[] = {
      {"get_without_block", [&] { empty.get<long>(0); }, "Index 0 is out of range for storage of size 0"},
      {"set_without_block", [&] { empty.set(0, 1L); }, "Index 0 is out of range for storage of size 0"},
      {"kind_without_block", [&] { empty.index(0); }, "Index 0 is out of range for storage of size 0"},
      {"get_past_end", [&] { three.get<double>(3); }, "Index 3 is out of range for storage of size 3"},
      {"blank_past_end", [&] { three.set_blank(3); }, "Index 3 is out of range for storage of size 3"},
      {"derived_past_end", [&] { three.set_derived(7); }, "Index 7 is out of range for storage of size 3"},
  };
  // Each message names both the index and the slot count; an empty array refuses every index
  // because it has no block.
  for (auto const& r : rows) {
    EXPECT_EQ(out_of_range_text(r.call), r.text) << r.name;
  }
  // Failed calls leave every slot at kind 0, the kind of a slot never written, which mismatch
  // messages call null.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(three.index(i), 0) << "unchanged slot " << i;
  }
}

TEST(variant_array, mismatch_messages) {
  variant_array a(4);
  a.set(1, 2.5);
  a.set(2, quorvane::instance_reference{7, 120});
  a.set(3, quorvane::empty_aggregate());
  // The requested name comes from the type asked for, and the actual one from the slot's kind
  // byte. Slot 0 was never set and reads as null; slot 3 holds an empty aggregate, which matches
  // no list of a given element type.
  EXPECT_EQ(mismatch_text<long>(a, 0), "Requested type int does not match actual type null");
  EXPECT_EQ(mismatch_text<std::vector<std::vector<long>>>(a, 1),
            "Requested type aggregate of aggregate of int does not match actual type real");
  EXPECT_EQ(mismatch_text<express::base>(a, 2),
            "Requested type instance does not match actual type unresolved reference");
  EXPECT_EQ(mismatch_text<std::vector<long>>(a, 3),
            "Requested type aggregate of int does not match actual type aggregate");
  EXPECT_EQ(mismatch_text<std::vector<quorvane::reference_value>>(a, 1),
            "Requested type unresolved reference aggregate does not match actual type real");
  // The exception also carries both names as separate fields.
  try {
    a.get<bool>(1);
  } catch (::impl::storage_type_mismatch const& e) {
    EXPECT_EQ(e.requested_type, "bool");
    EXPECT_EQ(e.actual_type, "real");
  }
}

TEST(variant_array, kind_names) {
  EXPECT_EQ(::impl::variant_type_name<std::vector<std::vector<std::string>>>::get(),
            "aggregate of aggregate of string");
  EXPECT_EQ(::impl::variant_type_name<std::vector<std::vector<quorvane::reference_value>>>::get(),
            "unresolved reference aggregate of aggregates");
  // Kinds run from 0 to 22, the last being a list of lists of unresolved references; any number
  // past 22 has an empty name.
  EXPECT_EQ(::impl::variant_type_name_at(22), "unresolved reference aggregate of aggregates");
  EXPECT_EQ(::impl::variant_type_name_at(23), "");
  EXPECT_EQ(::impl::variant_type_name_at(99), "");
}

TEST(variant_array, every_kind_reads_back_and_overwrites_cleanly) {
  auto target = make_instance();
  express::base handle(target);
  quorvane::enumeration_reference const item(nullptr, 3);
  boost::dynamic_bitset<> bits(std::string("1011"));
  // One slot per kind, set in kind order, so slot i must report kind i below: 0 blank, 1 derived,
  // 2 long, up to 22.
  variant_array a(23);
  a.set_blank(0);
  a.set_derived(1);
  a.set(2, -5L);
  a.set(3, true);
  a.set(4, boost::logic::tribool(boost::logic::indeterminate));
  a.set(5, 0.25);
  a.set(6, std::string("a string longer than the small-string buffer"));
  a.set(7, bits);
  a.set(8, item);
  a.set(9, handle);
  a.set(10, quorvane::empty_aggregate());
  a.set(11, std::vector<long>{1, 2});
  a.set(12, std::vector<double>{0.5});
  a.set(13, std::vector<std::string>{"x", "y"});
  a.set(14, std::vector<boost::dynamic_bitset<>>{bits});
  a.set(15, std::vector<express::base>{handle, handle});
  a.set(16, quorvane::empty_aggregate_of_aggregate());
  a.set(17, std::vector<std::vector<long>>{{1}, {}});
  a.set(18, std::vector<std::vector<double>>{{1.5, 2.5}});
  a.set(19, std::vector<std::vector<express::base>>{{handle}});
  a.set(20, quorvane::instance_reference{12, 400});
  // A list of reference_value may mix unresolved references and handles.
  a.set(21, std::vector<quorvane::reference_value>{quorvane::instance_reference{1, 2}, handle});
  a.set(22, std::vector<std::vector<quorvane::reference_value>>{{handle}, {}});
  for (std::size_t i = 0; i < 23; ++i) {
    EXPECT_EQ(a.index(i), i) << "kind of slot " << i;
  }
  EXPECT_EQ(a.get<long>(2), -5);
  EXPECT_TRUE(a.get<bool>(3));
  EXPECT_TRUE(boost::logic::indeterminate(a.get<boost::logic::tribool>(4)));
  EXPECT_EQ(a.get<double>(5), 0.25);
  EXPECT_EQ(a.get<std::string>(6), "a string longer than the small-string buffer");
  EXPECT_EQ(a.get<boost::dynamic_bitset<>>(7), bits);
  EXPECT_EQ(a.get<quorvane::enumeration_reference>(8), item);
  EXPECT_EQ(a.get<express::base>(9), handle);
  EXPECT_EQ(a.get<std::vector<express::base>>(15).size(), 2u);
  EXPECT_EQ(a.get<std::vector<std::vector<long>>>(17), (std::vector<std::vector<long>>{{1}, {}}));
  EXPECT_EQ(a.get<quorvane::instance_reference>(20), (quorvane::instance_reference{12, 400}));
  EXPECT_EQ(a.get<quorvane::empty_aggregate_of_aggregate>(16), quorvane::empty_aggregate_of_aggregate());
  // A derived slot is not a blank one, so asking it for blank fails.
  EXPECT_EQ(mismatch_text<quorvane::blank>(a, 1), "Requested type null does not match actual type derived");
  EXPECT_EQ(a.get<std::vector<std::vector<quorvane::reference_value>>>(22).size(), 2u);
  // Overwriting every heap-held and handle-holding slot with a scalar frees what it held;
  // the leak checker of the sanitizer build reports anything left behind.
  for (std::size_t i = 0; i < 23; ++i) {
    a.set(i, 1L);
  }
  // Slot 22 now holds a long, so overwriting changed its kind as well as its value.
  EXPECT_EQ(a.get<long>(22), 1);
}

TEST(variant_array, handles_are_weak) {
  auto target = make_instance();
  std::weak_ptr<quorvane::instance_data> watch(target);
  variant_array a(2);
  a.set(0, express::base(target));
  express::base moved(target);
  a.set(1, std::move(moved));
  EXPECT_TRUE(moved.expired()) << "an rvalue handle is taken over";
  // Only target still owns the instance; both slots hold it without raising the count.
  EXPECT_EQ(watch.use_count(), 1) << "the array holds no strong reference";
  target.reset();
  EXPECT_TRUE(watch.expired());
  // Once the instance is gone, the stored handle reads back expired, and asking it for its id
  // throws.
  EXPECT_TRUE(a.get<express::base>(0).expired());
  EXPECT_THROW(a.get<express::base>(0).id(), std::runtime_error);
  a.set(0, std::string("overwrites the handle"));
  auto entity_target = make_instance();
  // The cast makes the entity go in as a plain base handle, and reading it back gives a handle to
  // the same instance.
  a.set(0, static_cast<express::entity const&>(express::entity(entity_target)));
  EXPECT_EQ(a.get<express::base>(0), express::base(entity_target)) << "derived handles are stored as handles";
}

TEST(variant_array, move_hands_the_block_over) {
  variant_array a(2);
  a.set(0, std::string("kept"));
  unsigned char const* block = a.block();
  variant_array b(std::move(a));
  // Moving leaves the source with no block and no slots, while the target holds the very same
  // block pointer.
  EXPECT_EQ(a.block(), nullptr);
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(b.block(), block);
  EXPECT_EQ(b.get<std::string>(0), "kept");
  variant_array c(1);
  c.set(0, std::vector<long>{1});
  // Move assignment replaces c's list with b's string.
  c = std::move(b);
  EXPECT_EQ(c.get<std::string>(0), "kept");
}

TEST(variant_array, destroyed_slot_is_empty_until_rewritten) {
  variant_array a(1);
  a.set(0, std::vector<double>{1.0});
  // destroy_slot marks the slot with kind 23, one past the last named kind. A second call changes
  // nothing, and reads fail with an empty actual type name until a new value is set.
  a.destroy_slot(0);
  EXPECT_EQ(a.index(0), 23);
  a.destroy_slot(0);
  EXPECT_EQ(a.index(0), 23);
  EXPECT_EQ(mismatch_text<double>(a, 0), "Requested type real does not match actual type ");
  a.set(0, 1.0);
  EXPECT_EQ(a.get<double>(0), 1.0);
}

// Inside a bulk scope lists of numbers or handles and long strings share one chunk
// allocation with their elements (the elements start right behind the container);
// everything else keeps its own memory. Every row must read back, copy out, be replaced
// by a value of the same kind and size, and give all its memory back.
TEST(variant_array, packed_values_read_back_and_release) {
  auto target = make_instance();
  express::base const handle(target);
  std::vector<express::base> const handles{handle, express::base(), handle};
  std::string const long_text = "a text too long for the string's own buffer";
  // The elements alone fill max_request bytes, rounded down to whole doubles. With the container
  // in front, the value is too big for one request and keeps its own memory.
  std::vector<double> const many(quorvane::bulk_allocation::max_request / sizeof(double), 0.5);
  // Where a value's elements lie relative to its container: right behind it, or not.
  auto behind = [](auto const& value) {
    // True when data() points at the first byte after the container object itself. A short
    // string's data lies inside the object, so it does not count; the empty list row answers false
    // without looking.
    return static_cast<void const*>(value.data()) ==
           static_cast<void const*>(reinterpret_cast<char const*>(&value) + sizeof(value));
  };
  struct row {
    char const* name;
    bool in_scope;
    bool packed;
    std::function<void(variant_array&)> store;
    std::function<bool(variant_array const&)> reads_back;
    std::function<bool(variant_array const&)> elements_behind;
  };
  auto reals = [](variant_array& a) { a.set(0, std::vector<double>{1.5, -2.25, 3.0}); };
  auto reals_equal = [](variant_array const& a) {
    return a.get<std::vector<double>>(0) == std::vector<double>{1.5, -2.25, 3.0};
  };
  auto reals_behind = [&](variant_array const& a) { return behind(a.get<std::vector<double>>(0)); };
  auto handles_equal = [&](variant_array const& a) { return a.get<std::vector<express::base>>(0) == handles; };
  auto handles_behind = [&](variant_array const& a) { return behind(a.get<std::vector<express::base>>(0)); };
  auto text_equal = [&](variant_array const& a) { return a.get<std::string>(0) == long_text; };
  auto text_behind = [&](variant_array const& a) { return behind(a.get<std::string>(0)); };
  std::vector<row> const rows = {
      {"reals", true, true, reals, reals_equal, reals_behind},
      {"integers", true, true, [](variant_array& a) { a.set(0, std::vector<long>{7, -8}); },
       [](variant_array const& a) { return a.get<std::vector<long>>(0) == std::vector<long>{7, -8}; },
       [&](variant_array const& a) { return behind(a.get<std::vector<long>>(0)); }},
      {"handles_copied", true, true, [&](variant_array& a) { a.set(0, handles); }, handles_equal, handles_behind},
      {"handles_taken_over", true, true,
       [&](variant_array& a) {
         std::vector<express::base> given = handles;
         a.set(0, std::move(given));
         EXPECT_TRUE(given.empty()) << "a list handed over is emptied";
       },
       handles_equal, handles_behind},
      {"long_string", true, true, [&](variant_array& a) { a.set(0, long_text); }, text_equal, text_behind},
      {"short_string_stays_in_its_object", true, false, [](variant_array& a) { a.set(0, std::string("short")); },
       [](variant_array const& a) { return a.get<std::string>(0) == "short"; },
       [&](variant_array const& a) { return behind(a.get<std::string>(0)); }},
      {"empty_list", true, false, [](variant_array& a) { a.set(0, std::vector<long>()); },
       [](variant_array const& a) { return a.get<std::vector<long>>(0).empty(); },
       [](variant_array const&) { return false; }},
      {"list_above_the_largest_request", true, false, [&](variant_array& a) { a.set(0, many); },
       [&](variant_array const& a) { return a.get<std::vector<double>>(0) == many; },
       [&](variant_array const& a) { return behind(a.get<std::vector<double>>(0)); }},
      {"outside_a_scope", false, false, reals, reals_equal, reals_behind},
  };
  // Chunks in use before the rows; each row must return to this count once its scope and arrays
  // are gone.
  std::size_t const chunks_before = quorvane::bulk_allocation::chunks_in_use();
  for (auto const& r : rows) {
    {
      std::unique_ptr<quorvane::bulk_allocation_scope> scope;
      // Only in-scope rows open a scope, and packs_values must follow whether one is open.
      if (r.in_scope) scope = std::make_unique<quorvane::bulk_allocation_scope>();
      EXPECT_EQ(variant_array::packs_values(), r.in_scope) << r.name;
      variant_array a(2);
      r.store(a);
      // Slot 1 is set after slot 0 and checked at the end, so replacing slot 0 must leave its
      // neighbour alone.
      a.set(1, 5L);
      EXPECT_TRUE(r.reads_back(a)) << r.name;
      EXPECT_EQ(r.elements_behind(a), r.packed) << r.name;
      // The same value again replaces the packed copy instead of reusing its memory as
      // an ordinary one; a copy moved out is an ordinary container.
      r.store(a);
      EXPECT_TRUE(r.reads_back(a)) << r.name;
      // Moving the array hands the block over whole, and the packed value must still read back
      // through the new owner.
      variant_array moved(std::move(a));
      EXPECT_TRUE(r.reads_back(moved)) << r.name;
      if (moved.index(0) == ::impl::variant_tag<std::vector<double>>) {
        // A copy read out is an ordinary vector: it grows by one while the stored list keeps its
        // size.
        std::vector<double> copy = moved.get<std::vector<double>>(0);
        copy.push_back(4.0);
        EXPECT_EQ(copy.size(), moved.get<std::vector<double>>(0).size() + 1) << r.name;
      }
      // A packed value replaced by a scalar and then stored again must still give all its memory
      // back, as the chunk count checks.
      moved.set(0, 1.0);
      EXPECT_EQ(moved.get<double>(0), 1.0) << r.name;
      r.store(moved);
      EXPECT_EQ(moved.get<long>(1), 5) << r.name;
    }
    EXPECT_EQ(quorvane::bulk_allocation::chunks_in_use(), chunks_before) << r.name << ": everything went back";
  }
}

}  // namespace
