/*
 * Turns the generated schema text into row tables for the test schema builder, one declaration or
 * member per line. The first word of a line names its kind: TYPE, ENUM, SELECT and ENTITY open a
 * declaration, while ATTR, DERIVED and INVERSE attach to the latest ENTITY and are silently
 * dropped if none has come yet.
 */
#include "ifc4_schema.h"

#include "support/schema_builder.h"

#include <deque>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace quorvane {
namespace bench {

extern char const ifc4_schema_text[];

namespace {

// The tables of the generated text, with the names they point to.
struct tables_from_text {
  std::deque<std::string> texts;
  std::vector<test::type_row> types;
  std::vector<test::enumeration_row> enumerations;
  std::vector<test::select_row> selects;
  std::vector<test::entity_row> entities;
  std::vector<test::inverse_row> inverses;

  // Names are held in a deque because growing it at the end leaves earlier elements in place, so
  // the pointers already handed to rows stay valid.
  char const* keep(std::string text) { return texts.emplace_back(std::move(text)).c_str(); }

  explicit tables_from_text(char const* text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream in(line);
      std::string kind, name, word;
      in >> kind >> name;
      if (kind.empty() || kind == "SCHEMA") continue;
      if (kind == "TYPE") {
        // The rest of the line, after leading spaces, is kept whole as the underlying type text.
        std::getline(in >> std::ws, word);
        types.push_back({keep(name), keep(word)});
      } else if (kind == "ENUM") {
        enumerations.push_back({keep(name), {}});
        while (in >> word) enumerations.back().items.push_back(word);
      } else if (kind == "SELECT") {
        selects.push_back({keep(name), {}});
        while (in >> word) selects.back().members.push_back(keep(word));
      } else if (kind == "ENTITY") {
        int is_abstract = 0;
        in >> is_abstract >> word;
        // A supertype written as "-" means the entity has none.
        entities.push_back({keep(name), is_abstract != 0, word == "-" ? nullptr : keep(word), {}, {}});
      } else if (kind == "ATTR" && !entities.empty()) {
        // Drops the five characters of "ATTR " and keeps the rest of the line whole.
        entities.back().attributes.push_back(keep(line.substr(5)));
      } else if (kind == "DERIVED" && !entities.empty()) {
        // For DERIVED the second word is a number, stored in the latest entity's derived list.
        entities.back().derived.push_back(std::stoul(name));
      } else if (kind == "INVERSE" && !entities.empty()) {
        // The inverse belongs to the latest entity; its aggregate kind, bounds, target entity and
        // attribute are read next.
        test::inverse_row row{entities.back().name, keep(name), 0, 0, 0, nullptr, nullptr};
        std::string of, attribute;
        in >> row.aggregate_kind >> row.lower >> row.upper >> of >> attribute;
        row.of_entity = keep(of);
        row.for_attribute = keep(attribute);
        inverses.push_back(row);
      } else {
        throw std::runtime_error("IFC4 schema text: unexpected line " + line);
      }
    }
  }
};

}  // namespace

std::unique_ptr<schema_definition> build_ifc4_schema(std::string const& name) {
  tables_from_text const tables(ifc4_schema_text);
  return test::build_schema(name, {tables.types, tables.enumerations, tables.selects, tables.entities,
                                   tables.inverses});
}

}  // namespace bench
}  // namespace quorvane
