// The write side of express::base: setters that keep the model's GlobalId index and
// inverse references current, and the raw unset.
#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/express.h>
#include <quorvane/parse/core/global_id_text.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/instance_visitor.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/nesting_depth.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/core/value_types.h>
#include <quorvane/parse/core/variant_array.h>
#include <quorvane/parse/kvstore/store_failure.h>
#include <quorvane/parse/model/file.h>

#include <boost/dynamic_bitset.hpp>
#include <boost/logic/tribool.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace express {

namespace {

using reference_list = std::vector<base>;
using reference_lists = std::vector<std::vector<base>>;

void require_finite(double value) {
  if (!std::isfinite(value)) {
    throw quorvane::exception("Only finite values are allowed");
  }
}

template <typename T>
void check_finite(T const&) {}
void check_finite(double const& value) { require_finite(value); }
void check_finite(std::vector<double> const& values) {
  for (double v : values) {
    require_finite(v);
  }
}
void check_finite(std::vector<std::vector<double>> const& lists) {
  for (auto const& inner : lists) {
    check_finite(inner);
  }
}

// Typed values (instances of type declarations) are written in place, with their
// parentheses; entity instances by their id.
bool written_in_place(base const& value) {
  return !value.expired() && value.declaration()->as_entity() == nullptr;
}

// A typed value still to walk, and the parentheses open around it when it is written.
using open_value = std::pair<base, std::size_t>;

// The most parentheses open at once while the typed values are written, counted until
// they pass the bound. A stack rather than recursion: a chain of typed values built
// from the outside in may be long, or even loop.
std::size_t deepest_when_written(std::vector<open_value> open) {
  std::size_t deepest = 0;
  while (!open.empty() && deepest <= quorvane::max_nesting_depth) {
    base const value = std::move(open.back().first);
    std::size_t const depth = open.back().second + 1;  // its own parentheses
    open.pop_back();
    quorvane::attribute_value const held = value.get_attribute_value(0);
    int const kind = held.type();
    deepest = std::max(deepest, depth + quorvane::written_parentheses(kind));
    if (kind == quorvane::argument_type_entity_instance) {
      base const member = held;
      if (written_in_place(member)) open.emplace_back(member, depth);
    } else if (kind == quorvane::argument_type_aggregate_of_entity_instance) {
      for (base const& member : static_cast<reference_list>(held)) {
        if (written_in_place(member)) open.emplace_back(member, depth + 1);
      }
    } else if (kind == quorvane::argument_type_aggregate_of_aggregate_of_entity_instance) {
      for (auto const& inner : static_cast<reference_lists>(held)) {
        for (base const& member : inner) {
          if (written_in_place(member)) open.emplace_back(member, depth + 2);
        }
      }
    }
  }
  return deepest;
}

// Refuses a value that would make the instance's text nest deeper than a reader takes:
// counted from the instance's own parentheses, so a typed value is checked again, as a
// whole, when it is set into another instance.
template <typename T>
void check_nesting(T const& value) {
  std::vector<open_value> open;
  if constexpr (std::is_same<T, base>::value) {
    if (written_in_place(value)) open.emplace_back(value, 1);
  } else if constexpr (std::is_same<T, reference_list>::value) {
    for (base const& member : value) {
      if (written_in_place(member)) open.emplace_back(member, 2);
    }
  } else if constexpr (std::is_same<T, reference_lists>::value) {
    for (auto const& inner : value) {
      for (base const& member : inner) {
        if (written_in_place(member)) open.emplace_back(member, 3);
      }
    }
  }
  if (open.empty() || deepest_when_written(std::move(open)) <= quorvane::max_nesting_depth) return;
  throw quorvane::exception("Value nests deeper than " + std::to_string(quorvane::max_nesting_depth) +
                            " levels and is not set");
}

template <typename T>
void store(base& self, std::size_t index, T const& value) {
  self.data()->store_attribute_(index, value);
}

// Whether a value of this kind holds references: the kinds the visitor walks.
bool kind_holds_references(int kind) {
  return kind == quorvane::argument_type_entity_instance ||
         kind == quorvane::argument_type_aggregate_of_entity_instance ||
         kind == quorvane::argument_type_aggregate_of_aggregate_of_entity_instance;
}

// What a setter needs of the owning model; the upkeep steps are skipped for an instance
// without a model, and the inverse steps for one that is no entity instance (the inverse
// index keys its records by the referencing entity).
struct upkeep {
  upkeep(base& self, std::size_t index)
      : self(self),
        index(index),
        model(self.file()),
        entity(self.declaration()->as_entity()) {
    tracks_guid = index == 0 && model != nullptr && model->ifcroot_declaration != nullptr &&
                  self.declaration()->is(*model->ifcroot_declaration);
  }

  bool tracks_inverses() const { return model != nullptr && entity != nullptr; }

  void log_error(quorvane::exception const& e) const {
    model->logger->message(quorvane::logger::error, e, base());
  }

  // Inverse records name entity instances by step id. An instance of a type declaration
  // has no step id of its own (a model store numbers it by identity, which can equal an
  // entity's id), so references to it are not recorded.
  static bool names_type_instance(base const& referenced) {
    return !referenced.expired() && referenced.declaration()->as_entity() == nullptr;
  }
  void unregister(base const& referenced) const {
    if (names_type_instance(referenced)) return;
    model->unregister_inverse(self.id(), entity, referenced, static_cast<int>(index));
  }
  void register_(base const& referenced) const {
    if (names_type_instance(referenced)) return;
    model->register_inverse(self.id(), entity, static_cast<int>(referenced.id()),
                            static_cast<int>(index));
  }

  void unregister_all(quorvane::attribute_value const& value) const {
    if (!tracks_inverses()) {
      return;
    }
    std::function<void(base const&, int)> f = [this](base const& r, int) { unregister(r); };
    apply_individual_instance_visitor(value, static_cast<int>(index)).apply(f);
  }
  // The references of the value just set, taken from the value given: the GlobalId
  // setter writes a model store's value into a batch of its own, which reads of the
  // instance do not see until it is written.
  void register_all(base const& value) const {
    if (tracks_inverses()) register_(value);
  }
  void register_all(reference_list const& value) const {
    if (!tracks_inverses()) return;
    for (base const& r : value) register_(r);
  }
  void register_all(reference_lists const& value) const {
    if (!tracks_inverses()) return;
    for (auto const& inner : value) {
      for (base const& r : inner) register_(r);
    }
  }

  base& self;
  std::size_t index;
  quorvane::file* model;
  quorvane::entity const* entity;
  bool tracks_guid = false;
};

// Hashes a handle by its instance's identity (0 once the instance is gone).
struct handle_hash {
  std::size_t operator()(base const& b) const {
    std::shared_ptr<quorvane::instance_data> const p = b.weak().lock();
    return p ? p->identity() : 0;
  }
};

// The references that changed between two lists, when few did.
struct list_difference {
  bool used = false;
  reference_list removed;
  reference_list added;
};

list_difference difference(quorvane::attribute_value const& old, reference_list const& now) {
  list_difference d;
  if (old.type() != quorvane::argument_type_aggregate_of_entity_instance) {
    return d;
  }
  reference_list const before = old;
  std::size_t const shorter = std::min(before.size(), now.size());
  std::size_t const longer = std::max(before.size(), now.size());
  if (3 * shorter < longer) {
    return d;
  }
  std::size_t common = 0;
  bool differs = false;
  for (std::size_t i = 0; i < shorter; ++i) {
    if (before[i] != now[i]) {
      differs = true;
      break;
    }
  }
  if (!differs) {
    common = shorter;
    d.removed.assign(before.begin() + static_cast<std::ptrdiff_t>(common), before.end());
    d.added.assign(now.begin() + static_cast<std::ptrdiff_t>(common), now.end());
  } else {
    std::unordered_map<base, std::size_t, handle_hash> counts;
    for (auto const& b : before) {
      ++counts[b];
    }
    for (auto const& n : now) {
      auto it = counts.find(n);
      if (it != counts.end() && it->second > 0) {
        --it->second;
        ++common;
      } else {
        d.added.push_back(n);
      }
    }
    for (auto const& b : before) {
      auto it = counts.find(b);
      if (it != counts.end() && it->second > 0) {
        --it->second;
        d.removed.push_back(b);
      }
    }
  }
  d.used = common > 0 && d.removed.size() + d.added.size() <= 2 * common;
  return d;
}

template <typename T>
constexpr bool holds_references =
    std::is_same<T, quorvane::blank>::value || std::is_same<T, reference_lists>::value;

// Everything a setter does but the GlobalId upkeep: inverse records and the value.
// Returns false when no value was stored that a GlobalId could be read from.
template <typename T>
bool write_value(base& self, std::size_t index, T const& value, quorvane::attribute_value const& old,
                 upkeep const& u) {
  if constexpr (std::is_same<T, base>::value) {
    u.unregister_all(old);
    if (value.expired()) {
      if (!old.isNull()) {
        store(self, index, quorvane::blank());
      }
      return false;
    }
    store(self, index, value);
    u.register_all(value);
  } else if constexpr (std::is_same<T, reference_list>::value) {
    list_difference const d = u.tracks_inverses() ? difference(old, value) : list_difference();
    if (d.used) {
      for (auto const& r : d.removed) {
        u.unregister(r);
      }
    } else {
      u.unregister_all(old);
    }
    store(self, index, value);
    if (d.used) {
      for (auto const& r : d.added) {
        u.register_(r);
      }
    } else {
      u.register_all(value);
    }
  } else {
    // The references the old value held go whatever replaces them; in place of a value
    // that holds none, nothing but its kind is read.
    if constexpr (holds_references<T>) {
      u.unregister_all(old);
    } else if (u.tracks_inverses() && kind_holds_references(old.type())) {
      u.unregister_all(old);
    }
    store(self, index, value);
    if constexpr (std::is_same<T, reference_lists>::value) {
      u.register_all(value);
    }
  }
  return true;
}

// The GlobalId a value gives once set: the text of a string or the item of an
// enumeration (global_id_text reads a stored value alike); no other kind is a GlobalId.
template <typename T>
std::optional<std::string> text_of(T const& value) {
  if constexpr (std::is_same<T, std::string>::value) {
    return value;
  } else if constexpr (std::is_same<T, quorvane::enumeration_reference>::value) {
    return value.value();
  } else {
    return std::nullopt;
  }
}

// The GlobalId the old value gives; a stored value that cannot be decoded is logged, as
// having none. A store that could not read it says nothing of the value: the call fails
// before anything changes, or the old text's entry would stay behind.
std::optional<std::string> old_text_of(quorvane::attribute_value const& old, upkeep const& u) {
  try {
    return quorvane::global_id_text(old);
  } catch (quorvane::impl::store_failure const&) {
    throw;
  } catch (quorvane::exception const& e) {
    u.log_error(e);
  }
  return std::nullopt;
}

using guid_index = quorvane::impl::in_memory_file_storage::guid_index_type;
using guid_key = quorvane::impl::in_memory_file_storage::guid_key;

// The in-memory index holds only texts of a key's size.
bool key_of(std::string const& text, guid_key& key) {
  if (text.size() != key.size()) return false;
  std::copy(text.begin(), text.end(), key.begin());
  return true;
}

// What a change of the GlobalId does to the index, worked out before anything changes.
struct global_id_change {
  // The old text, when its entry names this instance.
  std::optional<std::string> removed;
  // The new text, when no entry holds it yet.
  std::optional<std::string> added;
};

// Whom the index names under a text.
enum class entry { none, self, other };

// Reads and logs what the change needs: the old text and whom its entry names, the new
// text, and whether another instance holds it ("Duplicate guid"). A text that stays the
// same keeps its entry.
template <typename Named>
global_id_change plan_global_id(std::optional<std::string> const& old_text, std::optional<std::string> new_text,
                                upkeep const& u, Named&& named) {
  global_id_change change;
  if (old_text && named(*old_text) == entry::self) {
    if (new_text && *new_text == *old_text) return change;
    change.removed = old_text;
  }
  if (new_text) {
    if (named(*new_text) != entry::none) {
      u.model->logger->message(quorvane::logger::warning, "Duplicate guid " + *new_text, base());
    } else {
      change.added = std::move(new_text);
    }
  }
  return change;
}

// A GlobalId set in memory: the new entry goes in first and out again when the value
// cannot be stored, the old one goes last, where nothing can fail.
template <typename T>
void set_global_id_in_memory(base& self, std::size_t index, T const& value, quorvane::attribute_value const& old,
                             upkeep const& u, guid_index& index_of) {
  std::optional<std::string> const old_text = old_text_of(old, u);
  auto const named = [&](std::string const& text) {
    guid_key key;
    if (!key_of(text, key)) return entry::none;
    auto const it = index_of.find(key);
    if (it == index_of.end()) return entry::none;
    return it->second == self ? entry::self : entry::other;
  };
  global_id_change const change = plan_global_id(old_text, text_of(value), u, named);
  guid_key added;
  bool const adds = change.added && key_of(*change.added, added);
  if (adds) index_of.emplace(added, self);
  try {
    write_value(self, index, value, old, u);
  } catch (...) {
    if (adds) index_of.erase(added);
    throw;
  }
  guid_key removed;
  if (change.removed && key_of(*change.removed, removed)) {
    auto const it = index_of.find(removed);
    if (it != index_of.end() && it->second == self) index_of.erase(it);
  }
}

// A GlobalId set in a model store: the value and both entries in one write, or in the
// batch open.
template <typename T>
void set_global_id_in_store(base& self, std::size_t index, T const& value, quorvane::attribute_value const& old,
                            upkeep const& u, quorvane::impl::rocks_db_file_storage& store) {
  std::uint32_t const id = self.id();
  std::optional<std::string> old_text;
  if (!store.global_id_in_batch(id, old_text)) old_text = old_text_of(old, u);
  auto const named = [&](std::string const& text) {
    unsigned long const named_id = store.global_id_entry(text);
    return named_id == 0 ? entry::none : named_id == id ? entry::self : entry::other;
  };
  std::optional<std::string> new_text = text_of(value);
  global_id_change const change = plan_global_id(old_text, new_text, u, named);
  bool const own_batch = !store.batch_open();
  if (own_batch) store.begin_batch();
  try {
    bool const stored = write_value(self, index, value, old, u);
    if (!stored) new_text.reset();
    store.change_global_id(id, change.removed, stored ? change.added : std::nullopt, std::move(new_text));
    if (own_batch) store.commit_batch();
  } catch (...) {
    if (own_batch) store.discard_batch();
    throw;
  }
}

template <typename T>
void set_value(base& self, std::size_t index, T const& value) {
  check_finite(value);
  check_nesting(value);
  quorvane::attribute_value const old = self.get_attribute_value(index);
  upkeep const u(self, index);
  if (u.model != nullptr) u.model->attribute_written(self);
  if (u.tracks_guid) {
    if (auto* store = std::get_if<quorvane::impl::rocks_db_file_storage>(&u.model->storage)) {
      set_global_id_in_store(self, index, value, old, u, *store);
      return;
    }
    if (auto* memory = std::get_if<quorvane::impl::in_memory_file_storage>(&u.model->storage)) {
      set_global_id_in_memory(self, index, value, old, u, memory->guid_index);
      return;
    }
  }
  write_value(self, index, value, old, u);
}

// Position of a name in the full attribute list, searching from the entity up its
// supertypes; the largest size_t when no entity of the chain has it.
std::size_t position_of(base const& self, std::string const& name) {
  quorvane::entity const* ent = self.declaration()->as_entity();
  for (quorvane::entity const* e = ent; e != nullptr; e = e->supertype()) {
    auto const& own = e->attributes();
    for (std::size_t p = 0; p < own.size(); ++p) {
      if (own[p]->name() == name) {
        return p + (e->supertype() != nullptr ? e->supertype()->attribute_count() : 0);
      }
    }
  }
  return std::numeric_limits<std::size_t>::max();
}

}  // namespace

template <typename T, typename>
void base::set_attribute_value(std::size_t index, T const& value) {
  set_value(*this, index, value);
}

template <typename T, typename>
void base::set_attribute_value(std::string const& name, T const& value) {
  set_value(*this, position_of(*this, name), value);
}

void base::set_attribute_value(std::size_t index, base const& value) {
  set_value(*this, index, value);
}

void base::set_attribute_value(std::string const& name, base const& value) {
  set_attribute_value(position_of(*this, name), value);
}

// No upkeep of inverses or GlobalIds (the caller keeps those), but a unit may change, so
// the model hears of the write as of any other.
void base::unset_attribute_value(std::size_t index) {
  if (auto* model = file()) model->attribute_written(*this);
  store(*this, index, quorvane::blank());
}

#define QUORVANE_SETTER(T)                                                                    \
  template QUORVANE_PARSE_API void base::set_attribute_value<T, void>(std::size_t, T const&); \
  template QUORVANE_PARSE_API void base::set_attribute_value<T, void>(std::string const&, T const&);

QUORVANE_SETTER(quorvane::blank)
QUORVANE_SETTER(quorvane::derived)
QUORVANE_SETTER(long)
QUORVANE_SETTER(bool)
QUORVANE_SETTER(boost::logic::tribool)
QUORVANE_SETTER(double)
QUORVANE_SETTER(std::string)
QUORVANE_SETTER(boost::dynamic_bitset<unsigned long>)
QUORVANE_SETTER(quorvane::enumeration_reference)
QUORVANE_SETTER(base)
QUORVANE_SETTER(std::vector<long>)
QUORVANE_SETTER(std::vector<double>)
QUORVANE_SETTER(std::vector<std::string>)
QUORVANE_SETTER(std::vector<boost::dynamic_bitset<unsigned long>>)
QUORVANE_SETTER(std::vector<base>)
QUORVANE_SETTER(std::vector<std::vector<long>>)
QUORVANE_SETTER(std::vector<std::vector<double>>)
QUORVANE_SETTER(std::vector<std::vector<base>>)

#undef QUORVANE_SETTER

}  // namespace express
