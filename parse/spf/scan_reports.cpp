/*
 * Builds the warning texts that the data-section scanners log, and keeps the once-only flags
 * behind them. Each reporter logs at most once until it is reset. section_tracker turns the
 * section keywords and instance names met between statements into flag changes, which the scanner
 * then queries. It passes instances that come after a data section's end on to its own
 * after_data_report.
 */
#include <quorvane/parse/spf/scan_reports.h>

#include <quorvane/parse/core/express.h>
#include <quorvane/parse/core/logger.h>

namespace quorvane {

// The id is ignored when has_id is false. With id 42 and has_id true the text starts "Instance #42
// nests deeper than", then the limit.
std::string nesting_too_deep_message(std::uint64_t id, bool has_id) {
  std::string const limit = std::to_string(max_nesting_depth);
  if (!has_id) return "Header entity nests deeper than " + limit + " levels";
  return "Instance #" + std::to_string(id) + " nests deeper than " + limit + " levels and is skipped";
}

nesting_too_deep_exception::nesting_too_deep_exception(std::uint64_t id, bool has_id)
    : exception(nesting_too_deep_message(id, has_id)) {}

nesting_too_deep_exception::~nesting_too_deep_exception() noexcept = default;

// Of the single characters only ";" counts, and keyword text must match exactly, so ENDSEC returns
// false here.
bool is_section_token(spf_token const& token) {
  if (token.kind == spf_token_kind::single_character) return token.character == ';';
  return token.kind == spf_token_kind::keyword && (*token.text == "DATA" || *token.text == "END-ISO-10303-21");
}

void stray_text_report::report(logger& log, std::size_t offset) {
  // Only statement_begins clears reported_, so a run of stray tokens yields one warning, at its
  // first offset.
  if (reported_) return;
  reported_ = true;
  log.message(logger::warning, "Unexpected token at offset " + std::to_string(offset) + " skipped between statements",
              express::base());
}

void stray_text_report::report_after_exchange(logger& log, std::size_t offset) {
  // This shares reported_ with report, so whichever fires first in a run silences the other until
  // statement_begins.
  if (reported_) return;
  reported_ = true;
  log.message(logger::warning, "Text after END-ISO-10303-21; at offset " + std::to_string(offset) + " not read",
              express::base());
}

void after_data_report::report(logger& log, std::size_t offset) {
  // This flag is never cleared, so only the first late instance is reported for the scanner's
  // lifetime.
  if (reported_) return;
  reported_ = true;
  log.message(logger::warning,
              "Instance after the end of the data section at offset " + std::to_string(offset) + " read",
              express::base());
}

void section_tracker::instance_begins(logger& log, std::size_t offset) {
  if (header_open_) {
    if (!inside_header_reported_) {
      inside_header_reported_ = true;
      log.message(logger::warning,
                  "Instance inside the header section at offset " + std::to_string(offset) + " read",
                  express::base());
    }
  } else {
    // Data after the header's ENDSEC without a DATA, as some writers leave it out, or
    // after a DATA whose ";" is missing.
    awaiting_data_ = false;
    data_statement_open_ = false;
  }
  data_seen_ = true;
  // Only section_ends sets data_ended_, and only outside the header, so this catches instances
  // after a data section's ENDSEC.
  if (data_ended_) after_data_.report(log, offset);
}

// After HEADER, "ENDSEC; ENDSEC;" works like this: the first closes the header and sets
// data_seen_. The second then sets data_ended_, because data_seen_ is set on every path.
void section_tracker::section_ends() noexcept {
  if (header_open_) {
    header_open_ = false;
  } else if (data_seen_) {
    data_ended_ = true;
  }
  data_seen_ = true;
}

void section_tracker::bytes_end(logger& log) {
  // bytes_ended_ keeps the warning to one, however often the end is reported.
  if (bytes_ended_) return;
  bytes_ended_ = true;
  // A DATA that follows an ended section clears data_ended_, so running out of bytes in the
  // reopened section still warns.
  if (!data_ended_) log.message(logger::warning, missing_data_end_message, express::base());
}

// Clearing header_open_ lets a DATA close a header that lacks its ENDSEC.
void section_tracker::data_begins() noexcept {
  header_open_ = false;
  // The data section opens at the DATA statement's ";": bytes that end before it cut
  // the statement.
  if (awaiting_data_) data_statement_open_ = true;
  // data_seen_ is also set, so an ENDSEC right after DATA ends the section even with no instance
  // in it.
  data_ended_ = false;
  data_seen_ = true;
}

}  // namespace quorvane
