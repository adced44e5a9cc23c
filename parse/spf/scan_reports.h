// What the data-section scanners (the instance streamer and the lazy index) report
// about text they pass over instead of reading it as statements, written once so that
// every reading mode logs the same words for the same bytes, and the nesting limit that
// both enforce (nesting_depth.h).
//
// Reporters are small value objects owned by the scanner that uses them; they borrow
// the logger per call. Not thread-safe: a scanner belongs to one thread at a time.
#ifndef QUORVANE_PARSE_SPF_SCAN_REPORTS_H
#define QUORVANE_PARSE_SPF_SCAN_REPORTS_H

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/export.h>
#include <quorvane/parse/core/nesting_depth.h>
#include <quorvane/parse/spf/spf_lexer.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvane {

class logger;

// Logged as an error, with status 1, when a read is given no bytes at all.
inline constexpr char empty_input_message[] = "No step text to read: the input is empty";

// Logged as a warning when the data ended before the data section's "ENDSEC"
// (section_tracker::bytes_end).
inline constexpr char missing_data_end_message[] = "Unexpected end of file in the data section: ENDSEC missing";

// "Instance #<id> nests deeper than 256 levels and is skipped"; for a header entity (no
// id) "Header entity nests deeper than 256 levels".
QUORVANE_PARSE_API std::string nesting_too_deep_message(std::uint64_t id, bool has_id);

// Thrown by the attribute-list parser, after it stepped over the rest of the list, when
// a list nests deeper than max_nesting_depth. The scanners log it and go on.
class QUORVANE_PARSE_API nesting_too_deep_exception : public exception {
 public:
  nesting_too_deep_exception(std::uint64_t id, bool has_id);
  ~nesting_too_deep_exception() noexcept override;
};

// Whether a token between statements belongs to the section structure: ";", "DATA",
// "END-ISO-10303-21" (ENDSEC is handled by the scanners themselves).
QUORVANE_PARSE_API bool is_section_token(spf_token const& token);

// Tokens between statements that start none (a stray "A", "123" or ".T.", the rest of
// a broken statement): one warning per run, "Unexpected token at offset <n> skipped
// between statements", where the run's first token stands. A "(" right after a keyword
// of the run opens a list: there stands the list of a statement no scanner reads (a
// header entity of another kind), whose values are its own; its parentheses are counted.
// Any other "(" (bare, after "," or "=") opens none, so a quote after it is stray.
class QUORVANE_PARSE_API stray_text_report {
 public:
  void report(logger& log, std::size_t offset);
  // The run of text after END-ISO-10303-21, which is no part of the exchange read: one
  // warning at its first token, "Text after END-ISO-10303-21; at offset <n> not read".
  void report_after_exchange(logger& log, std::size_t offset);
  // A statement or a section keyword ends the run.
  void statement_begins() noexcept {
    reported_ = false;
    after_keyword_ = false;
    depth_ = 0;
  }
  // A stray token: a "(" or ")" opens or closes a list of the run.
  void take(spf_token const& token) noexcept {
    if (token.kind == spf_token_kind::single_character) {
      if (token.character == '(' && (depth_ != 0 || after_keyword_) && depth_ != UINT16_MAX) ++depth_;
      if (token.character == ')' && depth_ != 0) --depth_;
    }
    after_keyword_ = token.kind == spf_token_kind::keyword;
  }
  // Inside a list of the run's.
  bool inside_list() const noexcept { return depth_ != 0; }

 private:
  bool reported_ = false;
  bool after_keyword_ = false;
  std::uint16_t depth_ = 0;
};

// Statements after the data section's ENDSEC are read like any other; the first one is
// reported once: "Instance after the end of the data section at offset <n> read".
class QUORVANE_PARSE_API after_data_report {
 public:
  void report(logger& log, std::size_t offset);

 private:
  bool reported_ = false;
};

// Where a data-section scanner stands among the sections, for the reports above and the
// missing data end. It starts where the header parse stopped, after FILE_SCHEMA's ";":
// the header is open until its ENDSEC (or a DATA); a DATA opens a data section, and an
// ENDSEC after an instance name or after an earlier ENDSEC ends it. An instance in the
// open header is reported once, "Instance inside the header section at offset <n>
// read"; instances after a data section's end as after_data_report says. Until a data
// section opens (the ";" that ends a DATA statement, an instance after the header's
// ENDSEC) or END-ISO-10303-21 ends the exchange, the bytes may not end: the header, or
// the way from it to its data, is cut (awaiting_data), also inside the DATA statement.
class QUORVANE_PARSE_API section_tracker {
 public:
  // An instance name between statements.
  void instance_begins(logger& log, std::size_t offset);
  // The keyword ENDSEC between statements.
  void section_ends() noexcept;
  // The keyword DATA between statements.
  void data_begins() noexcept;
  // A ";" between statements.
  void statement_ends() noexcept {
    if (!data_statement_open_) return;
    data_statement_open_ = false;
    awaiting_data_ = false;
  }
  // The keyword END-ISO-10303-21 between statements, where exchange_may_end().
  void exchange_ends() noexcept {
    awaiting_data_ = false;
    exchange_ended_ = true;
  }
  // END-ISO-10303-21 has been met where the exchange may end: nothing after it refuses
  // what was read.
  bool exchange_ended() const noexcept { return exchange_ended_; }
  // Whether END-ISO-10303-21 here ends the exchange: after a data section's ENDSEC, or
  // after the header's when no data section has opened. In the open header or data
  // section it ends nothing, and what follows is read on.
  bool exchange_may_end() const noexcept { return !header_open_ && (awaiting_data_ || data_ended_); }
  // No data section has opened yet, nor has the exchange ended: an end of the bytes
  // here cuts the header section.
  bool awaiting_data() const noexcept { return awaiting_data_; }
  // An instance name or an ENDSEC has been met (the header's ENDSEC included).
  bool data_seen() const noexcept { return data_seen_; }
  // The last data section met has ended, and no DATA came after.
  bool data_ended() const noexcept { return data_ended_; }
  // The bytes have ended: unless a data section's ENDSEC was the last word, the warning
  // missing_data_end_message is logged; once, however often the end is met.
  void bytes_end(logger& log);
  bool bytes_ended() const noexcept { return bytes_ended_; }

 private:
  bool header_open_ = true;
  bool bytes_ended_ = false;
  bool data_seen_ = false;
  bool data_ended_ = false;
  bool inside_header_reported_ = false;
  after_data_report after_data_;
  bool awaiting_data_ = true;
  // A DATA met while awaiting data, its ";" not yet.
  bool data_statement_open_ = false;
  bool exchange_ended_ = false;
};

}  // namespace quorvane

#endif
