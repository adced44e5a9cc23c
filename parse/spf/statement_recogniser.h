// statement_recogniser: the data section's statement grammar over tokens, decided in one
// place for every scanner (the instance streamer, its look-ahead over caller-fed bytes
// and the lazy index), so that they agree on where statements begin and on what is
// stray text. A statement is "#id" "=" KEYWORD "(" ... ")" ";"; the attribute list
// itself is read, skipped or counted by the caller, which then goes on between
// statements. A token that cannot continue the statement begun is stray text: the
// statement is broken off and the token is taken again as if between statements, so
// that an instance name in it still starts one.
//
// A small value object owned by its scanner; it reports nothing (the caller does, so a
// look-ahead can stay quiet). Not thread-safe: one scanner, one thread.
#ifndef QUORVANE_PARSE_SPF_STATEMENT_RECOGNISER_H
#define QUORVANE_PARSE_SPF_STATEMENT_RECOGNISER_H

#include <quorvane/parse/spf/scan_reports.h>
#include <quorvane/parse/spf/spf_lexer.h>

#include <cstddef>
#include <cstdint>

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
};

class statement_recogniser {
 public:
  struct step {
    statement_token meaning;
    // The token broke off the statement begun before it was taken between statements:
    // the caller reports stray text at the token (once per run, as for `stray`).
    bool broke_statement;
  };

  // Takes the next token outside attribute lists. After list_opens the recogniser
  // stands between statements again, whatever the caller does with the list.
  step take(spf_token const& token) {
    bool const single = token.kind == spf_token_kind::single_character;
    bool broke = false;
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
      case state::between:
        break;
    }
    state_ = state::between;
    return {between_statements(token), broke};
  }

  // After a statement head read in one go ("#id=KEYWORD(" without a token loop).
  void head_read() noexcept { state_ = state::between; }
  bool between() const noexcept { return state_ == state::between; }

 private:
  enum class state : std::uint8_t { between, after_name, after_equals, after_keyword };

  step advance(state next, statement_token meaning) {
    state_ = next;
    return {meaning, false};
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

// The tokens between statements that begin none, taken alike by every scanner that
// reports: DATA opens a data section, ";" and END-ISO-10303-21 end a stray run, and a
// stray run is reported at its first token. The other meanings each scanner takes
// itself.
inline void take_mark(statement_token meaning, std::size_t offset, section_tracker& sections,
                      stray_text_report& stray, logger& log) {
  switch (meaning) {
    case statement_token::data_begins:
      stray.statement_begins();
      sections.data_begins();
      return;
    case statement_token::section_mark:
      stray.statement_begins();
      return;
    case statement_token::stray:
      stray.report(log, offset);
      return;
    default:
      return;
  }
}

}  // namespace quorvane

#endif
