#include <quorvane/parse/core/logger.h>

#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/schema.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <new>
#include <utility>

namespace quorvane {

namespace {

char const* const severity_names[] = {"Performance", "Debug", "notice", "warning", "error"};
wchar_t const* const severity_names_wide[] = {L"Performance", L"Debug", L"notice", L"warning",
                                              L"error"};

// Local time "%F %T", with ".mmm" when asked.
std::string time_text(bool milliseconds) {
  auto const now = std::chrono::system_clock::now();
  std::time_t const seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char buffer[64];
  std::size_t n = std::strftime(buffer, sizeof(buffer), "%F %T", &local);
  if (milliseconds) {
    auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        now.time_since_epoch()) .count() % 1000;
    std::snprintf(buffer + n, sizeof(buffer) - n, ".%03d", static_cast<int>(ms));
  }
  return buffer;
}

// The step text of a live instance (type names as the schema spells them, strings raw),
// or nothing when it is gone or its text cannot be made. With memory_fails, running out
// of memory is thrown on rather than taken for a text that cannot be made.
std::string instance_text(express::base const& instance, bool memory_fails = false) {
  if (instance.expired()) {
    return std::string();
  }
  try {
    std::ostringstream text;
    instance.to_string(text, false);
    return text.str();
  } catch (std::bad_alloc const&) {
    if (memory_fails) throw;
    return std::string();
  } catch (std::exception const&) {
    return std::string();
  }
}

// "{<GlobalId>} " of a live entity product; nothing when the product has no usable
// GlobalId, so that a message line is never left half written.
std::string product_prefix(express::base const& product, bool memory_fails = false) {
  try {
    express::entity const ent = product.as<express::entity>();
    if (ent.expired()) {
      return std::string();
    }
    std::string const guid = ent.get_value<std::string>("GlobalId");
    return "{" + guid + "} ";
  } catch (std::bad_alloc const&) {
    if (memory_fails) throw;
    return std::string();
  } catch (std::exception const&) {
    return std::string();
  }
}

// The loggers whose product text this thread is making, innermost first. Making it may
// read the product, and what that read logs to the same logger goes out without a product
// text, rather than making it again (a product whose read logs and then fails would make
// it without end). Frames live on the stack, so that marking one never allocates.
struct product_text_frame {
  logger const* owner;
  product_text_frame const* outer;
};
thread_local product_text_frame const* making_product_text = nullptr;

bool is_making_product_text(logger const* owner) {
  for (auto const* frame = making_product_text; frame != nullptr; frame = frame->outer) {
    if (frame->owner == owner) return true;
  }
  return false;
}

class product_text_scope {
 public:
  explicit product_text_scope(logger const* owner) : frame_{owner, making_product_text} {
    making_product_text = &frame_;
  }
  ~product_text_scope() { making_product_text = frame_.outer; }
  product_text_scope(product_text_scope const&) = delete;
  product_text_scope& operator=(product_text_scope const&) = delete;

 private:
  product_text_frame frame_;
};

std::wstring widen_bytes(std::string const& text) {
  std::wstring wide;
  wide.reserve(text.size());
  for (char c : text) {
    wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
  }
  return wide;
}

// Room for n more records, grown as one at a time grows it, so that many small merges
// stay linear.
void reserve_more(std::vector<log_message>& records, std::size_t n) {
  if (records.capacity() - records.size() < n) {
    records.reserve(std::max(records.size() + n, 2 * records.capacity()));
  }
}

std::string format_code(char const (&letters)[4], unsigned short number) {
  char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "%s%03u", letters, static_cast<unsigned>(number));
  return buffer;
}

}  // namespace

log_message::log_message(int severity, std::string const& code, std::string const& time,
                         std::string const& text, express::base const& instance,
                         express::base const& product)
    : severity(severity),
      time(time),
      message(text),
      instance(instance_text(instance)),
      product(instance_text(product)) {
  std::size_t const n = std::min<std::size_t>(code.size(), sizeof(this->code) - 1);
  std::memcpy(this->code, code.data(), n);
  this->code[n] = '\0';
}

log_message::log_message(int severity, std::string const& code, std::string const& time,
                         std::string const& text, std::string const& instance,
                         std::string const& product)
    : severity(severity), time(time), message(text), instance(instance), product(product) {
  std::size_t const n = std::min<std::size_t>(code.size(), sizeof(this->code) - 1);
  std::memcpy(this->code, code.data(), n);
  this->code[n] = '\0';
}

logger& logger::root() {
  static logger instance;
  return instance;
}

void logger::set_output(std::ostream* status, std::ostream* log) {
  status_ = status;
  log_ = log != nullptr ? log : &buffer_;
  wstatus_ = nullptr;
  wlog_ = nullptr;
}

void logger::set_output(std::wostream* status, std::wostream* log) {
  status_ = nullptr;
  log_ = nullptr;
  wstatus_ = status;
  wlog_ = log;
}

express::base logger::current_product() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return product_;
}

void logger::current_product(express::base const& product) {
  std::lock_guard<std::mutex> lock(mutex_);
  product_ = product;
}

void logger::set_product(std::optional<express::base> product) {
  if (verbosity_ < notice && product) {
    message(debug, "SYS", 3, "Begin processing", *product);
  }
  if (product) {
    std::lock_guard<std::mutex> lock(mutex_);
    product_ = *product;
    return;
  }
  if (report_performance) {
    express::base finished;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished = product_;
    }
    if (!finished.expired()) {
      message(debug, "SYS", 3, "Finished processing", finished);
    }
    print_performance_stats();
    std::lock_guard<std::mutex> lock(mutex_);
    durations_.clear();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  product_ = express::base();
}

void logger::message(severity level, std::string const& code, std::string const& text,
                     express::base const& instance) {
  if (level < verbosity_) {
    return;
  }
  // The step texts are made outside the lock: making them may parse a lazily loaded
  // instance, which may log to this same logger. The product handle is copied under it,
  // as the owner may set another product while this thread logs.
  express::base product;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    product = product_;
  }
  texts shown;
  try {
    shown.instance_alive = !instance.expired();
    shown.instance = instance_text(instance);
    if (!product.expired() && !is_making_product_text(this)) {
      product_text_scope const making(this);
      shown.product_alive = true;
      if (format_ == plain) {
        shown.product = product_prefix(product);
      } else {
        shown.product = instance_text(product);
      }
    }
  } catch (std::exception const&) {
    // Only memory exhaustion gets here; the message goes out without the texts.
  }
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    if (level == performance) {
      note_timer(text);
    }
    if (format_ == records) {
      records_.emplace_back(level, code, time_text(false), text, shown.instance, shown.product);
    } else if (log_ != nullptr || wlog_ != nullptr) {
      std::string narrow;
      std::wstring wide;
      compose(level, code, text, nullptr, shown, narrow, wide);
      if (level > max_severity_) max_severity_ = level;
      write_out(narrow, wide);
      return;
    }
  } catch (std::exception const&) {
    // Logging must not end the operation that reports: a message that cannot be kept or
    // composed (memory exhausted) is dropped, and its severity with it.
    return;
  }
  if (level > max_severity_) max_severity_ = level;
}

void logger::message(severity level, std::string const& text, express::base const& instance) {
  message(level, std::string(), text, instance);
}

void logger::message(severity level, char const (&letters)[4], unsigned short number,
                     std::string const& text, express::base const& instance) {
  message(level, format_code(letters, number), text, instance);
}

void logger::message(severity level, std::exception const& e, express::base const& instance) {
  message(level, std::string(), e.what(), instance);
}

void logger::message(severity level, char const (&letters)[4], unsigned short number,
                     std::exception const& e, express::base const& instance) {
  message(level, format_code(letters, number), e.what(), instance);
}

void logger::note_timer(std::string const& text) {
  auto const now = std::chrono::system_clock::now();
  if (!origin_) {
    origin_ = now;
  }
  double const t =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - *origin_).count()) /
      1e9;
  static char const done[] = "done ";
  if (text.compare(0, sizeof(done) - 1, done) == 0) {
    std::string const name = text.substr(sizeof(done) - 1);
    auto const start = starts_.find(name);
    durations_[name] += t - (start == starts_.end() ? 0.0 : start->second);
  } else {
    starts_[text] = t;
  }
}

void logger::compose(severity level, std::string const& code, std::string const& text, std::string const* time,
                     texts const& shown, std::string& narrow, std::wstring& wide) const {
  if (format_ == plain) {
    std::string line;
    line += "[";
    line += severity_names[level];
    line += "] ";
    if (!code.empty()) {
      line += "[" + code + "] ";
    }
    line += "[" + (time != nullptr ? *time : time_text(level == performance)) + "] ";
    line += shown.product;
    line += text;
    line += '\n';
    if (shown.instance_alive) {
      if (shown.instance.size() > 259) {
        line.append(shown.instance, 0, 256);
        line += "...";
      } else {
        line += shown.instance;
      }
      line += '\n';
    }
    narrow += line;
    return;
  }

  std::string const now = time != nullptr ? *time : time_text(false);
  if (log_ != nullptr) {
    boost::property_tree::ptree pt;
    pt.put("level", severity_names[level]);
    if (!code.empty()) {
      pt.put("code", code);
    }
    if (shown.product_alive) {
      pt.put("product", shown.product);
    }
    pt.put("message", text);
    if (shown.instance_alive) {
      pt.put("instance", shown.instance);
    }
    pt.put("time", now);
    std::ostringstream object;
    boost::property_tree::write_json(object, pt, false);
    narrow += object.str();
  } else {
    boost::property_tree::wptree pt;
    pt.put(L"level", severity_names_wide[level]);
    if (!code.empty()) {
      pt.put(L"code", widen_bytes(code));
    }
    if (shown.product_alive) {
      pt.put(L"product", widen_bytes(shown.product));
    }
    pt.put(L"message", widen_bytes(text));
    if (shown.instance_alive) {
      pt.put(L"instance", widen_bytes(shown.instance));
    }
    pt.put(L"time", widen_bytes(now));
    std::wostringstream object;
    boost::property_tree::write_json(object, pt, false);
    wide += object.str();
  }
}

void logger::write_out(std::string const& narrow, std::wstring const& wide) {
  // The lines are composed whole before a byte goes out. A stream the caller set to throw
  // when it fails (a full disk, a closed pipe) says so through its state, as any other.
  try {
    if (log_ != nullptr) {
      log_->write(narrow.data(), static_cast<std::streamsize>(narrow.size()));
      log_->flush();
    } else if (wlog_ != nullptr) {
      // A plain line goes out as the stream widens it; a JSON line, or a merged text,
      // comes widened byte for byte.
      if (wide.empty()) {
        *wlog_ << narrow.c_str();
      } else {
        wlog_->write(wide.data(), static_cast<std::streamsize>(wide.size()));
      }
      wlog_->flush();
    }
  } catch (abi::__forced_unwind const&) {
    throw;  // a cancelled thread must unwind on
  } catch (...) {
    // A stream set to throw rethrows whatever its buffer threw, of any type.
  }
}

void logger::status(std::string const& text, bool newline) {
  // As the log stream: a status stream set to throw when it fails (a closed terminal, a
  // full disk) says so through its state and does not end the operation that reports.
  try {
    if (status_ != nullptr) {
      *status_ << text;
      if (newline) {
        *status_ << '\n';
      }
      status_->flush();
    } else if (wstatus_ != nullptr) {
      *wstatus_ << text.c_str();
      if (newline) {
        *wstatus_ << L'\n';
      }
      wstatus_->flush();
    }
  } catch (abi::__forced_unwind const&) {
    throw;
  } catch (...) {
  }
}

void logger::progress_bar(int n) {
  std::string const done(static_cast<std::size_t>(n), '#');
  std::string const left(static_cast<std::size_t>(50 - n), ' ');
  status("\r[" + done + left + "]", false);
}

std::string logger::get_log() {
  std::lock_guard<std::mutex> lock(mutex_);
  return buffer_.str();
}

std::size_t logger::count(std::string const& code) {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<std::size_t>(std::count_if(
      records_.begin(), records_.end(),
      [&code](log_message const& m) { return code == m.code; }));
}

void logger::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  buffer_.str(std::string());
  buffer_.clear();
  records_.clear();
}

void logger::append(logger& other) {
  if (&other == this) {
    return;
  }
  std::lock(mutex_, other.mutex_);
  std::lock_guard<std::mutex> mine(mutex_, std::adopt_lock);
  std::lock_guard<std::mutex> theirs(other.mutex_, std::adopt_lock);
  // All that may run out of memory comes first, aside; what follows cannot fail, so an
  // append that runs out leaves both loggers as they were.
  std::map<std::string, double> timers;
  if (!other.durations_.empty()) {
    timers = durations_;
    for (auto const& d : other.durations_) {
      timers[d.first] += d.second;
    }
  }
  std::string text;
  std::wstring wide;
  if (format_ == records) {
    reserve_more(records_, other.records_.size());
  } else {
    text = other.buffer_.str();
    if (log_ == nullptr && wlog_ != nullptr) wide = widen_bytes(text);
  }

  if (format_ == records) {
    records_.insert(records_.end(), std::make_move_iterator(other.records_.begin()),
                    std::make_move_iterator(other.records_.end()));
  }
  if (!other.durations_.empty()) {
    durations_.swap(timers);
    other.durations_.clear();
  }
  if (other.max_severity_ > max_severity_) max_severity_ = other.max_severity_.load();
  other.buffer_.str(std::string());
  other.buffer_.clear();
  other.records_.clear();
  // A logger that writes nowhere drops the text, as it drops its own messages.
  if (!text.empty()) write_out(text, wide);
}

void logger::take_held(logger& held) {
  if (&held == this) {
    return;
  }
  std::vector<log_message> kept;
  std::map<std::string, double> timers;
  {
    std::lock_guard<std::mutex> lock(held.mutex_);
    kept.swap(held.records_);
    timers.swap(held.durations_);
  }
  if (kept.empty() && timers.empty()) {
    return;
  }
  try {
    take_records(kept, timers);
  } catch (...) {
    std::lock_guard<std::mutex> lock(held.mutex_);
    held.records_.swap(kept);
    held.durations_.swap(timers);
    throw;
  }
}

void logger::take_records(std::vector<log_message>& kept, std::map<std::string, double> const& timers) {
  kept.erase(std::remove_if(kept.begin(), kept.end(), [this](log_message const& m) { return m.severity < verbosity_; }),
             kept.end());
  // The product's text is made outside the lock, as in message: making it may parse a
  // lazily read instance, which logs here. Out of memory it fails the whole, so that no
  // message goes out without the product it names. Records held by a read that making it
  // started go out without it.
  express::base product;
  std::string product_text;
  if (!is_making_product_text(this)) {
    product = current_product();
    if (!product.expired()) {
      product_text_scope const making(this);
      product_text = format_ == plain ? product_prefix(product, true) : instance_text(product, true);
    }
  }
  severity worst = notice;
  for (auto const& m : kept) worst = std::max(worst, static_cast<severity>(m.severity));
  std::string narrow;
  std::wstring wide;
  if (format_ == records) {
    for (auto& m : kept) m.product = product_text;
  } else if (log_ != nullptr || wlog_ != nullptr) {
    texts shown;
    shown.product_alive = !product.expired();
    shown.product = product_text;
    for (auto const& m : kept) {
      shown.instance_alive = !m.instance.empty();
      shown.instance = m.instance;
      auto const level = static_cast<severity>(m.severity);
      compose(level, m.code, m.message, format_ == plain && level == performance ? nullptr : &m.time, shown,
              narrow, wide);
    }
  }

  std::lock_guard<std::mutex> lock(mutex_);
  std::map<std::string, double> merged;
  if (!timers.empty()) {
    merged = durations_;
    for (auto const& d : timers) {
      merged[d.first] += d.second;
    }
  }
  if (format_ == records) {
    reserve_more(records_, kept.size());
    records_.insert(records_.end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
  }
  if (!timers.empty()) durations_.swap(merged);
  if (worst > max_severity_) max_severity_ = worst;
  if (format_ != records) write_out(narrow, wide);
}

void logger::print_performance_stats() {
  std::vector<std::pair<double, std::string>> timers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto const& d : durations_) {
      timers.emplace_back(d.second, d.first);
    }
  }
  std::sort(timers.begin(), timers.end());
  std::reverse(timers.begin(), timers.end());
  std::size_t width = 0;
  for (auto const& t : timers) {
    width = std::max(width, t.second.size());
  }
  for (auto const& t : timers) {
    char seconds[64];
    std::snprintf(seconds, sizeof(seconds), "%f", t.first);
    std::string const line = std::string(width - t.second.size(), ' ') + t.second + ": " + seconds;
    message(performance, "SYS", 4, line, express::base());
  }
}

}  // namespace quorvane
