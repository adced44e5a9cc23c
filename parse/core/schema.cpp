/*
 * Implements the schema classes. A declaration's subtype tests walk upward: an entity's supertype
 * chain, or the declaration a defined type's underlying named type points to, with selects matched
 * through their members when they are the target. Entities fill their full attribute list on
 * demand into a mutable cache, and the schema_definition constructor fills every one of those
 * caches before any reader can see the schema. That constructor also sorts the declarations by
 * index, links each back to the schema, sorts them into per-kind lists and registers the schema
 * last. Name lookups upper-case the argument into a per-thread buffer and binary-search the
 * declarations by upper name, which works only because the caller numbers declarations in
 * upper-name byte order.
 */
#include <quorvane/parse/core/schema.h>

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/schema_name_case.h>
#include <quorvane/parse/core/schema_registry.h>

#include <algorithm>
#include <cctype>
#include <locale>

namespace quorvane {

namespace {

// Name lookups run on every parsed keyword; one buffer per thread keeps them free of
// allocation once warm, and needs no copy at all when the name is already upper case.
std::string& declaration_temp_string_() {
  // Separate from the schema lookup's buffer, so a reference handed out by one function is never
  // overwritten by a call to the other on the same thread.
  thread_local std::string buffer;
  return buffer;
}

std::string& schema_temp_string_() {
  thread_local std::string buffer;
  return buffer;
}

// The argument itself when it holds no lower-case letter, else its upper-case form in
// `buffer` (valid until the next call on this thread).
std::string const& upper_argument(std::string const& name, std::string& buffer) {
  // "IfcWall" holds lower-case letters, so its upper form "IFCWALL" goes into the buffer;
  // "IFCWALL" is returned as it is, with no copy.
  bool const has_lower = std::any_of(name.begin(), name.end(), [](char c) {
    return std::islower(static_cast<unsigned char>(c)) != 0;
  });
  if (!has_lower) {
    return name;
  }
  // Characters are mapped one at a time through the global locale's ctype facet, so the result can
  // change if the global locale changes.
  auto const& facet = std::use_facet<std::ctype<char>>(std::locale());
  buffer.assign(name);
  for (char& c : buffer) {
    c = facet.toupper(c);
  }
  return buffer;
}

// Compares the precomputed upper names, then recurses. For IFCWALLSTANDARDCASE tested against
// "IFCWALL", its own name differs, so the test moves to its supertype IFCWALL, which matches. A
// defined type follows its underlying named type, and any other declaration ends the walk with
// false.
bool is_upper_name(declaration const& decl, std::string const& upper) {
  if (decl.upper_name() == upper) {
    return true;
  }
  if (auto const* ent = decl.as_entity()) {
    return ent->supertype() != nullptr && is_upper_name(*ent->supertype(), upper);
  }
  if (auto const* type = decl.as_type_declaration()) {
    auto const* named = type->underlying_type() ? type->underlying_type()->as_named_type()
                                                : nullptr;
    return named != nullptr && named->declaration() != nullptr &&
           is_upper_name(*named->declaration(), upper);
  }
  return false;
}

// Deletes only the old items that are absent from the new list, so a setter may keep some old
// pointers without freeing them. The search is linear per item.
template <typename T>
void delete_dropped(std::vector<T const*> const& old_list, std::vector<T const*> const& new_list) {
  for (T const* item : old_list) {
    if (std::find(new_list.begin(), new_list.end(), item) == new_list.end()) {
      delete item;
    }
  }
}

}  // namespace

// ---- declaration ----

declaration::declaration(std::string const& name, int schema_index)
    : name_(name), upper_name_(name_case::upper(name)), schema_index_(schema_index) {}

declaration::~declaration() = default;

type_declaration const* declaration::as_type_declaration() const { return nullptr; }
select_type const* declaration::as_select_type() const { return nullptr; }
enumeration_type const* declaration::as_enumeration_type() const { return nullptr; }
entity const* declaration::as_entity() const { return nullptr; }

bool declaration::is(std::string const& name) const {
  return is_upper_name(*this, upper_argument(name, declaration_temp_string_()));
}

// Identity is tested first. When the target is a select, this declaration matches if it is any
// non-null member or a subtype of one; because this goes through is(), a select nested among the
// members is searched as well. Otherwise the same upward walk as is_upper_name applies.
bool declaration::is(declaration const& other) const {
  if (this == &other) {
    return true;
  }
  if (auto const* select = other.as_select_type()) {
    for (declaration const* member : select->members()) {
      if (member != nullptr && is(*member)) {
        return true;
      }
    }
    return false;
  }
  if (auto const* ent = as_entity()) {
    return ent->supertype() != nullptr && ent->supertype()->is(other);
  }
  if (auto const* type = as_type_declaration()) {
    auto const* named = type->underlying_type() ? type->underlying_type()->as_named_type()
                                                : nullptr;
    return named != nullptr && named->is(other);
  }
  return false;
}

// ---- parameter types ----

parameter_type::~parameter_type() = default;

named_type const* parameter_type::as_named_type() const { return nullptr; }
simple_type const* parameter_type::as_simple_type() const { return nullptr; }
aggregation_type const* parameter_type::as_aggregation_type() const { return nullptr; }
// Only named_type overrides these; simple and aggregation types always answer false.
bool parameter_type::is(std::string const&) const { return false; }
bool parameter_type::is(quorvane::declaration const&) const { return false; }

named_type::named_type(quorvane::declaration const* declaration) : declaration_(declaration) {}
named_type::~named_type() = default;
named_type const* named_type::as_named_type() const { return this; }
bool named_type::is(std::string const& name) const {
  return declaration_ != nullptr && declaration_->is(name);
}
bool named_type::is(quorvane::declaration const& other) const {
  return declaration_ != nullptr && declaration_->is(other);
}

simple_type::simple_type(int data_type) : data_type_(data_type) {}
simple_type::~simple_type() = default;
simple_type const* simple_type::as_simple_type() const { return this; }

aggregation_type::aggregation_type(int aggregate_kind, int lower_bound, int upper_bound,
                                   parameter_type const* element_type)
    : aggregate_kind_(aggregate_kind),
      lower_bound_(lower_bound),
      upper_bound_(upper_bound),
      element_type_(element_type) {}
// A nested aggregate's element type is freed recursively through this destructor.
aggregation_type::~aggregation_type() { delete element_type_; }
aggregation_type const* aggregation_type::as_aggregation_type() const { return this; }

// ---- attributes ----

attribute::attribute(std::string const& name, parameter_type const* type, bool optional)
    : name_(name), type_(type), optional_(optional) {}
attribute::~attribute() { delete type_; }

inverse_attribute::inverse_attribute(std::string const& name, int aggregate_kind,
                                     int lower_bound, int upper_bound,
                                     quorvane::entity const* entity,
                                     quorvane::attribute const* inverted_attribute)
    : name_(name),
      aggregate_kind_(aggregate_kind),
      lower_bound_(lower_bound),
      upper_bound_(upper_bound),
      entity_(entity),
      inverted_attribute_(inverted_attribute) {}

// ---- entity ----

entity::entity(std::string const& name, bool is_abstract, int schema_index,
               entity const* supertype)
    : declaration(name, schema_index), is_abstract_(is_abstract), supertype_(supertype) {}

// Only the entity's own lists are freed; the supertype and subtypes are borrowed.
entity::~entity() {
  for (attribute const* a : attributes_) {
    delete a;
  }
  for (inverse_attribute const* a : inverse_attributes_) {
    delete a;
  }
}

entity const* entity::as_entity() const { return this; }

void entity::set_subtypes(std::vector<entity const*> const& subtypes) { subtypes_ = subtypes; }

// Dropped attributes are deleted before the list is replaced. The positions are then rebuilt from
// the flags: flags {false,true,false,true} give positions {1,3}. Finally the full-list cache is
// cleared so the next all_attributes() rebuilds it.
void entity::set_attributes(std::vector<attribute const*> const& attributes,
                            std::vector<bool> const& derived_flags) {
  delete_dropped(attributes_, attributes);
  attributes_ = attributes;
  derived_flags_ = derived_flags;
  derived_positions_.clear();
  for (std::size_t i = 0; i < derived_flags_.size(); ++i) {
    if (derived_flags_[i]) derived_positions_.push_back(static_cast<std::uint16_t>(i));
  }
  all_attributes_.reset();
}

void entity::set_inverse_attributes(
    std::vector<inverse_attribute const*> const& inverse_attributes) {
  delete_dropped(inverse_attributes_, inverse_attributes);
  inverse_attributes_ = inverse_attributes;
}

std::size_t entity::attribute_count() const {
  return attributes_.size() + (supertype_ != nullptr ? supertype_->attribute_count() : 0);
}

// The cache is built recursively, so the supertype's cache fills first. The reservation uses
// derived_flags' size because the flags cover the full list. For example, a root with 2 own
// attributes and a child with 3 gives 5 entries, the root's first.
std::vector<attribute const*> const& entity::all_attributes() const {
  if (all_attributes_) {
    return *all_attributes_;
  }
  all_attributes_.emplace();
  all_attributes_->reserve(derived_flags_.size());
  if (supertype_ != nullptr) {
    auto const& inherited = supertype_->all_attributes();
    all_attributes_->insert(all_attributes_->end(), inherited.begin(), inherited.end());
  }
  all_attributes_->insert(all_attributes_->end(), attributes_.begin(), attributes_.end());
  return *all_attributes_;
}

// Each level subtracts its own count as the recursion unwinds from the root. With a root of 2 and
// a child of 3, index 3 becomes 1 after the root and selects the child's attributes_[1]. The
// subtraction also runs after a hit, wrapping the unsigned value, so the argument holds no usable
// position afterwards.
attribute const* entity::attribute_by_index_(std::size_t& index) const {
  if (supertype_ != nullptr) {
    if (attribute const* found = supertype_->attribute_by_index_(index)) {
      return found;
    }
  }
  std::size_t const own = attributes_.size();
  attribute const* found = index < own ? attributes_[index] : nullptr;
  index -= own;
  return found;
}

// Copies the supertypes' lists on each call, so the cost grows with the depth of the hierarchy.
std::vector<inverse_attribute const*> entity::all_inverse_attributes() const {
  std::vector<inverse_attribute const*> result;
  if (supertype_ != nullptr) {
    result = supertype_->all_inverse_attributes();
  }
  result.insert(result.end(), inverse_attributes_.begin(), inverse_attributes_.end());
  return result;
}

// ---- type, select, enumeration ----

type_declaration::type_declaration(std::string const& name, int schema_index,
                                   parameter_type const* underlying_type)
    : declaration(name, schema_index), underlying_type_(underlying_type) {}
type_declaration::~type_declaration() { delete underlying_type_; }
type_declaration const* type_declaration::as_type_declaration() const { return this; }

select_type::select_type(std::string const& name, int schema_index,
                         std::vector<declaration const*> const& members)
    : declaration(name, schema_index), members_(members) {}
select_type::~select_type() = default;
select_type const* select_type::as_select_type() const { return this; }

enumeration_type::enumeration_type(std::string const& name, int schema_index,
                                   std::vector<std::string> const& items)
    : declaration(name, schema_index), items_(items) {}
enumeration_type::~enumeration_type() = default;
enumeration_type const* enumeration_type::as_enumeration_type() const { return this; }

std::string const& enumeration_type::item_text(std::size_t index) const {
  if (index >= items_.size()) {
    throw exception("Unable to find keyword in schema for index " + std::to_string(index));
  }
  return items_[index];
}

// Linear search with exact byte comparison.
std::size_t enumeration_type::item_index(std::string const& text) const {
  auto const it = std::find(items_.begin(), items_.end(), text);
  if (it == items_.end()) {
    throw exception("Unable to find keyword in schema: " + text);
  }
  return static_cast<std::size_t>(it - items_.begin());
}

// ---- schema_definition ----

bool declaration_by_index_sort(declaration const* a, declaration const* b) {
  return a->schema_index() < b->schema_index();
}

// Sorting makes a declaration's position equal its schema index. The const_cast writes the
// back-link that declaration::schema() returns. Each cast that is not null puts the declaration
// into that kind's list.
schema_definition::schema_definition(std::string const& name,
                                     std::vector<declaration const*> const& declarations)
    : name_(name), declarations_(declarations) {
  std::sort(declarations_.begin(), declarations_.end(), declaration_by_index_sort);
  for (declaration const* decl : declarations_) {
    // The schema owns its declarations, so linking them back is its own business.
    const_cast<declaration*>(decl)->schema_ = this;
    if (auto const* t = decl->as_type_declaration()) {
      type_declarations_.push_back(t);
    }
    if (auto const* s = decl->as_select_type()) {
      select_types_.push_back(s);
    }
    if (auto const* e = decl->as_enumeration_type()) {
      enumeration_types_.push_back(e);
    }
    if (auto const* e = decl->as_entity()) {
      entities_.push_back(e);
    }
  }
  // Fill every cache now so that a built schema is never written again.
  for (entity const* e : entities_) {
    e->all_attributes();
  }
  // Registration comes after linking and cache filling, so the registry only ever receives a
  // complete schema.
  register_schema(*this);
}

// Deleting an entity also frees its attributes, and deleting a defined type frees its underlying
// type.
schema_definition::~schema_definition() {
  for (declaration const* decl : declarations_) {
    delete decl;
  }
}

// For example, "IfcWall" becomes key "IFCWALL" and lower_bound finds it. "IfcWal" lands on IFCWALL
// instead, the equality test fails, and the call throws. The same message says "Entity" for any
// kind of declaration.
declaration const* schema_definition::declaration_by_name(std::string const& name) const {
  std::string const& key = upper_argument(name, schema_temp_string_());
  auto const it = std::lower_bound(
      declarations_.begin(), declarations_.end(), key,
      [](declaration const* decl, std::string const& k) { return decl->upper_name() < k; });
  if (it != declarations_.end() && (*it)->upper_name() == key) {
    return *it;
  }
  throw exception("Entity with name '" + name + "' not found in schema '" + name_ + "'");
}

}  // namespace quorvane
