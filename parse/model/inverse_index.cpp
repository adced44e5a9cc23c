#include <quorvane/parse/model/inverse_index.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <vector>

namespace quorvane {
namespace impl {

namespace {

// The body of record_less where the sorts can inline it: a call to the exported
// function itself may be interposed, so it is never inlined.
inline bool records_ordered(inverse_record const& a, inverse_record const& b) {
  if (a.referenced_id != b.referenced_id) return a.referenced_id < b.referenced_id;
  if (a.declaration_index != b.declaration_index) return a.declaration_index < b.declaration_index;
  if (a.attribute_index != b.attribute_index) return a.attribute_index < b.attribute_index;
  return a.referencing_id < b.referencing_id;
}

}  // namespace

bool inverse_index::record_less(inverse_record const& a, inverse_record const& b) { return records_ordered(a, b); }

namespace {

constexpr unsigned max_digit_bits = 11;
constexpr std::size_t max_buckets = std::size_t(1) << max_digit_bits;
// Ranges this short are sorted by comparison rather than split further.
constexpr std::ptrdiff_t small_range = 64;
// How far ahead of a bucket's write position partitioning fetches (a few cache lines).
constexpr std::uintptr_t prefetch_bytes = 16 * sizeof(inverse_record);

// A comparator the sorts can inline, unlike a pointer to record_less.
struct record_order {
  bool operator()(inverse_record const& a, inverse_record const& b) const { return records_ordered(a, b); }
};

// Within a run of one referenced id, record order as one number: declaration index,
// attribute index (its sign bit flipped so that unsigned order is signed order), then
// referencing id. One comparison instead of a chain of them.
inline std::uint64_t run_key(inverse_record const& r) {
  auto const attribute = static_cast<std::uint16_t>(static_cast<std::uint16_t>(r.attribute_index) ^ 0x8000u);
  return std::uint64_t(r.declaration_index) << 48 | std::uint64_t(attribute) << 32 | r.referencing_id;
}

struct run_order {
  bool operator()(inverse_record const& a, inverse_record const& b) const { return run_key(a) < run_key(b); }
};

// Runs of one referenced id are mostly a handful of records: sorted in place here,
// without the calls std::sort makes even for two.
void sort_run(inverse_record* begin, inverse_record* end) {
  if (end - begin > 16) {
    std::sort(begin, end, run_order{});
    return;
  }
  for (inverse_record* i = begin + 1; i < end; ++i) {
    inverse_record const v = *i;
    std::uint64_t const key = run_key(v);
    inverse_record* j = i;
    for (; j > begin && key < run_key(j[-1]); --j) *j = j[-1];
    *j = v;
  }
}

// Ranges spanning at most 2^counting_bits ids and holding at most scratch_capacity
// records are finished by one counting pass through a small scratch buffer: a further
// in-place split would walk its whole bucket array several times for a few records per
// bucket. The buffer stays within the cache and is a sliver of the index.
constexpr unsigned counting_bits = 12;
constexpr std::size_t scratch_capacity = std::size_t(1) << 16;

struct sort_scratch {
  std::vector<inverse_record> records;
  std::vector<std::uint32_t> ends;
};

// Sorts [begin, end), whose referenced ids agree above their low bits under `mask`:
// counts per low bits, scatters into the scratch buffer (stable), copies back, then puts
// each run of one referenced id in record order.
void counting_finish(inverse_record* begin, inverse_record* end, std::uint32_t mask, sort_scratch& scratch) {
  auto const n = static_cast<std::size_t>(end - begin);
  std::size_t const span = std::size_t(mask) + 1;
  if (scratch.records.size() < n) scratch.records.resize(std::max(n, std::min(scratch_capacity, 4 * n)));
  if (scratch.ends.size() < span + 1) scratch.ends.resize(span + 1);
  std::uint32_t* const ends = scratch.ends.data();
  std::fill_n(ends, span + 1, 0u);
  for (auto const* r = begin; r != end; ++r) ++ends[(r->referenced_id & mask) + 1];
  for (std::size_t k = 1; k <= span; ++k) ends[k] += ends[k - 1];
  inverse_record* const out = scratch.records.data();
  for (auto const* r = begin; r != end; ++r) out[ends[r->referenced_id & mask]++] = *r;
  std::copy(out, out + n, begin);
  for (inverse_record* run = begin; run != end;) {
    inverse_record* run_end = run + 1;
    while (run_end != end && run_end->referenced_id == run->referenced_id) ++run_end;
    if (run_end - run > 1) sort_run(run, run_end);
    run = run_end;
  }
}

// In-place most-significant-digit radix sort on the referenced id (American flag
// passes) over bits [low, low + width): no scratch buffer of the index's size, so
// sorting the index of a large model needs no second copy of it. Each level splits
// only on the bits left below the previous one; ranges narrow and short enough are
// finished by counting_finish, runs of one referenced id by sort_run.
void sort_by_referenced(inverse_record* begin, inverse_record* end, unsigned low, unsigned width,
                        sort_scratch& scratch) {
  if (end - begin <= small_range || width == 0) {
    std::sort(begin, end, record_order{});
    return;
  }
  std::size_t const buckets = std::size_t(1) << width;
  std::uint32_t const mask = static_cast<std::uint32_t>(buckets - 1);
  auto const digit = [low, mask](inverse_record const& r) -> std::size_t { return (r.referenced_id >> low) & mask; };
  std::array<std::size_t, max_buckets> heads;
  std::array<std::size_t, max_buckets> tails;
  std::fill_n(heads.begin(), buckets, std::size_t(0));
  for (auto* r = begin; r != end; ++r) ++heads[digit(*r)];
  std::size_t position = 0;
  for (std::size_t b = 0; b < buckets; ++b) {
    std::size_t const n = heads[b];
    heads[b] = position;
    position += n;
    tails[b] = position;
  }
  for (std::size_t b = 0; b < buckets; ++b) {
    while (heads[b] < tails[b]) {
      inverse_record r = begin[heads[b]];
      std::size_t d = digit(r);
      while (d != b) {
        // Each bucket is filled front to back: fetching its next lines ahead takes the
        // miss off the chain of swaps, which otherwise waits on memory at every step.
        inverse_record* const slot = begin + heads[d]++;
        __builtin_prefetch(reinterpret_cast<void const*>(reinterpret_cast<std::uintptr_t>(slot) + prefetch_bytes), 1);
        std::swap(r, *slot);
        d = digit(r);
      }
      begin[heads[b]++] = r;
    }
  }
  unsigned const next_width = std::min(max_digit_bits, low);
  std::uint32_t const low_mask = low >= 32 ? ~std::uint32_t(0) : (std::uint32_t(1) << low) - 1;
  for (std::size_t b = 0; b < buckets; ++b) {
    inverse_record* const lo = begin + (b == 0 ? 0 : tails[b - 1]);
    inverse_record* const hi = begin + tails[b];
    auto const n = static_cast<std::size_t>(hi - lo);
    if (n < 2) continue;
    if (next_width == 0) {
      sort_run(lo, hi);
    } else if (n <= static_cast<std::size_t>(small_range)) {
      std::sort(lo, hi, record_order{});
    } else if (low <= counting_bits && n <= scratch_capacity && (std::size_t(1) << low) <= 8 * n) {
      counting_finish(lo, hi, low_mask, scratch);
    } else {
      sort_by_referenced(lo, hi, low - next_width, next_width, scratch);
    }
  }
}

}  // namespace

void inverse_index::sort_records(std::vector<inverse_record>& v) {
  if (v.size() < radix_threshold) {
    std::sort(v.begin(), v.end(), record_order{});
    return;
  }
  std::uint32_t max_id = 0;
  for (auto const& r : v) max_id = std::max(max_id, r.referenced_id);
  unsigned bits = 0;
  while (bits < 32 && (max_id >> bits) != 0) ++bits;
  unsigned const width = std::min(max_digit_bits, bits);
  sort_scratch scratch;
  sort_by_referenced(v.data(), v.data() + v.size(), bits - width, width, scratch);
}

void inverse_index::add_to_overflow_(inverse_record const& r) {
  overflow[r.referenced_id].push_back(r);
  ++pending_count;
  if (pending_count > std::min<std::uint64_t>(live_count(), max_pending)) compact();
}

void inverse_index::ensure_sorted() {
  if (sorted) return;
  // The buffer keeps its capacity: shrinking would copy the whole index once more at
  // the peak of a load, and room never written to takes no memory.
  sort_records(records);
  sorted = true;
}

void inverse_index::compact() {
  ensure_sorted();
  if (dead_count != 0) {
    records.erase(std::remove_if(records.begin(), records.end(), is_dead), records.end());
    dead_count = 0;
  }
  // Folding is an optimisation: without room for it the records stay where they are,
  // valid as they were, and the next compaction tries again. A deletion relies on this
  // to make its changes without any step that can fail.
  try {
    records.reserve(records.size() + pending_count);
  } catch (std::bad_alloc const&) {
    return;
  }
  auto merge_point = static_cast<std::ptrdiff_t>(records.size());
  for (auto const& entry : overflow) {
    records.insert(records.end(), entry.second.begin(), entry.second.end());
  }
  overflow.clear();
  pending_count = 0;
  std::sort(records.begin() + merge_point, records.end(), record_order{});
  std::inplace_merge(records.begin(), records.begin() + merge_point, records.end(), record_order{});
}

std::pair<std::size_t, std::size_t> inverse_index::equal_range_(unsigned int id) const {
  auto lo = std::lower_bound(records.begin(), records.end(), id,
                             [](inverse_record const& r, unsigned int v) { return r.referenced_id < v; });
  auto hi = std::upper_bound(lo, records.end(), id,
                             [](unsigned int v, inverse_record const& r) { return v < r.referenced_id; });
  return {static_cast<std::size_t>(lo - records.begin()), static_cast<std::size_t>(hi - records.begin())};
}

bool inverse_index::mark_dead_(inverse_record const& key) {
  ensure_sorted();
  auto range = equal_range_(key.referenced_id);
  for (std::size_t i = range.first; i < range.second; ++i) {
    if (records[i] == key) {
      records[i].attribute_index = dead_attribute_index;
      ++dead_count;
      compact_if_mostly_dead_();
      return true;
    }
  }
  return false;
}

void inverse_index::compact_if_mostly_dead_() {
  if (live_count() < dead_count) compact();
}

bool inverse_index::remove_one(inverse_record const& key) {
  auto it = overflow.find(key.referenced_id);
  if (it != overflow.end()) {
    auto& v = it->second;
    auto found = std::find(v.begin(), v.end(), key);
    if (found != v.end()) {
      v.erase(found);
      --pending_count;
      if (v.empty()) overflow.erase(it);
      return true;
    }
  }
  // A dead record never equals a key: keys carry a real attribute index.
  if (is_dead(key)) return false;
  return mark_dead_(key);
}

void inverse_index::remove_referenced(unsigned int id) {
  ensure_sorted();
  auto range = equal_range_(id);
  for (std::size_t i = range.first; i < range.second; ++i) {
    if (!is_dead(records[i])) {
      records[i].attribute_index = dead_attribute_index;
      ++dead_count;
    }
  }
  auto it = overflow.find(id);
  if (it != overflow.end()) {
    pending_count -= it->second.size();
    overflow.erase(it);
  }
  compact_if_mostly_dead_();
}

void inverse_index::remove_referencing(unsigned int id) {
  for (auto& r : records) {
    if (r.referencing_id == id && !is_dead(r)) {
      r.attribute_index = dead_attribute_index;
      ++dead_count;
    }
  }
  for (auto it = overflow.begin(); it != overflow.end();) {
    auto& v = it->second;
    auto const kept = std::remove_if(v.begin(), v.end(), [id](inverse_record const& r) { return r.referencing_id == id; });
    pending_count -= static_cast<std::uint64_t>(v.end() - kept);
    v.erase(kept, v.end());
    it = v.empty() ? overflow.erase(it) : std::next(it);
  }
  compact_if_mostly_dead_();
}

std::size_t inverse_index::count_matches(unsigned int id) {
  std::size_t n = 0;
  for_each_match(id, [&n](inverse_record const&) {
    ++n;
    return true;
  });
  return n;
}

}  // namespace impl
}  // namespace quorvane
