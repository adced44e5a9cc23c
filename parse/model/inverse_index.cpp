#include <quorvane/parse/model/inverse_index.h>

#include <algorithm>
#include <array>

namespace quorvane {
namespace impl {

bool inverse_index::record_less(inverse_record const& a, inverse_record const& b) {
  if (a.referenced_id != b.referenced_id) return a.referenced_id < b.referenced_id;
  if (a.declaration_index != b.declaration_index) return a.declaration_index < b.declaration_index;
  if (a.attribute_index != b.attribute_index) return a.attribute_index < b.attribute_index;
  return a.referencing_id < b.referencing_id;
}

void inverse_index::sort_records(std::vector<inverse_record>& v) {
  if (v.size() < radix_threshold) {
    std::sort(v.begin(), v.end(), record_less);
    return;
  }
  std::uint32_t max_id = 0;
  for (auto const& r : v) max_id = std::max(max_id, r.referenced_id);

  // Stable LSD radix passes on the referenced id leave only runs of equal ids to sort.
  constexpr unsigned digit_bits = 11;
  constexpr std::size_t buckets = std::size_t(1) << digit_bits;
  std::vector<inverse_record> scratch;
  for (unsigned shift = 0; shift <= 22 && (max_id >> shift) != 0; shift += digit_bits) {
    if (scratch.empty()) scratch.resize(v.size());
    std::array<std::uint64_t, buckets> counts{};
    for (auto const& r : v) ++counts[(r.referenced_id >> shift) & (buckets - 1)];
    std::uint64_t position = 0;
    for (auto& c : counts) {
      auto n = c;
      c = position;
      position += n;
    }
    for (auto const& r : v) scratch[counts[(r.referenced_id >> shift) & (buckets - 1)]++] = r;
    v.swap(scratch);
  }

  auto run_begin = v.begin();
  while (run_begin != v.end()) {
    auto run_end = run_begin + 1;
    while (run_end != v.end() && run_end->referenced_id == run_begin->referenced_id) ++run_end;
    if (run_end - run_begin > 1) std::sort(run_begin, run_end, record_less);
    run_begin = run_end;
  }
}

void inverse_index::add(unsigned int referenced_id, unsigned int referencing_id,
                        unsigned short declaration_index, int attribute_index) {
  inverse_record r{referenced_id, referencing_id, declaration_index,
                   static_cast<std::int16_t>(attribute_index)};
  if (!sorted) {
    records.push_back(r);
    return;
  }
  overflow[referenced_id].push_back(r);
  ++pending_count;
  if (pending_count > std::min<std::uint64_t>(live_count(), max_pending)) compact();
}

void inverse_index::ensure_sorted() {
  if (sorted) return;
  sort_records(records);
  try {
    records.shrink_to_fit();
  } catch (std::bad_alloc const&) {
    // Keeping the larger buffer is harmless.
  }
  sorted = true;
}

void inverse_index::compact() {
  ensure_sorted();
  if (dead_count != 0) {
    records.erase(std::remove_if(records.begin(), records.end(), is_dead), records.end());
    dead_count = 0;
  }
  records.reserve(records.size() + pending_count);
  auto merge_point = static_cast<std::ptrdiff_t>(records.size());
  for (auto const& entry : overflow) {
    records.insert(records.end(), entry.second.begin(), entry.second.end());
  }
  overflow.clear();
  pending_count = 0;
  std::sort(records.begin() + merge_point, records.end(), record_less);
  std::inplace_merge(records.begin(), records.begin() + merge_point, records.end(), record_less);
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
