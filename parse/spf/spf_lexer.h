// spf_lexer<Reader>: the tokenizer state every scanner of step text shares, over one
// cursor Reader = file_reader<R>: whitespace and comment skipping, the token rules
// (next_token), the string-literal decoder and a pool of reusable scratch strings for
// token texts. Scanners read tokens one at a time and keep their own grammar state.
//
// Ownership: the cursor and the logger are borrowed (the caller keeps them alive); the
// lexer owns its decoder, its pool and the attribute-list parser's scratch buffers. A
// lexer belongs to one thread at a time; the pool changes even through const members.
//
// Pool strings keep their content and capacity between uses (callers clear or assign)
// and never move while the lexer lives. Scanners reset the pool at the end of each
// scanning call and hand a string back at once when they are done with it.
//
// Instance names are "#" and a positive decimal number up to 2147483647, ended by a
// delimiter, a blank or the end of the data: "#0", "#-5", "#4294967296" and a blank
// among the digits ("#2 3", "# 2") are refused with quorvane::invalid_token_exception,
// so that a lost comma never joins two numbers into one reference. A "#" followed by
// neither a digit (blanks aside) nor a sign stands alone: it is a word of its own, "#"
// of kind number, which scanners skip as stray text between statements and refuse as a
// value.
//
// A binary ends at its closing double quote, so that a lost comma never joins two
// binaries into one either: "0A1" "1F" are two tokens. Every byte inside its quotes is
// its text (blanks aside): a delimiter or comment there never cuts it short, it makes it
// no binary. A binary that does not end at its closing quote (a byte follows that would
// run a word on, lexical::token_end) takes the rest up to the next delimiter into its
// text, the quote included, and is no binary either.
//
// Running out of data: with pushed or caller-fed sources the bytes so far may end
// inside a token. Unterminated string literals and comments throw std::out_of_range
// ("unterminated string literal", "unterminated comment"), like every read past the
// data, so callers can wait for more bytes or report the input as broken. Any other
// token the end of the data runs into is returned as far as it goes with spf_token::cut
// set: between statements such a word may be harmless, inside a statement the caller
// refuses it as the end cutting the statement.
#ifndef QUORVANE_PARSE_SPF_SPF_LEXER_H
#define QUORVANE_PARSE_SPF_SPF_LEXER_H

#include <quorvane/parse/core/export.h>
#include <quorvane/parse/spf/character_decoder.h>
#include <quorvane/parse/spf/file_reader.h>
#include <quorvane/parse/spf/lexical_rules.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

class logger;
struct attribute_parse_scratch;

// One token as next_token read it. text points into the lexer's pool and stays valid
// until the pool hands that string out again.
struct spf_token {
  spf_token_kind kind = spf_token_kind::end;
  char character = 0;          // the first byte (the token itself for single characters)
  std::size_t offset = 0;      // offset of the first byte
  std::string* text = nullptr;  // string (when decoded), binary, enumeration, keyword, number
  std::uint32_t id = 0;        // instance name
  // Binary, enumeration, keyword, number: a blank was dropped between bytes of the text.
  bool blank_inside = false;
  // The end of the data came before what ends the token (a delimiter, the blank after
  // an instance name, a binary's closing quote): the token may go on in bytes that are
  // not there, so it is not whole. Set for unquoted tokens and binaries only; strings and
  // comments throw instead (see above).
  bool cut = false;
};

// How next_token treats a string literal: decode it into a pool string, or only step
// over it (validating it all the same).
enum class spf_strings : std::uint8_t { decode, skip };

// How collected token text is built: whitespace is always dropped; enumerations drop
// their full stops; a binary is read as said above and an instance name ends at a blank.
enum class spf_text_mode : std::uint8_t { word, binary, enumeration, instance_name };

template <typename Reader>
class spf_lexer {
 public:
  using reader_type = Reader;
  using source_type = typename Reader::source_type;
  using decoder_type = character_decoder<source_type>;

  spf_lexer(Reader* cursor, logger& log);
  spf_lexer(spf_lexer const&) = delete;
  spf_lexer& operator=(spf_lexer const&) = delete;
  ~spf_lexer();

  // Steps over the blanks (lexical::is_whitespace); returns how many.
  std::size_t skip_whitespace() const;
  // At "/*" steps past the first "*/" after it and returns the bytes skipped (both
  // delimiters included); otherwise moves nothing and returns 0. Throws std::out_of_range
  // "peek at EOF" for a "/" that is the last byte and "unterminated comment" (cursor at
  // the end) when no "*/" follows.
  std::size_t skip_comment() const;
  // Skips whitespace and comments until neither is next; false when the data ended.
  bool skip_separators() const;

  // Reads the next token by the token rules; kind end (and false) when only whitespace
  // and comments remain. Texts are collected into pool strings. Throws
  // quorvane::invalid_token_exception ("instance name") for a malformed instance name
  // (not for a "#" that stands alone), what the decoder throws for a malformed string,
  // std::out_of_range as above.
  bool next_token(spf_token& token, spf_strings strings) const;

  // Appends the rest of an unquoted token to text, up to (not including) the next
  // delimiter (or blank, for an instance name) or the end of the data, dropping what
  // the mode drops; a binary (the cursor after its opening quote) as said above.
  // True when a blank was dropped with bytes of the text after it. `ran_out`, when
  // given, tells whether the end of the data ended the text.
  bool collect_text(std::string& text, spf_text_mode mode, bool* ran_out = nullptr) const;
  // Whether the byte at the cursor, just after a ".", is a digit: the "." then opens a
  // real (".6"), not an enumeration. False at the end of the data.
  bool starts_fraction() const;
  // Whether the "#" the cursor has just stepped over stands alone (see above): false when
  // a digit or sign follows, a digit after blanks, or the data end. Moves nothing.
  bool hash_stands_alone() const;
  // Reads an instance name whose "#" (at hash_offset) the cursor has just stepped over.
  // Directly from the input bytes when a delimiter follows the digits, else from the
  // collected text; the cursor ends on the delimiter, after the blanks that end the name
  // or at the end of the data. Throws quorvane::invalid_token_exception for a malformed
  // or missing name, a "#" that stands alone included. Given `cut`, a name the end of
  // the data runs into sets it instead and gives its value when it has one, else 0.
  std::uint32_t read_instance_name(std::size_t hash_offset, bool* cut = nullptr) const;

  // The next pool string (number i is string i mod 16 of block i / 16); a block of 16
  // is added only when the index passes the last one.
  std::string& get_temp_string() const;
  void reset_pool() const { pool_index_ = 0; }
  // Gives back the most recently handed-out string; returns the index afterwards (0 when
  // it already was 0).
  std::size_t pop_pool_entry() const {
    if (pool_index_ > 0) --pool_index_;
    return pool_index_;
  }
  std::size_t pool_index() const noexcept { return pool_index_; }

  // The attribute-list parser's buffers kept between its calls over this lexer (frame
  // stack, list members), made on first use.
  attribute_parse_scratch& parse_scratch() const;

  decoder_type& decoder() const noexcept { return *decoder_; }
  Reader* reader() const noexcept { return cursor_; }
  logger& log() const noexcept { return *logger_; }
  // Sends later messages of the lexer and its decoder to another logger, borrowed too.
  void use_logger(logger& log) noexcept {
    logger_ = &log;
    decoder_->use_logger(log);
  }

 private:
  using pool_block = std::array<std::string, 16>;

  // collect_text for a binary.
  bool collect_binary(std::string& text, bool* ran_out) const;
  // collect_text for the other modes, one copy each, so that the bytes' loop tests no mode.
  template <spf_text_mode Mode>
  bool collect_unquoted(std::string& text, bool* ran_out) const;
  // Whether the byte at the cursor is a decimal digit; false at the end of the data.
  bool starts_digit() const;

  std::unique_ptr<decoder_type> decoder_;
  logger* logger_;
  mutable std::vector<std::unique_ptr<pool_block>> pool_;
  mutable std::size_t pool_index_ = 0;
  mutable std::unique_ptr<attribute_parse_scratch> parse_scratch_;
  Reader* cursor_;
};

// The state of a statement scan: whether to stop at the first ";" and how many ";"
// tokens were met.
struct semicolon_tally {
  bool stop_at_first = false;
  std::size_t count = 0;
};

// Counts the ";" tokens from the cursor to the end of the data (or to the first one
// when stop_at_first is set); semicolons in strings and comments do not count. Tokens
// are stepped over without collecting their text. Throws as next_token; std::out_of_range
// when the data end inside a string or comment (the count reached stays in tally).
template <typename Reader>
void scan_semicolons(spf_lexer<Reader> const& lexer, semicolon_tally& tally);

extern template class QUORVANE_PARSE_API spf_lexer<file_reader<full_buffer_impl>>;
extern template class QUORVANE_PARSE_API spf_lexer<file_reader<paged_file_impl>>;
extern template class QUORVANE_PARSE_API spf_lexer<file_reader<pushed_sequential_impl>>;

extern template QUORVANE_PARSE_API void scan_semicolons(
    spf_lexer<file_reader<full_buffer_impl>> const&, semicolon_tally&);
extern template QUORVANE_PARSE_API void scan_semicolons(
    spf_lexer<file_reader<paged_file_impl>> const&, semicolon_tally&);
extern template QUORVANE_PARSE_API void scan_semicolons(
    spf_lexer<file_reader<pushed_sequential_impl>> const&, semicolon_tally&);

}  // namespace quorvane

#endif
