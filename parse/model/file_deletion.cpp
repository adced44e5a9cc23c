// Deleting instances from a model, one at a time or as a batch, and the bookkeeping the
// core's setters and the deletion share with the storage: type lists, inverse records,
// the id counter, the key-value store's identity cache.
//
// Deleting first unlinks the instance from everything that still points at it, then
// drops the storage's ownership, so handles on it expire. Whatever can fail, running out
// of memory included, is worked out before the first change in memory, and a store takes
// every change in one write: a deletion that fails leaves the model as it was.
#include <quorvane/parse/model/file.h>

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/global_id_text.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/instance_visitor.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/not_implemented_error.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/core/value_types.h>
#include <quorvane/parse/core/variant_array.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <unordered_set>
#include <utility>

namespace quorvane {
namespace {

[[noreturn]] void throw_no_storage() { throw std::runtime_error("Storage not initialized"); }

// The in-memory store of the model, null for the key-value store; throws without storage.
impl::in_memory_file_storage* memory_store(file& model) {
  if (std::holds_alternative<std::monostate>(model.storage)) throw_no_storage();
  return std::get_if<impl::in_memory_file_storage>(&model.storage);
}

// Whether attribute `index` of the instance's entity may be null; type declarations
// hold a single mandatory value.
bool attribute_is_optional(express::base const& instance, std::size_t index) {
  entity const* ent = instance.declaration()->as_entity();
  if (ent == nullptr) return false;
  auto const& attributes = ent->all_attributes();
  if (index >= attributes.size()) throw exception("Attribute index out of bounds");
  return attributes[index]->is_optional();
}

// A referrer's attribute with the references to deleted instances taken out: null, a
// list or a list of lists.
struct rewrite {
  express::base referrer;
  std::size_t index;
  enum kind { to_null, to_list, to_lists } what;
  std::vector<express::base> list;
  std::vector<std::vector<express::base>> lists;
};

// Plans the removal of every reference to an instance that `gone` names from one
// attribute of `referrer`. Reads only: a lazily read referrer is parsed here.
template <typename Gone>
void plan_attribute(express::base const& referrer, std::size_t index, Gone const& gone, std::vector<rewrite>& out) {
  attribute_value const value = referrer.get_attribute_value(index);
  if (value.isNull()) return;
  switch (value.type()) {
    case argument_type_entity_instance: {
      express::base const held = value;
      if (gone(held)) out.push_back({referrer, index, rewrite::to_null, {}, {}});
      return;
    }
    case argument_type_aggregate_of_entity_instance: {
      std::vector<express::base> list = value;
      auto const kept = std::remove_if(list.begin(), list.end(), gone);
      if (kept == list.end()) return;
      list.erase(kept, list.end());
      if (!list.empty() || !attribute_is_optional(referrer, index)) {
        out.push_back({referrer, index, rewrite::to_list, std::move(list), {}});
      } else {
        out.push_back({referrer, index, rewrite::to_null, {}, {}});
      }
      return;
    }
    case argument_type_aggregate_of_aggregate_of_entity_instance: {
      std::vector<std::vector<express::base>> lists = value;
      for (auto& inner : lists) inner.erase(std::remove_if(inner.begin(), inner.end(), gone), inner.end());
      out.push_back({referrer, index, rewrite::to_lists, {}, std::move(lists)});
      return;
    }
    default:
      return;
  }
}

// Writes the value into the store without the setters' upkeep of inverse records: every
// reference it drops names a deleted instance, whose records all go with it. Going
// through the setters would also register the kept references anew when a list shrinks
// much, moving their referrer to the end of the instances listed as referring to them.
void apply(rewrite const& r) {
  express::base referrer = r.referrer;
  instance_data* data = referrer.data();
  switch (r.what) {
    case rewrite::to_null:
      data->store_attribute_(r.index, blank());
      return;
    case rewrite::to_list:
      data->store_attribute_(r.index, r.list);
      return;
    case rewrite::to_lists:
      data->store_attribute_(r.index, r.lists);
      return;
  }
}

// Appends the instances that refer to `deleted`, once per reference, but those deleted
// as well.
// `deleting` is sorted.
void collect_referrers(file& model, express::base const& deleted, std::vector<std::uint32_t> const& deleting,
                       std::vector<express::base>& referrers) {
  for (express::base const& referrer : model.instances_by_reference(static_cast<int>(deleted.id()))) {
    if (!std::binary_search(deleting.begin(), deleting.end(), referrer.id())) referrers.push_back(referrer);
  }
}

// Everything a deletion changes, worked out before the first change: whatever can fail
// on the way (an instance not found, a lazily read record that does not parse, a store
// read) fails here, and the model stays as it was.
struct deletion_plan {
  std::vector<express::base> deleted;  // in request order
  std::vector<rewrite> rewrites;
  // The GlobalId entries that name a deleted instance. For a store, every deleted rooted
  // instance by step id, with the text of the entry naming it (an open batch hears that
  // it holds no GlobalId any more). In memory their places (a text kept for each would
  // add to the deletion's peak), which stay valid: nothing adds to the index until the
  // change, a lazy read included (the opening indexed every GlobalId).
  std::vector<std::pair<unsigned, std::optional<std::string>>> global_ids;
  std::vector<impl::in_memory_file_storage::guid_index_type::iterator> global_id_entries;
  // Deleted instances whose GlobalId text has no entry naming them.
  std::size_t global_ids_missing = 0;
};

// `ids` in request order: a list, or the batch's own record of them (not copied).
template <typename Ids>
deletion_plan plan_deletion(file& model, Ids const& ids) {
  bool const in_memory = std::holds_alternative<impl::in_memory_file_storage>(model.storage);
  deletion_plan plan;
  plan.deleted.reserve(ids.size());
  std::vector<std::uint32_t> deleting(ids.begin(), ids.end());
  std::sort(deleting.begin(), deleting.end());
  std::vector<express::base> referrers;
  for (int id : ids) {
    express::base const deleted = model.instance_by_id(id);
    // A lazily indexed instance is parsed now, before its references are unlinked.
    deleted.data()->ensure_loaded();
    collect_referrers(model, deleted, deleting, referrers);
    plan.deleted.push_back(deleted);
    if (model.ifcroot_declaration == nullptr || !deleted.declaration()->is(*model.ifcroot_declaration)) continue;
    auto* store = std::get_if<impl::rocks_db_file_storage>(&model.storage);
    std::optional<std::string> text;
    // The GlobalId given in the open batch, which reads do not see, or the stored one.
    if (store == nullptr || !store->global_id_in_batch(deleted.id(), text)) {
      text = global_id_text(deleted.get_attribute_value(0));
    }
    if (store != nullptr) plan.global_ids.emplace_back(deleted.id(), std::nullopt);
    // A GlobalId that is no text has no entry to look for.
    if (!text) continue;
    // Under a GlobalId carried twice the map names only one of the instances; the other
    // must not take that entry with it.
    if (in_memory) {
      // The in-memory index holds only texts of a key's size.
      auto& index = std::get<impl::in_memory_file_storage>(model.storage).guid_index;
      impl::in_memory_file_storage::guid_key key;
      auto it = index.end();
      if (text->size() == key.size()) {
        std::copy(text->begin(), text->end(), key.begin());
        it = index.find(key);
      }
      if (it != index.end() && it->second == deleted) {
        plan.global_id_entries.push_back(it);
      } else {
        ++plan.global_ids_missing;
      }
      continue;
    }
    if (store->global_id_entry(*text) == deleted.id()) {
      plan.global_ids.back().second = std::move(text);
    } else {
      ++plan.global_ids_missing;
    }
  }
  if (referrers.empty()) return plan;
  // Each referrer is rewritten once for all the instances it loses: one rewrite per
  // instance would read and write a list naming thousands of them (a relationship listing
  // every wall of a storey) once per member. The values left are those of one rewrite per
  // instance in turn. A referrer is named once per reference it holds, in each instance
  // it loses; it is known by its step id, unique in the model, where identities repeat
  // once the process has made 2^32 instances.
  std::vector<express::base> gone(plan.deleted);
  std::sort(gone.begin(), gone.end());
  auto const is_gone = [&gone](express::base const& held) { return std::binary_search(gone.begin(), gone.end(), held); };
  std::unordered_set<std::uint32_t> rewritten;
  for (express::base const& referrer : referrers) {
    if (!rewritten.insert(referrer.id()).second) continue;
    entity const* ent = referrer.declaration()->as_entity();
    std::size_t const count = ent != nullptr ? ent->attribute_count() : 1;
    for (std::size_t i = 0; i < count; ++i) plan_attribute(referrer, i, is_gone, plan.rewrites);
  }
  return plan;
}

std::vector<unsigned> step_ids(std::vector<express::base> const& instances) {
  std::vector<unsigned> ids;
  ids.reserve(instances.size());
  for (express::base const& instance : instances) ids.push_back(instance.id());
  return ids;
}

// The in-memory changes of a deletion made ahead, so that making them cannot fail: the
// referrers' new values wait in slots of their own, the inverse records to drop and the
// type list entries to remove are known, and whatever the changes append to has its
// room. Running out of memory while preparing leaves the model as it was.
struct memory_changes {
  // Per deleted instance in request order: the records naming what it refers to, or none
  // when its records are looked for among all of them (referencing_later). One list for
  // all; (k, end) for each instance k with records, those ending at `end`.
  std::vector<impl::inverse_record> references;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> references_end;
  std::vector<unsigned> referencing_later;
  // One slot per rewrite, holding the value it stores.
  std::vector<variant_array> values;
  struct type_removal {
    declaration const* decl;
    std::vector<std::size_t> positions;
  };
  std::vector<type_removal> types;
  std::vector<unsigned> erased_ids;
};

// The positions of the entries removing `instances` drops from one type list; a list
// that would still name one of them by id after the removal keeps handles from now on,
// as erasing the instance would make it do.
std::vector<std::size_t> type_positions(impl::type_list& list, std::vector<express::base> const& instances,
                                        bool alone, bool erase) {
  bool names_left = false;
  std::vector<std::size_t> positions;
  if (alone) {
    // One instance deleted alone is found in its list by a search rather than a walk
    // over the list.
    express::base const& instance = instances.front();
    std::uint32_t const id = instance.id();
    std::size_t found = list.size();
    for (auto it = std::lower_bound(list.begin(), list.end(), id, impl::in_memory_file_storage::id_before);
         it != list.end() && list.id_at(static_cast<std::size_t>(it.index())) == id; ++it) {
      if (found == list.size() && *it == instance) {
        found = static_cast<std::size_t>(it.index());
      } else if (*it == instance) {
        names_left = true;
      }
    }
    if (found != list.size()) positions.push_back(found);
  } else {
    positions = list.removal_positions(instances, names_left);
  }
  if (names_left && erase && list.holds_ids()) {
    // Positions survive the change of form.
    for (express::base const& instance : instances) list.release_id(instance.id());
  }
  return positions;
}

// The inverse records of each deleted instance that the deletion must remove one by one.
void collect_references(impl::in_memory_file_storage const& memory, deletion_plan const& plan, memory_changes& changes) {
  // (step id, first position in request order) of the deleted instances. A record naming
  // one deleted at or before the referrer is gone with its records (remove_referenced
  // comes first) and is not kept: removing it would change nothing. Deleting a whole
  // model in ascending id, that is nearly every record.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> order;
  if (plan.deleted.size() > 1) {
    order.reserve(plan.deleted.size());
    for (std::size_t k = 0; k < plan.deleted.size(); ++k) {
      order.emplace_back(plan.deleted[k].id(), static_cast<std::uint32_t>(k));
    }
    std::sort(order.begin(), order.end());
  }
  auto const gone_by = [&order](std::uint32_t id, std::size_t k) {
    auto const it = std::lower_bound(order.begin(), order.end(), std::make_pair(id, std::uint32_t(0)));
    return it != order.end() && it->first == id && it->second <= k;
  };
  for (std::size_t k = 0; k < plan.deleted.size(); ++k) {
    express::base const& deleted = plan.deleted[k];
    std::uint32_t const d = deleted.id();
    entity const* ent = deleted.declaration()->as_entity();
    if (memory.references_dropped && d != 0) {
      changes.referencing_later.push_back(d);
    } else if (ent != nullptr) {
      auto const declaration_index = static_cast<std::uint16_t>(ent->schema_index());
      auto remove = [&](express::base const& target, int attribute_index) {
        if (target.declaration()->as_entity() == nullptr) return;
        std::uint32_t const t = target.id();
        if (t == d || (t != 0 && gone_by(t, k))) return;
        changes.references.push_back({t, d, declaration_index, static_cast<std::int16_t>(attribute_index)});
      };
      std::size_t const before = changes.references.size();
      apply_individual_instance_visitor(deleted).apply(remove);
      if (changes.references.size() != before) {
        changes.references_end.emplace_back(static_cast<std::uint32_t>(k),
                                            static_cast<std::uint32_t>(changes.references.size()));
      }
    }
  }
}

// The entries of the type lists that the deleted instances of entities leave.
void plan_type_removals(impl::in_memory_file_storage& memory, deletion_plan const& plan, bool erase,
                        memory_changes& changes) {
  // The deleted instances of entities grouped by type, in request order within a type;
  // the handles of one type at a time, beside the positions planned so far.
  std::vector<std::pair<declaration const*, std::uint32_t>> by_type;
  by_type.reserve(plan.deleted.size());
  for (std::size_t k = 0; k < plan.deleted.size(); ++k) {
    declaration const* decl = plan.deleted[k].declaration();
    if (decl->as_entity() != nullptr) by_type.emplace_back(decl, static_cast<std::uint32_t>(k));
  }
  std::sort(by_type.begin(), by_type.end(), [](auto const& a, auto const& b) {
    return std::less<declaration const*>()(a.first, b.first) || (a.first == b.first && a.second < b.second);
  });
  std::vector<express::base> of_type;
  for (auto first = by_type.begin(); first != by_type.end();) {
    declaration const* decl = first->first;
    auto last = first;
    of_type.clear();
    for (; last != by_type.end() && last->first == decl; ++last) of_type.push_back(plan.deleted[last->second]);
    first = last;
    auto list = memory.type_lists.find(decl);
    if (list == memory.type_lists.end()) continue;
    changes.types.push_back({decl, type_positions(list->second, of_type, plan.deleted.size() == 1, erase)});
  }
}

memory_changes prepare_memory(impl::in_memory_file_storage& memory, deletion_plan& plan, bool erase) {
  memory_changes changes;
  memory.inverses.ensure_sorted();
  if (memory.references_dropped) changes.referencing_later.reserve(plan.deleted.size());
  collect_references(memory, plan, changes);
  std::sort(changes.referencing_later.begin(), changes.referencing_later.end());

  changes.values.reserve(plan.rewrites.size());
  for (rewrite& r : plan.rewrites) {
    changes.values.emplace_back(1);
    variant_array& value = changes.values.back();
    switch (r.what) {
      case rewrite::to_null:
        break;
      case rewrite::to_list:
        value.set(0, std::move(r.list));
        break;
      case rewrite::to_lists:
        value.set(0, std::move(r.lists));
        break;
    }
  }

  plan_type_removals(memory, plan, erase, changes);
  if (erase) changes.erased_ids = step_ids(plan.deleted);
  return changes;
}

// Makes the prepared changes. Nothing here allocates: a failure cannot leave them half
// made.
void apply_memory(impl::in_memory_file_storage& memory, deletion_plan const& plan,
                  memory_changes& changes) noexcept {
  std::size_t record = 0;
  auto ends = changes.references_end.begin();
  for (std::size_t k = 0; k < plan.deleted.size(); ++k) {
    memory.inverses.remove_referenced(plan.deleted[k].id());
    if (ends == changes.references_end.end() || ends->first != k) continue;
    for (; record < ends->second; ++record) memory.inverses.remove_one(changes.references[record]);
    ++ends;
  }
  for (std::size_t k = 0; k < plan.rewrites.size(); ++k) {
    rewrite const& r = plan.rewrites[k];
    // Without the setters' upkeep of inverse records: every reference the new value
    // drops names a deleted instance, whose records all go with it. Going through the
    // setters would also register the kept references anew when a list shrinks much,
    // moving their referrer to the end of the instances listed as referring to them.
    express::base referrer = r.referrer;
    referrer.data()->attributes()->swap_slot(r.index, changes.values[k], 0);
  }
  memory.remove_referencing_all(std::move(changes.referencing_later));
  for (auto const& removal : changes.types) {
    auto list = memory.type_lists.find(removal.decl);
    list->second.remove_positions(removal.positions);
    if (list->second.empty()) memory.type_lists.erase(list);
  }
  for (auto const& entry : plan.global_id_entries) memory.guid_index.erase(entry);
  if (!changes.erased_ids.empty()) memory.erase_instances(changes.erased_ids);
}

// One pass over each list concerned for all the instances: removing one instance at a
// time would move the tail of its type list, or walk all inverse records (in memory) or
// rewrite the inverse lists of an instance many of them refer to (in a store), once per
// instance. In memory everything that can fail is done before the first change; a store
// takes every write in one batch, written at the end or not at all.
void carry_out(file& model, deletion_plan& plan, bool erase) {
  if (plan.deleted.empty()) return;
  for (express::base const& deleted : plan.deleted) model.attribute_written(deleted);
  for (rewrite const& r : plan.rewrites) model.attribute_written(r.referrer);
  // What the copy map loses, found before the first change.
  std::vector<express::base> gone;
  if (!model.copied_instances.empty()) {
    gone = plan.deleted;
    std::sort(gone.begin(), gone.end());
  }
  if (auto* memory = std::get_if<impl::in_memory_file_storage>(&model.storage)) {
    memory_changes changes = prepare_memory(*memory, plan, erase);
    apply_memory(*memory, plan, changes);
  } else {
    auto& store = std::get<impl::rocks_db_file_storage>(model.storage);
    // Inside a batch already open (a copy's), the writes go where that batch goes.
    bool const own_batch = !store.batch_open();
    if (own_batch) store.begin_deletion_batch();
    try {
      for (rewrite const& r : plan.rewrites) apply(r);
      store.process_deletion_inverses(plan.deleted);
      store.remove_type_refs(plan.deleted);
      for (auto const& [id, text] : plan.global_ids) store.change_global_id(id, text, std::nullopt, std::nullopt);
      if (erase) model.erase_instances_(step_ids(plan.deleted));
      if (own_batch) store.commit_batch();
    } catch (...) {
      if (own_batch) store.discard_batch();
      throw;
    }
  }
  // The deletion is made: nothing after it may fail, or the caller would take it for
  // undone (a batch kept for a retry that finds its instances gone).
  for (auto it = model.copied_instances.begin(); it != model.copied_instances.end();) {
    if (std::binary_search(gone.begin(), gone.end(), it->second)) {
      it = model.copied_instances.erase(it);
    } else {
      ++it;
    }
  }
  for (std::size_t i = 0; i < plan.global_ids_missing; ++i) {
    try {
      model.logger->message(logger::warning, "GlobalId on rooted instance not encountered in map", express::base());
    } catch (std::bad_alloc const&) {
      // A warning that cannot be made for lack of memory is dropped.
    }
  }
}

}  // namespace

void file::remove_type_ref(express::base const& instance) {
  if (auto* store = memory_store(*this)) return store->remove_type_ref(instance);
  std::get<impl::rocks_db_file_storage>(storage).remove_type_ref(instance);
}

void file::remove_entity(express::base const& instance) {
  // A store kept read-only says why before anything else is asked of it.
  if (auto const* store = std::get_if<impl::rocks_db_file_storage>(&storage)) store->check_writable();
  auto const id = instance.id();
  express::base const here = instance_by_id(static_cast<int>(id));
  if (here != instance) throw exception("Instance not part of this file");
  if (batch_mode) {
    batch_deletions.push_back(static_cast<int>(id));
    return;
  }
  deletion_plan plan = plan_deletion(*this, std::vector<int>{static_cast<int>(id)});
  carry_out(*this, plan, true);
}

void file::unbatch() {
  if (!batch_deletions.empty()) {
    // A store kept read-only says why before anything else is asked of it.
    if (auto const* store = std::get_if<impl::rocks_db_file_storage>(&storage)) store->check_writable();
    deletion_plan plan = plan_deletion(*this, batch_deletions);
    carry_out(*this, plan, true);
  }
  batch_mode = false;
  batch_deletions.clear();
}

void file::process_deletion_(express::base const& deleted) {
  deletion_plan plan = plan_deletion(*this, std::vector<int>{static_cast<int>(deleted.id())});
  carry_out(*this, plan, false);
}

void file::erase_instances_(std::vector<unsigned> const& ids) {
  if (auto* store = memory_store(*this)) return store->erase_instances(ids);
  std::get<impl::rocks_db_file_storage>(storage).erase_instances(ids);
}

unsigned int file::recalculate_id_counter() {
  if (auto* store = memory_store(*this)) {
    max_id = store->largest_id();
    return max_id;
  }
  max_id = std::get<impl::rocks_db_file_storage>(storage).largest_id();
  return max_id;
}

void file::reset_identity_cache() {
  // The in-memory store owns its instances for good: there is no cache to drop.
  if (auto* store = std::get_if<impl::rocks_db_file_storage>(&storage)) store->reset_identity_cache();
}

void file::build_inverses_(express::base const& instance) {
  auto* store = std::get_if<impl::in_memory_file_storage>(&storage);
  if (store == nullptr) return;
  entity const* ent = instance.declaration()->as_entity();
  if (ent == nullptr) return;
  auto const declaration_index = static_cast<unsigned short>(ent->schema_index());
  auto const referencing = instance.id();
  auto add = [&](express::base const& target, int attribute_index) {
    if (target.declaration()->as_entity() == nullptr) return;
    store->inverses.add(target.id(), referencing, declaration_index, attribute_index);
  };
  apply_individual_instance_visitor(instance).apply(add);
}

void file::build_inverses() {
  for (auto it = instance_map.begin(); it != instance_map.end(); ++it) build_inverses_((*it).second);
}

}  // namespace quorvane
