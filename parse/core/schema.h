// The in-memory description of one EXPRESS schema: declarations (entities, defined
// types, selects, enumerations), the types of attributes, explicit and inverse
// attributes, and the schema_definition that holds them.
//
// Ownership: a schema_definition owns its declarations; an entity owns its own
// attributes and inverse attributes; an attribute, a type_declaration and an
// aggregation_type own the parameter_type they were given. Every other pointer here is
// borrowed. Schema code creates the objects with new, links them, then hands them to a
// new schema_definition.
//
// Threads: once its schema_definition is constructed a schema is never written again
// and may be read by any number of threads at once. Name lookups use one upper-case
// buffer per thread.
#ifndef QUORVANE_PARSE_CORE_SCHEMA_H
#define QUORVANE_PARSE_CORE_SCHEMA_H

#include <quorvane/parse/core/export.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

class schema_definition;
class entity;
class type_declaration;
class select_type;
class enumeration_type;
class named_type;
class simple_type;
class aggregation_type;
class attribute;
class inverse_attribute;

// Root of the declarations of a schema. Not copyable.
class QUORVANE_PARSE_API declaration {
 public:
  // Upper-cases the name through the global locale; the schema stays null until the
  // declaration's schema_definition is constructed.
  declaration(std::string const& name, int schema_index);
  virtual ~declaration();
  declaration(declaration const&) = delete;
  declaration& operator=(declaration const&) = delete;

  // Each cast returns this declaration as that class, or null.
  virtual type_declaration const* as_type_declaration() const;
  virtual select_type const* as_select_type() const;
  virtual enumeration_type const* as_enumeration_type() const;
  virtual entity const* as_entity() const;

  std::string const& name() const { return name_; }
  std::string const& upper_name() const { return upper_name_; }
  int schema_index() const { return schema_index_; }
  schema_definition const* schema() const { return schema_; }

  // Subtype test by name, case-insensitive: this declaration, an entity supertype, or
  // what a type declaration names. Select types are not searched.
  bool is(std::string const& name) const;
  // Subtype test by declaration: the same walk, and a select is matched when this
  // declaration is any of its members.
  bool is(declaration const& other) const;

 private:
  friend class schema_definition;

  std::string name_;
  std::string upper_name_;
  int schema_index_;
  schema_definition const* schema_ = nullptr;
};

// Root of the types of attributes and of defined types.
class QUORVANE_PARSE_API parameter_type {
 public:
  parameter_type() = default;
  virtual ~parameter_type();
  parameter_type(parameter_type const&) = delete;
  parameter_type& operator=(parameter_type const&) = delete;

  virtual named_type const* as_named_type() const;
  virtual simple_type const* as_simple_type() const;
  virtual aggregation_type const* as_aggregation_type() const;
  // False except for a named type, which asks the declaration it names.
  virtual bool is(std::string const& name) const;
  virtual bool is(declaration const& other) const;
};

// A reference to a declaration of the schema (entity, defined type, select, enumeration).
class QUORVANE_PARSE_API named_type : public parameter_type {
 public:
  explicit named_type(quorvane::declaration const* declaration);
  ~named_type() override;

  named_type const* as_named_type() const override;
  bool is(std::string const& name) const override;
  bool is(quorvane::declaration const& other) const override;

  quorvane::declaration const* declaration() const { return declaration_; }

 private:
  quorvane::declaration const* declaration_;
};

// One of the built-in EXPRESS data types.
class QUORVANE_PARSE_API simple_type : public parameter_type {
 public:
  // Data type codes; datatype_count ends the list and is no data type.
  enum data_type_t : int {
    binary_type = 0,
    boolean_type = 1,
    integer_type = 2,
    logical_type = 3,
    number_type = 4,
    real_type = 5,
    string_type = 6,
    datatype_count = 7
  };

  explicit simple_type(int data_type);
  ~simple_type() override;

  simple_type const* as_simple_type() const override;

  int data_type() const { return data_type_; }

 private:
  int data_type_;
};

// ARRAY, BAG, LIST or SET of an element type. Owns its element type.
class QUORVANE_PARSE_API aggregation_type : public parameter_type {
 public:
  enum aggregate_kind_t : int { array_type = 0, bag_type = 1, list_type = 2, set_type = 3 };

  // upper_bound is -1 when unbounded.
  aggregation_type(int aggregate_kind, int lower_bound, int upper_bound,
                   parameter_type const* element_type);
  ~aggregation_type() override;

  aggregation_type const* as_aggregation_type() const override;

  int aggregate_kind() const { return aggregate_kind_; }
  int lower_bound() const { return lower_bound_; }
  int upper_bound() const { return upper_bound_; }
  parameter_type const* element_type() const { return element_type_; }

 private:
  int aggregate_kind_;
  int lower_bound_;
  int upper_bound_;
  parameter_type const* element_type_;
};

// An explicit attribute of an entity. Owns its type.
class QUORVANE_PARSE_API attribute {
 public:
  attribute(std::string const& name, parameter_type const* type, bool optional);
  ~attribute();
  attribute(attribute const&) = delete;
  attribute& operator=(attribute const&) = delete;

  std::string const& name() const { return name_; }
  parameter_type const* type() const { return type_; }
  bool is_optional() const { return optional_; }

 private:
  std::string name_;
  parameter_type const* type_;
  bool optional_;
};

// An inverse attribute: the instances of `entity` that refer to this one through
// `inverted_attribute`. The aggregate kind and bounds are the schema's cardinality;
// the library does not use them. Owns neither pointer.
class QUORVANE_PARSE_API inverse_attribute {
 public:
  inverse_attribute(std::string const& name, int aggregate_kind, int lower_bound,
                    int upper_bound, quorvane::entity const* entity,
                    quorvane::attribute const* inverted_attribute);

  std::string const& name() const { return name_; }
  int aggregate_kind() const { return aggregate_kind_; }
  int lower_bound() const { return lower_bound_; }
  int upper_bound() const { return upper_bound_; }
  quorvane::entity const* entity() const { return entity_; }
  quorvane::attribute const* inverted_attribute() const { return inverted_attribute_; }

 private:
  std::string name_;
  int aggregate_kind_;
  int lower_bound_;
  int upper_bound_;
  quorvane::entity const* entity_;
  quorvane::attribute const* inverted_attribute_;
};

// An entity. Owns its own attributes and inverse attributes, not its super- or subtypes.
class QUORVANE_PARSE_API entity : public declaration {
 public:
  entity(std::string const& name, bool is_abstract, int schema_index,
         entity const* supertype);
  ~entity() override;

  entity const* as_entity() const override;

  // Each setter replaces the list it names; attributes and inverse attributes dropped
  // from the list are deleted. derived_flags has one entry per attribute of the full
  // list (supertypes included).
  void set_subtypes(std::vector<entity const*> const& subtypes);
  void set_attributes(std::vector<attribute const*> const& attributes,
                      std::vector<bool> const& derived_flags);
  void set_inverse_attributes(std::vector<inverse_attribute const*> const& inverse_attributes);

  bool is_abstract() const { return is_abstract_; }
  entity const* supertype() const { return supertype_; }
  std::vector<entity const*> const& subtypes() const { return subtypes_; }
  // Own explicit attributes, in declaration order.
  std::vector<attribute const*> const& attributes() const { return attributes_; }
  std::vector<bool> const& derived_flags() const { return derived_flags_; }
  // The positions derived_flags marks, ascending: empty for most entities, so instances
  // of them skip the walk.
  std::vector<std::uint16_t> const& derived_positions() const { return derived_positions_; }
  std::vector<inverse_attribute const*> const& inverse_attributes() const {
    return inverse_attributes_;
  }

  // Own attributes plus those of every supertype.
  std::size_t attribute_count() const;
  // The full attribute list, the root supertype's first: the order of attribute
  // positions everywhere. Cached; filled for every entity when its schema is built.
  std::vector<attribute const*> const& all_attributes() const;
  // The attribute at a position of the full list, null past its end. The argument is
  // consumed on the way: pass a copy of the position.
  attribute const* attribute_by_index_(std::size_t& index) const;
  // The supertypes' inverse attributes (root first), then the own ones. Built per call.
  std::vector<inverse_attribute const*> all_inverse_attributes() const;

 private:
  bool is_abstract_;
  entity const* supertype_;
  std::vector<entity const*> subtypes_;
  std::vector<attribute const*> attributes_;
  mutable std::optional<std::vector<attribute const*>> all_attributes_;
  std::vector<bool> derived_flags_;
  std::vector<std::uint16_t> derived_positions_;
  std::vector<inverse_attribute const*> inverse_attributes_;
};

// A defined type: TYPE name = underlying type. Owns its underlying type.
class QUORVANE_PARSE_API type_declaration : public declaration {
 public:
  type_declaration(std::string const& name, int schema_index,
                   parameter_type const* underlying_type);
  ~type_declaration() override;

  type_declaration const* as_type_declaration() const override;

  parameter_type const* underlying_type() const { return underlying_type_; }

 private:
  parameter_type const* underlying_type_;
};

// A SELECT of declarations. Owns nothing.
class QUORVANE_PARSE_API select_type : public declaration {
 public:
  select_type(std::string const& name, int schema_index,
              std::vector<declaration const*> const& members);
  ~select_type() override;

  select_type const* as_select_type() const override;

  std::vector<declaration const*> const& members() const { return members_; }

 private:
  std::vector<declaration const*> members_;
};

// An ENUMERATION and its literals in declaration order.
class QUORVANE_PARSE_API enumeration_type : public declaration {
 public:
  enumeration_type(std::string const& name, int schema_index,
                   std::vector<std::string> const& items);
  ~enumeration_type() override;

  enumeration_type const* as_enumeration_type() const override;

  std::vector<std::string> const& items() const { return items_; }
  // Throws quorvane::exception "Unable to find keyword in schema for index <index>".
  std::string const& item_text(std::size_t index) const;
  // Exact, case-sensitive match of the first equal item. Throws quorvane::exception
  // "Unable to find keyword in schema: <text>".
  std::size_t item_index(std::string const& text) const;

 private:
  std::vector<std::string> items_;
};

// One EXPRESS schema. Owns its declarations; immutable once constructed.
class QUORVANE_PARSE_API schema_definition {
 public:
  // Takes ownership of the declarations, orders them by schema index, links them to
  // this schema, fills every entity's attribute cache and registers the schema with the
  // schema registry. The caller numbers the declarations 0..n-1 in the byte order of
  // their upper names; that is not checked.
  schema_definition(std::string const& name,
                    std::vector<declaration const*> const& declarations);
  ~schema_definition();
  schema_definition(schema_definition const&) = delete;
  schema_definition& operator=(schema_definition const&) = delete;

  std::string const& name() const { return name_; }
  // All declarations, position == schema index.
  std::vector<declaration const*> const& declarations() const { return declarations_; }
  std::vector<type_declaration const*> const& type_declarations() const {
    return type_declarations_;
  }
  std::vector<select_type const*> const& select_types() const { return select_types_; }
  std::vector<enumeration_type const*> const& enumeration_types() const {
    return enumeration_types_;
  }
  std::vector<entity const*> const& entities() const { return entities_; }

  // Case-insensitive lookup; never null. Throws quorvane::exception
  // "Entity with name '<name>' not found in schema '<schema>'".
  declaration const* declaration_by_name(std::string const& name) const;

 private:
  std::string name_;
  std::vector<declaration const*> declarations_;
  std::vector<type_declaration const*> type_declarations_;
  std::vector<select_type const*> select_types_;
  std::vector<enumeration_type const*> enumeration_types_;
  std::vector<entity const*> entities_;
};

// Orders declarations by schema index.
QUORVANE_PARSE_API bool declaration_by_index_sort(declaration const* a, declaration const* b);

}  // namespace quorvane

#endif
