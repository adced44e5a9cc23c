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
#include <stdexcept>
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

// Removes every reference to `deleted` from one attribute of `referrer`. Writes go
// through the setters, which keep the inverse records of the dropped references current.
void unlink_attribute(express::base& referrer, std::size_t index, express::base const& deleted) {
  attribute_value const value = referrer.get_attribute_value(index);
  if (value.isNull()) return;
  switch (value.type()) {
    case argument_type_entity_instance: {
      express::base const held = value;
      if (held == deleted) referrer.set_attribute_value(index, blank());
      return;
    }
    case argument_type_aggregate_of_entity_instance: {
      std::vector<express::base> list = value;
      auto const kept = std::remove(list.begin(), list.end(), deleted);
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
      for (auto& inner : lists) inner.erase(std::remove(inner.begin(), inner.end(), deleted), inner.end());
      referrer.set_attribute_value(index, lists);
      return;
    }
    default:
      return;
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
  unlinked.reserve(batch_deletions.size());
  try {
    for (int id : batch_deletions) {
      express::base const deleted = instance_by_id(id);
      unlink_(deleted, referencing_later);
      unlinked.push_back(deleted);
    }
  } catch (...) {
    // The instances unlinked so far leave their lists as they would have one by one.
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
  auto const& batched = batch_deletions.get<1>();
  for (express::base referrer : instances_by_reference(static_cast<int>(deleted.id()))) {
    if (batched.count(static_cast<int>(referrer.id())) != 0) continue;
    entity const* ent = referrer.declaration()->as_entity();
    std::size_t const count = ent != nullptr ? ent->attribute_count() : 1;
    for (std::size_t i = 0; i < count; ++i) unlink_attribute(referrer, i, deleted);
  }

  if (ifcroot_declaration != nullptr && deleted.declaration()->is(*ifcroot_declaration)) {
    attribute_value const global_id = deleted.get_attribute_value(0);
    if (!global_id.isNull()) {
      std::string const text = global_id;
      auto it = guid_map.find(text);
      // Under a GlobalId carried twice the map names only one of the instances; the
      // other must not take that entry with it.
      if (it != guid_map.end() && (*it).second == deleted) {
        guid_map.erase(it);
      } else {
        logger->message(logger::warning, "GlobalId on rooted instance not encountered in map", express::base());
      }
    }
  }

  if (auto* store = std::get_if<impl::in_memory_file_storage>(&storage)) {
    store->process_deletion_inverse(deleted, referencing_later);
  }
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
