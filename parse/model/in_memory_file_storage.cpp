/*
 * Holds a model's instances in memory: entity instances keyed by step id in instances_by_id,
 * id-less typed values keyed by identity, and one id-sorted handle list per entity declaration.
 * create assigns ids and registers each new instance in these maps and lists. Deletion is spread
 * over several steps: process_deletion_inverse drops inverse-index records, remove_type_ref(s)
 * drops list entries, and erase_instances drops the id map entries. guid_access lets string keys
 * reach the GUID index, whose keys are fixed-size byte arrays.
 */
#include <quorvane/parse/model/in_memory_file_storage.h>

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/instance_visitor.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/core/variant_array.h>
#include <quorvane/parse/model/file.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace quorvane {
namespace impl {

// Hashes the key's bytes as one string view, so keys with equal bytes hash equally.
std::size_t in_memory_file_storage::guid_key_hash::operator()(guid_key const& k) const {
  return std::hash<std::string_view>()(std::string_view(k.data(), k.size()));
}

// type_lists and instance_view work on instances_by_id through its address. The view turns each
// shared instance_data into an express::base handle. lazy_reader starts empty with a deleter that
// does nothing.
in_memory_file_storage::in_memory_file_storage(quorvane::file* owner, quorvane::logger& log)
    : logger(&log),
      file(owner),
      lazy_reader(nullptr, [](void*) {}),
      type_lists(&instances_by_id),
      instance_view(&instances_by_id,
                    handle_maker([](std::shared_ptr<instance_data> const& p) { return express::base(p); })) {}

// Members go in reverse declaration order: views and indices before the owning maps.
in_memory_file_storage::~in_memory_file_storage() {
  // Lowers the process-wide holding_stores count only when held_pending_ is set for this store.
  if (held_pending_) holding_stores.fetch_sub(1);
}

// Lists already marked ordered are left as they are.
void in_memory_file_storage::sort_type_lists() {
  for (auto& entry : type_lists) {
    if (!entry.second.ordered()) entry.second.sort_by_id();
  }
}

// Sorting and deduplicating means each declaration's list is sorted at most once. For example, {A,
// B, A} becomes {A, B}. Declarations without a list are skipped.
void in_memory_file_storage::sort_type_lists(std::vector<declaration const*> const& unordered) {
  std::vector<declaration const*> pending(unordered);
  std::sort(pending.begin(), pending.end());
  pending.erase(std::unique(pending.begin(), pending.end()), pending.end());
  for (declaration const* decl : pending) {
    auto list = type_lists.find(decl);
    if (list != type_lists.end()) list->second.sort_by_id();
  }
}

// For entities, id -1 asks for the next automatic id, and any other id must be positive and not
// yet held. Type declarations get step id 0, and any id passed for them is ignored.
express::base in_memory_file_storage::create(declaration const* decl, int id) {
  bool const is_entity = decl->as_entity() != nullptr;
  if (!is_entity && decl->as_type_declaration() == nullptr) {
    throw std::runtime_error("Requires and entity or type declaration");
  }
  if (is_entity && id != -1) {
    if (id <= 0) throw quorvane::exception("Invalid instance id " + std::to_string(id));
    // The store never replaces an instance it holds: the newcomer would have no owner.
    if (instances_by_id.count(static_cast<unsigned int>(id)) != 0) {
      throw quorvane::exception("An instance with id " + std::to_string(id) + " is already part of this file");
    }
  }
  if (is_entity && id == -1) {
    if (file == nullptr) throw quorvane::exception("Automatic instance ids require a model");
    // Step files name instances up to 2^31 - 1: a larger id would be written into a
    // file that no reader accepts.
    if (file->max_id >= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
      throw quorvane::exception("No instance id left after #" + std::to_string(file->max_id));
    }
  }

  std::uint32_t step_id = 0;
  // Automatic ids advance the model's max_id: with max_id at 41, the instance becomes #42 and
  // max_id becomes 42.
  if (is_entity) step_id = id == -1 ? ++file->max_id : static_cast<std::uint32_t>(id);
  auto const make = [&] {
    auto made = std::make_shared<instance_data>(file, decl, step_id,
                                                variant_array(is_entity ? decl->as_entity()->attribute_count() : 1));
    made->populate_derived_();
    return made;
  };

  // Only entities get a nonzero step id, so the id map holds entities only and typed values go by
  // identity.
  auto instance = make();
  if (step_id != 0) {
    instances_by_id.emplace(step_id, instance);
  } else {
    // Once the process-wide identity counter has wrapped, a new identity can be that of a
    // typed value this model still holds: the new value draws another.
    while (!type_instances_by_identity.emplace(instance->identity(), instance).second) instance = make();
  }
  express::base handle(instance);
  // Type lists index entities only.
  if (is_entity) add_type_ref(handle);
  return handle;
}

// Throws quorvane::exception when no instance has this id.
express::base in_memory_file_storage::instance_by_id(int id) const {
  auto it = instances_by_id.find(static_cast<unsigned int>(id));
  if (it == instances_by_id.end()) {
    throw quorvane::exception("Instance #" + std::to_string(id) + " not found");
  }
  return express::base(it->second);
}

// Comparators for upper_bound and lower_bound over a handle list sorted by ascending id.
bool in_memory_file_storage::id_after(std::uint32_t id, express::base const& b) { return b.id() > id; }
bool in_memory_file_storage::id_before(express::base const& b, std::uint32_t id) { return b.id() < id; }

// Ascending ids, as parsing usually gives, take the cheap append. Any other id goes after all
// equal ids, so the list stays sorted: list 3,7,9 with new id 5 becomes 3,5,7,9.
void in_memory_file_storage::add_type_ref(express::base const& instance) {
  declaration const* decl = instance.declaration();
  if (decl->as_entity() == nullptr) return;
  auto& list = type_lists[decl];
  std::uint32_t const id = instance.id();
  if (list.empty() || list.id_at(list.size() - 1) < id) {
    list.push_back(instance);
    return;
  }
  list.insert(std::upper_bound(list.begin(), list.end(), id, id_after), instance);
}

// Removes one record matching the referenced id, the referencing id, the referencing entity's
// schema index and the attribute index.
void in_memory_file_storage::unregister_inverse(unsigned int referencing_id, entity const* referencing_entity,
                                                express::base const& referenced, int attribute_index) {
  inverses.remove_one({referenced.id(), referencing_id,
                       static_cast<std::uint16_t>(referencing_entity->schema_index()),
                       static_cast<std::int16_t>(attribute_index)});
}

// The two-argument overload adds at most one id, the deleted one, when removal is deferred. Only
// then are all records that instance references removed.
void in_memory_file_storage::process_deletion_inverse(express::base const& deleted) {
  std::vector<unsigned int> referencing;
  process_deletion_inverse(deleted, referencing);
  if (!referencing.empty()) inverses.remove_referencing(referencing.front());
}

// Main records are only marked dead in place and counted. Overflow records are removed outright,
// and pending_count is lowered to match. The index is compacted once dead records outnumber live
// ones. The ids are taken by value, so sorting them leaves the caller's vector alone.
void in_memory_file_storage::remove_referencing_all(std::vector<unsigned int> ids) {
  if (ids.empty()) return;
  std::sort(ids.begin(), ids.end());
  auto const listed = [&ids](std::uint32_t id) { return std::binary_search(ids.begin(), ids.end(), id); };
  for (auto& r : inverses.records) {
    if (!inverse_index::is_dead(r) && listed(r.referencing_id)) {
      r.attribute_index = inverse_index::dead_attribute_index;
      ++inverses.dead_count;
    }
  }
  for (auto it = inverses.overflow.begin(); it != inverses.overflow.end();) {
    auto& v = it->second;
    auto const kept =
        std::remove_if(v.begin(), v.end(), [&listed](inverse_record const& r) { return listed(r.referencing_id); });
    inverses.pending_count -= static_cast<std::uint64_t>(v.end() - kept);
    v.erase(kept, v.end());
    it = v.empty() ? inverses.overflow.erase(it) : std::next(it);
  }
  if (inverses.live_count() < inverses.dead_count) inverses.compact();
}

// First drops every record in which the deleted instance is the one referenced. If
// references_dropped is set and the instance has an id, its outgoing references are left for the
// caller to remove in bulk. Otherwise each attribute reference to an entity removes one record.
void in_memory_file_storage::process_deletion_inverse(express::base const& deleted,
                                                      std::vector<unsigned int>& referencing_later) {
  std::uint32_t const d = deleted.id();
  inverses.remove_referenced(d);
  // A lazily indexed instance learns of its dropped references only when parsed.
  deleted.data()->ensure_loaded();
  if (references_dropped && d != 0) {
    referencing_later.push_back(d);
    return;
  }
  entity const* ent = deleted.declaration()->as_entity();
  if (ent == nullptr) return;
  auto const declaration_index = static_cast<std::uint16_t>(ent->schema_index());
  auto remove = [&](express::base const& target, int attribute_index) {
    if (target.declaration()->as_entity() == nullptr) return;
    inverses.remove_one({target.id(), d, declaration_index, static_cast<std::int16_t>(attribute_index)});
  };
  apply_individual_instance_visitor(deleted).apply(remove);
}

// Several handles can carry the same id, so the loop walks the run of equal ids from lower_bound.
// It compares handles and erases only the first match. A list left empty is removed from
// type_lists.
void in_memory_file_storage::remove_type_ref(express::base const& instance) {
  declaration const* decl = instance.declaration();
  if (decl->as_entity() == nullptr) return;
  auto list = type_lists.find(decl);
  if (list == type_lists.end()) return;
  auto& handles = list->second;
  std::uint32_t const id = instance.id();
  for (auto it = std::lower_bound(handles.begin(), handles.end(), id, id_before);
       it != handles.end() && handles.id_at(static_cast<std::size_t>(it.index())) == id; ++it) {
    if (*it == instance) {
      handles.erase(it);
      break;
    }
  }
  if (handles.empty()) type_lists.erase(list);
}

// Grouping by declaration gives each list a single remove_all call. Non-entities and declarations
// without a list are skipped.
void in_memory_file_storage::remove_type_refs(std::vector<express::base> const& instances) {
  std::map<declaration const*, std::vector<express::base>> by_type;
  for (auto const& instance : instances) {
    declaration const* decl = instance.declaration();
    if (decl->as_entity() != nullptr) by_type[decl].push_back(instance);
  }
  for (auto& entry : by_type) {
    auto list = type_lists.find(entry.first);
    if (list == type_lists.end()) continue;
    list->second.remove_all(entry.second);
    if (list->second.empty()) type_lists.erase(list);
  }
}

// Ids not held are skipped. The type list entry is released only when the held pointer is
// non-null.
void in_memory_file_storage::erase_instances(std::vector<unsigned int> const& ids) {
  for (unsigned int id : ids) {
    auto held = instances_by_id.find(id);
    if (held == instances_by_id.end()) continue;
    // A list that still names the instance by id keeps it as a handle from now on.
    if (held->second) {
      auto list = type_lists.find(held->second->declaration());
      if (list != type_lists.end()) list->second.release_id(id);
    }
    instances_by_id.erase(id);
  }
}

// Scans every entry and returns 0 for an empty store.
unsigned int in_memory_file_storage::largest_id() const {
  unsigned int largest = 0;
  for (auto const& entry : instances_by_id) largest = std::max(largest, entry.first);
  return largest;
}

}  // namespace impl

using guid_access = map_access<impl::in_memory_file_storage::guid_index_type>;

guid_access::iterator guid_access::begin(container& c) { return c.begin(); }
guid_access::iterator guid_access::end(container& c) { return c.end(); }

// A key of the wrong length is simply not found: it gives end, with no exception. A key of the
// right length is copied into the fixed array before lookup.
guid_access::iterator guid_access::find(container& c, key_type const& k) {
  if (k.size() != std::tuple_size<impl::in_memory_file_storage::guid_key>::value) return c.end();
  impl::in_memory_file_storage::guid_key key;
  std::copy(k.begin(), k.end(), key.begin());
  return c.find(key);
}

// A key of the wrong length gives {end, false} and inserts nothing. emplace never replaces an
// existing entry.
std::pair<guid_access::iterator, bool> guid_access::insert(container& c, value_type const& v) {
  if (v.first.size() != std::tuple_size<impl::in_memory_file_storage::guid_key>::value) return {c.end(), false};
  impl::in_memory_file_storage::guid_key key;
  std::copy(v.first.begin(), v.first.end(), key.begin());
  return c.emplace(key, v.second);
}

std::size_t guid_access::erase(container& c, key_type const& k) {
  auto it = find(c, k);
  if (it == c.end()) return 0;
  c.erase(it);
  return 1;
}

// Erasing through an iterator goes back through the key, so it takes a second lookup.
std::size_t guid_access::erase(container& c, iterator const& it) {
  if (it == c.end()) return 0;
  return erase(c, get(it).first);
}

// Copies the fixed key's bytes into a new string for the returned pair.
guid_access::value_type guid_access::get(iterator const& it) {
  return value_type(std::string(it->first.data(), it->first.size()), it->second);
}

}  // namespace quorvane
