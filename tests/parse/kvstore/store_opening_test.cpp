// What an opening of a model store that is refused leaves behind: nothing. Every file of
// the store stays as it was, whichever road refused it, and a refused opening lets go of
// what it took. And the lock of a store this process holds stays held whatever another
// place links to its lock file.
#include "parse/kvstore/kvstore_test_support.h"
#include "support/expect_throw.h"
#include "support/temporary_directory.h"
#include "support/test_program_child.h"
#include "support/test_schema.h"
#include "support/without_file_privileges.h"

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/kvstore/anchored_file_system.h>
#include <quorvane/parse/kvstore/rocks_db_file_storage.h>
#include <quorvane/parse/kvstore/store_creation.h>
#include <quorvane/parse/kvstore/store_format.h>
#include <quorvane/parse/model/file.h>
#include <quorvane/parse/spf/spf_header.h>

#include <gtest/gtest.h>

#include <rocksdb/comparator.h>
#include <rocksdb/db.h>
#include <rocksdb/env.h>
#include <rocksdb/file_system.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using quorvane::file;
using quorvane::filetype;
using quorvane::impl::rocks_db_file_storage;

// Every file under a directory by its path below it, with its whole content: names,
// sizes and bytes, so that a file added, removed or rewritten shows.
std::map<std::string, std::string> opening_files_of(fs::path const& directory) {
  std::map<std::string, std::string> files;
  for (auto const& entry : fs::recursive_directory_iterator(directory)) {
    std::string const name = fs::relative(entry.path(), directory).string();
    if (!entry.is_regular_file()) {
      files[name] = "<not a file>";
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    files[name] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

// The files that differ between two looks: added, removed or changed, by name.
std::string opening_changes(std::map<std::string, std::string> const& before,
                            std::map<std::string, std::string> const& after) {
  std::string changes;
  for (auto const& [name, bytes] : before) {
    auto const now = after.find(name);
    if (now == after.end()) {
      changes += " removed " + name;
    } else if (now->second != bytes) {
      changes += " changed " + name;
    }
  }
  for (auto const& [name, bytes] : after) {
    if (before.count(name) == 0) changes += " added " + name;
  }
  return changes;
}

// The schema record naming these schemas, as a store keeps it.
std::string opening_schema_record(std::vector<std::string> const& names) {
  std::string value = "N";
  for (auto const& name : names) value += kvstore_test::le(name.size()) + name;
  return value;
}

std::string const opening_schema_key = quorvane::rocksdb_key::header_attribute("file_schema", 0);

// A RocksDB database made by another program: these keys in its default column family,
// an extra column family, another key order.
struct foreign_database {
  std::map<std::string, std::string> keys;
  bool extra_family = false;
  bool reverse_order = false;
};

__attribute__((no_sanitize("vptr"))) void opening_make_database(fs::path const& at, foreign_database const& made) {
  rocksdb::Options options;
  options.create_if_missing = true;
  if (made.reverse_order) options.comparator = rocksdb::ReverseBytewiseComparator();
  rocksdb::DB* db = nullptr;
  ASSERT_TRUE(rocksdb::DB::Open(options, at.string(), &db).ok());
  std::unique_ptr<rocksdb::DB> const owned(db);
  for (auto const& [key, value] : made.keys) ASSERT_TRUE(db->Put(rocksdb::WriteOptions(), key, value).ok());
  if (made.extra_family) {
    rocksdb::ColumnFamilyHandle* family = nullptr;
    ASSERT_TRUE(db->CreateColumnFamily(rocksdb::ColumnFamilyOptions(), "other", &family).ok());
    ASSERT_TRUE(db->DestroyColumnFamilyHandle(family).ok());
  }
  ASSERT_TRUE(db->Flush(rocksdb::FlushOptions()).ok());
  ASSERT_TRUE(db->Close().ok());
}

std::size_t opening_descriptors() {
  std::size_t count = 0;
  for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++count;
  return count;
}

class store_opening : public ::testing::Test {
 public:
  // A store of three walls, of the test schema, closed again.
  void make_walls(fs::path const& at) {
    file model(&quorvane::test::test_schema(), filetype::rocks_db, at.string(), log);
    for (int i = 0; i < 3; ++i) model.create(kvstore_test::decl("IfcWall")).set_attribute_value(2, std::string("wall"));
  }
  // The store at `at`, its schema record replaced (an empty value removes it).
  __attribute__((no_sanitize("vptr"))) static void record(fs::path const& at, std::string const& value) {
    rocks_db_file_storage store(at.string(), nullptr, false);
    ASSERT_NE(store.db_, nullptr) << store.open_failure_;
    if (value.empty()) {
      ASSERT_TRUE(store.db_->Delete(rocksdb::WriteOptions(), opening_schema_key).ok());
    } else {
      store.put_record(opening_schema_key, value);
    }
  }

 protected:
  quorvane::test::temporary_directory scratch{"quorvane-opening"};
  fs::path path = scratch.path() / "store";
  quorvane::logger log;
};

// Each kind of store a model refuses, opened read-only and for writing, again and again:
// the status says why, and every file of the store is as it was, none added or removed.
// A refusal lets go of what it took: no descriptor stays open, and the store's lock is
// free for the next opener. A valid store opened read-only writes nothing either.
TEST_F(store_opening, a_refused_opening_leaves_every_file_as_it_was) {
  quorvane::test::test_schema();
  struct row {
    char const* name;
    std::function<void(store_opening&, fs::path const&)> make;
    // The status read-only, and for writing (-1: not tried).
    int status;
    int writing;
  } const rows[] = {
      {"schema unknown here",
       [](store_opening& t, fs::path const& at) {
         t.make_walls(at);
         record(at, opening_schema_record({"NO_SUCH_SCHEMA"}));
       },
       3, 3},
      {"two schemas named",
       [](store_opening& t, fs::path const& at) {
         t.make_walls(at);
         record(at, opening_schema_record({"IFC4", "IFC4"}));
       },
       3, 3},
      // A store copied without its lock file: taking the lock would make one.
      {"schema unknown here, copied without its LOCK file",
       [](store_opening& t, fs::path const& at) {
         t.make_walls(at);
         record(at, opening_schema_record({"NO_SUCH_SCHEMA"}));
         fs::remove(at / "LOCK");
       },
       3, 3},
      {"no schema record, copied without its LOCK file",
       [](store_opening& t, fs::path const& at) {
         t.make_walls(at);
         record(at, "");
         fs::remove(at / "LOCK");
       },
       2, 2},
      {"no schema record",
       [](store_opening& t, fs::path const& at) {
         t.make_walls(at);
         record(at, "");
       },
       2, 2},
      {"a malformed schema record",
       [](store_opening& t, fs::path const& at) {
         t.make_walls(at);
         record(at, "N" + kvstore_test::le(40) + "IFC4");
       },
       2, 2},
      {"an empty store", [](store_opening&, fs::path const& at) { record(at, ""); }, 2, 2},
      {"a database that is no store",
       [](store_opening&, fs::path const& at) { opening_make_database(at, {{{"x", "y"}}, false, false}); }, 2, 2},
      {"another layout: an extra column family",
       [](store_opening&, fs::path const& at) { opening_make_database(at, {{{"x", "y"}}, true, false}); }, 2, 2},
      {"another layout: another key order",
       [](store_opening&, fs::path const& at) { opening_make_database(at, {{{"x", "y"}}, false, true}); }, 1, 1},
      {"another layout: a store's schema beside another column family",
       [](store_opening&, fs::path const& at) {
         opening_make_database(at, {{{opening_schema_key, opening_schema_record({"IFC4"})}}, true, false});
       },
       0, 1},
      {"another layout: CURRENT names no manifest",
       [](store_opening& t, fs::path const& at) {
         t.make_walls(at);
         std::ofstream(at / "CURRENT", std::ios::trunc) << "MANIFEST-999999\n";
         fs::remove(at / "LOCK");
       },
       1, 1},
      {"a valid store", [](store_opening& t, fs::path const& at) { t.make_walls(at); }, 0, -1},
  };
  for (auto const& r : rows) {
    for (bool const read_only : {true, false}) {
      int const expected = read_only ? r.status : r.writing;
      if (expected < 0) continue;
      SCOPED_TRACE(std::string(r.name) + (read_only ? ", read-only" : ", for writing"));
      fs::remove_all(path);
      r.make(*this, path);
      if (HasFailure()) return;
      auto const before = opening_files_of(path);
      std::size_t descriptors = 0;
      for (int attempt = 0; attempt < 50 && !HasFailure(); ++attempt) {
        // The first opening may make what stays for the process (RocksDB's threads).
        if (attempt == 1) descriptors = opening_descriptors();
        quorvane::logger own;
        own.output_format(quorvane::logger::records);
        file opened(path.string(), filetype::guess, read_only, own);
        EXPECT_EQ(opened.status, expected);
        if (expected == 2) {
          std::size_t said = 0;
          for (auto const& m : own.messages()) said += std::string(m.code) == "SYS405";
          EXPECT_EQ(said, 1u) << "the incompleteness is said once";
        }
        if (expected == 2 || expected == 3) {
          auto& store = std::get<rocks_db_file_storage>(opened.storage);
          // Kept read-only by an opening for writing, it says why.
          EXPECT_EQ(quorvane::test::error_text<quorvane::exception>([&] { store.check_writable(); })
                        .rfind(read_only ? "The model store is opened read-only" : "The model store is opened read-only: ",
                               0),
                    0u);
        }
      }
      EXPECT_EQ(opening_descriptors(), descriptors) << "after 50 openings";
      EXPECT_EQ(opening_changes(before, opening_files_of(path)), "");
      if (fs::exists(path / "LOCK")) {
        EXPECT_FALSE(kvstore_test::locked_elsewhere(path / "LOCK"));
      }
    }
  }
}

// A new model is made only in a store of its schema: a directory holding a database
// that is anything else is refused as one that holds something, a store of another
// schema (known here or not) or whose schema record cannot be read is refused naming what
// it records, and either is left as it was. An empty store, or one that records the
// model's schema, takes the new model as before.
TEST_F(store_opening, a_new_model_is_made_only_in_a_store_of_its_schema) {
  quorvane::test::test_schema();
  // Another schema this process knows, with the same declarations.
  static std::unique_ptr<quorvane::schema_definition> const other = quorvane::test::build_test_schema("OTHERX");
  auto const another = [](std::string const& recorded) {
    return "Invalid argument: The directory holds a store of another schema: " + recorded;
  };
  struct row {
    char const* name;
    std::function<void(store_opening&, fs::path const&)> make;
    std::string refusal;
  } const rows[] = {
      {"a database that is no store",
       [](store_opening&, fs::path const& at) { opening_make_database(at, {{{"x", "y"}}, false, false}); },
       "Invalid argument: The directory is not empty and holds no store: it holds a database that records no "
       "schema"},
      {"store keys without a schema record",
       [](store_opening&, fs::path const& at) {
         opening_make_database(at, {{{quorvane::rocksdb_key::declaration_record(true, 1), kvstore_test::le(1)}},
                                    false, false});
       },
       "Invalid argument: The directory is not empty and holds no store: it holds a database that records no "
       "schema"},
      {"a database that is no store, copied without its LOCK file",
       [](store_opening&, fs::path const& at) {
         opening_make_database(at, {{{"x", "y"}}, false, false});
         fs::remove(at / "LOCK");
       },
       "Invalid argument: The directory is not empty and holds no store: it holds a database that records no "
       "schema"},
      {"a store of walls without its schema record",
       [](store_opening& t, fs::path const& at) {
         t.make_walls(at);
         record(at, "");
       },
       "Invalid argument: The directory is not empty and holds no store: it holds a database that records no "
       "schema"},
      {"an empty store", [](store_opening&, fs::path const& at) { record(at, ""); }, ""},
      {"a store of another schema known here",
       [](store_opening&, fs::path const& at) {
         quorvane::logger log;
         file made(other.get(), filetype::rocks_db, at.string(), log);
         made.create(other->declaration_by_name("IfcWall")).set_attribute_value(2, std::string("wall"));
       },
       another("it records the schema \"OTHERX\", not \"IFC4\"")},
      {"a store of a schema unknown here",
       [](store_opening& t, fs::path const& at) {
         t.make_walls(at);
         record(at, opening_schema_record({"NO_SUCH_SCHEMA"}));
       },
       another("it records the schema \"NO_SUCH_SCHEMA\", not \"IFC4\"")},
      {"a store of a schema unknown here, copied without its LOCK file",
       [](store_opening& t, fs::path const& at) {
         t.make_walls(at);
         record(at, opening_schema_record({"NO_SUCH_SCHEMA"}));
         fs::remove(at / "LOCK");
       },
       another("it records the schema \"NO_SUCH_SCHEMA\", not \"IFC4\"")},
      {"a store naming two schemas",
       [](store_opening& t, fs::path const& at) {
         t.make_walls(at);
         record(at, opening_schema_record({"IFC4", "OTHERX"}));
       },
       another("it records the schemas \"IFC4\", \"OTHERX\", not \"IFC4\"")},
      {"a malformed schema record",
       [](store_opening& t, fs::path const& at) {
         t.make_walls(at);
         record(at, "N" + kvstore_test::le(40) + "IFC4");
       },
       another("its schema record is not a list of names")},
      {"a store of the same schema", [](store_opening& t, fs::path const& at) { t.make_walls(at); }, ""},
      {"a store of the same schema, named in other letters",
       [](store_opening& t, fs::path const& at) {
         t.make_walls(at);
         record(at, opening_schema_record({"ifc4"}));
       },
       ""},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all(path);
    r.make(*this, path);
    auto const before = opening_files_of(path);
    std::string const failure = quorvane::test::error_text<quorvane::exception>(
        [&] { file made(&quorvane::test::test_schema(), filetype::rocks_db, path.string(), log); });
    if (r.refusal.empty()) {
      EXPECT_EQ(failure, "no exception");
      file reopened(path.string(), filetype::rocks_db, true, log);
      EXPECT_EQ(reopened.status, 0);
      EXPECT_EQ(reopened.schema(), &quorvane::test::test_schema());
    } else {
      EXPECT_EQ(failure, "Unable to open model store at " + path.string() + ": " + r.refusal);
      EXPECT_EQ(opening_changes(before, opening_files_of(path)), "");
    }
  }
}

// A store an opening for writing kept read-only (status 2 or 3) refuses every write
// saying so and why, whichever road the write takes (to its own instances too, which
// it cannot make without a schema), rather than with what the missing schema makes of
// it. Nothing is written.
TEST_F(store_opening, a_write_to_a_store_kept_read_only_says_why) {
  quorvane::test::test_schema();
  std::string const refused = "The model store is opened read-only";
  struct store_row {
    char const* name;
    std::string record;
    int status;
    std::string why;
  } const stores[] = {
      {"no schema record", "", 2, ": the store is incomplete: it holds no schema record"},
      {"a malformed schema record", "N" + kvstore_test::le(40) + "IFC4", 2,
       ": the store is incomplete: Malformed stored value (tag N): a length field of 40 runs past the end"},
      {"a schema unknown here", opening_schema_record({"NO_SUCH_SCHEMA"}), 3,
       ": its schema is not supported: it records the schema \"NO_SUCH_SCHEMA\", which this process does not "
       "know"},
      {"two schemas named", opening_schema_record({"IFC4", "IFC4"}), 3,
       ": its schema is not supported: it records the schemas \"IFC4\", \"IFC4\""},
  };
  // A wall of another model, for the roads that take an instance.
  file source(&quorvane::test::test_schema(), filetype::spf, "", log);
  express::base const wall = source.create(kvstore_test::decl("IfcWall"));
  struct write_row {
    char const* name;
    std::function<void(file&)> write;
  } const writes[] = {
      {"create", [](file& m) { m.create(kvstore_test::decl("IfcWall")); }},
      {"create with an id", [](file& m) { m.create(kvstore_test::decl("IfcWall"), 10); }},
      {"a header value",
       [](file& m) { m.header->file_name().set_attribute_value(0, std::string("renamed.ifc")); }},
      {"the default header values", [](file& m) { m.set_default_header_values(); }},
      {"copy into", [&](file& m) { m.add_entity(wall); }},
      {"delete", [&](file& m) { m.remove_entity(wall); }},
      {"delete in a batch",
       [&](file& m) {
         m.batch();
         m.remove_entity(wall);
       }},
      {"create with an id it holds", [](file& m) { m.create(kvstore_test::decl("IfcWall"), 1); }},
      {"copy into an id it holds", [&](file& m) { m.add_entity(wall, 1); }},
      // Its own instances, which it has no schema to make.
      {"an attribute value", [](file& m) { m.instance_by_id(1).set_attribute_value(2, std::string("renamed")); }},
      {"delete its own", [](file& m) { m.remove_entity(m.instance_by_id(1)); }},
      {"delete its own in a batch",
       [](file& m) {
         m.batch();
         m.remove_entity(m.instance_by_id(1));
         m.unbatch();
       }},
      {"a type list entry", [&](file& m) { m.add_type_ref(wall); }},
      {"an inverse record", [&](file& m) { m.register_inverse(1, kvstore_test::decl("IfcWall")->as_entity(), 2, 3); }},
      {"erase by id", [&](file& m) { m.erase_instances_({1}); }},
  };
  for (auto const& st : stores) {
    SCOPED_TRACE(st.name);
    fs::remove_all(path);
    make_walls(path);
    record(path, st.record);
    auto const before = opening_files_of(path);
    {
      file opened(path.string(), filetype::rocks_db, false, log);
      ASSERT_EQ(opened.status, st.status);
      for (auto const& w : writes) {
        SCOPED_TRACE(w.name);
        EXPECT_EQ(quorvane::test::error_text<quorvane::exception>([&] { w.write(opened); }), refused + st.why);
      }
    }
    EXPECT_EQ(opening_changes(before, opening_files_of(path)), "");
  }
}

// The store's file system, which runs `swap` once: where the store's lock has just been
// taken, where RocksDB's opening for writing begins (it makes sure of the directory
// first, which the read-only look never does), as it writes a new manifest, or as it
// renames a new CURRENT into place.
class swapping_file_system : public rocksdb::FileSystemWrapper {
 public:
  enum moment { after_the_lock, as_the_opening_begins, as_the_manifest_is_made, as_current_is_renamed };
  swapping_file_system(std::string path, moment when, std::function<void()> swap)
      : rocksdb::FileSystemWrapper(quorvane::impl::store_file_system(rocksdb::FileSystem::Default())),
        path_(std::move(path)),
        when_(when),
        swap_(std::move(swap)) {}
  char const* Name() const override { return "swapping_file_system"; }
  __attribute__((no_sanitize("vptr"))) rocksdb::IOStatus LockFile(std::string const& name,
                                                                   rocksdb::IOOptions const& options,
                                                                   rocksdb::FileLock** lock,
                                                                   rocksdb::IODebugContext* debug) override {
    rocksdb::IOStatus status = target()->LockFile(name, options, lock, debug);
    if (status.ok() && name == path_ + "/LOCK") {
      locked_ = true;
      if (when_ == after_the_lock) run();
    }
    return status;
  }
  __attribute__((no_sanitize("vptr"))) rocksdb::IOStatus CreateDirIfMissing(std::string const& name,
                                                                             rocksdb::IOOptions const& options,
                                                                             rocksdb::IODebugContext* debug) override {
    if (locked_ && when_ == as_the_opening_begins && name == path_) run();
    return target()->CreateDirIfMissing(name, options, debug);
  }
  __attribute__((no_sanitize("vptr"))) rocksdb::IOStatus NewWritableFile(
      std::string const& name, rocksdb::FileOptions const& options, std::unique_ptr<rocksdb::FSWritableFile>* result,
      rocksdb::IODebugContext* debug) override {
    if (locked_ && when_ == as_the_manifest_is_made && name.rfind(path_ + "/MANIFEST-", 0) == 0) run();
    return target()->NewWritableFile(name, options, result, debug);
  }
  __attribute__((no_sanitize("vptr"))) rocksdb::IOStatus RenameFile(std::string const& from, std::string const& to,
                                                                     rocksdb::IOOptions const& options,
                                                                     rocksdb::IODebugContext* debug) override {
    if (locked_ && when_ == as_current_is_renamed && to == path_ + "/CURRENT") run();
    return target()->RenameFile(from, to, options, debug);
  }
  bool swapped() const { return swapped_; }

 private:
  void run() {
    if (swapped_) return;
    swapped_ = true;
    swap_();
  }
  std::string const path_;
  moment const when_;
  std::function<void()> const swap_;
  bool locked_ = false;
  bool swapped_ = false;
};

// How another store takes a store's path: the store renamed away and the other renamed
// into the path, or the two exchanged in one step. Returns where the store went.
enum class taking_the_path { renames, exchange };
fs::path take_the_path(taking_the_path how, fs::path const& path, fs::path const& other) {
  fs::path const away = path.parent_path() / "away";
  if (how == taking_the_path::exchange) {
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) != 0) {
      throw std::runtime_error(std::string("exchange: ") + std::strerror(errno));
    }
    return other;
  }
  fs::rename(path, away);
  fs::rename(other, path);
  return away;
}

// A store's directory moved away, and another store put into its path, at each step of
// an opening for writing that holds the first one's lock: the opening goes on in the
// store it locked, where that now is, and never touches the other one. Afterwards the
// moved store opens at its new place with what it held, and the other store, every file
// of it, is as it was.
TEST_F(store_opening, a_store_moved_while_it_opens_is_opened_where_it_is) {
  quorvane::test::test_schema();
  fs::path const other = scratch.path() / "other";
  using when = swapping_file_system;
  struct row {
    char const* name;
    swapping_file_system::moment moment;
    taking_the_path how;
    bool new_model;
  } const rows[] = {
      {"renamed after the lock is taken", when::after_the_lock, taking_the_path::renames, false},
      {"renamed as the opening for writing begins", when::as_the_opening_begins, taking_the_path::renames, false},
      {"renamed as the manifest is made", when::as_the_manifest_is_made, taking_the_path::renames, false},
      {"renamed as CURRENT is renamed", when::as_current_is_renamed, taking_the_path::renames, false},
      {"exchanged after the lock is taken", when::after_the_lock, taking_the_path::exchange, false},
      {"exchanged as the manifest is made", when::as_the_manifest_is_made, taking_the_path::exchange, false},
      {"exchanged as CURRENT is renamed", when::as_current_is_renamed, taking_the_path::exchange, false},
      {"a new model's, renamed after the lock is taken", when::after_the_lock, taking_the_path::renames, true},
      {"a new model's, exchanged as the manifest is made", when::as_the_manifest_is_made, taking_the_path::exchange,
       true},
      {"a new model's, renamed as CURRENT is renamed", when::as_current_is_renamed, taking_the_path::renames, true},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    for (auto const& at : {path, scratch.path() / "away", other}) fs::remove_all(at);
    make_walls(path);
    make_walls(other);
    {
      file more(other.string(), filetype::rocks_db, false, log);
      more.create(kvstore_test::decl("IfcWall"));
    }
    auto const others = opening_files_of(other);
    fs::path moved;
    auto const disk = std::make_shared<swapping_file_system>(
        path.string(), r.moment, [&] { moved = take_the_path(r.how, path, other); });
    std::unique_ptr<rocksdb::Env> const env = rocksdb::NewCompositeEnv(disk);
    {
      quorvane::logger own;
      file model(quorvane::uninitialized_tag{}, own);
      auto& store = r.new_model ? model.storage.emplace<rocks_db_file_storage>(
                                      path.string(), &model, rocks_db_file_storage::new_model{}, env.get())
                                : model.storage.emplace<rocks_db_file_storage>(
                                      path.string(), &model, rocks_db_file_storage::existing_only{}, env.get());
      ASSERT_TRUE(disk->swapped());
      EXPECT_NE(store.db_, nullptr);
      EXPECT_EQ(store.open_failure_, "");
      EXPECT_NO_THROW(store.close());
      model.storage.emplace<std::monostate>();
    }
    EXPECT_EQ(opening_changes(others, opening_files_of(path)), "");
    for (auto const& lock : {moved / "LOCK", path / "LOCK"}) EXPECT_FALSE(kvstore_test::locked_elsewhere(lock));
    file reopened(moved.string(), filetype::rocks_db, false, log);
    ASSERT_EQ(reopened.status, 0);
    EXPECT_EQ(reopened.instances_by_type(kvstore_test::decl("IfcWall")).size(), 3u);
    file writer(path.string(), filetype::rocks_db, false, log);
    ASSERT_EQ(writer.status, 0);
    EXPECT_EQ(writer.instances_by_type(kvstore_test::decl("IfcWall")).size(), 4u);
  }
}

// A store moved away while open for writing, with writes acknowledged before and after
// the move and still held in its buffers, and another store put into its path: the
// close writes everything into the moved store, which holds all of it at its new place,
// and the other store is never touched. A new model's store, and an existing one's.
TEST_F(store_opening, a_store_moved_while_open_is_written_where_it_is) {
  quorvane::test::test_schema();
  fs::path const other = scratch.path() / "other";
  struct row {
    char const* name;
    taking_the_path how;
    bool new_model;
  } const rows[] = {
      {"renamed away, another renamed in", taking_the_path::renames, false},
      {"exchanged with another", taking_the_path::exchange, false},
      {"a new model's, renamed away, another renamed in", taking_the_path::renames, true},
      {"a new model's, exchanged with another", taking_the_path::exchange, true},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    for (auto const& at : {path, scratch.path() / "away", other}) fs::remove_all(at);
    make_walls(other);
    auto const others = opening_files_of(other);
    fs::path moved;
    {
      std::unique_ptr<file> model;
      if (r.new_model) {
        model = std::make_unique<file>(&quorvane::test::test_schema(), filetype::rocks_db, path.string(), log);
      } else {
        make_walls(path);
        model = std::make_unique<file>(path.string(), filetype::rocks_db, false, log);
      }
      ASSERT_EQ(model->status, 0);
      for (int i = 0; i < 2; ++i) model->create(kvstore_test::decl("IfcWall")).set_attribute_value(2, std::string("before"));
      moved = take_the_path(r.how, path, other);
      for (int i = 0; i < 2; ++i) model->create(kvstore_test::decl("IfcWall")).set_attribute_value(2, std::string("after"));
      auto& store = std::get<rocks_db_file_storage>(model->storage);
      EXPECT_NO_THROW(store.close());
    }
    EXPECT_EQ(opening_changes(others, opening_files_of(path)), "");
    file reopened(moved.string(), filetype::rocks_db, false, log);
    ASSERT_EQ(reopened.status, 0);
    EXPECT_EQ(reopened.instances_by_type(kvstore_test::decl("IfcWall")).size(), r.new_model ? 4u : 7u);
    file writer(path.string(), filetype::rocks_db, false, log);
    ASSERT_EQ(writer.status, 0);
    EXPECT_EQ(writer.instances_by_type(kvstore_test::decl("IfcWall")).size(), 3u);
  }
}

// What runs as an opening has opened the directory its store's path names (see
// replace_anchoring_step), once, for the path it is set for.
std::string anchoring_path;
std::function<void()> at_the_anchor;
void run_at_the_anchor(std::string const& at) {
  if (at != anchoring_path) return;
  if (auto const step = std::exchange(at_the_anchor, nullptr)) step();
}

// A store's path moved away just as the opening has opened the directory it names: the
// opening goes on with what it found there, as if nothing had moved. A store that records
// no schema is kept read-only and refuses a creation saying why; no file of it changes,
// and what is put at its path is never touched.
TEST_F(store_opening, a_store_moved_as_its_directory_is_opened_is_judged_where_it_is) {
  quorvane::test::test_schema();
  fs::path const away = scratch.path() / "away";
  fs::path const other = scratch.path() / "other";
  enum class put_in { nothing, a_file, another_store };
  struct row {
    char const* name;
    put_in what;
  } const rows[] = {
      {"renamed away", put_in::nothing},
      {"renamed away, a file put at its path", put_in::a_file},
      {"exchanged with another store", put_in::another_store},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    for (auto const& at : {path, away, other}) fs::remove_all(at);
    make_walls(path);
    record(path, "");
    if (r.what == put_in::another_store) make_walls(other);
    auto const before = opening_files_of(path);
    auto const others = r.what == put_in::another_store ? opening_files_of(other) : decltype(before)();
    fs::path moved = away;
    anchoring_path = path.string();
    at_the_anchor = [&] {
      if (r.what == put_in::another_store) {
        moved = take_the_path(taking_the_path::exchange, path, other);
        return;
      }
      fs::rename(path, away);
      if (r.what == put_in::a_file) std::ofstream(path) << "not a store";
    };
    quorvane::impl::anchoring_step const replaced = quorvane::impl::replace_anchoring_step(run_at_the_anchor);
    {
      file model(path.string(), filetype::rocks_db, false, log);
      quorvane::impl::replace_anchoring_step(replaced);
      EXPECT_FALSE(at_the_anchor);
      EXPECT_EQ(model.status, 2);
      EXPECT_EQ(quorvane::test::error_text([&] { model.create(kvstore_test::decl("IfcWall"), 6); }),
                "The model store is opened read-only: the store is incomplete: it holds no schema record");
    }
    EXPECT_EQ(opening_changes(before, opening_files_of(moved)), "");
    if (r.what == put_in::another_store) {
      EXPECT_EQ(opening_changes(others, opening_files_of(path)), "");
    }
    if (r.what == put_in::a_file) {
      std::ifstream in(path);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "not a store");
    }
  }
}

// Beneath the store's lock file system, where a store's names reach its directory through
// the directory's descriptor: every append to a table fails as on a failing disk, in the
// system file system's words. Keeps the name of the table that failed.
class failing_tables : public rocksdb::FileSystemWrapper {
 public:
  failing_tables() : rocksdb::FileSystemWrapper(rocksdb::FileSystem::Default()) {}
  char const* Name() const override { return "failing_tables"; }
  __attribute__((no_sanitize("vptr"))) rocksdb::IOStatus NewWritableFile(
      std::string const& name, rocksdb::FileOptions const& options, std::unique_ptr<rocksdb::FSWritableFile>* result,
      rocksdb::IODebugContext* debug) override {
    rocksdb::IOStatus const status = target()->NewWritableFile(name, options, result, debug);
    if (status.ok() && name.size() > 4 && name.compare(name.size() - 4, 4, ".sst") == 0) {
      *result = std::make_unique<failing>(std::move(*result), name, failed);
    }
    return status;
  }
  std::string failed;

 private:
  class failing : public rocksdb::FSWritableFileOwnerWrapper {
   public:
    failing(std::unique_ptr<rocksdb::FSWritableFile>&& file, std::string name, std::string& failed)
        : rocksdb::FSWritableFileOwnerWrapper(std::move(file)), name_(std::move(name)), failed_(failed) {}
    rocksdb::IOStatus Append(rocksdb::Slice const&, rocksdb::IOOptions const&, rocksdb::IODebugContext*) override {
      return fail();
    }
    rocksdb::IOStatus Append(rocksdb::Slice const&, rocksdb::IOOptions const&, rocksdb::DataVerificationInfo const&,
                             rocksdb::IODebugContext*) override {
      return fail();
    }

   private:
    rocksdb::IOStatus fail() {
      failed_ = name_;
      return rocksdb::IOStatus::IOError("While appending to file: " + name_, std::strerror(EIO));
    }
    std::string const name_;
    std::string& failed_;
  };
};

// A store's file that cannot be written is named in the error as the store's path names
// it, not by the name that reaches it through the descriptor of its directory.
TEST_F(store_opening, a_failed_write_names_the_file_by_the_stores_path) {
  quorvane::test::test_schema();
  make_walls(path);
  auto const disk = std::make_shared<failing_tables>();
  std::unique_ptr<rocksdb::Env> const env = rocksdb::NewCompositeEnv(quorvane::impl::store_file_system(disk));
  std::string write_error;
  std::string error;
  {
    quorvane::logger own;
    file model(quorvane::uninitialized_tag{}, own);
    auto& store = model.storage.emplace<rocks_db_file_storage>(path.string(), &model,
                                                                rocks_db_file_storage::existing_only{}, env.get());
    ASSERT_NE(store.db_, nullptr) << store.open_failure_;
    store.create(kvstore_test::decl("IfcWall"), 10);
    write_error = quorvane::test::error_text([&] { store.make_durable(); });
    error = quorvane::test::error_text([&] { store.close(); });
    model.storage.emplace<std::monostate>();
  }
  ASSERT_EQ(disk->failed.rfind("/proc/self/fd/", 0), 0u) << disk->failed;
  std::string const failure = "IO error: While appending to file: " + path.string() + "/" +
                              disk->failed.substr(disk->failed.rfind('/') + 1) + ": " + std::strerror(EIO);
  EXPECT_EQ(write_error, "Unable to write to the model store at " + path.string() + ": " + failure);
  EXPECT_EQ(error, "Unable to close the model store at " + path.string() + ": " + failure +
                       "; the writes since the last flush are lost");
}

// Where the kernel refuses locks of the open file description, a store's lock is the
// process's, and closing any descriptor of its lock file lets go of it. A file elsewhere
// that is a hard link to a held lock file is therefore never opened: not by a creation
// looking at what a killed creation left, nor by an opening reading another store's
// files. Each is refused, and another process still finds the holder's lock taken.
class opening_process_locks {
 public:
  opening_process_locks() : replaced_(quorvane::impl::replace_record_lock(refuse)) {}
  ~opening_process_locks() { quorvane::impl::replace_record_lock(replaced_); }
  opening_process_locks(opening_process_locks const&) = delete;
  opening_process_locks& operator=(opening_process_locks const&) = delete;

 private:
  static int refuse(int descriptor, int command, struct flock* lock) {
    if (command == F_OFD_SETLK || command == F_OFD_SETLKW || command == F_OFD_GETLK) {
      errno = EINVAL;
      return -1;
    }
    return ::fcntl(descriptor, command, lock);
  }
  quorvane::impl::record_lock_call const replaced_;
};

TEST_F(store_opening, a_held_lock_linked_elsewhere_is_never_opened) {
  quorvane::test::test_schema();
  opening_process_locks const kernel;
  fs::path const held = scratch.path() / "held";
  make_walls(held);
  fs::path const lock = held / "LOCK";
  file holder(held.string(), filetype::rocks_db, false, log);
  ASSERT_EQ(holder.status, 0);
  ASSERT_TRUE(kvstore_test::locked_elsewhere(lock));
  std::string const never = " is the lock file of a store this process holds: a held lock file is never opened by "
                            "another name";
  auto const link_lock_as = [&](fs::path const& name) {
    fs::remove(name);
    fs::create_hard_link(lock, name);
  };
  auto const creation = [&](fs::path const& at) {
    return quorvane::test::error_text<quorvane::exception>(
        [&] { file made(&quorvane::test::test_schema(), filetype::rocks_db, at.string(), log); });
  };
  auto const opening = [&](fs::path const& at, bool read_only) {
    file opened(at.string(), filetype::guess, read_only, log);
    return opened.status;
  };
  auto const refused_as_holding = [&](fs::path const& at, std::string const& name) {
    return "Unable to open model store at " + at.string() +
           ": Invalid argument: The directory is not empty and holds no store: it holds \"" + name + "\"";
  };
  struct row {
    char const* name;
    // Makes the place at `at`, linking the held lock into it, and tries it.
    std::function<void(fs::path const& at)> attempt;
  } const rows[] = {
      {"a creation's temporary file",
       [&](fs::path const& at) {
         fs::create_directory(at);
         std::ofstream(at / "LOCK");
         link_lock_as(at / "000000.dbtmp");
         EXPECT_EQ(creation(at), refused_as_holding(at, "000000.dbtmp"));
       }},
      {"a creation's manifest's temporary file",
       [&](fs::path const& at) {
         fs::create_directory(at);
         std::ofstream(at / "LOCK");
         link_lock_as(at / "000001.dbtmp");
         EXPECT_EQ(creation(at), refused_as_holding(at, "000001.dbtmp"));
       }},
      {"a killed creation's identity",
       [&](fs::path const& at) {
         fs::create_directory(at);
         std::ofstream(at / "LOCK");
         link_lock_as(at / "IDENTITY");
         EXPECT_EQ(creation(at), refused_as_holding(at, "IDENTITY"));
       }},
      {"another store's identity",
       [&](fs::path const& at) {
         make_walls(at);
         link_lock_as(at / "IDENTITY");
         for (bool const read_only : {true, false}) EXPECT_EQ(opening(at, read_only), 1);
         EXPECT_EQ(creation(at), "Unable to open model store at " + at.string() + ": IO error: " +
                                     (at / "IDENTITY").string() + never);
       }},
      {"another store's CURRENT",
       [&](fs::path const& at) {
         make_walls(at);
         fs::remove(at / "LOCK");
         link_lock_as(at / "CURRENT");
         for (bool const read_only : {true, false}) EXPECT_EQ(opening(at, read_only), 1);
         EXPECT_EQ(quorvane::guess_file_type(at.string()), filetype::unrecognized);
         EXPECT_EQ(creation(at).rfind("Unable to open model store at " + at.string() + ": ", 0), 0u);
       }},
      {"another store's manifest",
       [&](fs::path const& at) {
         make_walls(at);
         std::ifstream current(at / "CURRENT");
         std::string manifest;
         std::getline(current, manifest);
         link_lock_as(at / manifest);
         for (bool const read_only : {true, false}) EXPECT_EQ(opening(at, read_only), 1);
       }},
  };
  int n = 0;
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    fs::path const at = scratch.path() / ("place" + std::to_string(++n));
    r.attempt(at);
    EXPECT_TRUE(kvstore_test::locked_elsewhere(lock)) << "a second writer could open the held store";
  }
  EXPECT_EQ(holder.instances_by_type(kvstore_test::decl("IfcWall")).size(), 3u);
}


// A second process of this test program that opens the store at a path for writing,
// adds a wall and closes the store, again and again: each close compacts the store (its
// tables replaced) and removes the empty logs, and each opening writes a new manifest.
// It says "ready" after its first round, and ends when the parent closes its command
// pipe, or after a bounded number of rounds or time, saying "rounds <n>" (or why it
// failed).
class store_writer : public ::testing::Environment {
 public:
  void SetUp() override {
    char const* role = std::getenv("QUORVANE_TEST_STORE_WRITER");
    if (role == nullptr) return;
    std::istringstream fields(role);
    int commands = -1, reports = -1;
    char colon = 0;
    std::string path;
    fields >> commands >> colon >> reports >> colon;
    std::getline(fields, path);
    quorvane::test::test_schema();
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int rounds = 0;
    while (rounds < 5000 && std::chrono::steady_clock::now() < deadline) {
      {
        quorvane::logger own;
        own.output_format(quorvane::logger::records);
        file model(path, filetype::rocks_db, false, own);
        if (model.status != 0) {
          quorvane::test::write_line(reports, "status " + std::to_string(model.status));
          _exit(1);
        }
        model.create(kvstore_test::decl("IfcWall")).set_attribute_value(2, "round " + std::to_string(rounds));
      }
      if (++rounds == 1 && !quorvane::test::write_line(reports, "ready")) _exit(2);
      // Nothing is sent: the pipe becomes readable when the parent closes it.
      pollfd told{commands, POLLIN, 0};
      if (::poll(&told, 1, 0) != 0) break;
    }
    _exit(quorvane::test::write_line(reports, "rounds " + std::to_string(rounds)) ? 0 : 3);
  }
};

::testing::Environment* const store_writer_role = ::testing::AddGlobalTestEnvironment(new store_writer);

// A store's writer in another process writes and closes it again and again, while this
// one opens it read-only: every opening opens, however often the writer removes a file
// the opening was about to read, and reads the walls the store held. Up to 300 openings,
// for at most six seconds.
TEST_F(store_opening, read_only_openings_beside_a_writer_in_another_process_all_open) {
  quorvane::test::test_schema();
  make_walls(path);
  int to_child[2], from_child[2];
  ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
  pid_t const child = quorvane::test::start_test_program_again(
      "QUORVANE_TEST_STORE_WRITER=" + std::to_string(to_child[0]) + ":" + std::to_string(from_child[1]) + ":" +
          path.string(),
      "--gtest_filter=store_opening.read_only_openings_beside_a_writer_in_another_process_all_open",
      {to_child[0], from_child[1]});
  ::close(to_child[0]);
  ::close(from_child[1]);
  std::string said;
  bool const ready = quorvane::test::read_line(from_child[0], said) && said == "ready";
  int failed = 0;
  int opened = 0;
  std::string first_failure;
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  while (ready && opened + failed < 300 && std::chrono::steady_clock::now() < deadline) {
    quorvane::logger own;
    own.output_format(quorvane::logger::records);
    file model(path.string(), filetype::rocks_db, true, own);
    if (model.status != 0) {
      if (++failed == 1) {
        first_failure = "status " + std::to_string(model.status);
        for (auto const& m : own.messages()) first_failure += "; " + m.message;
      }
      continue;
    }
    ++opened;
    auto const walls = model.instances_by_type(kvstore_test::decl("IfcWall"));
    if (walls.size() < 3) {
      ADD_FAILURE() << walls.size() << " walls";
      break;
    }
    for (auto const& wall : {walls.front(), walls.back()}) {
      std::string const name = static_cast<std::string>(wall.get_attribute_value(2));
      EXPECT_TRUE(name == "wall" || name.rfind("round ", 0) == 0) << name;
    }
  }
  ::close(to_child[1]);
  std::string rounds;
  while (quorvane::test::read_line(from_child[0], said)) rounds = said;
  ::close(from_child[0]);
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(ready) << said;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer ended with " << status << ", " << rounds;
  EXPECT_EQ(failed, 0) << "of " << failed + opened << " openings; the first: " << first_failure;
  // Enough openings met the writer at work: it wrote on after its first round.
  EXPECT_GE(opened, 10);
  EXPECT_EQ(rounds.rfind("rounds ", 0), 0u) << rounds;
  EXPECT_GE(std::atoi(rounds.c_str() + std::min<std::size_t>(rounds.size(), 7)), 2) << rounds;
}

// Beneath the store's lock file system: as a writer in another process would, takes a
// file of the store away (renames it to a name RocksDB passes over) just as an opening
// reaches for it the at-th time, and puts it back as the next opening begins (reads
// CURRENT the first time); once, or in every opening, each time under a new name. Or,
// where the disk fails, answers the file with an I/O error and changes nothing. Or only
// watches. Counts the openings begun, from the number of times one opening reads CURRENT.
class vanishing_files : public rocksdb::FileSystemWrapper {
 public:
  enum what_happens { watched, taken_away_once, taken_away_each_time, unreadable };
  vanishing_files(fs::path directory, std::string victim, int at, what_happens what, int current_per_opening)
      : rocksdb::FileSystemWrapper(rocksdb::FileSystem::Default()),
        directory_(std::move(directory)),
        victim_(std::move(victim)),
        at_(at),
        what_(what),
        current_per_opening_(current_per_opening) {}
  char const* Name() const override { return "vanishing_files"; }

  __attribute__((no_sanitize("vptr"))) rocksdb::IOStatus NewSequentialFile(
      std::string const& name, rocksdb::FileOptions const& options, std::unique_ptr<rocksdb::FSSequentialFile>* result,
      rocksdb::IODebugContext* debug) override {
    if (rocksdb::IOStatus const refused = reach(name); !refused.ok()) return refused;
    return target()->NewSequentialFile(name, options, result, debug);
  }
  __attribute__((no_sanitize("vptr"))) rocksdb::IOStatus NewRandomAccessFile(
      std::string const& name, rocksdb::FileOptions const& options,
      std::unique_ptr<rocksdb::FSRandomAccessFile>* result, rocksdb::IODebugContext* debug) override {
    if (rocksdb::IOStatus const refused = reach(name); !refused.ok()) return refused;
    return target()->NewRandomAccessFile(name, options, result, debug);
  }
  __attribute__((no_sanitize("vptr"))) rocksdb::IOStatus GetFileSize(std::string const& name,
                                                                      rocksdb::IOOptions const& options,
                                                                      std::uint64_t* size,
                                                                      rocksdb::IODebugContext* debug) override {
    if (rocksdb::IOStatus const refused = reach(name); !refused.ok()) return refused;
    return target()->GetFileSize(name, options, size, debug);
  }

  int current_read() const {
    std::lock_guard<std::mutex> const hold(mutex_);
    return current_read_;
  }
  int openings() const {
    std::lock_guard<std::mutex> const hold(mutex_);
    return openings_;
  }
  void put_back() {
    std::lock_guard<std::mutex> const hold(mutex_);
    move_to(victim_);
  }

 private:
  static bool names(std::string const& name, std::string const& file) {
    return !file.empty() && name.size() > file.size() &&
           name.compare(name.size() - file.size(), file.size(), file) == 0 && name[name.size() - file.size() - 1] == '/';
  }
  // Tables are opened on several threads.
  rocksdb::IOStatus reach(std::string const& name) {
    std::lock_guard<std::mutex> const hold(mutex_);
    if (names(name, "CURRENT") && current_read_++ % std::max(current_per_opening_, 1) == 0) {
      ++openings_;
      victim_reached_ = 0;
      move_to(victim_);
    }
    if (!names(name, victim_)) return rocksdb::IOStatus::OK();
    if (what_ == unreadable) return rocksdb::IOStatus::IOError("While reading " + name, std::strerror(EIO));
    if (++victim_reached_ == at_ && (what_ == taken_away_each_time || (what_ == taken_away_once && openings_ == 1))) {
      move_to(victim_ + ".away-" + std::to_string(openings_));
    }
    return rocksdb::IOStatus::OK();
  }
  void move_to(std::string const& name) {
    if (name == now_) return;
    std::error_code failed;
    fs::rename(directory_ / now_, directory_ / name, failed);
    if (failed) ADD_FAILURE() << "cannot rename " << now_ << " to " << name << ": " << failed.message();
    now_ = name;
  }

  fs::path const directory_;
  std::string const victim_;
  int const at_;
  what_happens const what_;
  int const current_per_opening_;
  mutable std::mutex mutex_;
  int current_read_ = 0;
  int openings_ = 0;
  int victim_reached_ = 0;
  // The victim's name now.
  std::string now_ = victim_;
};

// A read-only opening that finds a file of the store gone, one its writer removed while
// it opened (the directory's names changed meanwhile), tries again; where that goes on,
// it gives up after ten attempts and says the store was changed by its writer. A file
// that is damaged, missing for good, unreadable or not to be read by this user fails the
// opening at once, in RocksDB's words, as before.
TEST_F(store_opening, a_read_only_opening_tries_again_only_where_the_writer_changed_the_store) {
  quorvane::test::test_schema();
  std::string const at = path.string() + "/";
  fs::path const made = scratch.path() / "made";
  make_walls(made);
  fs::copy(made, path);
  std::string table, log_file, manifest;
  for (auto const& entry : fs::directory_iterator(path)) {
    std::string const name = entry.path().filename().string();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".sst") == 0 && (table.empty() || name < table)) {
      table = name;
    }
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0) log_file = name;
    if (name.rfind("MANIFEST-", 0) == 0) manifest = name;
  }
  ASSERT_FALSE(table.empty() || log_file.empty() || manifest.empty());
  // An opening's walls, or why it failed.
  auto const open = [&](rocksdb::Env* env) {
    quorvane::logger own;
    file model(quorvane::uninitialized_tag{}, own);
    auto& store = model.storage.emplace<rocks_db_file_storage>(path.string(), &model, true, env);
    std::string const opened =
        store.db_ != nullptr && store.read_schema(model.schema_)
            ? std::to_string(store.instances_by_type_excl_subtypes(kvstore_test::decl("IfcWall")).size()) + " walls"
            : store.open_failure_;
    model.storage.emplace<std::monostate>();
    return opened;
  };
  int current_per_opening = 0;
  {
    auto const files = std::make_shared<vanishing_files>(path, "", 0, vanishing_files::watched, 0);
    std::unique_ptr<rocksdb::Env> const env = rocksdb::NewCompositeEnv(files);
    ASSERT_EQ(open(env.get()), "3 walls");
    current_per_opening = files->current_read();
    ASSERT_GT(current_per_opening, 0);
  }
  std::string const gone = ": No such file or directory";
  std::string const given_up = "IO error: " + path.string() +
                               ": the store was changed by its writer while it opened, 10 times in a row; the last "
                               "time: ";
  std::string const table_gone = "Corruption: Corruption: IO error: No such file or directory: While open a file for "
                                 "random read: " +
                                 at + table.substr(0, table.size() - 4) + ".ldb" + gone + " in file " + at + manifest;
  std::string const read_gone = "IO error: No such file or directory: While opening a file for sequentially reading: ";
  enum class damage { none, truncated, removed, not_permitted };
  using vanishing = vanishing_files;
  struct row {
    char const* name;
    std::string victim;
    // Taken away as an opening reaches for it this time.
    int at;
    vanishing::what_happens what;
    damage done;
    int openings;
    std::string opened;
  } const rows[] = {
      {"a table taken away once", table, 1, vanishing::taken_away_once, damage::none, 2, "3 walls"},
      {"the log taken away once", log_file, 2, vanishing::taken_away_once, damage::none, 2, "3 walls"},
      {"the manifest taken away once", manifest, 1, vanishing::taken_away_once, damage::none, 2, "3 walls"},
      {"a table taken away each time", table, 1, vanishing::taken_away_each_time, damage::none, 10,
       given_up + table_gone},
      {"the log taken away each time", log_file, 2, vanishing::taken_away_each_time, damage::none, 10,
       given_up + read_gone + at + log_file + gone},
      {"the manifest taken away each time", manifest, 1, vanishing::taken_away_each_time, damage::none, 10,
       given_up + read_gone + at + manifest + gone},
      // RocksDB names the size the manifest records.
      {"a truncated table", table, 0, vanishing::watched, damage::truncated, 1,
       "Corruption: file is too short (" + std::to_string(fs::file_size(path / table)) + " bytes) to be an sstable" +
           at + table + " in file " + at + manifest},
      {"a table missing for good", table, 0, vanishing::watched, damage::removed, 1, table_gone},
      {"a table the disk cannot read", table, 0, vanishing::unreadable, damage::none, 1,
       "IO error: While reading " + at + table + ": " + std::strerror(EIO)},
      {"a table this user may not read", table, 0, vanishing::watched, damage::not_permitted, 1,
       "IO error: While open a file for random read: " + at + table + ": Permission denied"},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all(path);
    fs::copy(made, path);
    fs::path const damaged = path / table;
    if (r.done == damage::truncated) fs::resize_file(damaged, fs::file_size(damaged) / 2);
    if (r.done == damage::removed) fs::remove(damaged);
    if (r.done == damage::not_permitted) fs::permissions(damaged, fs::perms::none);
    auto const files = std::make_shared<vanishing>(path, r.victim, r.at, r.what, current_per_opening);
    std::unique_ptr<rocksdb::Env> const env = rocksdb::NewCompositeEnv(files);
    std::string opened;
    if (r.done == damage::not_permitted) {
      quorvane::test::without_file_privileges([&] { opened = open(env.get()); });
    } else {
      opened = open(env.get());
    }
    files->put_back();
    EXPECT_EQ(opened, r.opened);
    EXPECT_EQ(files->openings(), r.openings);
  }
}

}  // namespace
