// Encodes UTF-8 text as an ISO 10303-21 string literal, quotes included: printable
// ASCII stays literal ("'" and "\" doubled), every other character goes into
// "\X2\...\X0\" runs of 4 hex digits, or "\X4\...\X0\" runs of 8 digits throughout a
// text that holds any character at or above U+10000. Invalid UTF-8 is dropped. The
// writer encodes every string it writes through this. Holds its own copy of the text;
// stateless otherwise, so instances are independent across threads.
#ifndef QUORVANE_PARSE_SPF_STRING_ENCODER_H
#define QUORVANE_PARSE_SPF_STRING_ENCODER_H

#include <quorvane/parse/core/export.h>

#include <string>

namespace quorvane {

class QUORVANE_PARSE_API character_encoder {
 public:
  // The text is taken as UTF-8.
  explicit character_encoder(std::string const& text);
  // The complete literal; the empty text gives "''".
  operator std::string() const;

 private:
  std::u32string code_points_;
};

// Same as converting a character_encoder made from the text.
QUORVANE_PARSE_API std::string encode_spf_string(std::string const& text);

}  // namespace quorvane

#endif
