/*
 * Turns UTF-8 text into a quoted step-file string literal. The constructor decodes the text to
 * code points once. The conversion keeps printable ASCII as it is and packs each run of other
 * characters into one hex directive closed by "\X0\".
 */
#include <quorvane/parse/spf/string_encoder.h>

#include <quorvane/parse/spf/text_codecs.h>

#include <algorithm>

namespace quorvane {

character_encoder::character_encoder(std::string const& text) : code_points_(convert_utf8(text)) {}

character_encoder::operator std::string() const {
  static char const hex_digits[] = "0123456789ABCDEF";
  char32_t const largest =
      code_points_.empty() ? 0 : *std::max_element(code_points_.begin(), code_points_.end());
  // One width for the whole text, so a reader never meets both forms in one literal.
  bool const wide = largest >= 0x10000;
  int const digits = wide ? 8 : 4;

  std::string out;
  out.reserve(code_points_.size() + 2);
  out.push_back('\'');
  bool in_run = false;
  for (char32_t c : code_points_) {
    bool const printable = c >= 0x20 && c <= 0x7E;
    if (printable) {
      if (in_run) {
        out += "\\X0\\";
        in_run = false;
      }
      out.push_back(static_cast<char>(c));
      if (c == '\'' || c == '\\') out.push_back(static_cast<char>(c));
    } else {
      if (!in_run) {
        out += wide ? "\\X4\\" : "\\X2\\";
        in_run = true;
      }
      // Digits are written from the highest down. For U+00E9 with 4 digits the shift is 12, 8, 4,
      // 0, giving 0, 0, E, 9, so "é" becomes '\X2\00E9\X0\'.
      for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        out.push_back(hex_digits[(c >> shift) & 0xF]);
      }
    }
  }
  // A run still open at the end is closed here, before the closing quote.
  if (in_run) out += "\\X0\\";
  out.push_back('\'');
  return out;
}

std::string encode_spf_string(std::string const& text) {
  return character_encoder(text);
}

}  // namespace quorvane
