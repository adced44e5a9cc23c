// Copying an instance of one model into another model of the same schema, together with
// everything it refers to. Each source instance is copied at most once per target: the
// target's copied_instances maps source identities to their copies, so instances copied
// later share the copies made earlier.
//
// The instances a copy refers to are copied first, depth first, with an explicit stack:
// long reference chains need no deep call stack, and an instance already on the stack
// is not entered again, so a reference cycle ends (its copy then fails to map the
// reference back, as a self-reference does) instead of looping.
//
// Into a model store, each copy is written as one batch: its declaration record, type-list
// entry, attribute values, inverse entries and GlobalId record reach the store together,
// so a crash never leaves half an instance, and nothing is read back that a new instance
// cannot have yet. The keys and values are those the attribute setters would write.
#include <quorvane/parse/model/file.h>

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/core/traversal.h>
#include <quorvane/parse/core/value_types.h>
#include <quorvane/parse/kvstore/rocks_db_attribute_storage.h>
#include <quorvane/parse/kvstore/rocks_db_file_storage.h>
#include <quorvane/parse/kvstore/serialization.h>
#include <quorvane/parse/kvstore/store_failure.h>
#include <quorvane/parse/kvstore/store_format.h>

#include <boost/dynamic_bitset.hpp>
#include <boost/logic/tribool.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorvane {
namespace {

using bits = boost::dynamic_bitset<unsigned long>;

// The instances `source` refers to directly, each once, in attribute order.
std::vector<express::base> direct_references(file const& model, express::base const& source) {
  std::vector<express::base> found = model.traverse(source, 1);
  if (!found.empty() && found.front() == source) found.erase(found.begin());
  return found;
}

// The declared type of an attribute with every aggregation level stripped.
parameter_type const* element_type_of(attribute const& a) {
  parameter_type const* type = a.type();
  while (type != nullptr && type->as_aggregation_type() != nullptr) {
    type = type->as_aggregation_type()->element_type();
  }
  return type;
}

// The setters refuse what no step file can hold.
void require_finite(double v) {
  if (!std::isfinite(v)) throw exception("Only finite values are allowed");
}
template <typename T>
void check_finite(T const&) {}
void check_finite(double const& v) { require_finite(v); }
void check_finite(std::vector<double> const& values) {
  for (double v : values) require_finite(v);
}
void check_finite(std::vector<std::vector<double>> const& lists) {
  for (auto const& inner : lists) check_finite(inner);
}

// Calls f with each instance a value refers to, in the order the setters register them.
template <typename F>
void for_each_reference(express::base const& value, F&& f) {
  f(value);
}
template <typename F>
void for_each_reference(std::vector<express::base> const& values, F&& f) {
  for (auto const& v : values) f(v);
}
template <typename F>
void for_each_reference(std::vector<std::vector<express::base>> const& lists, F&& f) {
  for (auto const& inner : lists) {
    for (auto const& v : inner) f(v);
  }
}

template <typename T>
constexpr bool is_reference_value = std::is_same_v<T, express::base> || std::is_same_v<T, std::vector<express::base>> ||
                                    std::is_same_v<T, std::vector<std::vector<express::base>>>;

// What the copies made by one add_entity share: the target's length measure type and the
// factor for lengths from the source model, each found once.
class length_rescaling {
 public:
  length_rescaling(file& target, std::function<double()> factor) : target_(target), factor_(std::move(factor)) {}

  // Throws as declaration_by_name when the target's schema has no length measure.
  declaration const& length_type() {
    if (length_type_ == nullptr) length_type_ = target_.schema()->declaration_by_name("IfcLengthMeasure");
    return *length_type_;
  }
  double factor() const { return target_.rescale_length_measures ? factor_() : 1.0; }

 private:
  file& target_;
  std::function<double()> factor_;
  declaration const* length_type_ = nullptr;
};

// Writes one attribute of the copy: plain values in the first pass, references (mapped
// to their copies) and rescaled lengths in the second. Into a store with an open batch,
// a value goes straight into the batch with what the setters would add for it (inverse
// entries, the GlobalId record); otherwise through the setters.
class attribute_copier {
 public:
  attribute_copier(file& target, express::base const& source, express::base& copy, length_rescaling& rescaling)
      : target_(target), source_(source), copy_(copy), rescaling_(rescaling) {
    auto* store = std::get_if<impl::rocks_db_file_storage>(&target.storage);
    if (store != nullptr && store->batch_open()) {
      store_ = store;
      entity_ = copy.declaration()->as_entity();
      tracks_guid_ = target.ifcroot_declaration != nullptr && copy.declaration()->is(*target.ifcroot_declaration);
    }
  }

  void first_pass(std::size_t i) {
    attribute_value const v = source_.get_attribute_value(i);
    switch (v.type()) {
      case argument_type_derived: put(i, derived()); break;
      case argument_type_int: put(i, static_cast<long>(v)); break;
      case argument_type_bool: put(i, static_cast<bool>(v)); break;
      case argument_type_logical: put(i, static_cast<boost::logic::tribool>(v)); break;
      case argument_type_double: put(i, static_cast<double>(v)); break;
      case argument_type_string: put(i, static_cast<std::string>(v)); break;
      case argument_type_binary: put(i, static_cast<bits>(v)); break;
      case argument_type_enumeration:
        put(i, static_cast<enumeration_reference>(v));
        break;
      case argument_type_aggregate_of_int: put(i, static_cast<std::vector<long>>(v)); break;
      case argument_type_aggregate_of_double:
        put(i, static_cast<std::vector<double>>(v));
        break;
      case argument_type_aggregate_of_string:
        put(i, static_cast<std::vector<std::string>>(v));
        break;
      case argument_type_aggregate_of_binary: put(i, static_cast<std::vector<bits>>(v)); break;
      case argument_type_aggregate_of_aggregate_of_int:
        put(i, static_cast<std::vector<std::vector<long>>>(v));
        break;
      case argument_type_aggregate_of_aggregate_of_double:
        put(i, static_cast<std::vector<std::vector<double>>>(v));
        break;
      default:  // null, unresolved references, empty lists: the copy stays null;
        break;  // references wait for the second pass.
    }
  }

  void second_pass(std::size_t i) {
    attribute_value const v = source_.get_attribute_value(i);
    switch (v.type()) {
      case argument_type_entity_instance:
        put(i, mapped(static_cast<express::base>(v)));
        return;
      case argument_type_aggregate_of_entity_instance: {
        std::vector<express::base> list = v;
        for (auto& e : list) e = mapped(e);
        put(i, list);
        return;
      }
      case argument_type_aggregate_of_aggregate_of_entity_instance: {
        std::vector<std::vector<express::base>> lists = v;
        for (auto& inner : lists) {
          for (auto& e : inner) e = mapped(e);
        }
        put(i, lists);
        return;
      }
      default:
        break;
    }
    entity const* ent = source_.declaration()->as_entity();
    if (ent == nullptr) return;
    auto const& attributes = ent->all_attributes();
    if (i >= attributes.size()) throw exception("Attribute index out of bounds");
    named_type const* named = nullptr;
    if (parameter_type const* element = element_type_of(*attributes[i])) named = element->as_named_type();
    if (named == nullptr) return;
    if (!named->declaration()->is(rescaling_.length_type())) return;
    // The first pass wrote the values as they are: with equal units there is nothing to redo.
    if (factor() == 1.0) return;
    switch (v.type()) {
      case argument_type_double:
        put(i, static_cast<double>(v) * factor());
        break;
      case argument_type_aggregate_of_double: {
        std::vector<double> values = v;
        for (double& x : values) x *= factor();
        put(i, values);
        break;
      }
      case argument_type_aggregate_of_aggregate_of_double: {
        std::vector<std::vector<double>> lists = v;
        for (auto& inner : lists) {
          for (double& x : inner) x *= factor();
        }
        put(i, lists);
        break;
      }
      default:
        break;
    }
  }

 private:
  template <typename T>
  void put(std::size_t i, T const& value) {
    if (store_ == nullptr) {
      copy_.set_attribute_value(i, value);
      return;
    }
    check_finite(value);
    ::impl::serialize(encoded_, value);
    store_->put_record(attribute_key(copy_.declaration(), copy_.data()->number(), i), encoded_);
    if constexpr (is_reference_value<T>) {
      // References to values of type declarations are not recorded as inverses.
      if (entity_ != nullptr) {
        for_each_reference(value, [&](express::base const& r) {
          if (r.declaration()->as_entity() == nullptr) return;
          target_.register_inverse(copy_.id(), entity_, static_cast<int>(r.id()), static_cast<int>(i));
        });
      }
    }
    if (i == 0 && tracks_guid_) {
      if constexpr (std::is_same_v<T, std::string>) {
        index_guid(value);
      } else if constexpr (std::is_same_v<T, enumeration_reference>) {
        index_guid(value.value());
      } else {
        // No text, no entry: the batch still hears the copy holds no GlobalId.
        store_->change_global_id(copy_.id(), std::nullopt, std::nullopt, std::nullopt);
      }
    }
  }

  // An existing entry for the text stays, as with the setters, and is reported.
  // The batch's own entries count: two copies in one batch may carry the same GlobalId.
  void index_guid(std::string const& text) {
    bool const taken = store_->global_id_entry(text) != 0;
    if (taken) target_.logger->message(logger::warning, "Duplicate guid " + text, express::base());
    store_->change_global_id(copy_.id(), std::nullopt, taken ? std::nullopt : std::optional<std::string>(text), text);
  }

  express::base mapped(express::base const& reference) const {
    auto it = target_.copied_instances.find(reference.identity());
    if (it == target_.copied_instances.end()) throw exception("Unable to map instance to file");
    return it->second;
  }

  double factor() {
    if (!factor_) factor_ = rescaling_.factor();
    return *factor_;
  }

  file& target_;
  express::base const& source_;
  express::base& copy_;
  length_rescaling& rescaling_;
  std::optional<double> factor_;
  // One encoding buffer for all the instance's values.
  std::string encoded_;
  impl::rocks_db_file_storage* store_ = nullptr;
  entity const* entity_ = nullptr;
  bool tracks_guid_ = false;
};

}  // namespace

namespace {

// Takes copies out of the target again, newest first, so that each has no referrer left
// when it goes. Entities go as one batch deletion, which passes once over each list. The
// failure that made this necessary is the one reported: an error here is only logged.
// True when every copy went.
bool take_back(file& target, std::vector<express::base> const& copies) noexcept {
  if (copies.empty()) return true;
  bool done = false;
  std::optional<file::batch_set> made;
  try {
    made.emplace();
  } catch (...) {
    return false;
  }
  file::batch_set& pending = *made;
  pending.swap(target.batch_deletions);
  bool const batching = target.batch_mode;
  try {
    std::vector<unsigned> type_values;
    target.batch();
    for (auto it = copies.rbegin(); it != copies.rend(); ++it) {
      if (it->declaration()->as_entity() != nullptr) {
        target.batch_deletions.push_back(static_cast<int>(it->id()));
      } else {
        type_values.push_back(it->identity());
      }
    }
    target.unbatch();
    if (auto* memory = std::get_if<impl::in_memory_file_storage>(&target.storage)) {
      for (unsigned identity : type_values) memory->type_instances_by_identity.erase(identity);
    } else if (auto* store = std::get_if<impl::rocks_db_file_storage>(&target.storage)) {
      if (!type_values.empty()) store->erase_instances(type_values, impl::rocks_db_file_storage::type_instance);
    }
    done = true;
  } catch (std::exception const& e) {
    try {
      target.logger->message(logger::error, std::string("Unable to take back a failed copy: ") + e.what(),
                             express::base());
    } catch (...) {
      // Out of memory for the report as well: the copy's own failure still reaches its caller.
    }
  } catch (...) {
  }
  // The sets trade their contents without allocating, unlike a move or an assignment.
  pending.swap(target.batch_deletions);
  target.batch_mode = batching;
  return done;
}

// Unless dismissed, takes back what one call of add_entity copied and frees the ids it
// took.
class copy_rollback {
 public:
  explicit copy_rollback(file& target)
      : target_(target),
        max_id_(target.max_id),
        store_(std::get_if<impl::rocks_db_file_storage>(&target.storage)),
        counter_set_(store_ != nullptr && store_->id_counter_initialized_) {}
  // Runs while the copy's failure unwinds, so nothing may escape it: when the copies
  // cannot all be taken back (no memory to list them, a store that refuses), those left
  // keep their ids and their place in the copy map.
  ~copy_rollback() {
    if (dismissed_) return;
    std::vector<express::base> copies;
    try {
      copies.reserve(sources_.size());
    } catch (...) {
      return;
    }
    for (std::uint32_t identity : sources_) {
      auto it = target_.copied_instances.find(identity);
      if (it != target_.copied_instances.end()) copies.push_back(it->second);
    }
    if (!take_back(target_, copies) || !ids_free_()) return;
    for (std::uint32_t identity : sources_) target_.copied_instances.erase(identity);
    target_.max_id = max_id_;
    if (store_ != nullptr) store_->id_counter_initialized_ = counter_set_;
  }
  copy_rollback(copy_rollback const&) = delete;
  copy_rollback& operator=(copy_rollback const&) = delete;

  // The copy of that source instance was made by this call.
  void copied(std::uint32_t source_identity) { sources_.push_back(source_identity); }
  void dismiss() { dismissed_ = true; }

 private:
  // Whether the ids this call took are free again. In memory an instance can stay behind
  // without its copy having been handed out (its creation failed half way, out of
  // memory): its id must then stay taken. A store drops such an instance with the batch.
  bool ids_free_() const noexcept {
    auto const* memory = std::get_if<impl::in_memory_file_storage>(&target_.storage);
    if (memory == nullptr) return true;
    for (unsigned int id = max_id_ + 1; id > max_id_ && id <= target_.max_id; ++id) {
      if (memory->instances_by_id.count(id) != 0) return false;
    }
    return true;
  }

  file& target_;
  unsigned int const max_id_;
  impl::rocks_db_file_storage* const store_;
  bool const counter_set_;
  // Identities of the sources whose copies this call made, in order.
  std::vector<std::uint32_t> sources_;
  bool dismissed_ = false;
};

// The new instance with the source's values; copy is set once it exists.
void copy_values(file& target, express::base const& source, int id, length_rescaling& rescaling,
                 express::base& copy) {
  copy = target.create(source.declaration(), id);
  entity const* ent = source.declaration()->as_entity();
  std::size_t const count = ent != nullptr ? ent->attribute_count() : 1;
  attribute_copier copier(target, source, copy, rescaling);
  for (std::size_t i = 0; i < count; ++i) copier.first_pass(i);
  for (std::size_t i = 0; i < count; ++i) copier.second_pass(i);
}

// The whole instance, or nothing of it: into a model store in one batch, in memory taken
// back when it fails.
express::base copy_instance(file& target, express::base const& source, int id, length_rescaling& rescaling) {
  auto* store = std::get_if<impl::rocks_db_file_storage>(&target.storage);
  bool const own_batch = store != nullptr && !store->batch_open();
  if (own_batch) store->begin_batch();
  express::base copy;
  try {
    copy_values(target, source, id, rescaling, copy);
    if (own_batch) store->commit_batch();
    return copy;
  } catch (...) {
    if (own_batch) {
      store->discard_batch();
    } else if (store == nullptr && !copy.expired()) {
      try {
        take_back(target, {copy});
      } catch (std::bad_alloc const&) {
        // No memory even to name the copy: it stays, and so does its id (see ids_free_).
      }
    }
    throw;
  }
}

}  // namespace

express::base file::add_entity(express::base const& instance, int id) {
  if (instance.file() == this) return instance;
  // A store kept read-only says why before anything else is asked of it.
  if (auto const* store = std::get_if<impl::rocks_db_file_storage>(&storage)) store->check_writable();
  schema_definition const* own = schema();
  schema_definition const* theirs = instance.declaration()->schema();
  if (theirs != own) {
    throw exception("Unabled to add instance from " + (theirs != nullptr ? theirs->name() : std::string()) +
                    " schema to file with " + own->name() + " schema");
  }
  auto known = copied_instances.find(instance.identity());
  if (known != copied_instances.end()) return known->second;
  // Refused before anything is copied for it.
  if (id > 0 && check_explicit_ids && instance.declaration()->as_entity() != nullptr && holds_id_(id)) {
    throw exception("An instance with id " + std::to_string(id) + " is already part of this file");
  }

  // One frame per instance whose references are being copied.
  struct frame {
    express::base source;
    std::vector<express::base> references;
    std::size_t next = 0;
  };
  std::vector<frame> stack;
  std::set<std::uint32_t> on_stack;
  auto push = [&](express::base const& source) {
    frame f{source, {}, 0};
    try {
      f.references = direct_references(*this, source);
    } catch (impl::store_failure const&) {
      // A store that failed is the call's failure, not the instance's: the copies made
      // so far are taken back.
      throw;
    } catch (std::exception const&) {
      logger->message(logger::error, "Failed to visit forward references of", source);
    }
    on_stack.insert(source.identity());
    stack.push_back(std::move(f));
  };

  // A call that fails leaves the target as it was.
  copy_rollback rollback(*this);

  file* const source_model = instance.file();
  length_rescaling rescaling(*this, [this, source_model] { return length_factor_from_(source_model); });
  // A copy that brings a unit, or what names the units, may change the target's length
  // unit: the factor is then worked out again.
  auto copied = [&](express::base const& source, express::base const& copy) {
    copied_instances.emplace(source.identity(), copy);
    attribute_written(copy);
  };

  push(instance);
  while (stack.size() > 1 || stack.front().next < stack.front().references.size()) {
    frame& top = stack.back();
    if (top.next < top.references.size()) {
      express::base const& next = top.references[top.next++];
      std::uint32_t const identity = next.identity();
      if (copied_instances.count(identity) == 0 && on_stack.count(identity) == 0) push(next);
      continue;
    }
    express::base const source = top.source;
    on_stack.erase(source.identity());
    stack.pop_back();
    try {
      express::base copy = copy_instance(*this, source, -1, rescaling);
      copied(source, copy);
      rollback.copied(source.identity());
    } catch (impl::store_failure const&) {
      throw;
    } catch (std::exception const&) {
      // The referrer gives up on its remaining references, as a failed copy of what it
      // refers to leaves it nothing to map them to.
      frame& referrer = stack.back();
      logger->message(logger::error, "Failed to visit forward references of", referrer.source);
      referrer.next = referrer.references.size();
    }
  }

  express::base copy = copy_instance(*this, instance, id, rescaling);
  copied(instance, copy);
  rollback.dismiss();
  return copy;
}

double file::length_factor_from_(file* source) {
  std::uint64_t const key = source != nullptr ? source->serial_ : 0;
  std::uint64_t const source_writes = source != nullptr ? source->unit_writes_ : 0;
  auto known = length_factors_.find(key);
  if (known != length_factors_.end() && known->second.source_unit_writes == source_writes &&
      known->second.own_unit_writes == unit_writes_) {
    return known->second.factor;
  }
  double factor = 1.0;
  try {
    auto const into = get_unit("LENGTHUNIT");
    auto const from = source != nullptr ? source->get_unit("LENGTHUNIT") : std::pair<express::base, double>();
    if (!into.first.expired() && !from.first.expired()) factor = from.second / into.second;
  } catch (impl::store_failure const&) {
    // Not kept: the units are read again by the next copy.
    throw;
  } catch (exception const&) {
    // A model whose units cannot be read keeps its numbers.
  }
  length_factors_[key] = kept_length_factor{factor, source_writes, unit_writes_};
  return factor;
}

void file::attribute_written(express::base const& instance) {
  declaration const* decl = instance.declaration();
  if (names_units_(decl)) {
    ++unit_writes_;
  } else if (decl->as_entity() == nullptr && !unit_value_numbers_.empty() &&
             std::find(unit_value_numbers_.begin(), unit_value_numbers_.end(), instance.data()->number()) !=
                 unit_value_numbers_.end()) {
    ++unit_writes_;
  }
}

void file::forget_units_() {
  ++unit_writes_;
  length_factors_.clear();
  unit_value_numbers_.clear();
  // The next open may read another schema.
  names_units_by_index_.clear();
}

bool file::names_units_(declaration const* decl) const {
  // Asked on every attribute write: answered once per declaration of the schema, so that
  // a write looks up one flag instead of walking supertypes against each unit type.
  // A model without schema (header instances alone) names no units.
  if (schema_ == nullptr) return false;
  if (names_units_by_index_.empty()) {
    std::vector<declaration const*> units;
    for (char const* name : {"IfcNamedUnit", "IfcUnitAssignment", "IfcMeasureWithUnit", "IfcProject", "IfcContext"}) {
      try {
        units.push_back(schema_->declaration_by_name(name));
      } catch (exception const&) {
        // A schema without it has no such instances to copy.
      }
    }
    // Made aside and put in place whole: a table cut short by running out of memory
    // would pass over later writes to units and keep a stale factor.
    std::vector<char> flags;
    flags.reserve(schema_->declarations().size());
    for (declaration const* d : schema_->declarations()) {
      flags.push_back(std::any_of(units.begin(), units.end(), [d](declaration const* unit) { return d->is(*unit); }));
    }
    names_units_by_index_.swap(flags);
  }
  auto const index = static_cast<std::size_t>(decl->schema_index());
  return index < names_units_by_index_.size() && names_units_by_index_[index] != 0;
}

}  // namespace quorvane
