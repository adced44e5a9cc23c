// The library's log: messages filtered by severity, written as plain text lines or one
// JSON object per line to a caller's narrow or wide stream (or the logger's own text
// buffer), or kept as records; each message carries the step text of the instance it
// concerns and of the product being processed. Also a status line with a progress bar,
// the highest severity seen and named performance timers.
//
// Ownership: the streams are the caller's and must outlive their use; the product is a
// weak handle. Threads: one owner thread configures the logger; other threads (a geometry
// iterator's workers, for one) may log on it and merge their loggers into it. While they
// do, the owner may call message, append, take_held, get_log, count, clear,
// print_performance_stats, both set_product and current_product, and max_severity: each
// of these locks the logger's mutex or reads an atomic. Not while other threads use the
// logger: set_output, the verbosity and output_format setters, report_performance and messages
// (whose records the others append to); status and progress_bar belong to the owner,
// and no other thread writes the status stream. The texts of a message's instance and of
// the product are made on the thread that logs, and making the text of an instance of a
// lazily opened model that is not read yet reads it there: such a model is used by one
// thread at a time (parse/model/file.h), so the owner reads the product, and each thread
// the instances it names, before other threads log naming them.
#ifndef QUORVANE_PARSE_CORE_LOGGER_H
#define QUORVANE_PARSE_CORE_LOGGER_H

#include <quorvane/parse/core/export.h>
#include <quorvane/parse/core/express.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane {

// One kept message (format records).
struct QUORVANE_PARSE_API log_message {
  // instance and product are kept as their step text when alive, else empty.
  log_message(int severity, std::string const& code, std::string const& time,
              std::string const& text, express::base const& instance,
              express::base const& product);
  // The same with the step texts already made.
  log_message(int severity, std::string const& code, std::string const& time,
              std::string const& text, std::string const& instance, std::string const& product);

  char code[7];  // NUL-terminated; cut to 6 characters
  int severity;
  std::string time;
  std::string message;
  std::string instance;
  std::string product;
};

class QUORVANE_PARSE_API logger {
 public:
  enum severity { performance = 0, debug = 1, notice = 2, warning = 3, error = 4 };
  enum format { plain = 0, json = 1, records = 2 };

  logger() = default;
  logger(logger const&) = delete;
  logger& operator=(logger const&) = delete;

  // The process-wide default logger; writes nothing until set_output, unless it keeps records.
  static logger& root();

  // A null log stream sends messages to the logger's own buffer (see get_log).
  void set_output(std::ostream* status, std::ostream* log);
  // A null wide log stream sends messages nowhere.
  void set_output(std::wostream* status, std::wostream* log);

  void verbosity(severity level) { verbosity_ = level; }
  severity verbosity() const { return verbosity_; }
  void output_format(format f) { format_ = f; }
  format output_format() const { return format_; }
  // Highest severity of every message that passed the verbosity test, merged ones
  // included; notice at first.
  severity max_severity() const { return max_severity_; }

  // The product the messages name; a copy, as another thread may log meanwhile.
  express::base current_product() const;
  // Makes the product current without logging; no product clears it.
  void current_product(express::base const& product);
  // A product makes it current under the lock (logging "Begin processing" at Debug); none
  // clears it, first reporting and resetting the timers when report_performance is set.
  void set_product(std::optional<express::base> product);

  // Logs one message. Never throws: an instance or product whose text cannot be made is
  // left out of the message, and a failing stream (one that throws included) only sets
  // its own state. What making the product's text logs here (a read of the product) goes
  // out without a product text, so that making it never starts itself again. A message
  // line is written whole or not at all; a message that cannot be kept or composed
  // (memory exhausted) is dropped, its severity with it.
  void message(severity level, std::string const& code, std::string const& text,
               express::base const& instance);
  void message(severity level, std::string const& text, express::base const& instance);
  // Code from three letters and a number written with at least three digits: "VAL007".
  void message(severity level, char const (&letters)[4], unsigned short number,
               std::string const& text, express::base const& instance);
  void message(severity level, std::exception const& e, express::base const& instance);
  void message(severity level, char const (&letters)[4], unsigned short number,
               std::exception const& e, express::base const& instance);

  // Writes to the status stream (narrow, else wide, else nowhere) and flushes. No lock.
  // A failing stream (one that throws included) only sets its own state.
  void status(std::string const& text, bool newline = true);
  // "\r[" n "#" and 50 - n blanks "]". Throws std::length_error for n outside 0..50.
  void progress_bar(int n);

  // Text written so far into the own buffer.
  std::string get_log();
  // Number of kept records with that code ("" counts messages without a code).
  std::size_t count(std::string const& code);
  // Empties the own buffer and the kept records; severity, timers and product stay.
  void clear();
  // Moves other's severity, timers and records or buffered text into this logger (its
  // output, as if logged here: a logger that writes nowhere drops the text) and empties
  // other's buffer and records. All or nothing: throws std::bad_alloc with both loggers
  // as they were; a failing stream only sets its own state.
  void append(logger& other);
  // For work that holds what it logs until it stands (a lazily read model's read), in
  // a logger that keeps records and has no product: logs held's records here as if
  // logged now, in this logger's form and output and naming its product (whose text is
  // made only now, unless this is a read that making it started), adds held's timers and
  // empties held. Records below the verbosity are left out. All or nothing: throws
  // std::bad_alloc with this logger as it was and held still holding them; a failing
  // stream only sets its own state.
  void take_held(logger& held);
  // Logs the accumulated timers, longest first (Performance, "SYS004").
  void print_performance_stats();

  // Kept records, in the order logged. Read them while no other thread logs.
  std::vector<log_message> const& messages() const { return records_; }

  // When set, clearing the product prints and resets the timers.
  bool report_performance = false;

 private:
  void take_records(std::vector<log_message>& kept, std::map<std::string, double> const& timers);

  // Step texts of a message's instance and of the current product, made before locking.
  struct texts {
    bool instance_alive = false;
    bool product_alive = false;
    std::string instance;
    std::string product;  // plain form: the "{GlobalId} " prefix, else the step text
  };
  // Appends the message's line in the plain or JSON form to `narrow`, or for a wide JSON
  // log to `wide`. The time is made now when null.
  void compose(severity level, std::string const& code, std::string const& text, std::string const* time,
               texts const& shown, std::string& narrow, std::wstring& wide) const;
  // Writes composed lines to the log stream, a wide one `wide` unless it is empty, else
  // `narrow` as the stream widens it. The only path to the log stream: its failure, of any
  // kind, only sets its state.
  void write_out(std::string const& narrow, std::wstring const& wide);
  void note_timer(std::string const& text);

  std::vector<log_message> records_;
  std::ostream* status_ = nullptr;
  std::ostream* log_ = nullptr;
  std::wostream* wstatus_ = nullptr;
  std::wostream* wlog_ = nullptr;
  std::stringstream buffer_;
  express::base product_;
  severity verbosity_ = notice;
  format format_ = plain;
  // Written under mutex_ (so that merges do not lose a raise); read without it.
  std::atomic<severity> max_severity_{notice};
  std::optional<std::chrono::system_clock::time_point> origin_;
  std::map<std::string, double> durations_;
  std::map<std::string, double> starts_;
  mutable std::mutex mutex_;
};

}  // namespace quorvane

#endif
