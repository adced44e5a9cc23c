/*
 * Tests a per-thread bulk allocator that serves small requests from aligned chunks while a
 * bulk_allocation_scope is open, and the types that draw on it. The start of each chunk holds a
 * count of its live allocations. A chunk goes back once it is both retired, by filling up or by
 * its scope ending, and empty, so each test records chunks_in_use as a base and checks that the
 * count returns to it. Later tests check that instance_data, variant_array and a whole model read
 * place memory by the scope open at each step. Frees from any thread, after the scope has ended,
 * must land where the memory came from.
 */
#include <quorvane/parse/core/bulk_allocator.h>

#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/variant_array.h>
#include <quorvane/parse/model/file.h>

#include "support/memory_mapping.h"
#include "support/sanitizer_runtime.h"
#include "support/step_generator.h"
#include "support/temporary_directory.h"
#include "support/test_schema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// This file's own accesses are checked by the address sanitizer, which the death test's
// misuses need.
#if defined(__SANITIZE_ADDRESS__)
#define QUORVANE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVANE_TEST_ASAN 1
#endif
#endif

namespace {

using quorvane::bulk_allocation;
using quorvane::bulk_allocation_scope;
using quorvane::variant_array;

// A served pointer with the byte count it was asked for; release takes both back.
struct block {
  void* p;
  std::size_t bytes;
};

// Clears the vector after releasing, so a later call on the same vector does not release these
// blocks again.
void release_all(std::vector<block>& blocks) {
  for (auto const& b : blocks) bulk_allocation::release(b.p, b.bytes);
  blocks.clear();
}

std::uintptr_t chunk_of(void const* p) {
  // Masks the low bits to find the chunk's start, which requires chunks to begin at multiples of
  // chunk_size, a power of two; if chunk_size were 65536, address 0x12345678 would map to
  // 0x12340000.
  return reinterpret_cast<std::uintptr_t>(p) & ~(std::uintptr_t(bulk_allocation::chunk_size) - 1);
}

// Allocations of `bytes` inside the current scope until one lands in a new chunk.
std::vector<block> fill_past_one_chunk(std::size_t bytes) {
  // Must run inside a scope with bytes no larger than max_request. Otherwise every result is null,
  // all in "chunk" 0, and the loop never ends. The last block returned is the only one in the new
  // chunk.
  std::vector<block> blocks;
  blocks.push_back({bulk_allocation::try_allocate(bytes), bytes});
  std::uintptr_t const first = chunk_of(blocks.front().p);
  while (chunk_of(blocks.back().p) == first) blocks.push_back({bulk_allocation::try_allocate(bytes), bytes});
  return blocks;
}

// Outside a scope try_allocate returns null and active is false. The rows run from zero bytes up
// to max_request, and one byte more is refused. Each served pointer must be aligned and must not
// be the chunk's start, where the count lives. The pointer is written across its whole length, so
// bytes that were not really handed out would show under a sanitizer.
TEST(bulk_allocation, sizes_alignment_and_limits) {
  std::size_t const base = bulk_allocation::chunks_in_use();
  EXPECT_EQ(bulk_allocation::try_allocate(8), nullptr) << "no scope open";
  EXPECT_FALSE(bulk_allocation::active());
  struct row {
    char const* name;
    std::size_t bytes;
    bool served;
  } const rows[] = {
      {"empty_request", 0, true},          {"one_byte", 1, true},
      {"odd_size", 7, true},               {"one_slot_block", 24, true},
      {"control_block", 56, true},         {"widest_block", 4336, true},
      {"largest_request", bulk_allocation::max_request, true},
      {"above_the_limit", bulk_allocation::max_request + 1, false},
  };
  std::vector<block> blocks;
  {
    bulk_allocation_scope scope;
    EXPECT_TRUE(bulk_allocation::active());
    for (auto const& r : rows) {
      void* p = bulk_allocation::try_allocate(r.bytes);
      EXPECT_EQ(p != nullptr, r.served) << r.name;
      if (p == nullptr) continue;
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % bulk_allocation::alignment, 0u) << r.name;
      EXPECT_NE(reinterpret_cast<std::uintptr_t>(p), chunk_of(p)) << r.name << ": the chunk start holds its count";
      std::memset(p, 0xab, r.bytes);
      blocks.push_back({p, r.bytes});
    }
    // Every served request owns its bytes: no two overlap.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      for (std::size_t j = i + 1; j < blocks.size(); ++j) {
        auto const a = reinterpret_cast<std::uintptr_t>(blocks[i].p);
        auto const b = reinterpret_cast<std::uintptr_t>(blocks[j].p);
        // A zero-byte request counts as one byte, so two empty requests given the same address
        // would still be caught.
        EXPECT_TRUE(a + std::max<std::size_t>(blocks[i].bytes, 1) <= b ||
                    b + std::max<std::size_t>(blocks[j].bytes, 1) <= a)
            << i << " and " << j << " overlap";
      }
    }
  }
  EXPECT_FALSE(bulk_allocation::active());
  // The blocks outlive the scope; only once they are released does the count fall back to base.
  release_all(blocks);
  EXPECT_EQ(bulk_allocation::chunks_in_use(), base);
}

// Both orders must return the chunk. When the 100 blocks of 40 bytes are freed inside the scope,
// the open chunk stays in use and keeps serving until the scope ends. When they are kept past the
// scope, the retired chunk stays pinned until the last release.
TEST(bulk_allocation, chunk_returns_once_retired_and_empty) {
  std::size_t const base = bulk_allocation::chunks_in_use();
  struct row {
    char const* name;
    bool release_before_scope_ends;
  } const rows[] = {{"emptied_then_retired", true}, {"retired_then_emptied", false}};
  for (auto const& r : rows) {
    std::vector<block> blocks;
    {
      bulk_allocation_scope scope;
      for (int i = 0; i < 100; ++i) blocks.push_back({bulk_allocation::try_allocate(40), 40});
      EXPECT_EQ(bulk_allocation::chunks_in_use(), base + 1) << r.name;
      if (r.release_before_scope_ends) {
        release_all(blocks);
        EXPECT_EQ(bulk_allocation::chunks_in_use(), base + 1) << r.name << ": the open chunk is kept";
        // The chunk keeps serving after its count fell back.
        blocks.push_back({bulk_allocation::try_allocate(40), 40});
        release_all(blocks);
      }
    }
    if (!r.release_before_scope_ends) {
      EXPECT_EQ(bulk_allocation::chunks_in_use(), base + 1) << r.name << ": live allocations pin it";
      release_all(blocks);
    }
    EXPECT_EQ(bulk_allocation::chunks_in_use(), base) << r.name;
  }
}

// Blocks of 4000 bytes fill a chunk after a few allocations. The last block returned by
// fill_past_one_chunk sits alone in a second chunk, which gives base + 2. The full chunk goes back
// as soon as its blocks are gone; the open one stays even when emptied, until the scope ends.
TEST(bulk_allocation, full_chunk_is_retired_for_a_new_one) {
  std::size_t const base = bulk_allocation::chunks_in_use();
  std::vector<block> blocks;
  {
    bulk_allocation_scope scope;
    blocks = fill_past_one_chunk(4000);
    EXPECT_EQ(bulk_allocation::chunks_in_use(), base + 2);
    // Emptying the full chunk gives it back at once; the new one stays open.
    block const last = blocks.back();
    blocks.pop_back();
    release_all(blocks);
    EXPECT_EQ(bulk_allocation::chunks_in_use(), base + 1);
    bulk_allocation::release(last.p, last.bytes);
    EXPECT_EQ(bulk_allocation::chunks_in_use(), base + 1);
  }
  EXPECT_EQ(bulk_allocation::chunks_in_use(), base);
}

TEST(bulk_allocation, scopes_nest_and_belong_to_their_thread) {
  std::size_t const base = bulk_allocation::chunks_in_use();
  std::vector<block> blocks;
  // The values set here are what the other thread must overwrite, so the checks after the join
  // prove it ran and saw no scope.
  bool other_thread_active = true;
  void* other_thread_allocation = reinterpret_cast<void*>(1);
  {
    bulk_allocation_scope outer;
    blocks.push_back({bulk_allocation::try_allocate(16), 16});
    {
      bulk_allocation_scope inner;
      blocks.push_back({bulk_allocation::try_allocate(16), 16});
    }
    EXPECT_TRUE(bulk_allocation::active()) << "the inner scope leaves the outer one open";
    blocks.push_back({bulk_allocation::try_allocate(16), 16});
    // Blocks 0 and 2 share a chunk, so the inner scope's end did not retire the chunk the outer
    // scope was using.
    EXPECT_EQ(chunk_of(blocks[0].p), chunk_of(blocks[2].p)) << "the inner scope did not retire the chunk";
    std::thread other([&] {
      other_thread_active = bulk_allocation::active();
      other_thread_allocation = bulk_allocation::try_allocate(16);
    });
    other.join();
  }
  EXPECT_FALSE(other_thread_active);
  EXPECT_EQ(other_thread_allocation, nullptr);
  EXPECT_EQ(bulk_allocation::chunks_in_use(), base + 1);
  release_all(blocks);
  EXPECT_EQ(bulk_allocation::chunks_in_use(), base);
}

// Other threads drive the open chunk's count to zero while this thread still holds it open. The
// 2000-byte spanning blocks add a full, retired chunk that those frees must give back. Afterwards
// only the open chunk remains and still serves; a release from yet another thread after the scope
// returns it.
TEST(bulk_allocation, releases_from_other_threads) {
  std::size_t const base = bulk_allocation::chunks_in_use();
  constexpr int thread_count = 4;
  std::vector<block> blocks;
  {
    bulk_allocation_scope scope;
    std::vector<block> spanning = fill_past_one_chunk(2000);
    for (int i = 0; i < 4000; ++i) blocks.push_back({bulk_allocation::try_allocate(24), 24});
    blocks.insert(blocks.end(), spanning.begin(), spanning.end());
    // Other threads free everything while this one still holds its chunk open; the
    // open chunk must survive its count reaching what was handed out.
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
      threads.emplace_back([&blocks, t] {
        // Thread t takes every fourth block starting at t, so each block is released exactly once
        // while the threads free from the same chunks at the same time.
        for (std::size_t i = static_cast<std::size_t>(t); i < blocks.size(); i += thread_count) {
          bulk_allocation::release(blocks[i].p, blocks[i].bytes);
        }
      });
    }
    for (auto& t : threads) t.join();
    blocks.clear();
    EXPECT_EQ(bulk_allocation::chunks_in_use(), base + 1);
    void* p = bulk_allocation::try_allocate(24);
    ASSERT_NE(p, nullptr);
    // Writing the new block checks that the chunk is still usable after its count fell to zero.
    std::memset(p, 1, 24);
    blocks.push_back({p, 24});
  }
  std::thread last([&] { release_all(blocks); });
  last.join();
  EXPECT_EQ(bulk_allocation::chunks_in_use(), base);
}

// instance_data made in a scope lives in a chunk yet stays readable and writable after the scope.
// The object dies with its last strong owner, but the chunk stays in use while the weak_ptr holds
// the control block. The chunk is freed when that weak_ptr is reset on another thread.
TEST(bulk_allocation, shared_instances_outlive_the_scope) {
  std::size_t const base = bulk_allocation::chunks_in_use();
  std::shared_ptr<quorvane::instance_data> bulk;
  // Made outside any scope, so chunks_in_use must not move.
  std::shared_ptr<quorvane::instance_data> plain = quorvane::make_instance_data(nullptr, nullptr, 5u);
  EXPECT_EQ(bulk_allocation::chunks_in_use(), base) << "outside a scope instances use the heap";
  {
    bulk_allocation_scope scope;
    bulk = quorvane::make_instance_data(nullptr, nullptr, 7u, variant_array(2));
  }
  EXPECT_EQ(bulk->id(), 7u);
  EXPECT_EQ(bulk->attributes()->size(), 2u);
  bulk->attributes()->set(1, std::string("set after the scope"));
  std::weak_ptr<quorvane::instance_data> watch(bulk);
  bulk.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(bulk_allocation::chunks_in_use(), base + 1) << "the weak count keeps the control block";
  std::thread([w = std::move(watch)]() mutable { w.reset(); }).join();
  EXPECT_EQ(bulk_allocation::chunks_in_use(), base);
  EXPECT_EQ(plain->id(), 5u);
}

// Where an array's block and heap copies come from follows the scope at the time each
// is made; every mix must read back and release into the right place.
TEST(bulk_allocation, arrays_mix_chunk_and_heap_memory) {
  std::size_t const base = bulk_allocation::chunks_in_use();
  struct row {
    char const* name;
    bool block_in_scope;
    bool first_copy_in_scope;
    bool second_copy_in_scope;
  } const rows[] = {
      {"all_from_chunks", true, true, true},
      {"chunk_block_heap_copies", true, false, false},
      {"heap_block_chunk_copies", false, true, true},
      {"copies_of_both_kinds", true, true, false},
  };
  // Runs f inside a scope of its own or outside any scope, so each step of a row picks its memory
  // independently.
  auto scoped = [](bool in_scope, auto&& f) {
    if (in_scope) {
      bulk_allocation_scope scope;
      f();
    } else {
      f();
    }
  };
  for (auto const& r : rows) {
    {
      std::unique_ptr<variant_array> a;
      scoped(r.block_in_scope, [&] { a = std::make_unique<variant_array>(3); });
      // The block begins with the slot count, 3 here, and must be aligned to 8 bytes.
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(a->block()) % 8, 0u) << r.name;
      EXPECT_EQ(a->block()[0], 3) << r.name;
      scoped(r.first_copy_in_scope, [&] { a->set(0, std::vector<double>{1.5, 2.5}); });
      // The string is long enough to need storage outside std::string's small inline buffer.
      scoped(r.second_copy_in_scope, [&] { a->set(1, std::string("a string too long for the small buffer")); });
      a->set(2, 4L);
      EXPECT_EQ(a->get<std::vector<double>>(0), (std::vector<double>{1.5, 2.5})) << r.name;
      EXPECT_EQ(a->get<std::string>(1), "a string too long for the small buffer") << r.name;
      // A copy of another size replaces a chunk copy by a heap one and the other way round.
      scoped(!r.first_copy_in_scope, [&] { a->set(0, std::string("swapped kinds, the other memory")); });
      scoped(!r.second_copy_in_scope, [&] { a->set(1, std::vector<long>{9}); });
      EXPECT_EQ(a->get<std::string>(0), "swapped kinds, the other memory") << r.name;
      EXPECT_EQ(a->get<std::vector<long>>(1), std::vector<long>{9}) << r.name;
      // The move leaves the source's block null. The move assignment then drops target's own
      // one-slot array and its list, which must go back to wherever each came from.
      variant_array moved(std::move(*a));
      EXPECT_EQ(a->block(), nullptr) << r.name;
      EXPECT_EQ(moved.get<long>(2), 4) << r.name;
      variant_array target(1);
      target.set(0, std::vector<long>{1, 2, 3});
      target = std::move(moved);
      EXPECT_EQ(target.get<std::vector<long>>(1), std::vector<long>{9}) << r.name;
      // A destroyed slot reads back as index 23, the same value the attribute tests see for a
      // destroyed slot.
      target.destroy_slot(0);
      EXPECT_EQ(target.index(0), 23) << r.name;
    }
    // Checked once a, moved and target are all gone: every chunk of the row is returned, whichever
    // memory each copy used.
    EXPECT_EQ(bulk_allocation::chunks_in_use(), base) << r.name << ": everything went back";
  }
}

// Setting a list of two handles over a list of two references keeps the same storage, shown by the
// unchanged address. This holds whether that storage came from a chunk or from the heap, and each
// row must still return all its chunks.
TEST(bulk_allocation, replacing_a_list_by_one_of_its_size_keeps_the_memory) {
  // A bare instance made on the heap before any row, used as the handle placed in both lists.
  auto target = std::make_shared<quorvane::instance_data>(nullptr, nullptr, 0u);
  express::base handle(target);
  struct row {
    char const* name;
    bool in_scope;
  } const rows[] = {{"chunk_copy", true}, {"heap_copy", false}};
  for (auto const& r : rows) {
    std::size_t const base = bulk_allocation::chunks_in_use();
    {
      variant_array a(1);
      void const* before;
      {
        // The unique_ptr lets one code path open a scope or not; the scope closes at the inner
        // brace, before the resolving set.
        std::unique_ptr<bulk_allocation_scope> scope;
        if (r.in_scope) scope = std::make_unique<bulk_allocation_scope>();
        a.set(0, std::vector<quorvane::reference_value>{quorvane::instance_reference{3, 10}, handle});
        before = &a.get<std::vector<quorvane::reference_value>>(0);
      }
      // Resolution happens after the reading scope in this row set: the kept memory
      // must still be released into the place it came from.
      a.set(0, std::vector<express::base>{handle, handle});
      EXPECT_EQ(static_cast<void const*>(&a.get<std::vector<express::base>>(0)), before) << r.name;
      EXPECT_EQ(a.get<std::vector<express::base>>(0).size(), 2u) << r.name;
    }
    EXPECT_EQ(bulk_allocation::chunks_in_use(), base) << r.name;
  }
}

// Chunks come from the heap, never advised, when the library was built with the address
// sanitizer, which the test's own compile flags do not tell.
bool chunks_are_mapped() { return !quorvane::test::address_sanitizer_in_process(); }

// The first chunks of any read take the usual pages; those of a large read are asked for
// as huge pages only when the outermost scope was opened with them. The request shows
// as the mapping's "hg" flag.
TEST(bulk_allocation, huge_pages_only_for_a_large_read_that_asks) {
  if (!chunks_are_mapped()) GTEST_SKIP() << "chunks come from the address sanitizer's heap";
  if (!quorvane::test::transparent_huge_pages_available()) GTEST_SKIP() << "no transparent huge pages here";
  // The first chunk number at which a read counts as large; chunks up to small_read_chunks are
  // never advised.
  unsigned const large = bulk_allocation::small_read_chunks + 1;
  struct row {
    char const* name;
    bool outer_huge_pages;
    bool inner_huge_pages;  // a nested scope, opened before the first allocation
    unsigned chunk;         // the chunk of the read whose mapping is looked at, from 1
    bool advised;
  } const rows[] = {
      {"first_chunk_of_a_read", true, true, 1, false},
      {"last_chunk_of_a_small_read", true, true, bulk_allocation::small_read_chunks, false},
      {"large_read_default_pages", false, false, large, false},
      {"large_read_huge_pages", true, true, large, true},
      {"nested_scope_follows_the_outer_one_off", false, true, large, false},
      {"nested_scope_follows_the_outer_one_on", true, false, large, true},
  };
  for (auto const& r : rows) {
    std::vector<block> blocks;
    {
      // Both scopes open before any allocation. The rows show that only the outer flag decides,
      // whatever the inner scope asks for.
      bulk_allocation_scope outer(r.outer_huge_pages);
      bulk_allocation_scope inner(r.inner_huge_pages);
      blocks.push_back({bulk_allocation::try_allocate(2000), 2000});
      // Each pass ends with its last block in a new chunk, so after r.chunk - 1 passes
      // blocks.back() lies in chunk r.chunk of the read.
      for (unsigned c = 1; c < r.chunk; ++c) {
        std::vector<block> const more = fill_past_one_chunk(2000);
        blocks.insert(blocks.end(), more.begin(), more.end());
      }
      EXPECT_EQ(quorvane::test::mapping_flags(blocks.back().p).count("hg"), r.advised ? 1u : 0u) << r.name;
    }
    // Released after both scopes have closed, so a row's chunks go back before the next row starts
    // its own read.
    release_all(blocks);
  }
}

// The model's switch reaches the chunks of every way of opening a file: the record of the
// last instance read lies in a chunk of the large read.
TEST(bulk_allocation, model_open_asks_for_huge_pages_when_switched_on) {
  if (!chunks_are_mapped()) GTEST_SKIP() << "chunks come from the address sanitizer's heap";
  if (!quorvane::test::transparent_huge_pages_available()) GTEST_SKIP() << "no transparent huge pages here";
  quorvane::test::test_schema();
  quorvane::test::temporary_directory dir("quorvane-bulk-placement");
  std::string const path = (dir.path() / "model.ifc").string();
  // 8u << 20 is 8,388,608 bytes, enough for the read to run past its small chunks.
  quorvane::test::write_step_file(path, 8u << 20);
  struct row {
    char const* name;
    bool paged;
    bool lazily;
    bool huge_pages;
  } const rows[] = {
      {"whole_default_pages", false, false, false}, {"whole_huge_pages", false, false, true},
      {"paged_default_pages", true, false, false},  {"paged_huge_pages", true, false, true},
      {"lazy_default_pages", false, true, false},   {"lazy_huge_pages", false, true, true},
  };
  for (auto const& r : rows) {
    quorvane::logger log;
    log.output_format(quorvane::logger::records);
    // Built uninitialized so the three switches are set before initialize opens the file.
    quorvane::file model(quorvane::uninitialized_tag{}, log);
    model.load_paged = r.paged;
    model.load_lazily = r.lazily;
    model.huge_pages = r.huge_pages;
    ASSERT_TRUE(model.initialize(path, quorvane::filetype::spf, false)) << r.name;
    // The placement checked depends on how the file was indexed, so the row stops if initialize
    // did not keep load_lazily as set.
    ASSERT_EQ(model.load_lazily, r.lazily) << r.name << ": indexed as asked";
    // max_id is the last instance read; weak().lock() gives its record, whose address is looked up
    // in the mappings.
    std::shared_ptr<quorvane::instance_data> const last =
        model.instance_by_id(static_cast<int>(model.max_id)).weak().lock();
    ASSERT_TRUE(last) << r.name;
    EXPECT_EQ(quorvane::test::mapping_flags(last.get()).count("hg"), r.huge_pages ? 1u : 0u) << r.name;
  }
}

// The suite's tests share one generated file of about 900 KiB. The statics are raw pointers
// created in SetUpTestSuite and deleted in TearDownTestSuite, which removes the directory after
// the last test.
class bulk_model_read : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    quorvane::test::test_schema();
    // A folder of its own: several runs of this program (ctest's shards, a user's) may
    // run at once.
    scratch_ = new quorvane::test::temporary_directory("quorvane-bulk-model");
    path_ = new std::string((scratch_->path() / "bulk_allocator_model.ifc").string());
    quorvane::test::step_generator_options options;
    options.target_bytes = 900 * 1024;
    quorvane::test::step_generator(options).write_file(*path_);
  }
  static void TearDownTestSuite() {
    delete path_;
    delete scratch_;
  }

  // Serializes the whole model, so two models compare by their full written text.
  static std::string written(quorvane::file const& model) {
    std::ostringstream out;
    out << model;
    return out.str();
  }

  static quorvane::test::temporary_directory* scratch_;
  static std::string* path_;
  quorvane::logger log;
};

quorvane::test::temporary_directory* bulk_model_read::scratch_ = nullptr;
std::string* bulk_model_read::path_ = nullptr;

TEST_F(bulk_model_read, model_read_draws_on_chunks_and_gives_every_chunk_back) {
  log.output_format(quorvane::logger::records);
  // A lazily opened model makes its instance records in the scan's chunks, then parses
  // each instance on first use, outside any read: on the heap only. It is the reference
  // for what the bulk read must hold.
  auto plain = std::make_unique<quorvane::file>(quorvane::uninitialized_tag{}, log);
  plain->load_lazily = true;
  ASSERT_TRUE(plain->initialize(*path_, quorvane::filetype::spf, false));
  ASSERT_EQ(plain->status, 0);
  // Taken after the lazy scan, so the chunks holding plain's records are already counted in base.
  std::size_t const base = bulk_allocation::chunks_in_use();
  std::string const expected = written(*plain);
  // Writing out the lazy model parses its instances on the heap, so no chunk is added.
  EXPECT_EQ(bulk_allocation::chunks_in_use(), base);
  // The reader opens its own scope.
  auto bulk = std::make_unique<quorvane::file>(*path_, quorvane::filetype::spf, false, log);
  ASSERT_EQ(bulk->status, 0);
  EXPECT_FALSE(bulk_allocation::active()) << "the reader's scope ends with the read";
  // More than one chunk above base shows that the read's chunks stay in use for as long as the
  // model lives.
  EXPECT_GT(bulk_allocation::chunks_in_use(), base + 1) << "the read spans several chunks";
  EXPECT_EQ(written(*bulk), expected);
  // Edits after the read use the heap; an instance kept past the model keeps its chunk.
  express::base kept = bulk->instance_by_id(4);
  std::shared_ptr<quorvane::instance_data> held = kept.weak().lock();
  auto made = bulk->create(bulk->schema()->declaration_by_name("IfcCartesianPoint"), -1);
  made.set_attribute_value(0, std::vector<double>{1.0, 2.0, 3.0});
  bulk.reset();
  // Only the chunk holding instance 4's record remains, pinned by held and kept, and held still
  // reads its three-value list.
  EXPECT_EQ(bulk_allocation::chunks_in_use(), base + 1);
  EXPECT_EQ(held->attributes()->get<std::vector<double>>(0).size(), 3u);
  held.reset();
  kept = express::base();
  // Dropping both the shared_ptr and the handle releases that last chunk.
  EXPECT_EQ(bulk_allocation::chunks_in_use(), base);
}

#if defined(QUORVANE_TEST_ASAN)
// Each misuse runs in a death-test child, where the sanitizer must report poisoned bytes for a
// read after release, for a second release, and for a write one byte past a 24-byte block that is
// followed by another allocation.
TEST(bulk_allocation_death, use_after_release_is_reported) {
  struct row {
    char const* name;
    void (*misuse)();
  } const rows[] = {
      {"read_after_release",
       [] {
         bulk_allocation_scope scope;
         auto* p = static_cast<long*>(bulk_allocation::try_allocate(sizeof(long)));
         bulk_allocation::release(p, sizeof(long));
         // The volatile read keeps the load of the released bytes from being dropped.
         std::printf("%ld", *static_cast<long volatile*>(p));
       }},
      {"second_release",
       [] {
         bulk_allocation_scope scope;
         void* p = bulk_allocation::try_allocate(32);
         bulk_allocation::release(p, 32);
         bulk_allocation::release(p, 32);
       }},
      {"overflow_into_the_next_allocation",
       [] {
         bulk_allocation_scope scope;
         auto* p = static_cast<char*>(bulk_allocation::try_allocate(24));
         bulk_allocation::try_allocate(24);
         p[24] = 1;
       }},
  };
  for (auto const& r : rows) {
    EXPECT_DEATH(r.misuse(), "use-after-poison") << r.name;
  }
}
#endif

}  // namespace
