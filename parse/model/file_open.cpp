// Opening a model: from a path (a step file read in full or indexed lazily; a model store
// is opened by its storage), a stream or a memory block.
#include <quorvane/parse/model/file.h>

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/not_implemented_error.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/spf/byte_source.h>
#include <quorvane/parse/spf/file_reader.h>
#include <quorvane/parse/spf/instance_construction.h>
#include <quorvane/parse/spf/spf_header.h>

#include <filesystem>
#include <istream>
#include <optional>
#include <stdexcept>
#include <vector>

namespace quorvane {
namespace {

constexpr std::size_t page_size = 65536;
constexpr std::size_t page_count = 64;

// A schema without "IfcRoot" is opened all the same: its model has no GlobalId index.
declaration const* root_of(schema_definition const* schema) {
  if (schema == nullptr) return nullptr;
  try {
    return schema->declaration_by_name("IfcRoot");
  } catch (exception const&) {
    return nullptr;
  }
}

// Opening reports through the status: why a store did not open goes to the log.
void log_open_failure(logger& log, std::string const& path, std::string const& failure) {
  log.message(logger::error, "SYS", 404, "Unable to open the model store at " + path + ": " + failure, express::base());
}

template <typename R>
void read_source(impl::in_memory_file_storage& store, std::shared_ptr<R> source,
                 schema_definition const*& schema, unsigned int& max_id, std::set<std::string> const& bypassed) {
  file_reader<R> reader(std::move(source));
  store.read_from_stream(&reader, schema, max_id, bypassed);
}

}  // namespace

file::file(std::string const& path, filetype type, bool readonly, quorvane::logger& log) : logger(&log) {
  status = static_cast<int>(load_status::ok);
  initialize(path, type, readonly);
}

file::file(std::istream& stream, int length, quorvane::logger& log) : logger(&log) {
  if (length < 0) throw std::length_error("negative length");
  std::vector<char> bytes(static_cast<std::size_t>(length));
  stream.read(bytes.data(), length);
  auto const delivered = static_cast<std::size_t>(stream.gcount());
  if (delivered < bytes.size()) {
    // Parsing the zero bytes in place of the missing ones would only hide the cut.
    logger->message(logger::error,
                    "Stream delivered " + std::to_string(delivered) + " of " + std::to_string(length) +
                        " bytes; reading what was delivered",
                    express::base());
    bytes.resize(delivered);
  }
  read_pushed_bytes_(std::move(bytes));
}

file::file(void* data, int length, quorvane::logger& log) : logger(&log) {
  if (length < 0) throw std::length_error("negative length");
  if (data == nullptr && length != 0) throw std::invalid_argument("null data with a positive length");
  auto const* first = static_cast<char const*>(data);
  read_pushed_bytes_(length == 0 ? std::vector<char>() : std::vector<char>(first, first + length));
}

void file::read_pushed_bytes_(std::vector<char> bytes) {
  auto source = std::make_shared<pushed_sequential_impl>();
  source->push_next_page(std::move(bytes));
  storage.emplace<impl::in_memory_file_storage>(this, *logger);
  header = std::make_unique<spf_header>(this, logger);
  auto& store = std::get<impl::in_memory_file_storage>(storage);
  read_source(store, std::move(source), schema_, max_id, bypassed_types);
  status = store.status;
  ifcroot_declaration = root_of(schema_);
  point_views_at_memory_();
}

bool file::initialize(std::string const& path, filetype type, bool readonly) {
  if (type == filetype::guess) type = guess_file_type(path);
  // The storage held so far is settled and released first: its batched deletions are
  // carried out in it, not in what is opened now, and its copy map and unit factors go
  // with it.
  close();
  if (type == filetype::spf) {
    bool lazily_indexed = false;
    storage.emplace<impl::in_memory_file_storage>(this, *logger);
    header = std::make_unique<spf_header>(this, logger);
    // A lazy attempt that falls back has told the model's log what its schema lookup said
    // about plugins; the full read looks the same header up again, and what the search
    // says on every lookup (a directory it cannot list) would be said twice.
    quorvane::logger said_already;
    said_already.set_output(static_cast<std::wostream*>(nullptr), static_cast<std::wostream*>(nullptr));
    std::optional<plugin_lookup_log_scope> lookup_told;
    try {
      auto* store = &std::get<impl::in_memory_file_storage>(storage);
      if (load_lazily) {
        if (store->index_lazily(path, schema_, max_id, bypassed_types)) {
          lazily_indexed = true;
        } else {
          // Nothing of the attempt may stay: the full read starts from an empty model.
          storage.emplace<impl::in_memory_file_storage>(this, *logger);
          header = std::make_unique<spf_header>(this, logger);
          schema_ = nullptr;
          max_id = 0;
          load_lazily = false;
          store = &std::get<impl::in_memory_file_storage>(storage);
          lookup_told.emplace(said_already);
        }
      }
      if (lazily_indexed) {
        // Indexed: nothing more to read.
      } else if (load_paged) {
        read_source(*store, std::make_shared<paged_file_impl>(path, page_size, page_count), schema_, max_id,
                    bypassed_types);
      } else {
        read_source(*store, std::make_shared<full_buffer_impl>(path, huge_pages), schema_, max_id, bypassed_types);
      }
      status = store->status;
      if (status == static_cast<int>(load_status::ok)) point_views_at_memory_();
    } catch (std::exception const& e) {
      storage.emplace<std::monostate>();
      status = static_cast<int>(load_status::read_failed);
      logger->message(logger::error, "SYS", 404, e, express::base());
    }
  } else if (type == filetype::rocks_db) {
    // Opening makes no store: an empty one would only be reported incomplete, and left.
    auto& store = readonly ? storage.emplace<impl::rocks_db_file_storage>(path, this, true)
                           : storage.emplace<impl::rocks_db_file_storage>(
                                 path, this, impl::rocks_db_file_storage::existing_only{});
    header = std::make_unique<spf_header>(this, logger);
    if (store.db_ == nullptr) {
      log_open_failure(*logger, path, store.open_failure_);
      header.reset();
      storage.emplace<std::monostate>();
      status = static_cast<int>(load_status::read_failed);
    } else if (!store.read_schema(schema_)) {
      status = static_cast<int>(store.incomplete() ? load_status::header_missing : load_status::schema_unsupported);
    } else {
      guid_map.point_at_view(&store.guid_map_);
      instance_map.point_at_view(&store.id_map_);
      status = static_cast<int>(load_status::ok);
    }
  } else {
    storage.emplace<std::monostate>();
    status = static_cast<int>(load_status::read_failed);
    // A directory that holds no recognisable store is often one whose CURRENT file was
    // lost or damaged: a read-only attempt, which changes nothing, logs RocksDB's reason.
    std::error_code ec;
    if (type == filetype::unrecognized && std::filesystem::is_directory(path, ec)) {
      impl::rocks_db_file_storage attempt(path, this, true);
      if (attempt.db_ != nullptr) {
        logger->message(logger::error, "SYS", 404, "Unable to open " + path + ": no model store was recognised there",
                        express::base());
      } else {
        log_open_failure(*logger, path, attempt.open_failure_);
      }
    }
  }
  ifcroot_declaration = root_of(schema_);
  if (!header) header = std::make_unique<spf_header>(this, logger);
  return status == static_cast<int>(load_status::ok);
}

}  // namespace quorvane

