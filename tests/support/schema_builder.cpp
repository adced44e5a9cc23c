/*
 * Turns the table rows into schema declarations in two passes. build first makes every declaration
 * (entities, then enumerations, defined types and selects), numbers each with number_declarations
 * and keeps it in made_ under its written name. link_entities then gives each entity its explicit
 * attributes, derived flags, subtypes and inverse attributes, once every name that an attribute
 * type could mention exists. The recursive parse_type reads type texts and resolves declaration
 * names only against made_, so a name can be used once its declaration has been added.
 */
#include "support/schema_builder.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>
#include <stdexcept>

namespace quorvane {
namespace test {

namespace {

// Upper-cases byte by byte. The cast to unsigned char keeps bytes above 127 out of the negative
// range that std::toupper does not accept.
std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
  return text;
}

class builder {
 public:
  explicit builder(schema_tables const& tables) : tables_(tables) { number_declarations(); }

  std::unique_ptr<schema_definition> build(std::string const& name) {
    for (auto const& row : tables_.entities) {
      // The supertype is looked up among the declarations already made, so its row must come
      // earlier in entities; otherwise made_.at throws std::out_of_range.
      entity const* super = row.supertype ? &entity_named(row.supertype) : nullptr;
      add(new entity(row.name, row.is_abstract, index_.at(row.name), super));
    }
    // Enumerations first: a defined type may name one.
    for (auto const& row : tables_.enumerations) {
      add(new enumeration_type(row.name, index_.at(row.name), row.items));
    }
    for (auto const& row : tables_.types) {
      // At this point made_ holds entities, enumerations and earlier defined types, so a defined
      // type can name those but not a select.
      add(new type_declaration(row.name, index_.at(row.name), parse_type(row.underlying)));
    }
    for (auto const& row : tables_.selects) {
      std::vector<declaration const*> members;
      for (char const* member : row.members) {
        // Members are found among entities, enumerations, defined types and earlier selects; an
        // unknown member throws std::out_of_range.
        members.push_back(made_.at(member));
      }
      add(new select_type(row.name, index_.at(row.name), members));
    }
    // Attributes are parsed only now, so their types may name any declaration, selects included.
    link_entities();
    std::vector<declaration const*> all;
    // made_ is ordered by written name, so the list follows that byte order, which can differ from
    // the upper-case numbering.
    for (auto const& item : made_) {
      all.push_back(item.second);
    }
    return std::make_unique<schema_definition>(name, all);
  }

 private:
  // Indices follow the byte order of the upper-case names, as lookups by name require.
  void number_declarations() {
    std::vector<std::pair<std::string, std::string>> names;
    auto note = [&](char const* n) { names.emplace_back(upper(n), n); };
    for (auto const& row : tables_.types) note(row.name);
    for (auto const& row : tables_.enumerations) note(row.name);
    for (auto const& row : tables_.selects) note(row.name);
    for (auto const& row : tables_.entities) note(row.name);
    // Pairs sort by upper-case name first. For IfcWall and IfcActor, IFCACTOR sorts first, so
    // IfcActor gets 0 and IfcWall gets 1.
    std::sort(names.begin(), names.end());
    for (std::size_t i = 0; i < names.size(); ++i) {
      index_[names[i].second] = static_cast<int>(i);
    }
  }

  void add(declaration* decl) { made_[decl->name()] = decl; }

  entity& entity_named(std::string const& name) {
    // as_entity yields a const pointer; the cast lets the builder finish entities it created
    // itself.
    return *const_cast<entity*>(made_.at(name)->as_entity());
  }

  void link_entities() {
    std::map<std::string, std::vector<entity const*>> subtypes;
    for (auto const& row : tables_.entities) {
      entity& e = entity_named(row.name);
      std::vector<attribute const*> own;
      for (char const* text : row.attributes) {
        own.push_back(parse_attribute(text));
      }
      // The flags cover the full list, with inherited attributes first; the table order has
      // already run the supertype's set_attributes call. With 3 inherited and 2 own attributes,
      // positions 0 to 4 are valid, and any other position makes derived.at throw
      // std::out_of_range.
      std::size_t const inherited = e.supertype() ? e.supertype()->attribute_count() : 0;
      std::vector<bool> derived(inherited + own.size(), false);
      for (std::size_t position : row.derived) {
        derived.at(position) = true;
      }
      e.set_attributes(own, derived);
      if (row.supertype) {
        // Subtypes are gathered per supertype name in table order and set once for each supertype.
        subtypes[row.supertype].push_back(&e);
      }
    }
    for (auto const& item : subtypes) {
      entity_named(item.first).set_subtypes(item.second);
    }
    std::map<std::string, std::vector<inverse_attribute const*>> own_inverses;
    for (auto const& row : tables_.inverses) {
      entity const& of = entity_named(row.of_entity);
      attribute const* inverted = nullptr;
      // If several attributes match the name, the last one wins; if none matches, the inverse gets
      // a null inverted attribute.
      for (attribute const* a : of.all_attributes()) {
        if (a->name() == row.for_attribute) inverted = a;
      }
      own_inverses[row.entity].push_back(new inverse_attribute(
          row.name, row.aggregate_kind, row.lower, row.upper, &of, inverted));
    }
    for (auto const& item : own_inverses) {
      entity_named(item.first).set_inverse_attributes(item.second);
    }
  }

  attribute const* parse_attribute(std::string const& text) {
    std::istringstream in(text);
    std::string name, colon, word;
    in >> name >> colon;
    bool optional = false;
    std::string rest;
    // The rest of the line after the name and colon is the type text, possibly led by OPTIONAL.
    std::getline(in, rest);
    std::istringstream type_text(rest);
    std::streampos const start = type_text.tellg();
    if (type_text >> word && word == "OPTIONAL") {
      optional = true;
    } else {
      // A failed or non-matching read is undone: clearing the state and seeking back lets
      // parse_type read that first word again.
      type_text.clear();
      type_text.seekg(start);
    }
    return new attribute(name, parse_type(type_text), optional);
  }

  parameter_type const* parse_type(std::string const& text) {
    std::istringstream in(text);
    return parse_type(in);
  }

  // [LIST|SET|BAG|ARRAY [lo:hi] OF [UNIQUE]]* (simple type | declaration name)
  parameter_type const* parse_type(std::istream& in) {
    static std::map<std::string, int> const aggregates = {
        {"ARRAY", aggregation_type::array_type},
        {"BAG", aggregation_type::bag_type},
        {"LIST", aggregation_type::list_type},
        {"SET", aggregation_type::set_type}};
    static std::map<std::string, int> const simple = {
        {"BINARY", simple_type::binary_type},   {"BOOLEAN", simple_type::boolean_type},
        {"INTEGER", simple_type::integer_type}, {"LOGICAL", simple_type::logical_type},
        {"NUMBER", simple_type::number_type},   {"REAL", simple_type::real_type},
        {"STRING", simple_type::string_type}};
    std::string word;
    in >> word;
    auto const aggregate = aggregates.find(word);
    if (aggregate != aggregates.end()) {
      std::string bounds, of;
      in >> bounds >> of;  // "[1:?]" "OF"
      auto const colon = bounds.find(':');
      // For "[1:?]", colon is 2, lower comes from "1" and upper_text is the single character "?",
      // giving -1; "[2:4]" gives 2 and 4.
      int const lower = std::stoi(bounds.substr(1, colon - 1));
      std::string const upper_text = bounds.substr(colon + 1, bounds.size() - colon - 2);
      int const upper_bound = upper_text == "?" ? -1 : std::stoi(upper_text);
      std::streampos const before = in.tellg();
      std::string unique;
      // UNIQUE is consumed and dropped; any other word is put back for the element type.
      if (!(in >> unique) || unique != "UNIQUE") {
        in.clear();
        in.seekg(before);
      }
      // The element type is read recursively, so LIST [1:?] OF SET [0:?] OF REAL nests two
      // aggregations.
      return new aggregation_type(aggregate->second, lower, upper_bound, parse_type(in));
    }
    auto const simple_it = simple.find(word);
    if (simple_it != simple.end()) {
      return new simple_type(simple_it->second);
    }
    // Declaration names are matched against the written names in made_ exactly, case included.
    auto const found = made_.find(word);
    if (found != made_.end()) {
      return new named_type(found->second);
    }
    throw std::logic_error("schema tables: unknown type " + word);
  }

  schema_tables const& tables_;
  std::map<std::string, int> index_;
  std::map<std::string, declaration*> made_;
};

}  // namespace

// The builder lives only for this call; the declarations it made are handed to the returned
// schema.
std::unique_ptr<schema_definition> build_schema(std::string const& name, schema_tables const& tables) {
  return builder(tables).build(name);
}

}  // namespace test
}  // namespace quorvane
