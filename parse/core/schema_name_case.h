// Internal to the parse library: the case folding of declaration, schema and plugin
// names. Names compare without regard to case by mapping each character through the
// character classification of the process's global locale (in the "C" locale only the
// ASCII letters change). Stateless; safe from any thread.
#ifndef QUORVANE_PARSE_CORE_SCHEMA_NAME_CASE_H
#define QUORVANE_PARSE_CORE_SCHEMA_NAME_CASE_H

#include <locale>
#include <string>

namespace quorvane {
namespace name_case {

inline std::string upper(std::string text) {
  auto const& facet = std::use_facet<std::ctype<char>>(std::locale());
  for (char& c : text) {
    c = facet.toupper(c);
  }
  return text;
}

inline std::string lower(std::string text) {
  auto const& facet = std::use_facet<std::ctype<char>>(std::locale());
  for (char& c : text) {
    c = facet.tolower(c);
  }
  return text;
}

}  // namespace name_case
}  // namespace quorvane

#endif
