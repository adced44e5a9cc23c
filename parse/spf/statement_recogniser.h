// statement_recogniser: the data section's statement grammar over tokens, decided in one
// place for every scanner (the instance streamer, its look-ahead over caller-fed bytes
// and the lazy index), so that they agree on where statements begin and end and on what
// is stray text. A statement is "#id" "=" KEYWORD "(" ... ")" ";"; the attribute list
// itself is read, skipped or counted by the caller (list_depth below counts one that is
// passed over), which then says so, and the recogniser tells whether the ";" follows. A
// token that cannot continue the statement begun is stray text: the statement is broken
// off and the token is taken again as if between statements, so that an instance name
// in it still starts one.
//
// Small value objects owned by their scanner; they report nothing (the caller does, so a
// look-ahead can stay quiet). Not thread-safe: one scanner, one thread.
#ifndef QUORVANE_PARSE_SPF_STATEMENT_RECOGNISER_H
#define QUORVANE_PARSE_SPF_STATEMENT_RECOGNISER_H

#include <quorvane/parse/spf/scan_reports.h>
#include <quorvane/parse/spf/spf_lexer.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace quorvane {

// What one token means to the statement grammar.
enum class statement_token : std::uint8_t {
  name,          // "#id" between statements: a statement begins
  equals,        // its "="
  keyword,       // its entity keyword
  list_opens,    // its "(": the caller reads, skips or counts the attribute list
  section_end,   // "ENDSEC" between statements
  data_begins,   // "DATA" between statements
  section_mark,  // ";" or "END-ISO-10303-21" between statements
  stray,         // anything else between statements
  statement_end, // the ";" right after a statement's attribute list
};

// The parentheses of an attribute list passed over without being parsed: opened at its
// "(", then given every "(" and ")" inside; the list is over at the ")" that matches.
class list_depth {
 public:
  void open(std::size_t depth = 1) noexcept { depth_ = depth; }
  bool inside() const noexcept { return depth_ != 0; }
  std::size_t depth() const noexcept { return depth_; }
  // Takes a byte or single-character token inside the list; true when it closed the list.
  bool closes(char c) noexcept {
    if (c == '(') {
      ++depth_;
      return false;
    }
    return c == ')' && --depth_ == 0;
  }
  bool closes(spf_token const& token) noexcept {
    return token.kind == spf_token_kind::single_character && closes(token.character);
  }

 private:
  std::size_t depth_ = 0;
};

class statement_recogniser {
 public:
  struct step {
    statement_token meaning;
    // The token broke off the statement begun before it was taken between statements:
    // the caller reports stray text at the token (once per run, as for `stray`).
    bool broke_statement;
    // The statement whose list closed ended without its ";": the token was taken between
    // statements (a caller that has the statement's instance stops before the token).
    bool unended;
  };

  // Takes the next token outside attribute lists. After list_opens the recogniser
  // stands between statements until the caller says that the list closed; the token
  // after that is the statement's ";" or is taken between statements.
  step take(spf_token const& token) {
    bool const single = token.kind == spf_token_kind::single_character;
    bool broke = false;
    bool unended = false;
    switch (state_) {
      case state::after_name:
        if (single && token.character == '=') return advance(state::after_equals, statement_token::equals);
        broke = true;
        break;
      case state::after_equals:
        if (token.kind == spf_token_kind::keyword) return advance(state::after_keyword, statement_token::keyword);
        broke = true;
        break;
      case state::after_keyword:
        if (single && token.character == '(') return advance(state::between, statement_token::list_opens);
        broke = true;
        break;
      case state::after_list:
        if (single && token.character == ';') return advance(state::between, statement_token::statement_end);
        unended = true;
        break;
      case state::between:
        break;
    }
    state_ = state::between;
    return {between_statements(token), broke, unended};
  }

  // After a statement head read in one go ("#id=KEYWORD(" without a token loop).
  void head_read() noexcept { state_ = state::between; }
  // The attribute list opened by list_opens has closed (read, skipped or counted).
  void list_closed() noexcept { state_ = state::after_list; }
  // Between statements, or right after a list, where the statement has ended but for
  // its ";": no statement is under way.
  bool between() const noexcept { return state_ == state::between || state_ == state::after_list; }

 private:
  enum class state : std::uint8_t { between, after_name, after_equals, after_keyword, after_list };

  step advance(state next, statement_token meaning) {
    state_ = next;
    return {meaning, false, false};
  }

  statement_token between_statements(spf_token const& token) {
    if (token.kind == spf_token_kind::instance_name) {
      state_ = state::after_name;
      return statement_token::name;
    }
    if (token.kind == spf_token_kind::keyword && *token.text == "ENDSEC") return statement_token::section_end;
    if (token.kind == spf_token_kind::keyword && *token.text == "DATA") return statement_token::data_begins;
    if (is_section_token(token)) return statement_token::section_mark;
    return statement_token::stray;
  }

  state state_ = state::between;
};

// A stray string or binary that can have taken statements in (lexical_rules.h) is
// refused where it stands, as inside an instance: one the end cut as std::out_of_range,
// which the scanners report as the end inside that token (a string the end cuts the
// lexer refuses itself), one holding a ";" by its text at its opening quote. Inside the
// list of a stray keyword (list_value) a ";" alone is text of the value; it is refused
// when it also holds what begins a statement. `cursor` stands right after the token.
template <typename Reader>
[[gnu::cold, gnu::noinline]] void refuse_quoted_token_hiding(spf_token const& token, Reader const& cursor,
                                                             bool list_value) {
  if (token.cut) throw std::out_of_range("quoted token cut by the end of the data");
  Reader bytes = cursor;
  bytes.seek(token.offset);
  std::size_t const end = cursor.tell();
  std::string text;
  while (bytes.tell() < end) {
    byte_window const window = bytes.window();
    std::size_t const n = std::min(window.size, end - bytes.tell());
    if (n == 0) break;
    text.append(window.data, n);
    bytes.increment(n);
  }
  if (!holds_statement_end(text.data(), text.size())) return;
  if (list_value && !holds_statement_start(text.data(), text.size())) return;
  std::string const at = " at offset " + std::to_string(token.offset);
  if (token.kind == spf_token_kind::binary) throw exception("token is not a valid binary sequence" + at);
  throw exception("Unexpected string holding a ';'" + at + " between statements");
}
template <typename Reader>
void refuse_hiding_token(spf_token const& token, Reader const& cursor, bool list_value) {
  if (runs_to_a_closing_quote(token.kind)) refuse_quoted_token_hiding(token, cursor, list_value);
}

// The tokens between statements that begin none, taken alike by every scanner that
// reports: DATA opens a data section, ";" ends a stray run, and a stray run is reported
// at its first token. END-ISO-10303-21 ends the exchange where one may end (after a data
// section's ENDSEC, or after the header's when no data section opened); elsewhere (in the
// header, in an open data section, in a stray list) it is stray text and the reading goes
// on. A quoted token of the run is refused when it can have taken a statement in, inside
// its lists too (refuse_hiding_token says when). The other meanings each scanner takes
// itself.
template <typename Reader>
void take_mark(statement_token meaning, spf_token const& token, Reader const& cursor, section_tracker& sections,
               stray_text_report& stray, logger& log) {
  switch (meaning) {
    case statement_token::data_begins:
      stray.statement_begins();
      sections.data_begins();
      return;
    case statement_token::section_mark:
      if (token.kind != spf_token_kind::keyword) {
        stray.statement_begins();
        sections.statement_ends();
      } else if (stray.inside_list() || !sections.exchange_may_end()) {
        stray.take(token);
        stray.report(log, token.offset);
      } else {
        stray.statement_begins();
        sections.exchange_ends();
      }
      return;
    case statement_token::statement_end:
      stray.statement_begins();
      return;
    case statement_token::stray:
      refuse_hiding_token(token, cursor, stray.inside_list());
      stray.take(token);
      stray.report(log, token.offset);
      return;
    default:
      return;
  }
}

// After END-ISO-10303-21 the exchange is over: what follows is no part of the model, so
// no token there begins a statement or a section, nor refuses what was read. Its tokens
// are one run of text reported once at its first (stray_text_report::report_after_exchange);
// a ";" (the one after the keyword too) is passed over.
inline void take_after_exchange(spf_token const& token, stray_text_report& stray, logger& log) {
  if (token.kind == spf_token_kind::single_character && token.character == ';') return;
  stray.report_after_exchange(log, token.offset);
}

// The next token after the exchange's end, false at the end of the bytes. Text there that
// the lexer cannot read (a string or comment the end cuts, a malformed instance name or
// string) refuses nothing: it is reported as text after the end and passed over a byte
// at a time. While more bytes may come (bytes_may_come), the end of those so far is left
// to the caller as the lexer's std::out_of_range.
template <typename Lexer, typename Reader>
bool next_token_after_exchange(Lexer& lexer, Reader& reader, spf_token& token, bool bytes_may_come,
                               stray_text_report& stray, logger& log) {
  for (;;) {
    std::size_t at = reader.tell();
    try {
      for (;;) {
        lexer.skip_whitespace();
        at = reader.tell();
        if (lexer.skip_comment() == 0) break;
      }
      return lexer.next_token(token, spf_strings::skip);
    } catch (std::out_of_range const&) {
      if (bytes_may_come || !reader.eof()) throw;
      stray.report_after_exchange(log, at);
      return false;
    } catch (exception const&) {
      stray.report_after_exchange(log, at);
      reader.seek(at + 1);
    }
  }
}

}  // namespace quorvane

#endif
