// character_decoder<R>: reads one string literal of step text through a cursor over the
// byte source R and turns it into text, or steps over it. It reads doubled apostrophes
// and backslashes and the directives \S\, \P?\, \X\hh, \X2\...\X0\, \X4\...\X0\ (and
// accepts \N\ and \F\ as no-ops) by string_literal_rules, which also tell a look-ahead
// where a literal ends; lower-case hexadecimal digits are logged as SYN 2 warnings. The
// code points are delivered in the process-wide mode of this R:
//   0  printable ASCII, every other character replaced by substitution_character;
//   1  UTF-8 (the default);
//   2  printable ASCII, every other character as "\u" and lower-case hex (>= 4 digits).
// A byte of 0x80 and above in plain text is outside the alphabet of step text; it is
// taken as the ISO 8859-1 character of that byte.
//
// The cursor and the logger are borrowed and must outlive the decoder (normally both
// belong to the lexer that owns it). A decoder, its cursor and its source belong to one
// thread at a time. mode and substitution_character are plain process-wide variables,
// one pair per byte source, read at every decode: set them before reading starts.
#ifndef QUORVANE_PARSE_SPF_CHARACTER_DECODER_H
#define QUORVANE_PARSE_SPF_CHARACTER_DECODER_H

#include <quorvane/parse/core/export.h>
#include <quorvane/parse/spf/file_reader.h>

#include <cstddef>
#include <string>

namespace quorvane {

class logger;

template <typename R>
class character_decoder {
 public:
  using reader_type = file_reader<R>;

  static int mode;                    // initially 1
  static char substitution_character;  // initially '_'

  character_decoder(reader_type* cursor, logger& log);
  character_decoder(character_decoder const&) = delete;
  character_decoder& operator=(character_decoder const&) = delete;
  ~character_decoder();

  // Decodes the literal whose first byte after the opening apostrophe is at the cursor;
  // the cursor ends on the first byte after the closing apostrophe (or on a NUL, which
  // ends a literal early). Throws quorvane::invalid_token_exception (offset and byte)
  // for a byte no directive allows, with the cursor on it; the quorvane::exception of
  // convert_codepage for an undefined "\S\" character; quorvane::exception "Invalid
  // conversion mode" (after the literal) for a mode other than 0-2; std::out_of_range
  // "unterminated string literal" when the data end before the closing apostrophe
  // (cursor at the end).
  operator std::string();
  // The same into out (replaced), reusing its capacity.
  void decode_into(std::string& out);
  // Decodes at offset through a copy of the cursor, which stays where it is; offset is
  // set to the position after the literal. std::out_of_range "seek out of range" for an
  // offset past the data.
  std::string get(std::size_t& offset);
  // Steps over the rest of the literal with the same validation and warnings, producing
  // nothing ("\S\" characters are not looked up, no mode applies).
  void skip();
  // Sends later warnings to another logger, borrowed like the first.
  void use_logger(logger& log) noexcept { logger_ = &log; }

 private:
  template <bool collect>
  void scan(reader_type& cursor);
  void deliver(std::string& out) const;
  void warn_lower_case(char digit, std::size_t offset) const;

  reader_type* cursor_;
  logger* logger_;
  std::u32string buffer_;
};

// The decoded content of one literal given as text: "'it''s'", or without the
// enclosing apostrophes ("it''s"). Text after the first literal is ignored. Warnings go
// to logger::root(); the mode of whole-buffer decoders applies. Throws
// quorvane::exception "Expected an SPF string" for an empty text, otherwise as decoding.
QUORVANE_PARSE_API std::string decode_spf_string(std::string const& text);

extern template class QUORVANE_PARSE_API character_decoder<full_buffer_impl>;
extern template class QUORVANE_PARSE_API character_decoder<paged_file_impl>;
extern template class QUORVANE_PARSE_API character_decoder<pushed_sequential_impl>;

}  // namespace quorvane

#endif
