/*
 * Typed accessors for header instances. Each getter and setter forwards to the base class's
 * attribute access at a fixed position. Each Class() looks up its declaration in
 * HEADER_SECTION_SCHEMA_types, which get_schema fills.
 */
#include <quorvane/parse/core/header_section_classes.h>

#include <quorvane/parse/core/attribute_value.h>
#include <quorvane/parse/core/schema.h>

namespace Header_section_schema {
namespace {

// These indices must match the slots that populate_schema fills: 0-2 hold the entities and 3-4 the
// defined types.
enum declaration_index { file_description_index = 0, file_name_index = 1, file_schema_index = 2,
                         schema_name_index = 3, time_stamp_text_index = 4 };

// The table is empty until the schema is built; building it here keeps an early Class()
// from reading a null declaration.
quorvane::entity const& entity_at(int index) {
  // Once the schema is built, get_schema returns at once, so every later call costs one atomic
  // load.
  Header_section_schema::get_schema();
  return *HEADER_SECTION_SCHEMA_types[index]->as_entity();
}
// Slots 3 and 4 hold type_declaration objects, so they are read through as_type_declaration, while
// the entity slots 0-2 go through as_entity.
quorvane::type_declaration const& type_at(int index) {
  Header_section_schema::get_schema();
  return *HEADER_SECTION_SCHEMA_types[index]->as_type_declaration();
}

}  // namespace

quorvane::entity const& file_description::Class() { return entity_at(file_description_index); }

// Positions follow the order that set_attributes lists: 0 is description, 1 is
// implementation_level. The attribute_value converts to the return type and passes on its error
// when the stored kind differs.
std::vector<std::string> file_description::description() const { return get_attribute_value(0); }
void file_description::setdescription(std::vector<std::string> const& v) { set_attribute_value(0, v); }
std::string file_description::implementation_level() const { return get_attribute_value(1); }
void file_description::setimplementation_level(std::string const& v) { set_attribute_value(1, v); }
// Sets each attribute in parameter order, then returns a copy of this handle, which refers to the
// same instance.
file_description file_description::initialize(std::vector<std::string> description,
                                              std::string implementation_level) {
  setdescription(description);
  setimplementation_level(implementation_level);
  return *this;
}

quorvane::entity const& file_name::Class() { return entity_at(file_name_index); }

// Positions 0 to 6 follow the seven attributes that populate_schema sets for file_name.
std::string file_name::name() const { return get_attribute_value(0); }
void file_name::setname(std::string const& v) { set_attribute_value(0, v); }
std::string file_name::time_stamp() const { return get_attribute_value(1); }
void file_name::settime_stamp(std::string const& v) { set_attribute_value(1, v); }
std::vector<std::string> file_name::author() const { return get_attribute_value(2); }
void file_name::setauthor(std::vector<std::string> const& v) { set_attribute_value(2, v); }
std::vector<std::string> file_name::organization() const { return get_attribute_value(3); }
void file_name::setorganization(std::vector<std::string> const& v) { set_attribute_value(3, v); }
std::string file_name::preprocessor_version() const { return get_attribute_value(4); }
void file_name::setpreprocessor_version(std::string const& v) { set_attribute_value(4, v); }
std::string file_name::originating_system() const { return get_attribute_value(5); }
void file_name::setoriginating_system(std::string const& v) { set_attribute_value(5, v); }
std::string file_name::authorization() const { return get_attribute_value(6); }
void file_name::setauthorization(std::string const& v) { set_attribute_value(6, v); }
// A setter that throws leaves the attributes set before it in place.
file_name file_name::initialize(std::string name, std::string time_stamp,
                                std::vector<std::string> author,
                                std::vector<std::string> organization,
                                std::string preprocessor_version, std::string originating_system,
                                std::string authorization) {
  setname(name);
  settime_stamp(time_stamp);
  setauthor(author);
  setorganization(organization);
  setpreprocessor_version(preprocessor_version);
  setoriginating_system(originating_system);
  setauthorization(authorization);
  return *this;
}

quorvane::entity const& file_schema::Class() { return entity_at(file_schema_index); }

// Position 0 is the only attribute of file_schema.
std::vector<std::string> file_schema::schema_identifiers() const { return get_attribute_value(0); }
void file_schema::setschema_identifiers(std::vector<std::string> const& v) { set_attribute_value(0, v); }
file_schema file_schema::initialize(std::vector<std::string> schema_identifiers) {
  setschema_identifiers(schema_identifiers);
  return *this;
}

quorvane::type_declaration const& schema_name::Class() { return type_at(schema_name_index); }

// A defined type keeps its value at attribute 0: initialize stores it there, and the string
// conversion reads it back.
schema_name schema_name::initialize(std::string value) {
  set_attribute_value(0, value);
  return *this;
}
schema_name::operator std::string() const { return get_attribute_value(0); }

quorvane::type_declaration const& time_stamp_text::Class() { return type_at(time_stamp_text_index); }

time_stamp_text time_stamp_text::initialize(std::string value) {
  set_attribute_value(0, value);
  return *this;
}
// Same layout as schema_name: the value is attribute 0.
time_stamp_text::operator std::string() const { return get_attribute_value(0); }

}  // namespace Header_section_schema
