// Loads the IFC4 schema plugin from the plugin directory named on the command line
// through the schema registry and prints the schema's declarations.
//
//   quorvane_example <plugin directory>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/core/schema_registry.h>
#include <quorvane/plugin/search_paths.h>

#include <exception>
#include <iostream>
#include <string>

namespace {

std::string describe(quorvane::parameter_type const* type) {
  if (auto const* named = type->as_named_type()) {
    return named->declaration()->name();
  }
  if (auto const* simple = type->as_simple_type()) {
    static char const* const names[] = {"BINARY", "BOOLEAN", "INTEGER", "LOGICAL",
                                         "NUMBER", "REAL",    "STRING"};
    int const code = simple->data_type();
    return code >= 0 && code < quorvane::simple_type::datatype_count ? names[code] : "?";
  }
  if (auto const* aggregate = type->as_aggregation_type()) {
    static char const* const kinds[] = {"ARRAY", "BAG", "LIST", "SET"};
    int const kind = aggregate->aggregate_kind();
    std::string const upper =
        aggregate->upper_bound() < 0 ? "?" : std::to_string(aggregate->upper_bound());
    return std::string(kind >= 0 && kind < 4 ? kinds[kind] : "?") + " [" +
           std::to_string(aggregate->lower_bound()) + ":" + upper + "] OF " +
           describe(aggregate->element_type());
  }
  return "?";
}

void print(quorvane::declaration const& decl) {
  std::cout << decl.schema_index() << ' ';
  if (auto const* entity = decl.as_entity()) {
    std::cout << "ENTITY " << decl.name();
    if (entity->is_abstract()) std::cout << " ABSTRACT";
    if (entity->supertype()) std::cout << " SUBTYPE OF " << entity->supertype()->name();
    std::cout << '\n';
    for (auto const* attribute : entity->attributes()) {
      std::cout << "    " << attribute->name() << " : "
                << (attribute->is_optional() ? "OPTIONAL " : "") << describe(attribute->type())
                << '\n';
    }
  } else if (auto const* type = decl.as_type_declaration()) {
    std::cout << "TYPE " << decl.name() << " = " << describe(type->underlying_type()) << '\n';
  } else if (auto const* select = decl.as_select_type()) {
    std::cout << "SELECT " << decl.name() << " (";
    char const* separator = "";
    for (auto const* member : select->members()) {
      std::cout << separator << member->name();
      separator = ", ";
    }
    std::cout << ")\n";
  } else if (auto const* enumeration = decl.as_enumeration_type()) {
    std::cout << "ENUMERATION " << decl.name() << " (" << enumeration->items().size()
              << " items)\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " <plugin directory>\n";
    return 2;
  }
  try {
    quorvane::plugin::set_search_paths({argv[1]});
    quorvane::schema_definition const* schema = quorvane::schema_by_name("IFC4");
    std::cout << "Schema " << schema->name() << ": " << schema->declarations().size()
              << " declarations\n";
    for (auto const* decl : schema->declarations()) {
      print(*decl);
    }
  } catch (std::exception const& e) {
    std::cerr << "error: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
