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

#include <cctype>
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

// A word standing beside a value where no value is, which is no value itself: a keyword
// the schema lacks, as a string whose apostrophe was not doubled leaves one ('Men's
// Room' reads as the string 'Men' and the word sRoom'), or one it knows with no "("
// after it. The word takes no slot and leaves none open, so the values around it keep
// the slots they have without it; the word is reported where it begins. Each row holds
// the text with the word and the same text with the word's bytes blank, so that every
// other offset stands where it stood.
struct word_beside_value {
  std::string name;
  std::string text;     // with the word
  std::string blanked;  // the word's bytes blank
  std::size_t word_at;  // where the word begins, counted from the text's first byte
  std::string word;     // as the lexer collects it (blanks dropped)
  bool known;           // the schema knows it: a keyword without its "("
};

struct bare_word {
  char const* name;
  std::string text;
  std::string read;
  bool known;
};

inline std::vector<bare_word> bare_words() {
  return {{"unknown_keyword", "IFCNOSUCH", "IFCNOSUCH", false},
          {"apostrophe_tail", "s Room'", "sRoom'", false},
          {"keyword_without_parenthesis", "IFCLABEL", "IFCLABEL", true}};
}

// Every bare word after every value kind (no "," between them) and before it (the
// value's "," before the word), parted as values_without_comma parts two values. A list
// after a keyword is its parameters, not another value: that pair is left out.
inline std::vector<word_beside_value> words_beside_values(std::string const& reference = "#7") {
  std::vector<word_beside_value> rows;
  for (value_kind const& v : value_kinds(reference)) {
    for (bare_word const& w : bare_words()) {
      std::string const blank(w.text.size(), ' ');
      std::string const gap = v.word ? "/**/" : " ";
      rows.push_back({std::string(v.name) + "_then_" + w.name, v.text + gap + w.text, v.text + gap + blank,
                      v.text.size() + gap.size(), w.read, w.known});
      if (v.text[0] == '(') continue;
      rows.push_back({std::string(w.name) + "_then_" + v.name, w.text + "/**/" + v.text, blank + "/**/" + v.text,
                      0, w.read, w.known});
    }
  }
  return rows;
}

// Every string of a step text (its strings hold no apostrophe) as a writer that does not
// double apostrophes writes 'Name's Room': 'Name' followed by the word sRoom'. One row a
// string.
inline std::vector<word_beside_value> undoubled_apostrophes(std::string const& text) {
  std::vector<word_beside_value> rows;
  std::string const tail = "s Room'";
  for (std::size_t open = text.find('\''); open != std::string::npos;) {
    std::size_t const close = text.find('\'', open + 1);
    if (close == std::string::npos) break;
    std::size_t const at = close + 1;
    rows.push_back({"string_at_" + std::to_string(open), text.substr(0, at) + tail + text.substr(at),
                    text.substr(0, at) + std::string(tail.size(), ' ') + text.substr(at), at, "sRoom'", false});
    open = text.find('\'', close + 1);
  }
  return rows;
}

// Whether the byte at `at` of step text (with no word beside a value in it) stands as a
// list's member, not at the top of an attribute list or among a typed value's
// parameters: where a keyword the schema lacks is said with its code.
inline bool among_members(std::string const& text, std::size_t at) {
  std::vector<bool> lists;  // for each open "(": whether it opens a list
  bool quoted = false;
  for (std::size_t i = 0; i < at; ++i) {
    if (text[i] == '\'') quoted = !quoted;
    if (quoted) continue;
    if (text[i] == '(') {
      bool const after_keyword = i > 0 && std::isalnum(static_cast<unsigned char>(text[i - 1])) != 0;
      lists.push_back(!lists.empty() && !after_keyword);
    }
    if (text[i] == ')' && !lists.empty()) lists.pop_back();
  }
  return !lists.empty() && lists.back();
}

}  // namespace test
}  // namespace quorvane

#endif
