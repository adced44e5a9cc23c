#include <quorvane/parse/core/header_section_schema.h>

#include <quorvane/parse/core/schema_registry.h>

#include <atomic>
#include <memory>
#include <mutex>

quorvane::declaration const* HEADER_SECTION_SCHEMA_types[5] = {};

namespace {

// Destroyed at program end or library unload, deleting a schema still built then.
std::unique_ptr<quorvane::schema_definition> header_schema_owner;
// The owner's schema, set once it and HEADER_SECTION_SCHEMA_types are whole: a thread
// that finds it set reads both without taking the lock they were built under.
std::atomic<quorvane::schema_definition const*> header_schema_built{nullptr};

quorvane::parameter_type const* string_type() {
  return new quorvane::simple_type(quorvane::simple_type::string_type);
}

// LIST [1:?] OF element
quorvane::parameter_type const* list_of(quorvane::parameter_type const* element) {
  return new quorvane::aggregation_type(quorvane::aggregation_type::list_type, 1, -1, element);
}

}  // namespace

quorvane::schema_definition* HEADER_SECTION_SCHEMA_populate_schema() {
  using namespace quorvane;

  // Declarations are numbered in the byte order of their upper-case names, which the
  // schema's binary search by name relies on.
  auto* schema_name = new type_declaration("schema_name", 3, string_type());
  HEADER_SECTION_SCHEMA_types[3] = schema_name;
  auto* time_stamp_text = new type_declaration("time_stamp_text", 4, string_type());
  HEADER_SECTION_SCHEMA_types[4] = time_stamp_text;

  auto* file_description = new entity("file_description", false, 0, nullptr);
  HEADER_SECTION_SCHEMA_types[0] = file_description;
  auto* file_name = new entity("file_name", false, 1, nullptr);
  HEADER_SECTION_SCHEMA_types[1] = file_name;
  auto* file_schema = new entity("file_schema", false, 2, nullptr);
  HEADER_SECTION_SCHEMA_types[2] = file_schema;

  file_description->set_attributes(
      {new attribute("description", list_of(string_type()), false),
       new attribute("implementation_level", string_type(), false)},
      {false, false});
  file_name->set_attributes(
      {new attribute("name", string_type(), false),
       new attribute("time_stamp", new named_type(time_stamp_text), false),
       new attribute("author", list_of(string_type()), false),
       new attribute("organization", list_of(string_type()), false),
       new attribute("preprocessor_version", string_type(), false),
       new attribute("originating_system", string_type(), false),
       new attribute("authorization", string_type(), false)},
      {false, false, false, false, false, false, false});
  file_schema->set_attributes(
      {new attribute("schema_identifiers", list_of(new named_type(schema_name)), false)},
      {false});

  return new schema_definition(Header_section_schema::Identifier,
                               {file_description, file_name, file_schema, schema_name,
                                time_stamp_text});
}

namespace Header_section_schema {

char const* const Identifier = "HEADER_SECTION_SCHEMA";

quorvane::schema_definition const& get_schema() {
  if (auto const* built = header_schema_built.load(std::memory_order_acquire)) {
    return *built;
  }
  // The schema registry's lock, not one of our own: the new schema registers itself under
  // it, and the registry calls this function as the schema's loader while holding it, so
  // a second lock would be taken in both orders.
  std::lock_guard<std::recursive_mutex> lock(quorvane::schema_registry_instance().mutex_);
  if (!header_schema_owner) {
    header_schema_owner.reset(HEADER_SECTION_SCHEMA_populate_schema());
    header_schema_built.store(header_schema_owner.get(), std::memory_order_release);
  }
  return *header_schema_owner;
}

void clear_schema() {
  std::lock_guard<std::recursive_mutex> lock(quorvane::schema_registry_instance().mutex_);
  header_schema_built.store(nullptr, std::memory_order_release);
  header_schema_owner.reset();
  for (auto& slot : HEADER_SECTION_SCHEMA_types) {
    slot = nullptr;
  }
}

}  // namespace Header_section_schema
