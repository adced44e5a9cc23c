// Two values side by side with no "," between them, for every pair of the value kinds
// step text writes ($, *, integer, real, string, binary, enumeration, logical, instance
// name, list, typed value), each parted by a gap that holds no comma, and the same text
// with the comma in place of the gap's last byte, so that both texts have the same
// length and every offset but the comma's stands where it stood.
//
// A blank parts two tokens only after a token that ends by itself (a single character,
// a quoted token, a list or typed value at its ")", an instance name before anything but
// a digit); a word (number, enumeration, logical) runs on over blanks to the next
// delimiter, so it is parted from the next value by a comment alone, which parts any two.
#ifndef QUORVANE_TESTS_SUPPORT_VALUES_WITHOUT_COMMA_H
#define QUORVANE_TESTS_SUPPORT_VALUES_WITHOUT_COMMA_H

#include <string>
#include <vector>

namespace quorvane {
namespace test {

struct value_kind {
  char const* name;
  std::string text;
  bool word;  // runs on over a blank
};

// `reference` is the instance name the texts use.
inline std::vector<value_kind> value_kinds(std::string const& reference = "#7") {
  return {{"null", "$", false},          {"derived", "*", false},
          {"integer", "7", true},        {"real", "2.5", true},
          {"string", "'s'", false},      {"binary", "\"0A\"", false},
          {"enumeration", ".ELEMENT.", true}, {"logical", ".T.", true},
          {"reference", reference, false}, {"list", "(1.,2.)", false},
          {"typed_value", "IFCLABEL('v')", false}};
}

struct value_pair {
  std::string name;     // first_then_second_gap
  std::string first;    // the first value's text
  std::string gap;      // holds no comma
  std::string with;     // the gap with its last byte a comma
  std::string second;
  std::string without_comma() const { return first + gap + second; }
  std::string with_comma() const { return first + with + second; }
  // Where the second value begins, counted from the first value's first byte.
  std::size_t second_at() const { return first.size() + gap.size(); }
};

inline std::vector<value_pair> values_without_comma(std::string const& reference = "#7") {
  std::vector<value_pair> pairs;
  std::vector<value_kind> const kinds = value_kinds(reference);
  for (value_kind const& a : kinds) {
    for (value_kind const& b : kinds) {
      std::string const name = std::string(a.name) + "_then_" + b.name;
      // Digits after the blank that ends an instance name are refused with it.
      bool const digit_follows = b.text[0] >= '0' && b.text[0] <= '9';
      if (!a.word && !(a.text[0] == '#' && digit_follows)) {
        pairs.push_back({name + "_blank", a.text, " ", ",", b.text});
      }
      pairs.push_back({name + "_comment", a.text, "/* no comma */ ", "/* no comma */,", b.text});
    }
  }
  return pairs;
}

}  // namespace test
}  // namespace quorvane

#endif
