// The in-memory index of inverse references: one 12-byte record per reference from an
// entity instance to another instance, keyed by the referenced step id. Records arrive
// unsorted while a model is read, are sorted once on first need, and later additions go
// to a side table while removals only mark records dead; both are folded back in bulk.
//
// Owned by value by the in-memory store. Not thread-safe: even queries sort or compact
// the index, so one thread at a time uses it (and its model).
#ifndef QUORVANE_PARSE_MODEL_INVERSE_INDEX_H
#define QUORVANE_PARSE_MODEL_INVERSE_INDEX_H

#include <quorvane/parse/core/export.h>

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace quorvane {
namespace impl {

struct inverse_record {
  std::uint32_t referenced_id;
  std::uint32_t referencing_id;
  std::uint16_t declaration_index;
  std::int16_t attribute_index;  // dead_attribute_index marks a dead record

  bool operator==(inverse_record const& o) const {
    return referenced_id == o.referenced_id && referencing_id == o.referencing_id &&
           declaration_index == o.declaration_index && attribute_index == o.attribute_index;
  }
  bool operator!=(inverse_record const& o) const { return !(*this == o); }
};

class QUORVANE_PARSE_API inverse_index {
 public:
  static constexpr std::int16_t dead_attribute_index = -32768;
  // Above this many pending records compaction is forced whatever the live count.
  static constexpr std::uint64_t max_pending = 1048576;
  // From this size on, the first sort uses radix passes on the referenced id.
  static constexpr std::size_t radix_threshold = 4096;

  static bool is_dead(inverse_record const& r) { return r.attribute_index == dead_attribute_index; }
  // Referenced id, declaration index, attribute index (signed), referencing id.
  static bool record_less(inverse_record const& a, inverse_record const& b);
  static void sort_records(std::vector<inverse_record>& v);

  // The attribute index is stored in 16 bits. Inline: a read adds a record per reference.
  void add(unsigned int referenced_id, unsigned int referencing_id, unsigned short declaration_index,
           int attribute_index) {
    inverse_record const r{referenced_id, referencing_id, declaration_index,
                           static_cast<std::int16_t>(attribute_index)};
    if (!sorted) {
      records.push_back(r);
      return;
    }
    add_to_overflow_(r);
  }
  void ensure_sorted();
  // Drops dead records and folds the overflow records into the main vector; the fold is
  // skipped when memory for it cannot be had (the records stay valid). Past the first
  // sort it cannot fail.
  void compact();

  // Removes one record equal to `key`: from the overflow when present there, else marks
  // the first equal live record dead. Returns whether a record was found.
  bool remove_one(inverse_record const& key);
  // Marks dead every record whose referenced id is `id` and drops its overflow entry.
  void remove_referenced(unsigned int id);
  // Removes every record whose referencing id is `id`, wherever it refers: one pass over
  // all records, for referrers whose references are no longer all known.
  void remove_referencing(unsigned int id);

  // Calls f(record) for each live record referring to `id`: main vector first, then the
  // overflow in arrival order. Stops and returns false as soon as f returns false.
  template <typename F>
  bool for_each_match(unsigned int id, F&& f) {
    ensure_sorted();
    auto range = equal_range_(id);
    for (std::size_t i = range.first; i < range.second; ++i) {
      if (is_dead(records[i])) continue;
      if (!f(records[i])) return false;
    }
    auto it = overflow.find(id);
    if (it != overflow.end()) {
      for (auto const& r : it->second) {
        if (!f(r)) return false;
      }
    }
    return true;
  }
  // Number of live records referring to `id`.
  std::size_t count_matches(unsigned int id);

  std::uint64_t live_count() const { return records.size() - dead_count; }

  std::vector<inverse_record> records;
  bool sorted = false;
  std::uint64_t dead_count = 0;
  std::unordered_map<unsigned int, std::vector<inverse_record>> overflow;
  std::uint64_t pending_count = 0;

 private:
  void add_to_overflow_(inverse_record const& r);
  // [first, last) positions in `records` whose referenced id equals `id`.
  std::pair<std::size_t, std::size_t> equal_range_(unsigned int id) const;
  // Marks dead the first live record of `records` equal to `key`; false when none.
  bool mark_dead_(inverse_record const& key);
  void compact_if_mostly_dead_();
};

}  // namespace impl
}  // namespace quorvane

#endif
