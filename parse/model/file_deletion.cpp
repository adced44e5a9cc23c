// Deleting instances from a model, one at a time or as a batch, and the bookkeeping the
// core's setters and the deletion share with the storage: type lists, inverse records,
// the id counter, the key-value store's identity cache.
//
// Deleting first unlinks the instance from everything that still points at it, then
// drops the storage's ownership, so handles on it expire.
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

// Removes every reference to an instance that `gone` names from one attribute of
// `referrer`. Writes go through the setters, which keep the inverse records of the
// dropped references current.
template <typename Gone>
void unlink_attribute(express::base& referrer, std::size_t index, Gone const& gone) {
  attribute_value const value = referrer.get_attribute_value(index);
  if (value.isNull()) return;
  switch (value.type()) {
    case argument_type_entity_instance: {
      express::base const held = value;
      if (gone(held)) referrer.set_attribute_value(index, blank());
      return;
    }
    case argument_type_aggregate_of_entity_instance: {
      std::vector<express::base> list = value;
      auto const kept = std::remove_if(list.begin(), list.end(), gone);
      if (kept == list.end()) return;
      list.erase(kept, list.end());
      if (!list.empty() || !attribute_is_optional(referrer, index)) {
        referrer.set_attribute_value(index, list);
      } else {
        referrer.set_attribute_value(index, blank());
      }
      return;
    }
    case argument_type_aggregate_of_aggregate_of_entity_instance: {
      std::vector<std::vector<express::base>> lists = value;
      for (auto& inner : lists) inner.erase(std::remove_if(inner.begin(), inner.end(), gone), inner.end());
      referrer.set_attribute_value(index, lists);
      return;
    }
    default:
      return;
  }
}

template <typename Gone>
void unlink_referrer(express::base referrer, Gone const& gone) {
  entity const* ent = referrer.declaration()->as_entity();
  std::size_t const count = ent != nullptr ? ent->attribute_count() : 1;
  for (std::size_t i = 0; i < count; ++i) unlink_attribute(referrer, i, gone);
}

// Appends the instances that refer to `deleted`, once per reference, but those that the
// batch deletes as well.
void collect_referrers(file& model, express::base const& deleted, std::vector<express::base>& referrers) {
  auto const& batched = model.batch_deletions.get<1>();
  for (express::base const& referrer : model.instances_by_reference(static_cast<int>(deleted.id()))) {
    if (batched.count(static_cast<int>(referrer.id())) == 0) referrers.push_back(referrer);
  }
}

// Each referrer is rewritten once for all the instances it loses: one rewrite per
// instance would read and write a list naming thousands of them (a relationship listing
// every wall of a storey) once per member. The values left are those of one rewrite per
// instance in turn, and so are the inverse records the setters drop.
void unlink_referrers(std::vector<express::base> const& referrers, std::vector<express::base> const& unlinked) {
  if (referrers.empty()) return;
  std::vector<express::base> gone(unlinked);
  std::sort(gone.begin(), gone.end());
  auto const is_gone = [&gone](express::base const& held) { return std::binary_search(gone.begin(), gone.end(), held); };
  // A referrer is named once per reference it holds, in each instance it loses.
  std::unordered_set<std::uint32_t> rewritten;
  for (express::base const& referrer : referrers) {
    if (rewritten.insert(referrer.identity()).second) unlink_referrer(referrer, is_gone);
  }
}

// The unlinking that follows the referrers: the GlobalId entry, and in memory the
// inverse records.
void unlink_beyond_referrers(file& model, express::base const& deleted, std::vector<unsigned>& referencing_later) {
  if (model.ifcroot_declaration != nullptr && deleted.declaration()->is(*model.ifcroot_declaration)) {
    attribute_value const global_id = deleted.get_attribute_value(0);
    if (!global_id.isNull()) {
      std::string const text = global_id;
      auto it = model.guid_map.find(text);
      // Under a GlobalId carried twice the map names only one of the instances; the
      // other must not take that entry with it.
      if (it != model.guid_map.end() && (*it).second == deleted) {
        model.guid_map.erase(it);
      } else {
        model.logger->message(logger::warning, "GlobalId on rooted instance not encountered in map", express::base());
      }
    }
  }

  if (auto* store = std::get_if<impl::in_memory_file_storage>(&model.storage)) {
    store->process_deletion_inverse(deleted, referencing_later);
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
  process_deletion_(instance);
  erase_instances_({id});
}

void file::unbatch() {
  std::vector<express::base> unlinked;
  std::vector<unsigned> referencing_later;
  std::vector<express::base> referrers;
  unlinked.reserve(batch_deletions.size());
  try {
    try {
      for (int id : batch_deletions) {
        express::base const deleted = instance_by_id(id);
        attribute_written(deleted);
        collect_referrers(*this, deleted, referrers);
        unlink_beyond_referrers(*this, deleted, referencing_later);
        unlinked.push_back(deleted);
      }
    } catch (...) {
      // The instances unlinked so far leave their referrers as they would have one by one.
      unlink_referrers(referrers, unlinked);
      throw;
    }
    unlink_referrers(referrers, unlinked);
  } catch (...) {
    // ... and their lists.
    drop_from_lists_(unlinked, std::move(referencing_later));
    throw;
  }
  drop_from_lists_(unlinked, std::move(referencing_later));
  std::vector<unsigned> ids;
  ids.reserve(batch_deletions.size());
  for (int id : batch_deletions) ids.push_back(static_cast<unsigned>(id));
  if (!ids.empty()) erase_instances_(ids);
  batch_mode = false;
  batch_deletions.clear();
}

void file::process_deletion_(express::base const& deleted) {
  std::vector<unsigned> referencing_later;
  unlink_(deleted, referencing_later);
  if (auto* store = std::get_if<impl::in_memory_file_storage>(&storage)) {
    store->remove_referencing_all(std::move(referencing_later));
  } else {
    process_deletion_inverse(deleted);
  }
  remove_type_ref(deleted);
  for (auto it = copied_instances.begin(); it != copied_instances.end();) {
    if (it->second == deleted) {
      it = copied_instances.erase(it);
    } else {
      ++it;
    }
  }
}

// One pass over each list concerned for the whole batch: removing one instance at a
// time would move the tail of its type list, or walk all inverse records (in memory) or
// rewrite the inverse lists of an instance many of them refer to (in a store), once per
// instance.
void file::drop_from_lists_(std::vector<express::base> const& unlinked, std::vector<unsigned> referencing_later) {
  if (unlinked.empty()) return;
  if (auto* memory = std::get_if<impl::in_memory_file_storage>(&storage)) {
    memory->remove_referencing_all(std::move(referencing_later));
    memory->remove_type_refs(unlinked);
  } else {
    auto& store = std::get<impl::rocks_db_file_storage>(storage);
    store.process_deletion_inverses(unlinked);
    store.remove_type_refs(unlinked);
  }
  if (copied_instances.empty()) return;
  std::vector<express::base> sorted(unlinked);
  std::sort(sorted.begin(), sorted.end());
  for (auto it = copied_instances.begin(); it != copied_instances.end();) {
    if (std::binary_search(sorted.begin(), sorted.end(), it->second)) {
      it = copied_instances.erase(it);
    } else {
      ++it;
    }
  }
}

void file::unlink_(express::base const& deleted, std::vector<unsigned>& referencing_later) {
  attribute_written(deleted);
  std::vector<express::base> referrers;
  collect_referrers(*this, deleted, referrers);
  for (express::base const& referrer : referrers) {
    unlink_referrer(referrer, [&deleted](express::base const& held) { return held == deleted; });
  }
  unlink_beyond_referrers(*this, deleted, referencing_later);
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
