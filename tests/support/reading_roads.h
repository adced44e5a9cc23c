// Every road by which step text becomes a model, over the same bytes: the whole file
// read at once, the paged reader (its default pages, and pages of 512 bytes in a cache
// of two), a memory block, a stream, pages pushed one after another at seeded random
// splits, and the lazy index with every attribute read afterwards. Each road's outcome
// is the model's status, its step text (writing reads every attribute, so a lazily
// indexed model parses everything) and the warnings and errors logged, so tests and fuzz
// targets can demand the same answer from every road.
//
// A road's logger keeps records, or writes plain lines to a stream as callers usually
// set it up; the lines are read back into the same form as the records.
//
// Header-only so that gtest programs and libFuzzer targets share it. The roads that
// read a path expect the caller to have written the bytes there (write_road_file).
// Not thread-safe: one road at a time, each with its own logger and model.
#ifndef QUORVANE_TESTS_SUPPORT_READING_ROADS_H
#define QUORVANE_TESTS_SUPPORT_READING_ROADS_H

#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/model/file.h>
#include <quorvane/parse/model/in_memory_read.h>
#include <quorvane/parse/spf/byte_source.h>
#include <quorvane/parse/spf/file_reader.h>
#include <quorvane/parse/spf/instance_streamer.h>
#include <quorvane/parse/spf/spf_header.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane {
namespace test {

enum class road { whole, paged, paged_small, memory, stream, pushed, lazy };

inline char const* road_name(road r) {
  switch (r) {
    case road::whole: return "whole";
    case road::paged: return "paged";
    case road::paged_small: return "paged_small";
    case road::memory: return "memory";
    case road::stream: return "stream";
    case road::pushed: return "pushed";
    default: return "lazy";
  }
}

// How a road's logger keeps what it is told.
enum class log_kept { records, stream };

inline std::vector<road> all_roads() {
  return {road::whole, road::paged, road::paged_small, road::memory, road::stream, road::pushed, road::lazy};
}

struct road_outcome {
  int status = 0;
  std::string text;    // the written model; empty unless the status is 0
  std::string thrown;  // what writing threw (a lazily indexed value that fails to parse)
  // Warnings and errors in logged order, as "warning: <text>" / "error: <text>" with
  // the code, when there is one, after the severity.
  std::vector<std::string> messages;
};

inline bool write_road_file(std::string const& path, std::string const& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

namespace detail {

// The warnings and errors among plain log lines ("[warning] [CODE] [time] text", the code
// optional), in the form note_outcome gives records; notices and the instance lines
// that follow a message are left out.
inline std::vector<std::string> messages_of_lines(std::string const& text) {
  std::vector<std::string> messages;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::string severity;
    for (char const* name : {"warning", "error"}) {
      if (line.compare(0, std::string(name).size() + 3, "[" + std::string(name) + "] ") == 0) severity = name;
    }
    if (severity.empty()) continue;
    std::size_t at = severity.size() + 3;
    // A code is a bracketed word without blanks; the time always holds one.
    std::size_t close = line.find("] ", at);
    std::string code;
    if (close != std::string::npos && line.find(' ', at) > close) {
      code = line.substr(at + 1, close - at - 1);
      at = close + 2;
      close = line.find("] ", at);
    }
    if (close == std::string::npos) continue;
    std::string entry = severity + ": ";
    if (!code.empty()) entry += code + " ";
    messages.push_back(entry + line.substr(close + 2));
  }
  return messages;
}

// stream_text: what a stream logger wrote, else null (the log keeps records).
inline void note_outcome(file const& model, logger& log, road_outcome& out,
                         std::ostringstream const* stream_text = nullptr) {
  out.status = model.status;
  if (out.status == 0) {
    std::ostringstream text;
    try {
      text << model;
      out.text = text.str();
    } catch (std::exception const& e) {
      out.thrown = e.what();
    }
  }
  if (stream_text != nullptr) {
    out.messages = messages_of_lines(stream_text->str());
    return;
  }
  for (auto const& record : log.messages()) {
    if (record.severity < logger::warning) continue;
    std::string line = record.severity == logger::warning ? "warning: " : "error: ";
    if (record.code[0] != '\0') line += std::string(record.code) + " ";
    out.messages.push_back(line + record.message);
  }
}

// The model's reading step for a byte source the model's own constructors do not offer
// (small pages, pushed pages cut anywhere).
template <typename Source>
void read_into(file& model, logger& log, std::shared_ptr<Source> source) {
  model.storage.emplace<impl::in_memory_file_storage>(&model, log);
  model.header = std::make_unique<spf_header>(&model, &log);
  file_reader<Source> reader(std::move(source));
  auto& store = std::get<impl::in_memory_file_storage>(model.storage);
  impl::read_step_file(store, &reader, model.schema_, model.max_id, model.bypassed_types);
  model.status = store.status;
}

}  // namespace detail

// Pages of 1 to 700 bytes, their sizes drawn from the seed.
inline std::vector<std::string> random_pages(std::string const& bytes, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<std::string> pages;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t const most = random() % 4 == 0 ? 700 : 8;
    std::size_t const n = 1 + static_cast<std::size_t>(random() % most);
    pages.push_back(bytes.substr(at, n));
    at += n;
  }
  return pages;
}

// Reads bytes (also held in the file at path) by road r; split_seed draws the pushed
// pages.
inline road_outcome read_by(road r, std::string const& bytes, std::string const& path,
                            std::uint64_t split_seed = 0, log_kept kept = log_kept::records) {
  logger log;
  std::ostringstream stream;
  if (kept == log_kept::records) {
    log.output_format(logger::records);
  } else {
    log.set_output(nullptr, &stream);
  }
  std::ostringstream const* const stream_text = kept == log_kept::stream ? &stream : nullptr;
  road_outcome out;
  switch (r) {
    case road::whole: {
      file model(path, filetype::spf, false, log);
      detail::note_outcome(model, log, out, stream_text);
      break;
    }
    case road::paged:
    case road::lazy: {
      file model(uninitialized_tag{}, log);
      (r == road::paged ? model.load_paged : model.load_lazily) = true;
      model.initialize(path, filetype::spf, false);
      detail::note_outcome(model, log, out, stream_text);
      break;
    }
    case road::paged_small: {
      file model(uninitialized_tag{}, log);
      detail::read_into(model, log, std::make_shared<paged_file_impl>(path, 512, 2));
      detail::note_outcome(model, log, out, stream_text);
      break;
    }
    case road::memory: {
      file model(const_cast<char*>(bytes.data()), static_cast<int>(bytes.size()), log);
      detail::note_outcome(model, log, out, stream_text);
      break;
    }
    case road::stream: {
      std::istringstream in(bytes);
      file model(in, static_cast<int>(bytes.size()), log);
      detail::note_outcome(model, log, out, stream_text);
      break;
    }
    case road::pushed: {
      file model(uninitialized_tag{}, log);
      auto source = std::make_shared<pushed_sequential_impl>();
      for (std::string const& page : random_pages(bytes, split_seed)) source->push_next_page(page);
      detail::read_into(model, log, std::move(source));
      detail::note_outcome(model, log, out, stream_text);
      break;
    }
  }
  return out;
}

// How a caller feeding the streamer ends: it stops pushing, or says that the input ended.
enum class fed_end { open, said };

// The caller-fed streamer given these pages and read as its interface says: after each
// page, read_instance while has_semicolon() (and once more so after end_of_input when
// the input's end is said). The text lists the step text of what the streamer yielded
// (header instances first), then the references it holds for later resolution and its
// status; `thrown` names a read that made no progress while has_semicolon() stayed true,
// which would keep such a caller reading for ever, or a statement ended by its ";" before
// the last byte of the pages that was read only once the end was said: a caller that
// never says it would have lost that statement.
inline road_outcome read_fed(std::vector<std::string> const& pages, fed_end end = fed_end::open) {
  logger log;
  log.output_format(logger::records);
  road_outcome out;
  instance_streamer<file_reader<full_buffer_impl>> streamer(nullptr, log);
  std::ostringstream text;
  bool ended = false;
  auto read_what_stands = [&] {
    while (out.thrown.empty() && streamer.has_semicolon()) {
      std::size_t const before = streamer.reader()->tell();
      std::optional<streamed_instance> next = streamer.read_instance();
      if (!next) {
        if (streamer.reader()->tell() == before && streamer.has_semicolon()) {
          out.thrown = "read_instance made no progress at offset " + std::to_string(before);
        }
        continue;
      }
      // A statement read up to its ";" short of the end of the bytes had its list closed
      // and its ";" after it (a list still open at the end ends there, whatever byte that
      // is).
      std::size_t const after = streamer.reader()->tell();
      if (ended && next->id != 0 && after != 0 && after < streamer.reader()->size() &&
          streamer.reader()->source().data()[after - 1] == ';') {
        out.thrown = "#" + std::to_string(next->id) + ", ended by the \";\" before offset " + std::to_string(after) +
                     ", was read only after the end of the input was said";
      }
      try {
        express::base(next->instance).to_string(text, true);
      } catch (std::exception const& e) {
        text << "<" << e.what() << ">";
      }
      text << '\n';
    }
  };
  for (std::string const& page : pages) {
    streamer.push_page(page);
    read_what_stands();
  }
  if (end == fed_end::said) {
    streamer.end_of_input();
    ended = true;
    read_what_stands();
  }
  text << "references " << streamer.references().size() << "\nstatus " << streamer.status() << '\n';
  out.status = streamer.status();
  out.text = text.str();
  for (auto const& record : log.messages()) {
    if (record.severity < logger::warning) continue;
    std::string line = record.severity == logger::warning ? "warning: " : "error: ";
    if (record.code[0] != '\0') line += std::string(record.code) + " ";
    out.messages.push_back(line + record.message);
  }
  return out;
}

// Whether a model read's message comes from what the model does with the instances read
// (replacing, indexing and resolving them), which a streamer leaves to its caller.
inline bool model_only_message(std::string const& m) {
  auto starts = [&](char const* prefix) { return m.rfind(prefix, 0) == 0; };
  return starts("warning: Overwriting instance with name #") ||
         starts("warning: Instance encountered with non-unique GlobalId ") ||
         starts("error: Instance reference #") || starts("error: Duplicate definition for instance reference") ||
         starts("error: Requested type ") ||
         (starts("error: Instance #") && m.find(" referenced at attribute index ") != std::string::npos);
}

// The ids of the data instances among read_fed's lines, sorted and unique.
inline std::vector<unsigned> fed_ids(std::string const& text) {
  std::vector<unsigned> ids;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.size() > 1 && line[0] == '#') ids.push_back(static_cast<unsigned>(std::stoul(line.substr(1))));
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// Empty when the caller-fed streamer, its input's end said, answers as the model's read
// of the same bytes (road::memory): the same status (the streamer keeps 2 where the model
// has 3 for an unknown schema), the same instances held, and the same
// warnings and errors, leaving out those of the model's own work on the instances.
inline std::string fed_against_model(std::string const& bytes, road_outcome const& fed) {
  logger log;
  log.output_format(logger::records);
  file held(const_cast<char*>(bytes.data()), static_cast<int>(bytes.size()), log);
  road_outcome model;
  detail::note_outcome(held, log, model);
  int const expected_status = model.status == 3 ? 2 : model.status;
  if (fed.status != expected_status) {
    return "status " + std::to_string(model.status) + " read, " + std::to_string(fed.status) + " fed";
  }
  std::vector<std::string> expected;
  for (std::string const& m : model.messages) {
    if (!model_only_message(m)) expected.push_back(m);
  }
  if (expected != fed.messages) {
    std::string text = "messages differ:\n";
    for (auto const& m : expected) text += "  " + m.substr(0, 300) + "\n";
    text += "---\n";
    for (auto const& m : fed.messages) text += "  " + m.substr(0, 300) + "\n";
    return text;
  }
  if (model.status == 0) {
    std::vector<unsigned> ids;
    for (auto it = held.instance_map.begin(); it != held.instance_map.end(); ++it) ids.push_back((*it).first);
    std::sort(ids.begin(), ids.end());
    if (ids != fed_ids(fed.text)) return "the instances held differ:\n" + fed.text;
  }
  return {};
}

// The bytes cut into pages of n bytes (the last one shorter).
inline std::vector<std::string> pages_of(std::string const& bytes, std::size_t n) {
  std::vector<std::string> pages;
  for (std::size_t at = 0; at < bytes.size(); at += n) pages.push_back(bytes.substr(at, n));
  return pages;
}

// Empty when both outcomes are the same, else a description of the first difference.
inline std::string outcome_difference(road_outcome const& a, road_outcome const& b) {
  auto messages = [&] {
    std::string text;
    for (auto const& m : a.messages) text += "  " + m.substr(0, 300) + "\n";
    text += "---\n";
    for (auto const& m : b.messages) text += "  " + m.substr(0, 300) + "\n";
    return text;
  };
  if (a.status != b.status) {
    return "status " + std::to_string(a.status) + " against " + std::to_string(b.status) + ":\n" + messages();
  }
  if (a.thrown != b.thrown) return "writing threw '" + a.thrown + "' against '" + b.thrown + "'";
  if (a.text != b.text) return "texts differ:\n" + a.text + "---\n" + b.text;
  if (a.messages != b.messages) return "messages differ:\n" + messages();
  return {};
}

}  // namespace test
}  // namespace quorvane

#endif
