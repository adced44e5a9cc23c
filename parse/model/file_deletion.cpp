// Deleting instances from a model, one at a time or as a batch, and the bookkeeping the
// core's setters and the deletion share with the storage: type lists, inverse records,
// the id counter, the key-value store's identity cache.
//
// Deleting first unlinks the instance from everything that still points at it, then
// drops the storage's ownership, so handles on it expire. Whatever can fail is worked
// out before the first change, and a store takes every change in one write: a deletion
// that fails leaves the model as it was.
#include <quorvane/parse/model/file.h>

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/instance_visitor.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/not_implemented_error.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/core/value_types.h>

#include <algorithm>
#include <cstdint>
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

// Writes the value without the setters' upkeep of inverse records: every reference it
// drops names a deleted instance, whose records all go with it. Going through the setters
// would also register the kept references anew when a list shrinks much, moving their
// referrer to the end of the instances listed as referring to them.
void apply(file& model, rewrite const& r) {
  model.attribute_written(r.referrer);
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
  // GlobalIds whose entry names a deleted instance.
  std::vector<std::string> global_ids;
  // Deleted instances whose GlobalId has no entry naming them.
  std::size_t global_ids_missing = 0;
};

deletion_plan plan_deletion(file& model, std::vector<int> const& ids) {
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
    attribute_value const global_id = deleted.get_attribute_value(0);
    if (global_id.isNull()) continue;
    std::string text = global_id;
    auto it = model.guid_map.find(text);
    // Under a GlobalId carried twice the map names only one of the instances; the other
    // must not take that entry with it.
    if (it != model.guid_map.end() && (*it).second == deleted) {
      plan.global_ids.push_back(std::move(text));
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

// One pass over each list concerned for all the instances: removing one instance at a
// time would move the tail of its type list, or walk all inverse records (in memory) or
// rewrite the inverse lists of an instance many of them refer to (in a store), once per
// instance. A store takes every write in one batch, written at the end or not at all.
void carry_out(file& model, deletion_plan const& plan, bool erase) {
  if (plan.deleted.empty()) return;
  if (auto* memory = std::get_if<impl::in_memory_file_storage>(&model.storage)) {
    std::vector<unsigned> referencing_later;
    for (express::base const& deleted : plan.deleted) {
      model.attribute_written(deleted);
      memory->process_deletion_inverse(deleted, referencing_later);
    }
    for (rewrite const& r : plan.rewrites) apply(model, r);
    memory->remove_referencing_all(std::move(referencing_later));
    // One instance is found in its list by a search rather than a walk over the list.
    if (plan.deleted.size() == 1) {
      memory->remove_type_ref(plan.deleted.front());
    } else {
      memory->remove_type_refs(plan.deleted);
    }
    for (std::string const& text : plan.global_ids) {
      auto it = model.guid_map.find(text);
      if (it != model.guid_map.end()) model.guid_map.erase(it);
    }
    if (erase) model.erase_instances_(step_ids(plan.deleted));
  } else {
    auto& store = std::get<impl::rocks_db_file_storage>(model.storage);
    // Inside a batch already open (a copy's), the writes go where that batch goes.
    bool const own_batch = !store.batch_open();
    if (own_batch) store.begin_deletion_batch();
    try {
      for (express::base const& deleted : plan.deleted) model.attribute_written(deleted);
      for (rewrite const& r : plan.rewrites) apply(model, r);
      store.process_deletion_inverses(plan.deleted);
      store.remove_type_refs(plan.deleted);
      for (std::string const& text : plan.global_ids) store.erase_global_id(text);
      if (erase) model.erase_instances_(step_ids(plan.deleted));
      if (own_batch) store.commit_batch();
    } catch (...) {
      if (own_batch) store.discard_batch();
      throw;
    }
  }
  for (std::size_t i = 0; i < plan.global_ids_missing; ++i) {
    model.logger->message(logger::warning, "GlobalId on rooted instance not encountered in map", express::base());
  }
  if (!model.copied_instances.empty()) {
    std::vector<express::base> sorted(plan.deleted);
    std::sort(sorted.begin(), sorted.end());
    for (auto it = model.copied_instances.begin(); it != model.copied_instances.end();) {
      if (std::binary_search(sorted.begin(), sorted.end(), it->second)) {
        it = model.copied_instances.erase(it);
      } else {
        ++it;
      }
    }
  }
}

}  // namespace

void file::remove_type_ref(express::base const& instance) {
  if (auto* store = memory_store(*this)) return store->remove_type_ref(instance);
  std::get<impl::rocks_db_file_storage>(storage).remove_type_ref(instance);
}

void file::remove_entity(express::base const& instance) {
  auto const id = instance.id();
  express::base const here = instance_by_id(static_cast<int>(id));
  if (here != instance) throw exception("Instance not part of this file");
  if (batch_mode) {
    batch_deletions.push_back(static_cast<int>(id));
    return;
  }
  carry_out(*this, plan_deletion(*this, {static_cast<int>(id)}), true);
}

void file::unbatch() {
  std::vector<int> const ids(batch_deletions.begin(), batch_deletions.end());
  if (!ids.empty()) carry_out(*this, plan_deletion(*this, ids), true);
  batch_mode = false;
  batch_deletions.clear();
}

void file::process_deletion_(express::base const& deleted) {
  carry_out(*this, plan_deletion(*this, {static_cast<int>(deleted.id())}), false);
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
