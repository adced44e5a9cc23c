/*
 * Collects the members of one list literal into a variant whose alternative records the list's
 * kind, then hands the finished list to an enclosing list or an attribute slot. Members come in
 * through the append overloads: scalars go through append_scalar and finished inner lists through
 * append_nested, while unsupported kinds only count and log. Member vectors are borrowed from an
 * optional aggregate_scratch pool and returned once their contents are copied out at exact size.
 * References are written unresolved, resolved against known instances, or queued as
 * pending_reference records for later resolution. The free helpers find expected types and check
 * attribute counts for the attribute-list parser.
 */
#include <quorvane/parse/spf/aggregate_accumulator.h>

#include <quorvane/parse/core/argument_type.h>
#include <quorvane/parse/core/header_section_schema.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/model/in_memory_file_storage.h>

#include <iterator>
#include <stdexcept>
#include <type_traits>

namespace quorvane {

// Queued records go to the in-memory store's queue without conversion, so the two record types
// must stay identical.
static_assert(std::is_same<pending_reference,
                           impl::in_memory_file_storage::pending_reference>::value,
              "the store queues the records the accumulator makes");

namespace {

// A member kind as attribute values name their kinds ("int", "real", "instance",
// "aggregate of real"), also for the kinds that lists cannot hold.
template <typename T>
struct kind_name {
  // Nests through the vector specialisation, so std::vector<std::vector<double>> reads "aggregate
  // of aggregate of real".
  static std::string get() { return ::impl::variant_type_name<T>::get(); }
};
template <>
struct kind_name<reference_value> {
  // References are named by the kind of the handle they resolve to, not by the reference variant.
  static std::string get() { return ::impl::variant_type_name<express::base>::get(); }
};
template <typename T>
struct kind_name<std::vector<T>> {
  static std::string get() { return "aggregate of " + kind_name<T>::get(); }
};

[[noreturn]] void throw_slot_out_of_range(std::size_t index, std::size_t size) {
  throw std::out_of_range("Index " + std::to_string(index) +
                          " is out of range for storage of size " + std::to_string(size));
}

// Writes a reference value of kind 20, 21 or 22 into its slot, or queues it as
// alternative Alternative of a pending record. Positions without a slot are refused
// before anything is queued: an attribute number cut to 8 bits would otherwise land on
// another attribute.
template <std::size_t Alternative, typename T>
void place_reference(T&& value, variant_array& attributes, std::size_t index, int slot_override,
                     std::optional<unsigned long> id, std::vector<pending_reference>* sink,
                     bool in_place) {
  // Instances without an id get no reference stored or queued at all.
  if (!id) {
    return;
  }
  // For Alternative 0 nothing is written here, because store_reference has already handled the
  // single-reference case before calling.
  if (in_place) {
    // A single reference is written in place by store_reference itself.
    if constexpr (Alternative != 0) {
      attributes.set(index, std::forward<T>(value));
    }
    return;
  }
  if (sink == nullptr) {
    return;
  }
  // The index is checked even though only `number` goes into the record, so a bad slot fails the
  // same way whether written or queued.
  if (index >= attributes.size()) {
    throw_slot_out_of_range(index, attributes.size());
  }
  // For example, index 7 with slot_override 3 queues under attribute number 3, and index 7 with -1
  // queues under 7.
  std::size_t number = index;
  if (slot_override != -1) {
    // The record keeps the number in 8 bits, so anything at or past max_size is refused rather
    // than truncated.
    if (slot_override < 0 || static_cast<std::size_t>(slot_override) >= variant_array::max_size) {
      throw_slot_out_of_range(static_cast<std::size_t>(static_cast<unsigned>(slot_override)),
                              variant_array::max_size);
    }
    number = static_cast<std::size_t>(slot_override);
  }
  sink->emplace_back(
      mutable_attribute_value{static_cast<std::uint32_t>(*id), static_cast<std::uint8_t>(number)},
      typename pending_reference::second_type(std::in_place_index<Alternative>,
                                              std::forward<T>(value)));
}

// Maps a member type to its pool; each member kind the accumulator stores flat has its own branch,
// and null scratch means no pooling.
template <typename T>
std::vector<std::vector<T>>* pool_of(aggregate_scratch* scratch) {
  if (scratch == nullptr) return nullptr;
  if constexpr (std::is_same<T, long>::value) return &scratch->integers;
  if constexpr (std::is_same<T, double>::value) return &scratch->reals;
  if constexpr (std::is_same<T, std::string>::value) return &scratch->strings;
  if constexpr (std::is_same<T, boost::dynamic_bitset<>>::value) return &scratch->binaries;
  if constexpr (std::is_same<T, reference_value>::value) return &scratch->references;
}

// At most 16 vectors per member kind are kept, each of at most 4096 elements of capacity, so a
// huge list does not pin its memory in the pool.
constexpr std::size_t kept_scratch_vectors = 16;
constexpr std::size_t kept_scratch_capacity = 4096;

template <typename T>
std::vector<T> take_scratch(aggregate_scratch* scratch) {
  auto* pool = pool_of<T>(scratch);
  // A fresh vector starts with room for 16 members, so short lists grow without reallocating.
  if (pool == nullptr || pool->empty()) {
    std::vector<T> fresh;
    fresh.reserve(16);
    return fresh;
  }
  std::vector<T> taken = std::move(pool->back());
  pool->pop_back();
  return taken;
}

// Empties a scratch vector and puts it back in its pool, or frees it.
template <typename T>
void recycle_scratch(std::vector<T>& members, aggregate_scratch* scratch) {
  members.clear();
  auto* pool = pool_of<T>(scratch);
  if (pool != nullptr && pool->size() < kept_scratch_vectors && members.capacity() <= kept_scratch_capacity) {
    pool->push_back(std::move(members));
  } else {
    // Swapping with an empty vector releases the allocation, which clear alone would keep.
    std::vector<T>().swap(members);
  }
}

// The members at exact capacity; the scratch vector goes back to the pool.
template <typename T>
std::vector<T> finish_scratch(std::vector<T>&& members, aggregate_scratch* scratch) {
  // A vector already at exact size is moved out whole and never returns to the pool.
  if (members.capacity() == members.size()) return std::move(members);
  // For example, 3 members in a capacity-16 vector are moved into a new vector sized to 3, and the
  // 16-slot vector goes back to the pool.
  std::vector<T> exact(std::make_move_iterator(members.begin()), std::make_move_iterator(members.end()));
  recycle_scratch(members, scratch);
  return exact;
}

// Stores a finished list of numbers. Where the array packs lists it copies the elements
// into its own allocation, so the scratch vector serves again without an exact copy.
template <typename T>
void store_scratch(variant_array& attributes, std::size_t index, std::vector<T>&& members,
                   aggregate_scratch* scratch) {
  // The const reference makes set copy the members into the array's own storage, so the scratch
  // vector can be recycled with its capacity intact.
  if (scratch != nullptr && variant_array::packs_values()) {
    attributes.set(index, static_cast<std::vector<T> const&>(members));
    recycle_scratch(members, scratch);
    return;
  }
  attributes.set(index, finish_scratch(std::move(members), scratch));
}

}  // namespace

void aggregate_accumulator::log_inconsistent(std::string const& member_type) const {
  logger.message(quorvane::logger::error,
                 std::string("Inconsistent aggregate valuation while attempting to append ") +
                     member_type + " to an aggregate of " + element_type_name(),
                 express::base());
}

template <typename T>
void aggregate_accumulator::append_scalar(T&& member) {
  using element = std::decay_t<T>;
  // Counted before any check, so rejected and inconsistent members still make count nonzero and
  // keep set_empty from overriding the list.
  ++count;
  // Empty nested lists cannot sit in a flat list; they are discarded with the error and the scalar
  // is still appended below.
  if (pending_empty != 0) {
    logger.message(quorvane::logger::error, "VAL", 14,
                   std::string("Inconsistent aggregate valuation while attempting to append ") +
                       kind_name<element>::get() + " after an empty nested aggregate",
                   express::base());
    pending_empty = 0;
  }
  // The first member fixes the kind: a pooled vector of its type is taken and becomes the value.
  if (std::holds_alternative<quorvane::blank>(value)) {
    std::vector<element> list = take_scratch<element>(scratch_);
    list.push_back(std::forward<T>(member));
    value = std::move(list);
    return;
  }
  if (auto* same = std::get_if<std::vector<element>>(&value)) {
    same->push_back(std::forward<T>(member));
    return;
  }
  // An integer joining reals is widened in place: (1.5, 2) gives reals 1.5 and 2.0.
  if constexpr (std::is_same<element, long>::value) {
    if (auto* reals = std::get_if<std::vector<double>>(&value)) {
      reals->push_back(static_cast<double>(member));
      return;
    }
  }
  // A real joining integers rebuilds the list as reals: (1, 2, 3.5) becomes 1.0, 2.0, 3.5.
  if constexpr (std::is_same<element, double>::value) {
    if (auto* integers = std::get_if<std::vector<long>>(&value)) {
      std::vector<double> reals;
      reals.reserve(integers->size() + 1);
      for (long v : *integers) {
        reals.push_back(static_cast<double>(v));
      }
      reals.push_back(member);
      value = std::move(reals);
      return;
    }
  }
  // Any other mixture is logged and the member dropped; the list keeps its current kind.
  log_inconsistent(kind_name<element>::get());
}

template <typename T>
void aggregate_accumulator::append_nested(std::vector<T>&& list) {
  using lists = std::vector<std::vector<T>>;
  ++count;
  // Empty lists seen before the first concrete inner list become leading empty inner lists: ((),
  // (), (1, 2)) yields three inner lists, the first two empty.
  if (std::holds_alternative<quorvane::blank>(value)) {
    lists outer;
    outer.reserve(pending_empty + 1);
    outer.resize(pending_empty);
    outer.push_back(std::move(list));
    pending_empty = 0;
    value = std::move(outer);
    return;
  }
  if (auto* same = std::get_if<lists>(&value)) {
    same->push_back(std::move(list));
    return;
  }
  // The same widening as for scalars, applied to whole inner lists: an integer list joining real
  // lists is converted element by element.
  if constexpr (std::is_same<T, long>::value) {
    if (auto* real_lists = std::get_if<std::vector<std::vector<double>>>(&value)) {
      real_lists->emplace_back(list.begin(), list.end());
      return;
    }
  }
  if constexpr (std::is_same<T, double>::value) {
    if (auto* integer_lists = std::get_if<std::vector<std::vector<long>>>(&value)) {
      std::vector<std::vector<double>> real_lists;
      real_lists.reserve(integer_lists->size() + 1);
      for (auto const& inner : *integer_lists) {
        real_lists.emplace_back(inner.begin(), inner.end());
      }
      real_lists.push_back(std::move(list));
      value = std::move(real_lists);
      return;
    }
  }
  log_inconsistent(kind_name<std::vector<T>>::get());
}

template <typename T>
void aggregate_accumulator::reject() {
  // Unsupported members still count, so the list is not treated as having had no members.
  ++count;
  logger.message(quorvane::logger::error, "UNS", 31,
                 "Aggregates of " + kind_name<T>::get() +
                     " are not supported in the Quorvane parser",
                 express::base());
}

// Explicit instantiations for the kinds the header's inline append_member forwards here; other
// translation units link against them.
template void aggregate_accumulator::append_scalar<long>(long&&);
template void aggregate_accumulator::append_scalar<double>(double&&);
template void aggregate_accumulator::append_scalar<reference_value>(reference_value&&);

// String and binary members always take the out-of-line path, with no inline fast path.
void aggregate_accumulator::append(std::string member) { append_scalar(std::move(member)); }
void aggregate_accumulator::append(boost::dynamic_bitset<> member) {
  append_scalar(std::move(member));
}

void aggregate_accumulator::append(std::vector<long> list) { append_nested(std::move(list)); }
void aggregate_accumulator::append(std::vector<double> list) { append_nested(std::move(list)); }
void aggregate_accumulator::append(references list) { append_nested(std::move(list)); }

// Each of these overloads takes a kind that lists cannot hold; it is counted, logged as "UNS" 31
// and dropped.
void aggregate_accumulator::append(quorvane::derived const&) { reject<quorvane::derived>(); }
void aggregate_accumulator::append(bool) { reject<bool>(); }
void aggregate_accumulator::append(boost::logic::tribool const&) {
  reject<boost::logic::tribool>();
}
void aggregate_accumulator::append(enumeration_reference const&) {
  reject<enumeration_reference>();
}
void aggregate_accumulator::append(std::vector<std::string> const&) {
  reject<std::vector<std::string>>();
}
void aggregate_accumulator::append(std::vector<boost::dynamic_bitset<>> const&) {
  reject<std::vector<boost::dynamic_bitset<>>>();
}
void aggregate_accumulator::append(std::vector<std::vector<long>> const&) {
  reject<std::vector<std::vector<long>>>();
}
void aggregate_accumulator::append(std::vector<std::vector<double>> const&) {
  reject<std::vector<std::vector<double>>>();
}
void aggregate_accumulator::append(std::vector<references> const&) {
  reject<std::vector<references>>();
}

void aggregate_accumulator::append_empty_aggregate() {
  ++count;
  // The switch numbers follow value_type's fixed alternative order in the header.
  switch (value.index()) {
    case 0:
      // While the kind is unknown only the number of empty lists is kept; append_nested or
      // append_scalar settle them later.
      ++pending_empty;
      return;
    case 6:
      std::get<6>(value).emplace_back();
      return;
    case 7:
      std::get<7>(value).emplace_back();
      return;
    case 8:
      std::get<8>(value).emplace_back();
      return;
    // A flat list of scalars cannot take a nested list, so the empty list is logged and dropped.
    default:
      logger.message(quorvane::logger::error,
                     "Inconsistent aggregate valuation while attempting to append an empty "
                     "nested aggregate",
                     express::base());
  }
}

void aggregate_accumulator::set_empty(aggregation_type const* expected) {
  // Any member handed in, even a rejected one, leaves the value as the members made it.
  if (count != 0) {
    return;
  }
  argument_type kind = argument_type_unknown;
  if (expected != nullptr && expected->element_type() != nullptr) {
    // The expected element type is lifted one level: elements of int give aggregate of int, which
    // selects alternative 1.
    kind = make_aggregate(from_parameter_type(expected->element_type()));
  }
  switch (kind) {
    case argument_type_aggregate_of_int:
      value.emplace<1>();
      return;
    case argument_type_aggregate_of_double:
      value.emplace<2>();
      return;
    case argument_type_aggregate_of_string:
      value.emplace<3>();
      return;
    case argument_type_aggregate_of_binary:
      value.emplace<4>();
      return;
    case argument_type_aggregate_of_entity_instance:
      value.emplace<5>();
      return;
    case argument_type_aggregate_of_aggregate_of_int:
      value.emplace<6>();
      return;
    case argument_type_aggregate_of_aggregate_of_double:
      value.emplace<7>();
      return;
    case argument_type_aggregate_of_aggregate_of_entity_instance:
      value.emplace<8>();
      return;
    default:
      // The list's kind stays open; counting it as its own empty nested list keeps it
      // from being taken for a list that never closed.
      append_empty_aggregate();
  }
}

// Names the element type for error messages; blank yields an empty string.
std::string aggregate_accumulator::element_type_name() const {
  switch (value.index()) {
    case 1:
      return kind_name<long>::get();
    case 2:
      return kind_name<double>::get();
    case 3:
      return kind_name<std::string>::get();
    case 4:
      return kind_name<boost::dynamic_bitset<>>::get();
    case 5:
      return kind_name<reference_value>::get();
    case 6:
      return kind_name<std::vector<long>>::get();
    case 7:
      return kind_name<std::vector<double>>::get();
    case 8:
      return kind_name<references>::get();
    default:
      return std::string();
  }
}

void aggregate_accumulator::append_to(aggregate_accumulator& enclosing) && {
  switch (value.index()) {
    case 1:
      // Integer, real and reference lists are trimmed to exact size before the enclosing list
      // takes them, returning their scratch vector to the pool.
      enclosing.append(finish_scratch(std::move(std::get<1>(value)), scratch_));
      return;
    case 2:
      enclosing.append(finish_scratch(std::move(std::get<2>(value)), scratch_));
      return;
    case 3:
      // String and binary lists, and lists of lists, are handed as const references, so they reach
      // the enclosing list's rejecting overloads and are counted and logged there.
      enclosing.append(std::get<3>(value));
      return;
    case 4:
      enclosing.append(std::get<4>(value));
      return;
    case 5:
      enclosing.append(finish_scratch(std::move(std::get<5>(value)), scratch_));
      return;
    case 6:
      enclosing.append(std::get<6>(value));
      return;
    case 7:
      enclosing.append(std::get<7>(value));
      return;
    case 8:
      enclosing.append(std::get<8>(value));
      return;
    // A blank value adds nothing and does not count as a member of the enclosing list.
    default:
      return;
  }
}

void aggregate_accumulator::store(variant_array& attributes, std::size_t index, int slot_override,
                                  std::optional<unsigned long> id,
                                  std::vector<pending_reference>* sink, bool in_place) && {
  switch (value.index()) {
    case 1:
      store_scratch(attributes, index, std::move(std::get<1>(value)), scratch_);
      return;
    case 2:
      store_scratch(attributes, index, std::move(std::get<2>(value)), scratch_);
      return;
    case 3:
      attributes.set(index, finish_scratch(std::move(std::get<3>(value)), scratch_));
      return;
    case 4:
      attributes.set(index, finish_scratch(std::move(std::get<4>(value)), scratch_));
      return;
    case 5:
      // A flat reference list is queued as alternative 1 of the pending record and a list of
      // reference lists as alternative 2.
      place_reference<1>(finish_scratch(std::move(std::get<5>(value)), scratch_), attributes, index, slot_override, id,
                         sink, in_place);
      return;
    case 6:
      attributes.set(index, std::move(std::get<6>(value)));
      return;
    case 7:
      attributes.set(index, std::move(std::get<7>(value)));
      return;
    case 8:
      place_reference<2>(std::move(std::get<8>(value)), attributes, index, slot_override, id,
                         sink, in_place);
      return;
    // Blank writes nothing, so the slot keeps whatever it held.
    default:
      return;
  }
}

bool aggregate_accumulator::store_resolved(variant_array& attributes, std::size_t index,
                                           impl::id_table<std::shared_ptr<instance_data>> const& known) && {
  auto* members = std::get_if<references>(&value);
  if (members == nullptr) return false;
  // Where lists are packed the handles are moved out of a kept vector, which keeps its
  // capacity for the next list.
  std::vector<express::base> local;
  // Without scratch, or where the array does not pack lists, a local vector is used and moved into
  // the slot.
  bool const reuse = scratch_ != nullptr && variant_array::packs_values();
  std::vector<express::base>& handles = reuse ? scratch_->handles : local;
  handles.clear();
  handles.reserve(members->size());
  for (reference_value const& member : *members) {
    if (auto const* handle = std::get_if<express::base>(&member)) {
      handles.push_back(*handle);
      continue;
    }
    // A member that is not a handle is taken to be an id reference; every id must map to a
    // non-null instance or the whole list waits.
    auto found = known.find(std::get<instance_reference>(member).id);
    if (found == known.end() || !found->second) {
      // The value is left untouched on failure so store can still write or queue the list
      // afterwards.
      handles.clear();
      return false;
    }
    handles.emplace_back(found->second);
  }
  attributes.set(index, std::move(handles));
  // The member vector goes back to the pool like any finished list's.
  members->clear();
  auto* pool = pool_of<reference_value>(scratch_);
  // Unlike recycle_scratch, an oversized vector is not freed here but dropped with the value reset
  // below.
  if (pool != nullptr && pool->size() < kept_scratch_vectors && members->capacity() <= kept_scratch_capacity) {
    pool->push_back(std::move(*members));
  }
  // Resetting to blank makes a later store or append_to of this accumulator a no-op.
  value = quorvane::blank();
  return true;
}

void store_reference(reference_value const& reference, variant_array& attributes,
                     std::size_t index, int slot_override, std::optional<unsigned long> id,
                     std::vector<pending_reference>* sink, bool in_place) {
  // Written in place only for an instance with an id, matching store's rule; otherwise
  // place_reference decides between queueing and doing nothing.
  if (in_place && id) {
    // A handle needs no resolution; only a reference by id waits as kind 20.
    if (auto const* handle = std::get_if<express::base>(&reference)) {
      attributes.set(index, *handle);
    } else {
      attributes.set(index, std::get<instance_reference>(reference));
    }
    return;
  }
  place_reference<0>(reference, attributes, index, slot_override, id, sink, in_place);
}

parameter_type const* unwrap_type_declarations(parameter_type const* type) {
  // Follows chains of type declarations, for example a named type declared as another named type
  // declared as a list, down to the list type.
  while (type != nullptr) {
    named_type const* named = type->as_named_type();
    if (named == nullptr) {
      break;
    }
    type_declaration const* defined =
        named->declaration() != nullptr ? named->declaration()->as_type_declaration() : nullptr;
    if (defined == nullptr) {
      break;
    }
    type = defined->underlying_type();
  }
  return type;
}

aggregation_type const* resolve_aggregation_type(parameter_type const* type) {
  parameter_type const* unwrapped = unwrap_type_declarations(type);
  return unwrapped != nullptr ? unwrapped->as_aggregation_type() : nullptr;
}

parameter_type const* expected_attribute_type(declaration const* decl,
                                              std::vector<attribute const*> const* attributes,
                                              named_type const* own_type, std::size_t index) {
  if (attributes != nullptr) {
    // With a full attribute list the index selects the attribute's declared type, and an index
    // past its end gets no type.
    return index < attributes->size() ? (*attributes)[index]->type() : nullptr;
  }
  if (index != 0 || decl == nullptr) {
    return nullptr;
  }
  if (type_declaration const* defined = decl->as_type_declaration()) {
    return defined->underlying_type();
  }
  if (decl->as_enumeration_type() != nullptr) {
    return own_type;
  }
  return nullptr;
}

void check_attribute_count(declaration const* decl, unsigned long id, bool has_id,
                           std::size_t expected, std::size_t found, quorvane::logger& log) {
  // Matching counts and missing declarations log nothing.
  if (decl == nullptr || expected == found) {
    return;
  }
  std::string text = "Expected " + std::to_string(expected) + " attribute values, found " +
                     std::to_string(found);
  // Header entities get their own code and name the entity, not an instance id.
  if (decl->schema() != nullptr && decl->schema()->name() == Header_section_schema::Identifier) {
    log.message(logger::warning, "VAL", 15, text + " for header entity " + decl->name(),
                express::base());
    return;
  }
  if (has_id) {
    text += " for instance #" + std::to_string(id);
  }
  log.message(logger::warning, "VAL", 16, text, express::base());
}

}  // namespace quorvane
