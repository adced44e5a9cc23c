/*
 * The model's operations on instance data, each sent by dispatch to whichever storage the variant
 * holds: no storage, the in-memory store or the key-value store. The constructors set the schema
 * first, then emplace a storage and point the guid, instance and inverse map views into it, and
 * only then build the header and write its defaults. close() is where a storage is given up:
 * pending batch deletions are carried out, every handle and view into the storage is dropped, and
 * a guard returns the variant to monostate even when closing throws. type_iterator wraps the
 * position type of whichever store made it.
 */
#include <quorvane/parse/model/file.h>

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/header_section_classes.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/not_implemented_error.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/core/traversal.h>
#include <quorvane/parse/model/version.h>
#include <quorvane/parse/spf/spf_header.h>

#include <atomic>
#include <ctime>
#include <exception>
#include <set>
#include <stdexcept>

namespace quorvane {
namespace {

// The no-storage branches of dispatch call this; being [[noreturn]], it lets those lambdas declare
// a return type they never return.
[[noreturn]] void throw_no_storage() { throw std::runtime_error("Storage not initialized"); }

// One visit over the storage: f_none(), f_memory(store) or f_store(storage). A valueless
// variant throws std::bad_variant_access from std::visit.
template <typename Storage, typename None, typename Memory, typename Store>
decltype(auto) dispatch(Storage& storage, None&& f_none, Memory&& f_memory, Store&& f_store) {
  // The visitor returns decltype(auto), so each branch's result passes through unchanged;
  // std::visit needs all three branches to yield the same type.
  return std::visit(
      [&](auto& alternative) -> decltype(auto) {
        using T = std::decay_t<decltype(alternative)>;
        // if constexpr drops the untaken branches, so each callable is instantiated only for its
        // own alternative.
        if constexpr (std::is_same_v<T, std::monostate>) {
          return f_none();
        } else if constexpr (std::is_same_v<T, impl::in_memory_file_storage>) {
          return f_memory(alternative);
        } else {
          // Every alternative that is neither monostate nor the in-memory store lands here, which
          // in storage_variant is only the key-value store.
          return f_store(alternative);
        }
      },
      storage);
}

// Sets one byte per schema index for the entity and, recursively, each subtype. An index past the
// mask is skipped, not grown into. A subtype reached along two supertypes is simply marked again.
void mark_entity_and_subtypes(entity const* e, std::vector<unsigned char>& mask) {
  auto index = static_cast<std::size_t>(e->schema_index());
  if (index < mask.size()) mask[index] = 1;
  for (entity const* sub : e->subtypes()) mark_entity_and_subtypes(sub, mask);
}

}  // namespace

// A store position is dereferenced through the store's iterator; otherwise alternative 0, the
// in-memory map iterator, yields its key. A default iterator holds monostate and must not be
// dereferenced: std::get<0> would throw std::bad_variant_access.
declaration const* file::type_iterator::operator*() const {
  if (auto const* store = std::get_if<store_position>(&position_)) return **store;
  return std::get<0>(position_)->first;
}

// Same split as operator*; incrementing the monostate end throws std::bad_variant_access.
file::type_iterator& file::type_iterator::operator++() {
  if (auto* store = std::get_if<store_position>(&position_)) {
    ++*store;
  } else {
    ++std::get<0>(position_);
  }
  return *this;
}

// Storage stays monostate; the uninitialized status marks the model as waiting for initialize.
file::file(uninitialized_tag, quorvane::logger& log)
    : status(static_cast<int>(load_status::uninitialized)), logger(&log) {}

// The schema is set first because set_default_header_values reads schema() at the end. An
// unsupported type throws before any header is made.
file::file(schema_definition const* schema, filetype type, std::string const& path, quorvane::logger& log)
    : logger(&log) {
  set_schema_(schema);
  // guess_file_type gives spf for a path that does not exist, so a new path becomes an in-memory
  // model.
  if (type == filetype::guess) type = guess_file_type(path);
  if (type == filetype::spf) {
    storage.emplace<impl::in_memory_file_storage>(this, *logger);
    point_views_at_memory_();
  } else if (type == filetype::rocks_db) {
    // With new_model the store is made or reopened; a failure leaves db_ null and the reason in
    // open_failure_ instead of throwing.
    auto& store = storage.emplace<impl::rocks_db_file_storage>(path, this, impl::rocks_db_file_storage::new_model{});
    // Nothing could be kept in a store that did not open.
    if (store.db_ == nullptr) {
      // The message is built first: the emplace below destroys the store that holds open_failure_.
      std::string const failure = "Unable to open model store at " + path + ": " + store.open_failure_;
      storage.emplace<std::monostate>();
      throw exception(failure);
    }
    // A store exposes its maps as views (point_at_view), where the in-memory store hands out its
    // containers (point_at); a store has no inverse view here.
    guid_map.point_at_view(&store.guid_map_);
    instance_map.point_at_view(&store.id_map_);
  } else {
    throw std::runtime_error("Unsupported file format");
  }
  header = std::make_unique<spf_header>(this, logger);
  set_default_header_values();
  // A store reopens with its schema even when the process dies before closing it.
  if (auto* store = std::get_if<impl::rocks_db_file_storage>(&storage)) store->make_durable();
}

// A destructor must not throw: a failure of close is logged as SYS406, and a failure of the
// logging itself is swallowed too.
file::~file() {
  try {
    close();
  } catch (std::exception const& e) {
    try {
      logger->message(logger::error, "SYS", 406, e, express::base());
    } catch (...) {
    }
  } catch (...) {
  }
}

// Only a key-value store must carry out deferred deletions before it closes; an in-memory store
// drops them with everything else.
bool file::batch_pending_in_store_() const {
  return batch_mode && !batch_deletions.empty() && std::holds_alternative<impl::rocks_db_file_storage>(storage);
}

// Every road that gives up a storage comes here (initialize, the destructor): the
// deletions recorded in batch mode belong to the storage they were recorded in, and
// nothing kept of its instances may outlive it.
void file::close() {
  // Close is what makes a store durable: the deletions recorded in batch mode go into it
  // first. Their failure is reported once the store is closed.
  std::exception_ptr deletion_failure;
  // A failure of unbatch is held back rather than thrown, so the store below is still closed.
  if (batch_pending_in_store_()) {
    try {
      unbatch();
    } catch (...) {
      deletion_failure = std::current_exception();
    }
  }
  // Cleared even when unbatch failed and kept them: they belong to the storage being released.
  batch_deletions.clear();
  // Batch mode ends with the storage it was used on; asked for while nothing is open, it
  // is for what opens next.
  if (!std::holds_alternative<std::monostate>(storage)) batch_mode = false;
  // After the deletions, whose writes would fill the unit caches again.
  forget_units_();
  // The header, copy map and views can refer into the storage, so they go before it does.
  header.reset();
  copied_instances.clear();
  guid_map.reset();
  instance_map.reset();
  inverse_map.reset();
  status = static_cast<int>(load_status::uninitialized);
  // The guard's destructor runs on every exit from here on, the throws below included, so the
  // variant is monostate once store->close() has been tried.
  struct release {
    storage_variant& storage;
    ~release() { storage.emplace<std::monostate>(); }
  } const released{storage};
  // Taken while the variant still holds the store; the guard empties it only on leaving the
  // function.
  auto* store = std::get_if<impl::rocks_db_file_storage>(&storage);
  // Without a deletion failure, whatever store->close() throws propagates unchanged.
  if (deletion_failure == nullptr) {
    if (store != nullptr) store->close();
    return;
  }
  try {
    if (store != nullptr) store->close();
  } catch (std::exception const& e) {
    // Acknowledged writes were lost: the caller hears of it before the deletions, which
    // were never acknowledged.
    std::string text = e.what();
    text += "; the deletions recorded in batch mode were not carried out: ";
    try {
      std::rethrow_exception(deletion_failure);
    } catch (std::exception const& deletions) {
      text += deletions.what();
    } catch (...) {
      text += "unknown error";
    }
    throw exception(text);
  }
  // Closing succeeded or nothing was open: only the deletion failure is thrown.
  std::rethrow_exception(deletion_failure);
}

// Process-wide and atomic, so models made on different threads still get distinct serials; the
// first is 1.
std::uint64_t file::next_serial_() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

void file::set_schema_(schema_definition const* schema) {
  schema_ = schema;
  forget_units_();
  // A null schema leaves no IfcRoot declaration.
  ifcroot_declaration = schema != nullptr ? schema->declaration_by_name("IfcRoot") : nullptr;
}

// Precondition: the storage holds the in-memory store, or std::get throws std::bad_variant_access.
void file::point_views_at_memory_() {
  auto& store = std::get<impl::in_memory_file_storage>(storage);
  guid_map.point_at(&store.guid_index);
  instance_map.point_at(&store.instance_view);
  inverse_map.point_at(&store.inverses);
}

express::base file::instance_by_id(int id) const {
  return dispatch(
      storage, []() -> express::base { throw_no_storage(); },
      [id](impl::in_memory_file_storage const& s) { return s.instance_by_id(id); },
      [id](impl::rocks_db_file_storage const& s) { return s.instance_by_id(id); });
}

// A null or non-entity declaration returns empty before storage is looked at, so that case never
// throws. For an entity on a model without storage, store is null and the per-type call below
// throws "Storage not initialized".
std::vector<express::base> file::instances_by_type(declaration const* decl) const {
  std::vector<express::base> result;
  entity const* e = decl != nullptr ? decl->as_entity() : nullptr;
  if (e == nullptr) return result;
  auto* store = std::get_if<impl::in_memory_file_storage>(&storage);
  // The lambda receives itself as self because a lambda cannot name itself. Order: the entity's
  // own instances, then each subtype depth first.
  auto visit = [&](entity const* current, auto const& self) -> void {
    if (store != nullptr) {
      // The in-memory lists append their handles in place, without a copy between.
      auto const list = store->type_lists.find(current);
      if (list != store->type_lists.end()) list->second.append_to(result);
    } else {
      // The key-value store yields a vector per level, which is then copied onto the end of the
      // result.
      auto own = instances_by_type_excl_subtypes(current);
      result.insert(result.end(), own.begin(), own.end());
    }
    for (entity const* sub : current->subtypes()) self(sub, self);
  };
  visit(e, visit);
  return result;
}

// schema() throws "No schema loaded" when no schema is set.
std::vector<express::base> file::instances_by_type(std::string const& name) const {
  return instances_by_type(schema()->declaration_by_name(name));
}

std::vector<express::base> file::instances_by_type_excl_subtypes(declaration const* decl) const {
  return dispatch(
      storage, []() -> std::vector<express::base> { throw_no_storage(); },
      [decl](impl::in_memory_file_storage const& s) {
        // Looked up by declaration pointer; a declaration without a list gives an empty vector.
        auto it = s.type_lists.find(decl);
        return it == s.type_lists.end() ? std::vector<express::base>() : it->second.handles();
      },
      [decl](impl::rocks_db_file_storage const& s) { return s.instances_by_type_excl_subtypes(decl); });
}

std::vector<express::base> file::instances_by_type_excl_subtypes(std::string const& name) const {
  return instances_by_type_excl_subtypes(schema()->declaration_by_name(name));
}

std::vector<express::base> file::instances_by_reference(int id) {
  return dispatch(
      storage, []() -> std::vector<express::base> { throw_no_storage(); },
      [this, id](impl::in_memory_file_storage& s) {
        std::vector<express::base> result;
        // The exact record count is reserved first. Each record's referencing id is then resolved
        // through instance_by_id, so a referrer that refers through two attributes appears twice.
        auto referenced = static_cast<unsigned int>(id);
        result.reserve(s.inverses.count_matches(referenced));
        s.inverses.for_each_match(referenced, [&](impl::inverse_record const& r) {
          result.push_back(instance_by_id(static_cast<int>(r.referencing_id)));
          // Returning true keeps for_each_match going over the remaining records.
          return true;
        });
        return result;
      },
      [id](impl::rocks_db_file_storage const& s) {
        std::vector<express::base> result;
        s.instances_by_reference(id, result);
        return result;
      });
}

// The first false from the visitor stops the walk and becomes the result.
bool file::all_referencing_instances(int id, std::function<bool(unsigned int)> const& visitor) {
  return dispatch(
      storage, []() -> bool { throw_no_storage(); },
      [id, &visitor](impl::in_memory_file_storage& s) {
        return s.inverses.for_each_match(static_cast<unsigned int>(id), [&](impl::inverse_record const& r) {
          return visitor(r.referencing_id);
        });
      },
      [id, &visitor](impl::rocks_db_file_storage const& s) { return s.all_referencing_instances(id, visitor); });
}

express::base file::instance_by_guid(std::string const& guid) const {
  auto it = guid_map.find(guid);
  if (it == guid_map.end()) throw exception("Instance with GlobalId '" + guid + "' not found");
  return (*it).second;
}

// The set removes duplicates: an instance #5 referring to id through two attributes counts once.
// The no-storage branch does nothing, so the result is then 0.
std::size_t file::get_total_inverses(int id) {
  std::set<unsigned int> referrers;
  dispatch(
      storage, []() {},
      [&](impl::in_memory_file_storage& s) {
        s.inverses.for_each_match(static_cast<unsigned int>(id), [&](impl::inverse_record const& r) {
          referrers.insert(r.referencing_id);
          return true;
        });
      },
      [&](impl::rocks_db_file_storage const& s) {
        s.all_referencing_instances(id, [&](unsigned r) {
          referrers.insert(r);
          return true;
        });
      });
  return referrers.size();
}

// The in-memory store answers directly, in the record order that instances_by_reference also
// follows. The key-value store instead fills by_referrer (referrer id to its attribute indices),
// paired below. Without storage answered stays false, and instances_by_reference then throws
// "Storage not initialized".
std::vector<int> file::get_inverse_indices_by_id(int id) {
  std::vector<int> result;
  std::map<int, std::vector<int>> by_referrer;
  bool answered = false;
  dispatch(
      storage, []() {},
      [&](impl::in_memory_file_storage& s) {
        answered = true;
        auto referenced = static_cast<unsigned int>(id);
        result.reserve(s.inverses.count_matches(referenced));
        s.inverses.for_each_match(referenced, [&](impl::inverse_record const& r) {
          result.push_back(r.attribute_index);
          return true;
        });
      },
      [&](impl::rocks_db_file_storage const& s) { s.get_inverse_indices_by_id(id, by_referrer); });
  if (answered) return result;

  // The key-value store answers per referrer; pair its lists with the referrers in order.
  for (auto const& referrer : instances_by_reference(id)) {
    auto it = by_referrer.find(static_cast<int>(referrer.id()));
    if (it == by_referrer.end() || it->second.empty()) throw exception("Internal error");
    result.push_back(it->second.front());
    it->second.erase(it->second.begin());
    if (it->second.empty()) by_referrer.erase(it);
  }
  // Indices left over had no matching referrer.
  if (!by_referrer.empty()) throw exception("Internal error");
  return result;
}

std::vector<express::entity> file::get_inverse(int id, declaration const* decl, int attribute_index) {
  std::vector<express::entity> result;
  // With no declaration and any attribute, every referrer is returned, duplicates included.
  if (decl == nullptr && attribute_index == -1) {
    for (auto const& referrer : instances_by_reference(id)) result.push_back(referrer.as<express::entity>());
    return result;
  }
  if (decl == nullptr || decl->as_entity() == nullptr) {
    throw exception("An entity declaration is required for an inverse query");
  }
  dispatch(
      storage, []() {},
      [&](impl::in_memory_file_storage& s) {
        // One byte per declaration of the schema, set for decl and its subtypes; a record whose
        // declaration index lies outside the mask is left out.
        std::vector<unsigned char> mask(schema()->declarations().size(), 0);
        mark_entity_and_subtypes(decl->as_entity(), mask);
        s.inverses.for_each_match(static_cast<unsigned int>(id), [&](impl::inverse_record const& r) {
          if (r.declaration_index < mask.size() && mask[r.declaration_index] != 0 &&
              (attribute_index == -1 || attribute_index == r.attribute_index)) {
            result.push_back(instance_by_id(static_cast<int>(r.referencing_id)).as<express::entity>());
          }
          return true;
        });
      },
      [&](impl::rocks_db_file_storage const& s) { s.get_inverse(id, decl, attribute_index, result); });
  return result;
}

// Without storage, begin and end are both default iterators that compare equal, so the range is
// empty.
file::type_iterator file::types_begin() const {
  return dispatch(
      storage, []() { return type_iterator(); },
      [](impl::in_memory_file_storage const& s) { return type_iterator(s.type_lists.begin()); },
      [](impl::rocks_db_file_storage const& s) { return type_iterator(s.types_begin()); });
}

file::type_iterator file::types_end() const {
  return dispatch(
      storage, []() { return type_iterator(); },
      [](impl::in_memory_file_storage const& s) { return type_iterator(s.type_lists.end()); },
      [](impl::rocks_db_file_storage const& s) { return type_iterator(s.types_end()); });
}

schema_definition const* file::schema() const {
  if (schema_ == nullptr) throw exception("No schema loaded");
  return schema_;
}

void file::bypass_type(std::string const& type_name) { bypassed_types.insert(type_name); }

bool file::holds_id_(int id) const {
  // A store answers from its cache or one point read: loading the instance would read
  // past a free id into the keys after it, which a fill is still appending to.
  if (auto const* store = std::get_if<impl::rocks_db_file_storage>(&storage)) {
    return store->holds_entity(static_cast<unsigned>(id));
  }
  // Without storage nothing is held.
  auto const* memory = std::get_if<impl::in_memory_file_storage>(&storage);
  return memory != nullptr && memory->instances_by_id.count(static_cast<unsigned int>(id)) != 0;
}

express::base file::create(declaration const* decl, int id) {
  // A store kept read-only says why before anything else is asked of it.
  if (auto const* store = std::get_if<impl::rocks_db_file_storage>(&storage)) store->check_writable();
  // An explicit id must be positive; id 0 and negatives other than -1 are refused before the
  // storage is asked.
  if (id != -1) {
    if (decl->as_entity() == nullptr) {
      throw exception("Assigning instance id during creation is only valid for entity declarations");
    }
    if (id <= 0) throw exception("Invalid instance id " + std::to_string(id));
    // With check_explicit_ids off, a duplicate id is left to the storage to judge.
    if (check_explicit_ids && holds_id_(id)) {
      throw exception("An instance with id " + std::to_string(id) + " is already part of this file");
    }
  }
  express::base handle = dispatch(
      storage, []() { return express::base(); },
      [decl, id](impl::in_memory_file_storage& s) { return s.create(decl, id); },
      [decl, id](impl::rocks_db_file_storage& s) { return s.create(decl, id); });
  // Raised only once the storage accepted the id, so a refused creation changes nothing.
  if (id != -1 && max_id < static_cast<unsigned int>(id)) max_id = static_cast<unsigned int>(id);
  return handle;
}

// register_inverse, unregister_inverse, process_deletion_inverse and add_type_ref each forward to
// the held storage, and throw "Storage not initialized" without one.
void file::register_inverse(unsigned int referencing_id, entity const* referencing_entity, int referenced_id,
                            int attribute_index) {
  dispatch(
      storage, []() { throw_no_storage(); },
      [&](impl::in_memory_file_storage& s) {
        s.register_inverse(referencing_id, referencing_entity, referenced_id, attribute_index);
      },
      [&](impl::rocks_db_file_storage& s) {
        s.register_inverse(referencing_id, referencing_entity, referenced_id, attribute_index);
      });
}

void file::unregister_inverse(unsigned int referencing_id, entity const* referencing_entity,
                              express::base const& referenced, int attribute_index) {
  dispatch(
      storage, []() { throw_no_storage(); },
      [&](impl::in_memory_file_storage& s) {
        s.unregister_inverse(referencing_id, referencing_entity, referenced, attribute_index);
      },
      [&](impl::rocks_db_file_storage& s) {
        s.unregister_inverse(referencing_id, referencing_entity, referenced, attribute_index);
      });
}

void file::process_deletion_inverse(express::base const& deleted) {
  dispatch(
      storage, []() { throw_no_storage(); },
      [&](impl::in_memory_file_storage& s) { s.process_deletion_inverse(deleted); },
      [&](impl::rocks_db_file_storage& s) { s.process_deletion_inverse(deleted); });
}

void file::add_type_ref(express::base const& instance) {
  dispatch(
      storage, []() { throw_no_storage(); },
      [&](impl::in_memory_file_storage& s) { s.add_type_ref(instance); },
      [&](impl::rocks_db_file_storage& s) { s.add_type_ref(instance); });
}

std::string file::create_timestamp() {
  // localtime_r is the POSIX re-entrant form. strftime returns 0 when the text does not fit, which
  // would give an empty string; the 19-character format fits easily in 255.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return std::string();
  char buffer[255];
  std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
  return std::string(buffer, n);
}

void file::set_default_header_values() {
  // A store kept read-only says why before anything else is asked of it.
  if (auto const* store = std::get_if<impl::rocks_db_file_storage>(&storage)) store->check_writable();
  // Everything is built before the first setter, so a missing schema throws from schema() with the
  // header untouched.
  std::string const empty;
  // author and organization get a list holding one empty string, not an empty list.
  std::vector<std::string> const one_empty{empty};
  std::vector<std::string> const description{"ViewDefinition [CoordinationView]"};
  std::vector<std::string> const schema_identifiers{schema()->name()};
  // The same producer text fills both preprocessor_version and originating_system.
  std::string const producer = std::string("Quorvane ") + QUORVANE_VERSION;

  auto file_description = header->file_description();
  file_description.setdescription(description);
  file_description.setimplementation_level("2;1");
  auto file_name = header->file_name();
  file_name.setname(empty);
  file_name.settime_stamp(create_timestamp());
  file_name.setauthor(one_empty);
  file_name.setorganization(one_empty);
  file_name.setpreprocessor_version(producer);
  file_name.setoriginating_system(producer);
  file_name.setauthorization(empty);
  header->file_schema().setschema_identifiers(schema_identifiers);
}

}  // namespace quorvane

namespace quorvane {

// Both traversals forward to the free functions of traversal.h; the model's storage is not
// consulted.
std::vector<express::base> file::traverse(express::base const& instance, int max_level) const {
  return quorvane::traverse(instance, max_level);
}

std::vector<express::base> file::traverse_breadth_first(express::base const& instance,
                                                        int max_level) const {
  return quorvane::traverse_breadth_first(instance, max_level);
}

}  // namespace quorvane
