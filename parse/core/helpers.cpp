/*
 * Stateless helpers: a lookup of SI prefix factors, file renames and removal through the C
 * library, and in-place XML escaping and unescaping. Both XML functions build a new string and
 * swap it in.
 */
#include <quorvane/parse/core/helpers.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace quorvane {

double si_prefix_to_value(std::string const& prefix) {
  static std::pair<char const*, double> const prefixes[] = {
      {"EXA", 1e18},   {"PETA", 1e15},  {"TERA", 1e12},  {"GIGA", 1e9},
      {"MEGA", 1e6},   {"KILO", 1e3},   {"HECTO", 1e2},  {"DECA", 1e1},
      {"DECI", 1e-1},  {"CENTI", 1e-2}, {"MILLI", 1e-3}, {"MICRO", 1e-6},
      {"NANO", 1e-9},  {"PICO", 1e-12}, {"FEMTO", 1e-15}, {"ATTO", 1e-18},
  };
  // The match is exact and case-sensitive against the sixteen names, so "kilo" finds nothing and
  // yields 1.
  for (auto const& entry : prefixes) {
    if (prefix == entry.first) {
      return entry.second;
    }
  }
  return 1.;
}

namespace path {

bool atomic_rename_file(std::string const& from, std::string const& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool rename_file(std::string const& from, std::string const& to) {
  // rename replaces the target in one step; removing it first would lose it whenever
  // the rename then fails.
  return atomic_rename_file(from, to);
}

bool delete_file(std::string const& path) { return std::remove(path.c_str()) == 0; }

}  // namespace path

namespace {

bool is_xml_forbidden(char c) {
  unsigned char const byte = static_cast<unsigned char>(c);
  // Tab (9), line feed (10) and carriage return (13) are kept. Example: byte 7 is dropped, while
  // byte 127 is kept.
  return byte < 32 && byte != 9 && byte != 10 && byte != 13;
}

char const* xml_entity(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '"': return "&quot;";
    case '\'': return "&apos;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: return nullptr;
  }
}

}  // namespace

void escape_xml(std::string& text) {
  // The output is built separately because entities make it longer than the input.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (is_xml_forbidden(c)) {
      continue;
    }
    if (char const* entity = xml_entity(c)) {
      out += entity;
    } else {
      out += c;
    }
  }
  text.swap(out);
}

void unescape_xml(std::string& text) {
  static std::pair<char const*, char> const entities[] = {
      {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'},
  };
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    bool decoded = false;
    // Entities are matched once, left to right, and the output is never rescanned: "&amp;lt;"
    // becomes "&lt;", not "<". An '&' that starts none of the listed entities is copied as it is.
    if (text[i] == '&') {
      for (auto const& entity : entities) {
        std::size_t const length = std::strlen(entity.first);
        if (text.compare(i, length, entity.first) == 0) {
          out += entity.second;
          i += length;
          decoded = true;
          break;
        }
      }
    }
    if (!decoded) {
      out += text[i++];
    }
  }
  text.swap(out);
}

void sanitate_material_name(std::string& name) {
  std::replace(name.begin(), name.end(), ' ', '_');
}

}  // namespace quorvane
