#include <quorvane/parse/model/in_memory_read.h>

#include <quorvane/parse/core/bulk_allocator.h>
#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/header_section_classes.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/core/schema_registry.h>
#include <quorvane/parse/model/file.h>
#include <quorvane/parse/model/in_memory_file_storage.h>
#include <quorvane/parse/spf/instance_streamer.h>
#include <quorvane/parse/spf/scan_reports.h>
#include <quorvane/parse/spf/spf_header.h>


#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <variant>

namespace quorvane {
namespace impl {
namespace {

using reference_value = in_memory_file_storage::reference_value;

// Resolves references by id against the store's id table.
class reference_resolver {
 public:
  reference_resolver(in_memory_file_storage& store, std::vector<unsigned int> const& bypassed)
      : store_(store), bypassed_(bypassed) {}

  // The store's owner of the referenced instance; null when it is bypassed (silently) or
  // unknown (logged). Handles are made from it in place, without an empty one to test.
  std::shared_ptr<instance_data> const* owner(instance_reference const& r, std::uint32_t used_by,
                                              std::size_t attribute) const {
    if (!bypassed_.empty() && std::binary_search(bypassed_.begin(), bypassed_.end(), r.id)) {
      store_.references_dropped = true;
      return nullptr;
    }
    auto it = store_.instances_by_id.find(r.id);
    if (it != store_.instances_by_id.end()) return it->second ? &it->second : nullptr;
    report_unknown(r, used_by, attribute);
    return nullptr;
  }

  std::vector<express::base> resolve(std::vector<reference_value> const& list, std::uint32_t used_by,
                                     std::size_t attribute) const {
    std::vector<express::base> handles;
    handles.reserve(list.size());
    for (reference_value const& element : list) {
      if (auto const* handle = std::get_if<express::base>(&element)) {
        handles.push_back(*handle);
      } else {
        if (auto const* found = owner(std::get<instance_reference>(element), used_by, attribute)) {
          handles.emplace_back(*found);
        }
      }
    }
    return handles;
  }

  std::vector<std::vector<express::base>> resolve(std::vector<std::vector<reference_value>> const& lists,
                                                  std::uint32_t used_by, std::size_t attribute) const {
    std::vector<std::vector<express::base>> result;
    result.reserve(lists.size());
    for (auto const& list : lists) result.push_back(resolve(list, used_by, attribute));
    return result;
  }

 private:
  // Out of line: the message building would otherwise weigh on every lookup.
  [[gnu::cold, gnu::noinline]] void report_unknown(instance_reference const& r, std::uint32_t used_by,
                                                   std::size_t attribute) const {
    store_.references_dropped = true;
    store_.logger->message(logger::error,
                           "Instance reference #" + std::to_string(static_cast<std::int32_t>(r.id)) +
                               " used by instance #" + std::to_string(used_by) + " at attribute index " +
                               std::to_string(attribute) + " not found at offset " + std::to_string(r.offset),
                           express::base());
  }

  in_memory_file_storage& store_;
  std::vector<unsigned int> const& bypassed_;
};

constexpr std::uint8_t string_tag = ::impl::variant_tag<std::string>;
constexpr std::uint8_t handle_tag = ::impl::variant_tag<express::base>;
constexpr std::uint8_t blank_tag = ::impl::variant_tag<quorvane::blank>;

// The GlobalId text of an instance when its first attribute holds a string; the
// attribute view otherwise (an enumeration reads as text, anything else throws).
std::string global_id_text(std::shared_ptr<instance_data> const& instance) {
  auto const& attributes = instance->attributes();
  if (attributes && attributes->size() > 0 && attributes->index(0) == string_tag) {
    return attributes->get<std::string>(0);
  }
  return instance->get_attribute_value(0);
}

in_memory_file_storage::guid_key guid_key_of(std::string const& text) {
  in_memory_file_storage::guid_key key;
  std::memcpy(key.data(), text.data(), key.size());
  return key;
}

// Takes a replaced instance out of the indices the scan put it in: its type list, its
// GlobalId entry.
void forget_replaced(in_memory_file_storage& store, std::shared_ptr<instance_data> const& old) {
  express::base const handle(old);
  auto list = store.type_lists.find(old->declaration());
  if (list != store.type_lists.end()) {
    auto& handles = list->second;
    auto it = std::find(handles.rbegin(), handles.rend(), handle);
    if (it != handles.rend()) handles.erase(std::next(it).base());
  }
  auto const& attributes = old->attributes();
  if (attributes && attributes->size() > 0 && attributes->index(0) == string_tag) {
    std::string const& text = attributes->get<std::string>(0);
    if (text.size() == std::tuple_size<in_memory_file_storage::guid_key>::value) {
      auto entry = store.guid_index.find(guid_key_of(text));
      if (entry != store.guid_index.end() && entry->second == handle) store.guid_index.erase(entry);
    }
  }
}

// The inverse records an earlier instance of this id registered: those before the
// records the replacing instance added.
template <typename Streamer>
void drop_inverse_records_of(Streamer& streamer, std::uint32_t referencing_id, std::size_t records_before) {
  auto& records = streamer.inverses().records;
  auto const end = records.begin() + static_cast<std::ptrdiff_t>(records_before);
  auto const kept = std::remove_if(records.begin(), end,
                                   [referencing_id](inverse_record const& r) { return r.referencing_id == referencing_id; });
  records.erase(kept, end);
}

// Whether instances of `decl` carry a GlobalId: cached per declaration index.
class root_test {
 public:
  root_test(schema_definition const* schema, declaration const* root)
      : root_(root), known_(root != nullptr ? schema->declarations().size() : 0, -1) {}
  bool operator()(declaration const* decl) {
    if (root_ == nullptr) return false;
    auto const index = static_cast<std::size_t>(decl->schema_index());
    if (index >= known_.size()) return decl->is(*root_);
    if (known_[index] < 0) known_[index] = decl->is(*root_) ? 1 : 0;
    return known_[index] == 1;
  }

 private:
  declaration const* root_;
  std::vector<signed char> known_;
};

void index_global_id(in_memory_file_storage& store, std::shared_ptr<instance_data> const& instance,
                     express::base const& handle) {
  try {
    // The common case reads the stored text in place; only other kinds go through the
    // attribute view's copy.
    auto const& attributes = instance->attributes();
    std::string converted;
    bool const stored = attributes && attributes->size() > 0 && attributes->index(0) == string_tag;
    if (!stored) converted = global_id_text(instance);
    std::string const& text = stored ? attributes->get<std::string>(0) : converted;
    if (text.size() != std::tuple_size<in_memory_file_storage::guid_key>::value) return;
    auto placed = store.guid_index.try_emplace(guid_key_of(text), handle);
    if (!placed.second) {
      store.logger->message(logger::warning, "Instance encountered with non-unique GlobalId " + text,
                            express::base());
      placed.first->second = handle;
    }
  } catch (std::exception const& e) {
    // A GlobalId slot without text ("$", a number) leaves only this instance unindexed.
    store.logger->message(logger::error, e, handle);
  }
}

void resolve_pending(in_memory_file_storage& store, reference_resolver const& resolver,
                     std::vector<in_memory_file_storage::pending_reference> const& pending) {
  for (auto const& record : pending) {
    std::uint32_t const id = record.first.id;
    std::size_t const k = record.first.index;
    auto owner = store.instances_by_id.find(id);
    if (owner == store.instances_by_id.end()) {
      store.logger->message(logger::error,
                            "Instance #" + std::to_string(id) + " referenced at attribute index " +
                                std::to_string(k) + " not found",
                            express::base());
      continue;
    }
    auto& attributes = owner->second->attributes();
    if (!attributes || k >= attributes->size()) continue;
    if (record.second.index() == 0) {
      auto const& value = std::get<0>(record.second);
      if (auto const* handle = std::get_if<express::base>(&value)) {
        attributes->set(k, *handle);
        continue;
      }
    }
    // A typed value standing in the attribute receives the reference in its own slot.
    variant_array* target = &*attributes;
    std::size_t target_index = k;
    if (attributes->index(k) == handle_tag) {
      express::base const& held = attributes->get<express::base>(k);
      if (!held.expired() && held.declaration()->as_entity() == nullptr) {
        auto& inner = held.weak().lock()->attributes();
        if (inner && inner->size() > 0) {
          target = &*inner;
          target_index = 0;
        }
      }
    }
    auto store_value = [&](auto&& value) {
      if (target->index(target_index) != blank_tag) {
        store.logger->message(logger::error, "Duplicate definition for instance reference", express::base());
        return;
      }
      target->set(target_index, std::forward<decltype(value)>(value));
    };
    switch (record.second.index()) {
      case 0: {
        if (auto const* found = resolver.owner(std::get<instance_reference>(std::get<0>(record.second)), id, k)) {
          store_value(express::base(*found));
        }
        break;
      }
      case 1:
        store_value(resolver.resolve(std::get<1>(record.second), id, k));
        break;
      default:
        store_value(resolver.resolve(std::get<2>(record.second), id, k));
        break;
    }
  }
}

void resolve_in_slots(std::shared_ptr<instance_data> const& instance, reference_resolver const& resolver) {
  auto& attributes = instance->attributes();
  if (!attributes) return;
  std::uint32_t const id = instance->id();
  for (std::size_t k = 0; k < attributes->size(); ++k) {
    switch (attributes->index(k)) {
      case ::impl::variant_tag<instance_reference>: {
        if (auto const* found = resolver.owner(attributes->get<instance_reference>(k), id, k)) {
          attributes->set(k, express::base(*found));
        } else {
          attributes->set_blank(k);
        }
        break;
      }
      case ::impl::variant_tag<std::vector<reference_value>>:
        attributes->set(k, resolver.resolve(attributes->get<std::vector<reference_value>>(k), id, k));
        break;
      case ::impl::variant_tag<std::vector<std::vector<reference_value>>>:
        attributes->set(k, resolver.resolve(attributes->get<std::vector<std::vector<reference_value>>>(k), id, k));
        break;
      default:
        break;
    }
  }
}

declaration const* root_declaration(schema_definition const* schema) {
  try {
    return schema->declaration_by_name("IfcRoot");
  } catch (exception const&) {
    // Schemas without IfcRoot are read all the same; they just have no GlobalId index.
    return nullptr;
  }
}

// Calls f on every handle in the instance's slots (alone, in lists and in lists of lists);
// a slot with a handle f changed (f returns true) is written back.
template <typename F>
void update_handles(instance_data& instance, F&& f) {
  auto& attributes = instance.attributes();
  if (!attributes) return;
  for (std::size_t k = 0; k < attributes->size(); ++k) {
    switch (attributes->index(k)) {
      case handle_tag: {
        express::base h = attributes->get<express::base>(k);
        if (f(h)) attributes->set(k, std::move(h));
        break;
      }
      case ::impl::variant_tag<std::vector<express::base>>: {
        std::vector<express::base> list = attributes->get<std::vector<express::base>>(k);
        bool changed = false;
        for (auto& h : list) changed = f(h) || changed;
        if (changed) attributes->set(k, std::move(list));
        break;
      }
      case ::impl::variant_tag<std::vector<std::vector<express::base>>>: {
        auto lists = attributes->get<std::vector<std::vector<express::base>>>(k);
        bool changed = false;
        for (auto& list : lists) {
          for (auto& h : list) changed = f(h) || changed;
        }
        if (changed) attributes->set(k, std::move(lists));
        break;
      }
      default:
        break;
    }
  }
}

// The typed values written in replaced bodies: nothing but those bodies holds them, so
// they leave with them and nothing of a replaced body is resolved or reported, as a lazy
// read never keeps them either. A handle to anything the table does not hold under its id
// is followed (typed values of entity declarations carry their owner's id).
void drop_typed_values_of(in_memory_file_storage& store, std::vector<std::shared_ptr<instance_data>> const& replaced) {
  std::unordered_set<instance_data const*> gone;
  std::vector<instance_data*> work;
  for (auto const& r : replaced) work.push_back(r.get());
  // Only follows: no handle is changed.
  auto follow = [&](express::base const& h) {
    std::shared_ptr<instance_data> const target = h.weak().lock();
    if (!target) return false;
    auto entry = store.instances_by_id.find(target->id());
    if (entry != store.instances_by_id.end() && entry->second == target) return false;
    if (gone.insert(target.get()).second) work.push_back(target.get());
    return false;
  };
  while (!work.empty()) {
    instance_data* instance = work.back();
    work.pop_back();
    update_handles(*instance, follow);
  }
  if (gone.empty()) return;
  auto& typed = store.idless_instances;
  typed.erase(std::remove_if(typed.begin(), typed.end(),
                             [&](std::shared_ptr<instance_data> const& t) { return gone.count(t.get()) != 0; }),
              typed.end());
}

// Handles made while parsing to an instance that a later one with the same id replaced
// now point at the instance holding the id, as resolving after the read would have made
// them. Only reads with repeated ids pay for this walk.
void repoint_replaced(in_memory_file_storage& store, std::vector<std::shared_ptr<instance_data>> const& replaced) {
  std::vector<instance_data const*> gone;
  gone.reserve(replaced.size());
  for (auto const& r : replaced) gone.push_back(r.get());
  std::sort(gone.begin(), gone.end());
  // Re-points h when it names a replaced instance; true when it did.
  auto repoint = [&](express::base& h) {
    std::shared_ptr<instance_data> const target = h.weak().lock();
    if (!target || !std::binary_search(gone.begin(), gone.end(), target.get())) return false;
    auto entry = store.instances_by_id.find(target->id());
    h = entry != store.instances_by_id.end() && entry->second ? express::base(entry->second) : express::base();
    return true;
  };
  auto visit = [&](std::shared_ptr<instance_data> const& instance) {
    if (instance) update_handles(*instance, repoint);
  };
  for (auto const& entry : store.instances_by_id) visit(entry.second);
  for (auto& instance : store.idless_instances) visit(instance);
}

}  // namespace

void resolve_references_of(in_memory_file_storage& store, std::shared_ptr<instance_data> const& instance,
                           std::vector<unsigned int> const& bypassed_ids) {
  resolve_in_slots(instance, reference_resolver(store, bypassed_ids));
}

template <typename Reader>
void read_step_file(in_memory_file_storage& store, Reader* reader, schema_definition const*& schema,
                    unsigned int& max_id, std::set<std::string> const& bypassed_types) {
  // Everything the read makes, resolution included, comes from chunks.
  bulk_allocation_scope const bulk_scope(store.file != nullptr && store.file->huge_pages);
  schema = nullptr;
  logger& log = *store.logger;
  if (reader->size() == 0 || reader->eof()) {
    store.status = static_cast<int>(1);
    // The status alone would leave a caller guessing between this and a file not found.
    log.message(logger::error,
                reader->size() == 0 ? std::string(empty_input_message)
                                    : "No step text to read: the input ends at offset " + std::to_string(reader->size()),
                express::base());
    return;
  }
  instance_streamer<Reader> streamer(reader, store.file, log);
  streamer.inverses().records.reserve(reader->size() / 32);
  // Instances take some 60 bytes of text or more: reserving for that spares the id
  // table its rehashes while it grows to millions of entries.
  store.instances_by_id.reserve(reader->size() / 64);
  // Instances with a GlobalId are a minority (a tenth, in large models): room for that
  // many spares the index most of its rehashes, each a walk over every entry.
  store.guid_index.reserve(reader->size() / 640);
  streamer.yield_header_instances(false);

  schema_definition const* found = streamer.schema();
  if (found == nullptr) {
    int status = streamer.status();
    found = streamer.settle_schema(status);
    if (found == nullptr) store.status = status;
  }
  schema = found;
  if (found == nullptr) return;

  root_test carries_global_id(found, root_declaration(found));
  // The type list of each declaration, found in the map once (map nodes never move), and
  // the last id it received: the ids tell which lists need sorting, so no list is walked
  // through its handles afterwards.
  struct type_list_slot {
    declaration const* decl = nullptr;
    type_list* list = nullptr;
    std::uint32_t last_id = 0;
    bool ordered = true;
  };
  std::vector<type_list_slot> type_list_cache(found->declarations().size());
  std::vector<declaration const*> unordered_lists;
  // Lists the instance the id table holds under `id` in its declaration's list.
  auto append_to_type_list = [&](declaration const* decl, std::uint32_t id,
                                 std::shared_ptr<instance_data> const& instance) {
    auto const index = static_cast<std::size_t>(decl->schema_index());
    type_list_slot* slot = index < type_list_cache.size() ? &type_list_cache[index] : nullptr;
    if (slot != nullptr && slot->decl == nullptr) *slot = {decl, &store.type_lists[decl], 0, true};
    if (slot == nullptr || slot->decl != decl) {
      unordered_lists.push_back(decl);
      store.type_lists[decl].push_back(id, instance);
      return;
    }
    if (slot->ordered && !slot->list->empty() && id < slot->last_id) {
      slot->ordered = false;
      unordered_lists.push_back(decl);
    }
    slot->last_id = id;
    slot->list->push_back(id, instance);
  };
  streamer.bypass_types(bypassed_types);
  streamer.resolve_references_in_place(true);
  // References to instances already read become handles while parsing, so most lists
  // are never held as ids and most instances need no second visit. With bypassed types
  // an id can name both a skipped and a kept instance; such reads resolve afterwards.
  if (bypassed_types.empty()) streamer.resolve_known_references(&store.instances_by_id);
  // Ids of the instances that still hold references by id after their parse.
  std::vector<unsigned int> unresolved_ids;
  // Instances replaced by a later one with their id, kept until the handles made to
  // them while parsing point at the instance that replaced them.
  std::vector<std::shared_ptr<instance_data>> replaced;
  log.status("Scanning file...", true);

  while (streamer.status() == 0 && streamer.lexer() != nullptr && !reader->eof()) {
    // Between statements: nothing before the position is read again.
    reader->release_behind();
    std::size_t const records_before = streamer.inverses().records.size();
    std::optional<streamed_instance> next = streamer.read_instance();
    // A call also ends empty at a section end; statements after the data section are
    // read on, as in every reading mode, until the data end.
    if (!next) continue;
    std::shared_ptr<instance_data>& instance = next->instance;
    auto const id = static_cast<unsigned int>(next->id);
    if (streamer.take_unresolved_flag()) unresolved_ids.push_back(id);
    bool const rooted = carries_global_id(next->decl);
    // try_emplace leaves `instance` as it was when the id is held already.
    auto placed = store.instances_by_id.try_emplace(id, std::move(instance));
    if (placed.second) {
      append_to_type_list(next->decl, id, placed.first->second);
      if (rooted) index_global_id(store, placed.first->second, express::base(placed.first->second));
    } else {
      auto existing = placed.first;
      log.message(logger::warning, "Overwriting instance with name #" + std::to_string(id), express::base());
      forget_replaced(store, existing->second);
      drop_inverse_records_of(streamer, id, records_before);
      replaced.push_back(std::move(existing->second));
      existing->second = std::move(instance);
      append_to_type_list(next->decl, id, existing->second);
      // Indexed once the replaced instance left the index, so that its GlobalId is no
      // duplicate.
      if (rooted) index_global_id(store, existing->second, express::base(existing->second));
    }
    if (id > max_id) max_id = id;
  }

  // The end of the bytes may yet refuse the read: one that cuts the header.
  if (streamer.status() == 0) streamer.report_end_of_data();
  store.status = streamer.status();
  store.inverses = std::move(streamer.inverses());
  store.idless_instances = streamer.steal_instances();
  std::vector<unsigned int> const bypassed(streamer.bypassed_instances().begin(),
                                           streamer.bypassed_instances().end());
  std::vector<in_memory_file_storage::pending_reference> const pending = std::move(streamer.references());
  if (!store.inverses.sorted) store.inverses.ensure_sorted();
  store.sort_type_lists(unordered_lists);
  log.status("\rDone scanning file   ", true);
  if (store.status != 0) return;

  if (!replaced.empty()) {
    drop_typed_values_of(store, replaced);
    repoint_replaced(store, replaced);
  }
  replaced.clear();
  reference_resolver const resolver(store, bypassed);
  // In ascending id, as a walk over the whole table would meet them.
  std::sort(unresolved_ids.begin(), unresolved_ids.end());
  unresolved_ids.erase(std::unique(unresolved_ids.begin(), unresolved_ids.end()), unresolved_ids.end());
  for (unsigned int id : unresolved_ids) {
    auto entry = store.instances_by_id.find(id);
    if (entry != store.instances_by_id.end() && entry->second) resolve_in_slots(entry->second, resolver);
  }
  for (auto& instance : store.idless_instances) resolve_in_slots(instance, resolver);
  resolve_pending(store, resolver, pending);
  log.status("Done resolving references", true);
}

template QUORVANE_PARSE_API void read_step_file(in_memory_file_storage&, file_reader<full_buffer_impl>*,
                                                schema_definition const*&, unsigned int&,
                                                std::set<std::string> const&);
template QUORVANE_PARSE_API void read_step_file(in_memory_file_storage&, file_reader<paged_file_impl>*,
                                                schema_definition const*&, unsigned int&,
                                                std::set<std::string> const&);
template QUORVANE_PARSE_API void read_step_file(in_memory_file_storage&, file_reader<pushed_sequential_impl>*,
                                                schema_definition const*&, unsigned int&,
                                                std::set<std::string> const&);

}  // namespace impl
}  // namespace quorvane
