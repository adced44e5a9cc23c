// A model store whose writes fail: what each call answered against what the store holds
// once reopened. A call that returned acknowledged its change, and nothing it
// acknowledged may be missing unless a later call, its close included, failed; a call
// that failed leaves nothing of itself; and no read takes a change held back in the
// store's write buffer for absent. The writes fail at the k-th write to RocksDB for every
// k a road makes, once (an I/O error that passes) or from then on (a failed disk), and on
// a file system that is full.
#include "parse/model/model_text.h"
#include "support/concatenate_operator.h"
#include "support/deferred_write_db_probe.h"
#include "support/expect_throw.h"
#include "support/temporary_directory.h"
#include "support/test_schema.h"

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/value_types.h>
#include <quorvane/parse/kvstore/deferred_write_db.h>
#include <quorvane/parse/kvstore/rocks_db_file_storage.h>
#include <quorvane/parse/model/file.h>

#include <gtest/gtest.h>

#include <rocksdb/db.h>
#include <rocksdb/utilities/stackable_db.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <sys/mount.h>

namespace store_write_failure_test {

using quorvane::file;
using quorvane::filetype;
using quorvane::impl::rocks_db_file_storage;
using quorvane::test::data_lines;
using quorvane::test::decl;
using quorvane::test::error_text;
using quorvane::test::same_text;

char const injected[] = "the write cannot be made";

// Which write to RocksDB fails, counted from when the faults are put in: the k-th only,
// or that one and every later one, flushes and compactions too.
struct write_faults {
  std::atomic<int> fail_at{0};  // 0: none
  std::atomic<bool> lasting{false};
  std::atomic<int> writes{0};
  // The store's flushes and compactions fail, its writes do not.
  std::atomic<bool> flushes_fail{false};

  rocksdb::Status next() {
    int const n = ++writes;
    int const k = fail_at.load();
    bool const fails = k != 0 && (n == k || (lasting && n > k));
    return fails ? rocksdb::Status::IOError(injected) : rocksdb::Status::OK();
  }
  bool broken() const {
    return flushes_fail.load() || (lasting && fail_at.load() != 0 && writes.load() >= fail_at.load());
  }
};

// The store's database with its writes failing as told. Owns the database it wraps.
// Called from the store's writer thread too.
class failing_database : public rocksdb::StackableDB {
 public:
  failing_database(rocksdb::DB* db, std::shared_ptr<write_faults> faults)
      : rocksdb::StackableDB(db), faults_(std::move(faults)) {}

  using rocksdb::StackableDB::Put;
  __attribute__((no_sanitize("vptr"))) rocksdb::Status Put(rocksdb::WriteOptions const& options,
                                                            rocksdb::ColumnFamilyHandle* family,
                                                            rocksdb::Slice const& key,
                                                            rocksdb::Slice const& value) override {
    rocksdb::Status const s = faults_->next();
    return s.ok() ? rocksdb::StackableDB::Put(options, family, key, value) : s;
  }
  using rocksdb::StackableDB::Merge;
  __attribute__((no_sanitize("vptr"))) rocksdb::Status Merge(rocksdb::WriteOptions const& options,
                                                              rocksdb::ColumnFamilyHandle* family,
                                                              rocksdb::Slice const& key,
                                                              rocksdb::Slice const& value) override {
    rocksdb::Status const s = faults_->next();
    return s.ok() ? rocksdb::StackableDB::Merge(options, family, key, value) : s;
  }
  using rocksdb::StackableDB::Delete;
  __attribute__((no_sanitize("vptr"))) rocksdb::Status Delete(rocksdb::WriteOptions const& options,
                                                               rocksdb::ColumnFamilyHandle* family,
                                                               rocksdb::Slice const& key) override {
    rocksdb::Status const s = faults_->next();
    return s.ok() ? rocksdb::StackableDB::Delete(options, family, key) : s;
  }
  using rocksdb::StackableDB::SingleDelete;
  __attribute__((no_sanitize("vptr"))) rocksdb::Status SingleDelete(rocksdb::WriteOptions const& options,
                                                                     rocksdb::ColumnFamilyHandle* family,
                                                                     rocksdb::Slice const& key) override {
    rocksdb::Status const s = faults_->next();
    return s.ok() ? rocksdb::StackableDB::SingleDelete(options, family, key) : s;
  }
  using rocksdb::StackableDB::DeleteRange;
  __attribute__((no_sanitize("vptr"))) rocksdb::Status DeleteRange(rocksdb::WriteOptions const& options,
                                                                    rocksdb::ColumnFamilyHandle* family,
                                                                    rocksdb::Slice const& begin,
                                                                    rocksdb::Slice const& end) override {
    rocksdb::Status const s = faults_->next();
    return s.ok() ? rocksdb::StackableDB::DeleteRange(options, family, begin, end) : s;
  }
  __attribute__((no_sanitize("vptr"))) rocksdb::Status Write(rocksdb::WriteOptions const& options,
                                                              rocksdb::WriteBatch* updates) override {
    rocksdb::Status const s = faults_->next();
    return s.ok() ? rocksdb::StackableDB::Write(options, updates) : s;
  }
  using rocksdb::StackableDB::Flush;
  __attribute__((no_sanitize("vptr"))) rocksdb::Status Flush(rocksdb::FlushOptions const& options,
                                                              rocksdb::ColumnFamilyHandle* family) override {
    return faults_->broken() ? rocksdb::Status::IOError(injected) : rocksdb::StackableDB::Flush(options, family);
  }
  __attribute__((no_sanitize("vptr"))) rocksdb::Status Flush(
      rocksdb::FlushOptions const& options, std::vector<rocksdb::ColumnFamilyHandle*> const& families) override {
    return faults_->broken() ? rocksdb::Status::IOError(injected) : rocksdb::StackableDB::Flush(options, families);
  }
  using rocksdb::StackableDB::CompactRange;
  __attribute__((no_sanitize("vptr"))) rocksdb::Status CompactRange(rocksdb::CompactRangeOptions const& options,
                                                                     rocksdb::ColumnFamilyHandle* family,
                                                                     rocksdb::Slice const* begin,
                                                                     rocksdb::Slice const* end) override {
    return faults_->broken() ? rocksdb::Status::IOError(injected)
                             : rocksdb::StackableDB::CompactRange(options, family, begin, end);
  }

 private:
  std::shared_ptr<write_faults> faults_;
};

// Names the database that a store's buffer of deferred batches writes to (never made).
struct stacked_database : rocksdb::StackableDB {
  using member = rocksdb::DB* rocksdb::StackableDB::*;
  static member base() { return &stacked_database::db_; }
};

// Puts the failing database between the store's buffer and RocksDB.
__attribute__((no_sanitize("vptr"))) void make_writes_fail(rocks_db_file_storage& store,
                                                            std::shared_ptr<write_faults> faults) {
  auto& buffered = static_cast<rocksdb::StackableDB&>(*store.db_);
  rocksdb::DB*& base = buffered.*stacked_database::base();
  base = new failing_database(base, std::move(faults));
}

rocks_db_file_storage& store_of(file& model) { return std::get<rocks_db_file_storage>(model.storage); }

// What the store holds before the writes fail: 50 points, a polyline through them and
// 10 named walls. Made in the store and, alike, in the model in memory that follows the
// calls the store acknowledges.
void held_before(file& model) {
  std::vector<express::base> points;
  for (int i = 0; i < 50; ++i) {
    points.push_back(model.create(decl("IfcCartesianPoint")));
    points.back().set_attribute_value(0, std::vector<double>{double(i), 0.0, 0.0});
  }
  model.create(decl("IfcPolyline")).set_attribute_value(0, points);
  for (int i = 0; i < 10; ++i) model.create(decl("IfcWall")).set_attribute_value(2, "wall " + std::to_string(i));
}
constexpr int first_wall = 52;

std::string guid_of(unsigned n) {
  std::string text = std::to_string(n);
  return std::string(22 - text.size(), 'w') + text;
}

// The model copied from: 50 points (#1-#50), then 400 walls whose names fill a buffer of
// deferred batches every few dozen copies (#51-#450).
void source_model(file& model) {
  for (int i = 0; i < 50; ++i) {
    model.create(decl("IfcCartesianPoint")).set_attribute_value(0, std::vector<double>{double(i), 5.0, 5.0});
  }
  // Letters at random: the tables they reach take about their size on the disk.
  std::minstd_rand letters(53);
  for (int i = 0; i < 400; ++i) {
    express::base wall = model.create(decl("IfcWall"));
    wall.set_attribute_value(0, guid_of(wall.id()));
    std::string name(24 << 10, 'a');
    for (char& c : name) c = static_cast<char>('a' + letters() % 26);
    wall.set_attribute_value(2, name);
  }
}
constexpr int source_walls = 51;

// One call of the caller's, made on the store and, when the store acknowledged it, on the
// model in memory.
struct call {
  std::string name;
  std::function<void(file& model, file& source)> run;
};

call copy_of(int source_id) {
  return {"copy #" + std::to_string(source_id),
          [source_id](file& m, file& source) { m.add_entity(source.instance_by_id(source_id)); }};
}
std::vector<call> copies(int first, int count) {
  std::vector<call> out;
  for (int id = first; id < first + count; ++id) out.push_back(copy_of(id));
  return out;
}
call delete_id(int id) {
  return {"remove #" + std::to_string(id), [id](file& m, file&) { m.remove_entity(m.instance_by_id(id)); }};
}
call make_wall(int id) {
  return {"create #" + std::to_string(id), [id](file& m, file&) { m.create(decl("IfcWall"), id); }};
}
// A unit derives its dimensions: its creation writes a marker for them beside its record.
call make_unit(int id) {
  return {"create unit #" + std::to_string(id), [id](file& m, file&) { m.create(decl("IfcSIUnit"), id); }};
}
// A wall at an id that a failed creation left free: it must read as if that creation had
// never been tried.
call make_wall_where_free(int id) {
  return {"create #" + std::to_string(id) + " where free", [id](file& m, file&) {
            try {
              m.instance_by_id(id);
              return;
            } catch (quorvane::exception const& e) {
              if (e.what() != "Instance #" + std::to_string(id) + " not found") throw;
            }
            m.create(decl("IfcWall"), id);
          }};
}
call rename_wall(int id) {
  return {"name #" + std::to_string(id),
          [id](file& m, file&) { m.instance_by_id(id).set_attribute_value(2, "renamed " + std::to_string(id)); }};
}
std::string global_id(char c) { return std::string(22, c); }
// Changes of a GlobalId: each reads the value it replaces first, which the held batch of
// the call before may still hold.
call give_global_id(int id, char c) {
  return {"GlobalId of #" + std::to_string(id) + " to " + std::string(1, c),
          [id, c](file& m, file&) { m.instance_by_id(id).set_attribute_value(0, global_id(c)); }};
}
call clear_global_id(int id) {
  return {"GlobalId of #" + std::to_string(id) + " cleared",
          [id](file& m, file&) { m.instance_by_id(id).set_attribute_value(0, quorvane::blank()); }};
}
call number_global_id(int id) {
  return {"GlobalId of #" + std::to_string(id) + " to a number",
          [id](file& m, file&) { m.instance_by_id(id).set_attribute_value(0, 7L); }};
}
call batch() {
  return {"batch", [](file& m, file&) { m.batch(); }};
}
call unbatch() {
  return {"unbatch", [](file& m, file&) { m.unbatch(); }};
}
template <typename... Lists>
std::vector<call> joined(Lists&&... lists) {
  std::vector<call> out;
  for (auto const& list : {lists...}) out.insert(out.end(), list.begin(), list.end());
  return out;
}

// The store's errors, for a read and for a write: nothing else may end a call here.
std::string read_error(std::string const& dir) {
  return "Unable to read from the model store at " + dir + ": IO error: " + injected;
}
std::string write_error(std::string const& dir) {
  return "Unable to write to the model store at " + dir + ": IO error: " + injected;
}
// The store's GlobalId index as its entries stand: text to the step id named.
__attribute__((no_sanitize("vptr"))) std::map<std::string, unsigned> stored_global_ids(file& model) {
  std::map<std::string, unsigned> out;
  std::unique_ptr<rocksdb::Iterator> it(store_of(model).db_->NewIterator(rocksdb::ReadOptions()));
  for (it->Seek("g|"); it->Valid() && it->key().starts_with("g|"); it->Next()) {
    std::string const value = it->value().ToString();
    std::uint64_t id = 0;
    for (std::size_t i = value.size(); i-- > 0;) id = id << 8 | static_cast<unsigned char>(value[i]);
    out[it->key().ToString().substr(2)] = static_cast<unsigned>(id);
  }
  EXPECT_TRUE(it->status().ok()) << it->status().ToString();
  return out;
}

// The close's: the reason, then what it lost: the writes no flush made durable, how many
// deferred batches it could not write, or both.
bool is_close_error(std::string const& text, std::string const& dir) {
  std::string const start = "Unable to close the model store at " + dir + ": IO error: " + injected;
  if (text.rfind(start, 0) != 0) return false;
  std::string rest = text.substr(start.size());
  std::string const unflushed = "; the writes since the last flush are lost";
  bool const lost_unflushed = rest.rfind(unflushed, 0) == 0;
  if (lost_unflushed) rest = rest.substr(unflushed.size());
  if (rest.empty()) return lost_unflushed;
  if (rest.rfind("; ", 0) != 0) return false;
  rest = rest.substr(2);
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0 || rest[0] == '0') return false;
  std::string const tail = rest.substr(digits);
  return tail == (rest.substr(0, digits) == "1" ? " deferred write batch could not be written"
                                                : " deferred write batches could not be written");
}

class store_write_failure : public ::testing::Test {
 protected:
  store_write_failure() {
    quorvane::test::test_schema();
    log.output_format(quorvane::logger::records);
    source_model(source);
    // The smallest buffers of deferred batches (1 MiB each): a few dozen copies fill one.
    budget = rocks_db_file_storage::memory_budget();
    rocks_db_file_storage::set_memory_budget(0);
    {
      file made(&quorvane::test::test_schema(), filetype::rocks_db, (scratch.path() / "before").string(), log);
      held_before(made);
    }
  }
  ~store_write_failure() override { rocks_db_file_storage::set_memory_budget(budget); }

  // What one road did with its k-th write failing (k 0: none).
  struct outcome {
    int writes = 0;                    // how many writes the road asked of RocksDB
    std::vector<std::string> failed;   // "<call>: <error>" for each call that threw
    std::string close_error;           // empty when the close succeeded
  };

  // Runs the calls on a copy of the store with the k-th write failing, and on a model in
  // memory that takes the calls the store acknowledged; checks what each call answered
  // against what the model and the reopened store hold.
  outcome run(std::vector<call> const& calls, int k, bool lasting, bool read_first = true) {
    outcome result;
    std::filesystem::path const at = scratch.path() / "run";
    std::filesystem::remove_all(at);
    std::filesystem::copy(scratch.path() / "before", at);
    std::string const dir = at.string();
    file followed(&quorvane::test::test_schema(), filetype::spf, std::string(), log);
    held_before(followed);
    auto const faults = std::make_shared<write_faults>();
    {
      file model(dir, filetype::rocks_db, false, log);
      EXPECT_EQ(model.status, 0);
      if (model.status != 0) return result;
      make_writes_fail(store_of(model), faults);
      // A failed disk fails RocksDB's own flush at shutdown too: what the store did not
      // make durable itself is lost.
      if (lasting) {
        EXPECT_TRUE(store_of(model).db_->SetDBOptions({{"avoid_flush_during_shutdown", "true"}}).ok());
      }
      faults->lasting = lasting;
      faults->fail_at = k;
      for (call const& c : calls) {
        std::string const error = error_text<quorvane::exception>([&] { c.run(model, source); });
        if (error == "no exception") {
          c.run(followed, source);
          continue;
        }
        result.failed.push_back(c.name + ": " + error);
        EXPECT_TRUE(error == read_error(dir) || error == write_error(dir)) << c.name << ": " << error;
      }
      // What the session reads: every acknowledged change, or the store's error, never a
      // change held back taken for absent. The read may be what writes the buffer.
      std::string const expected = data_lines(followed);
      for (int attempt = 0; read_first && attempt < 2; ++attempt) {
        std::string session;
        std::string const read = error_text<quorvane::exception>([&] { session = data_lines(model); });
        if (read == "no exception") {
          EXPECT_TRUE(same_text(session, expected)) << "read in the session";
          break;
        }
        EXPECT_EQ(read, read_error(dir)) << "read in the session";
        if (attempt == 0) result.failed.push_back("read: " + read);
        EXPECT_TRUE(lasting || attempt == 0) << "an error that passed is over";
      }
      result.close_error = error_text<quorvane::exception>([&] { model.close(); });
      if (result.close_error == "no exception") result.close_error.clear();
      result.writes = faults->writes.load();
    }
    // A close in batch mode carries out the recorded deletions first, and throws their
    // failure when they fail, the store closing with the rest; when that close lost
    // acknowledged writes, it says so first.
    auto const is_deletion_error = [&](std::string const& text) {
      return text == read_error(dir) || text == write_error(dir);
    };
    bool const only_deletions_failed = is_deletion_error(result.close_error);
    std::string const deletions = "; the deletions recorded in batch mode were not carried out: ";
    std::size_t const at_deletions = result.close_error.find(deletions);
    bool const deletions_failed = only_deletions_failed || at_deletions != std::string::npos;
    if (at_deletions != std::string::npos) {
      EXPECT_TRUE(is_close_error(result.close_error.substr(0, at_deletions), dir)) << result.close_error;
      EXPECT_TRUE(is_deletion_error(result.close_error.substr(at_deletions + deletions.size()))) << result.close_error;
    } else {
      EXPECT_TRUE(result.close_error.empty() || only_deletions_failed || is_close_error(result.close_error, dir))
          << result.close_error;
    }
    if (deletions_failed) {
      followed.batch_deletions.clear();
      followed.batch_mode = false;
    } else if (followed.batch_mode) {
      followed.unbatch();
    }
    // The close says that something acknowledged is lost exactly when it is, failed
    // deletions or not.
    {
      file reopened(dir, filetype::rocks_db, true, log);
      EXPECT_EQ(reopened.status, 0);
      if (reopened.status == 0) {
        ::testing::AssertionResult const kept = same_text(data_lines(reopened), data_lines(followed));
        if (result.close_error.empty() || only_deletions_failed) {
          EXPECT_TRUE(kept) << "reopened, the close said: " << result.close_error;
          EXPECT_EQ(stored_global_ids(reopened), quorvane::test::global_ids(followed)) << "reopened";
        } else {
          EXPECT_FALSE(kept) << "the close failed with nothing lost: " << result.close_error;
        }
      }
    }
    if (!lasting) {
      EXPECT_LE(result.failed.size() + (result.close_error.empty() ? 0 : 1), 1u) << "one write failed once";
    }
    return result;
  }

  // Every k over the road, once and lasting; the road without failure first. Unless
  // read_first, the close is the first to need the buffer written.
  void every_write(std::vector<call> const& calls, bool read_first) {
    outcome const clean = run(calls, 0, false, read_first);
    EXPECT_TRUE(clean.failed.empty());
    EXPECT_EQ(clean.close_error, "");
    ASSERT_GT(clean.writes, 0);
    for (bool const lasting : {false, true}) {
      for (int k = 1; k <= clean.writes; ++k) {
        SCOPED_TRACE(std::string(lasting ? "from write " : "write ") + std::to_string(k) + " of " +
                     std::to_string(clean.writes) + " failing");
        run(calls, k, lasting, read_first);
      }
    }
  }

  quorvane::test::temporary_directory scratch{"quorvane-store-write-failure"};
  quorvane::logger log;
  file source{&quorvane::test::test_schema(), filetype::spf, std::string(), log};
  std::size_t budget = 0;
};

// Each road, with its k-th write to RocksDB failing for every k it makes.
TEST_F(store_write_failure, nothing_acknowledged_is_lost_at_any_failing_write) {
  struct row {
    char const* name;
    std::vector<call> calls;
    bool read_first;  // the model is read through before it closes
  };
  std::vector<row> const rows = {
      // Copies wait in the filling buffer; the deletion's reads need them written.
      {"copies, then deletions", joined(copies(1, 50), std::vector<call>{delete_id(1), delete_id(51)}), true},
      // Full buffers are written by the store's thread while the next fills; copies
      // from a failed buffer on are refused until it is written.
      {"copies past the buffer", joined(copies(source_walls, 110), std::vector<call>{delete_id(first_wall)}), true},
      // Creations and values are written at once, after the buffer. Copies take the ids
      // after the largest, so the ids given go down from there.
      {"fill among copies",
       joined(copies(1, 10), std::vector<call>{make_wall(1000), rename_wall(first_wall), make_wall(990)},
              copies(11, 10), std::vector<call>{rename_wall(first_wall + 1), make_wall(980)}),
       true},
      // A creation fails whole: a later one at its id finds nothing of it.
      {"failed creation",
       joined(copies(1, 5), std::vector<call>{make_unit(1000), make_wall_where_free(1000), rename_wall(first_wall)}),
       true},
      {"batch deletion",
       joined(copies(1, 10),
              std::vector<call>{batch(), delete_id(first_wall), delete_id(2), delete_id(51), unbatch()}),
       true},
      // The value a GlobalId change replaces, read before anything is written, may be in
      // the held buffer: that read writes it, and a failure there is the call's.
      {"GlobalId change",
       {give_global_id(first_wall, 'A'), give_global_id(first_wall, 'B'), give_global_id(first_wall + 1, 'A')},
       true},
      // B first: what a failing close loses is then more than a GlobalId given and taken
      // away again.
      {"GlobalId clearing",
       {give_global_id(first_wall + 2, 'B'), give_global_id(first_wall, 'A'), clear_global_id(first_wall),
        give_global_id(first_wall + 1, 'A')},
       true},
      {"GlobalId made a number",
       {give_global_id(first_wall, 'A'), number_global_id(first_wall), give_global_id(first_wall + 1, 'A')},
       true},
      {"deletion of a GlobalId",
       {give_global_id(first_wall, 'A'), delete_id(first_wall), give_global_id(first_wall + 1, 'A')}, true},
      {"batch deletion of a GlobalId",
       {give_global_id(first_wall, 'A'), batch(), delete_id(first_wall), delete_id(2), unbatch(),
        give_global_id(first_wall + 1, 'A')},
       true},
      // Copies take the ids after the largest (#62 on), and wait in the buffer.
      {"GlobalIds of copies",
       joined(copies(source_walls, 3), std::vector<call>{give_global_id(62, 'A'), clear_global_id(63), delete_id(64),
                                                         give_global_id(first_wall, 'A')}),
       true},
      // Close writes the buffer, and carries out the deletions recorded in batch mode.
      {"close", copies(1, 30), false},
      {"close past the buffer", copies(source_walls, 60), false},
      {"close in batch mode",
       joined(copies(source_walls, 50), std::vector<call>{batch(), delete_id(first_wall + 2), delete_id(3)}), false},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    every_write(r.calls, r.read_first);
  }
}

// The report's example: a store of 50 points and a polyline takes 50 copies, which wait
// in the buffer; a deletion while RocksDB's writes fail throws, and the close says what
// it could not write. Once the write passes, the next call writes the buffer and nothing
// is lost.
TEST_F(store_write_failure, a_deletion_while_writes_fail_keeps_the_copies_before_it) {
  std::vector<call> const calls = joined(copies(1, 50), std::vector<call>{delete_id(1)});
  std::string const dir = (scratch.path() / "run").string();
  outcome const lasting = run(calls, 1, true);
  // The model can no longer be read through either, and says so.
  EXPECT_EQ(lasting.failed, (std::vector<std::string>{"remove #1: " + read_error(dir), "read: " + read_error(dir)}));
  EXPECT_EQ(lasting.close_error, "Unable to close the model store at " + dir + ": IO error: " + injected +
                                      "; 50 deferred write batches could not be written");
  outcome const once = run(calls, 1, false);
  EXPECT_EQ(once.failed, std::vector<std::string>{"remove #1: " + read_error(dir)});
  EXPECT_EQ(once.close_error, "");
}

// The store's flushes fail while its writes pass: what reached the database is lost
// only if RocksDB's own flush at shutdown cannot write it either (a failed disk), and
// the close says so exactly then.
TEST_F(store_write_failure, a_close_judges_what_was_lost_once_the_database_has_closed) {
  std::string const dir = (scratch.path() / "run").string();
  std::string const lost = "Unable to close the model store at " + dir + ": IO error: " + injected +
                           "; the writes since the last flush are lost";
  struct row {
    char const* name;
    bool read_first;      // the copies reach the database before the close, else by its flush
    bool shutdown_flush;  // RocksDB's own flush at shutdown writes
    bool lost;
  } const rows[] = {
      {"copies in the database, its flush at shutdown writing", true, true, false},
      {"copies written by the close, its flush at shutdown writing", false, true, false},
      {"copies in the database, its flush at shutdown failing too", true, false, true},
      {"copies written by the close, its flush at shutdown failing too", false, false, true},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove_all(dir);
    std::filesystem::copy(scratch.path() / "before", dir);
    file followed(&quorvane::test::test_schema(), filetype::spf, std::string(), log);
    held_before(followed);
    std::string const before = data_lines(followed);
    std::string close_error;
    {
      file model(dir, filetype::rocks_db, false, log);
      ASSERT_EQ(model.status, 0);
      auto const faults = std::make_shared<write_faults>();
      make_writes_fail(store_of(model), faults);
      if (!r.shutdown_flush) {
        ASSERT_TRUE(store_of(model).db_->SetDBOptions({{"avoid_flush_during_shutdown", "true"}}).ok());
      }
      for (int id = 1; id <= 30; ++id) {
        model.add_entity(source.instance_by_id(id));
        followed.add_entity(source.instance_by_id(id));
      }
      if (r.read_first) {
        EXPECT_TRUE(same_text(data_lines(model), data_lines(followed)));
      }
      faults->flushes_fail = true;
      close_error = error_text<quorvane::exception>([&] { model.close(); });
    }
    EXPECT_EQ(close_error, r.lost ? lost : std::string("no exception"));
    file reopened(dir, filetype::rocks_db, true, log);
    ASSERT_EQ(reopened.status, 0);
    EXPECT_TRUE(same_text(data_lines(reopened), r.lost ? before : data_lines(followed)));
  }
}

// The calls that need a deferred batch written, on the buffer alone. RocksDB is reached
// through its virtual interface only.
using held_batch_call = rocksdb::Status (*)(quorvane::impl::deferred_write_db&, rocksdb::WriteOptions const&);

__attribute__((no_sanitize("vptr"))) rocksdb::Status read_held(quorvane::impl::deferred_write_db& db,
                                                                rocksdb::WriteOptions const&) {
  std::string value;
  return db.Get(rocksdb::ReadOptions(), "held", &value);
}
__attribute__((no_sanitize("vptr"))) rocksdb::Status put_own(quorvane::impl::deferred_write_db& db,
                                                              rocksdb::WriteOptions const& options) {
  return db.Put(options, "own", "x");
}
__attribute__((no_sanitize("vptr"))) rocksdb::Status write_own(quorvane::impl::deferred_write_db& db,
                                                                rocksdb::WriteOptions const& options) {
  rocksdb::WriteBatch batch;
  batch.Put("own", "x").PermitUncheckedError();
  return db.Write(options, &batch);
}
// A range deletion is not deferred: the batch is written past the buffer.
__attribute__((no_sanitize("vptr"))) rocksdb::Status defer_past(quorvane::impl::deferred_write_db& db,
                                                                 rocksdb::WriteOptions const&) {
  rocksdb::WriteBatch batch;
  batch.Put("own", "x").PermitUncheckedError();
  batch.DeleteRange("a", "b").PermitUncheckedError();
  return db.defer(batch);
}
__attribute__((no_sanitize("vptr"))) rocksdb::Status iterate(quorvane::impl::deferred_write_db& db,
                                                              rocksdb::WriteOptions const&) {
  std::unique_ptr<rocksdb::Iterator> it(db.NewIterator(rocksdb::ReadOptions()));
  it->SeekToFirst();
  return it->status();
}
__attribute__((no_sanitize("vptr"))) rocksdb::Status flush(quorvane::impl::deferred_write_db& db,
                                                            rocksdb::WriteOptions const&) {
  return db.Flush(rocksdb::FlushOptions());
}

// One call needing a held batch written while that write fails once, or from then on.
__attribute__((no_sanitize("vptr"))) void held_batch_road(held_batch_call call, bool lasting) {
  std::string const failure = std::string("IO error: ") + injected;
  quorvane::test::temporary_directory const scratch("quorvane-held-batch");
  rocksdb::Options options;
  options.create_if_missing = true;
  rocksdb::DB* opened = nullptr;
  ASSERT_TRUE(rocksdb::DB::Open(options, (scratch.path() / "db").string(), &opened).ok());
  auto const faults = std::make_shared<write_faults>();
  quorvane::rocksdb_write_options write_options;
  write_options->disableWAL = true;
  quorvane::impl::deferred_write_db db(new failing_database(opened, faults), &write_options, 0);
  rocksdb::WriteBatch held;
  held.Put("held", "v").PermitUncheckedError();
  ASSERT_TRUE(db.defer(held).ok());
  faults->lasting = lasting;
  faults->fail_at = 1;
  EXPECT_EQ(call(db, write_options).ToString(), failure);
  std::string value;
  rocksdb::Status const again = db.Get(rocksdb::ReadOptions(), "held", &value);
  if (lasting) {
    EXPECT_EQ(again.ToString(), failure);
    EXPECT_EQ(db.Close().ToString(), failure) << "a close that could not write said nothing";
    return;
  }
  EXPECT_TRUE(again.ok()) << again.ToString();
  EXPECT_EQ(value, "v");
  EXPECT_TRUE(db.Get(rocksdb::ReadOptions(), "own", &value).IsNotFound()) << "the failed call wrote nothing";
  EXPECT_TRUE(db.Close().ok());
}

// Each call that needs a deferred batch written, while that write fails: the call answers
// the failure, writes nothing of its own and leaves the batch held, and the batch is there
// once writes pass again; while they keep failing Close fails too and drops it.
TEST(store_write_failure_buffer, every_call_that_needs_a_held_batch_fails_and_keeps_it) {
  struct row {
    char const* name;
    held_batch_call call;
  } const rows[] = {
      {"read of a key it writes", read_held}, {"direct write", put_own},      {"batch written at once", write_own},
      {"batch past the buffer", defer_past},  {"iteration", iterate},         {"flush", flush},
  };
  for (auto const& r : rows) {
    for (bool const lasting : {false, true}) {
      SCOPED_TRACE(std::string(r.name) + (lasting ? ", writes failing from then on" : ", one write failing"));
      held_batch_road(r.call, lasting);
    }
  }
}

// Batches refused while the buffer is full and the one before it cannot be written give
// back what they copied, small values in the buffer's blocks and large ones in copies of
// their own: the memory held stays as it was at the first refusal, however many follow,
// and once writes pass again every batch taken is there and no refused one is.
__attribute__((no_sanitize("vptr"))) void refused_batches_road(std::size_t value_size) {
  quorvane::test::temporary_directory const scratch("quorvane-refused-batches");
  rocksdb::Options options;
  options.create_if_missing = true;
  rocksdb::DB* opened = nullptr;
  ASSERT_TRUE(rocksdb::DB::Open(options, (scratch.path() / "db").string(), &opened).ok());
  auto const faults = std::make_shared<write_faults>();
  quorvane::rocksdb_write_options write_options;
  write_options->disableWAL = true;
  quorvane::impl::deferred_write_db db(new failing_database(opened, faults), &write_options, 0);
  std::string const value(value_size, 'v');
  faults->lasting = true;
  faults->fail_at = 1;
  int taken = 0;
  std::size_t at_first_refusal = 0;
  int refused = 0;
  for (int i = 0; i < 400; ++i) {
    rocksdb::WriteBatch batch;
    batch.Put("k" + std::to_string(i), value).PermitUncheckedError();
    if (db.defer(batch).ok()) {
      ASSERT_EQ(refused, 0) << "a batch taken after one was refused";
      ++taken;
    } else if (refused++ == 0) {
      at_first_refusal = quorvane::impl::deferred_write_db_probe::copy_blocks(db);
    }
  }
  ASSERT_GT(refused, 100);
  EXPECT_EQ(quorvane::impl::deferred_write_db_probe::copy_blocks(db), at_first_refusal) << "refused batches kept their copies";
  faults->lasting = false;
  faults->fail_at = 0;
  ASSERT_TRUE(db.write_deferred().ok());
  std::string read;
  for (int i = 0; i < 400; ++i) {
    rocksdb::Status const got = db.Get(rocksdb::ReadOptions(), "k" + std::to_string(i), &read);
    EXPECT_EQ(got.ok(), i < taken) << "k" << i << ": " << got.ToString();
  }
  EXPECT_TRUE(db.Close().ok());
}

TEST(store_write_failure_buffer, refused_batches_give_back_what_they_copied) {
  for (std::size_t const value_size : {std::size_t(100) << 10, std::size_t(3) << 20}) {
    SCOPED_TRACE("values of " + std::to_string(value_size) + " bytes");
    refused_batches_road(value_size);
  }
}

// A buffer held after its write failed, changed or emptied on each road before it is
// written: what the failed write built of it goes to the database again only while the
// buffer is as it was, so the database ends as if every batch taken had been written at
// once, in order, and none refused.
class held_buffer_road {
 public:
  __attribute__((no_sanitize("vptr"))) held_buffer_road() {
    rocksdb::Options options;
    options.create_if_missing = true;
    options.merge_operator = std::make_shared<quorvane::test::concatenate>();
    rocksdb::DB* opened = nullptr;
    EXPECT_TRUE(rocksdb::DB::Open(options, (scratch_.path() / "db").string(), &opened).ok());
    write_options_->disableWAL = true;
    // The smallest buffers, 1 MiB.
    db_ = std::make_unique<quorvane::impl::deferred_write_db>(new failing_database(opened, faults_), &write_options_, 0);
  }
  __attribute__((no_sanitize("vptr"))) ~held_buffer_road() { db_.reset(); }

  // The next write to RocksDB fails, once or until writes pass again.
  void fail_next_write(bool lasting = false) {
    faults_->lasting = lasting;
    faults_->fail_at = faults_->writes.load() + 1;
  }
  void pass_writes() { faults_->fail_at = 0; }
  // Defers puts of the keys; the model takes them when the buffer does.
  rocksdb::Status defer(std::vector<std::pair<std::string, std::string>> const& puts) {
    rocksdb::WriteBatch batch;
    for (auto const& [key, value] : puts) batch.Put(key, value).PermitUncheckedError();
    rocksdb::Status const taken = db_->defer(batch);
    if (taken.ok()) {
      for (auto const& [key, value] : puts) model_[key] = value;
    }
    return taken;
  }
  // One operation of a deferred batch: a put, a merge (appending, as the store's lists
  // grow) or a deletion (value empty).
  struct op {
    enum { put, merge, erase } what;
    std::string key;
    std::string value;
  };
  rocksdb::Status defer_ops(std::vector<op> const& ops) {
    rocksdb::WriteBatch batch;
    for (op const& o : ops) {
      switch (o.what) {
        case op::put: batch.Put(o.key, o.value).PermitUncheckedError(); break;
        case op::merge: batch.Merge(o.key, o.value).PermitUncheckedError(); break;
        case op::erase: batch.Delete(o.key).PermitUncheckedError(); break;
      }
    }
    rocksdb::Status const taken = db_->defer(batch);
    if (!taken.ok()) return taken;
    for (op const& o : ops) {
      switch (o.what) {
        case op::put: model_[o.key] = o.value; break;
        case op::merge: model_[o.key] += o.value; break;
        case op::erase: model_.erase(o.key); break;
      }
    }
    return taken;
  }
  std::uint32_t kept_batch_operations() { return quorvane::impl::deferred_write_db_probe::kept_batch_operations(*db_); }
  // A batch the buffer cannot hold (a range deletion), written at once after it.
  rocksdb::Status defer_past(std::string const& key, std::string const& value) {
    rocksdb::WriteBatch batch;
    batch.Put(key, value).PermitUncheckedError();
    batch.DeleteRange("zz", "zzz").PermitUncheckedError();
    rocksdb::Status const written = db_->defer(batch);
    if (written.ok()) model_[key] = value;
    return written;
  }
  __attribute__((no_sanitize("vptr"))) rocksdb::Status put(std::string const& key, std::string const& value) {
    rocksdb::Status const written = db_->Put(static_cast<rocksdb::WriteOptions const&>(write_options_), key, value);
    if (written.ok()) model_[key] = value;
    return written;
  }
  __attribute__((no_sanitize("vptr"))) rocksdb::Status read(std::string const& key) {
    std::string value;
    rocksdb::Status const got = db_->Get(rocksdb::ReadOptions(), key, &value);
    return got.IsNotFound() ? rocksdb::Status::OK() : got;
  }
  rocksdb::Status write_deferred() { return db_->write_deferred(); }

  // Once writes pass: the database holds what the model holds.
  __attribute__((no_sanitize("vptr"))) void expect_as_taken() {
    faults_->fail_at = 0;
    ASSERT_TRUE(db_->write_deferred().ok());
    std::map<std::string, std::string> held;
    std::unique_ptr<rocksdb::Iterator> it(db_->NewIterator(rocksdb::ReadOptions()));
    for (it->SeekToFirst(); it->Valid(); it->Next()) held[it->key().ToString()] = it->value().ToString();
    EXPECT_TRUE(it->status().ok()) << it->status().ToString();
    EXPECT_EQ(held.size(), model_.size());
    for (auto const& [key, value] : model_) {
      auto const found = held.find(key);
      if (found == held.end()) {
        ADD_FAILURE() << key << " missing";
      } else {
        EXPECT_TRUE(found->second == value) << key << " holds a value of " << found->second.size() << " bytes";
      }
    }
  }

 private:
  quorvane::test::temporary_directory scratch_{"quorvane-held-buffer"};
  std::shared_ptr<write_faults> faults_ = std::make_shared<write_faults>();
  quorvane::rocksdb_write_options write_options_;
  std::unique_ptr<quorvane::impl::deferred_write_db> db_;
  std::map<std::string, std::string> model_;
};

// Batches of 100 KiB values: eleven fill a buffer.
std::vector<std::pair<std::string, std::string>> large_puts(char const* prefix, int count, char fill) {
  std::vector<std::pair<std::string, std::string>> puts;
  for (int i = 0; i < count; ++i) puts.emplace_back(prefix + std::to_string(i), std::string(100 << 10, fill));
  return puts;
}

TEST(store_write_failure_buffer, a_held_buffer_is_written_as_it_is_when_written) {
  std::string const failure = std::string("IO error: ") + injected;
  struct row {
    char const* name;
    std::function<void(held_buffer_road&)> steps;
  } const rows[] = {
      {"a batch taken after the failed write",
       [&](held_buffer_road& r) {
         ASSERT_TRUE(r.defer({{"a", "1"}}).ok());
         r.fail_next_write();
         ASSERT_EQ(r.write_deferred().ToString(), failure);
         ASSERT_TRUE(r.defer({{"b", "2"}, {"a", "3"}}).ok());
       }},
      {"written, then filled again",
       [&](held_buffer_road& r) {
         ASSERT_TRUE(r.defer({{"a", "1"}, {"c", "1"}}).ok());
         r.fail_next_write();
         ASSERT_EQ(r.read("a").ToString(), failure);
         ASSERT_TRUE(r.read("a").ok());
         ASSERT_TRUE(r.put("a", "2").ok());
         ASSERT_TRUE(r.defer({{"b", "1"}}).ok());
         ASSERT_TRUE(r.write_deferred().ok());
       }},
      {"a batch past the buffer taken back, then written after it",
       [&](held_buffer_road& r) {
         ASSERT_TRUE(r.defer({{"a", "1"}}).ok());
         r.fail_next_write();
         ASSERT_EQ(r.write_deferred().ToString(), failure);
         ASSERT_TRUE(r.defer_past("a", "2").ok());
       }},
      {"filled until its writer thread takes it",
       [&](held_buffer_road& r) {
         ASSERT_TRUE(r.defer({{"a", "1"}}).ok());
         r.fail_next_write();
         ASSERT_EQ(r.write_deferred().ToString(), failure);
         ASSERT_TRUE(r.defer(large_puts("f", 12, 'f')).ok());
         ASSERT_TRUE(r.defer({{"a", "2"}}).ok());
       }},
      {"failed on its writer thread, then batches behind it, one refused",
       [&](held_buffer_road& r) {
         r.fail_next_write(true);
         ASSERT_TRUE(r.defer(large_puts("f", 12, 'f')).ok());
         ASSERT_TRUE(r.defer({{"f1", "after"}}).ok());
         int taken = 0;
         rocksdb::Status refused;
         while (taken < 20 && (refused = r.defer(large_puts("g", 1, char('a' + taken)))).ok()) ++taken;
         ASSERT_EQ(refused.ToString(), failure) << "the full buffer behind it is refused";
         ASSERT_GT(taken, 0);
         r.pass_writes();
         ASSERT_TRUE(r.read("f0").ok());
       }},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    held_buffer_road road;
    r.steps(road);
    road.expect_as_taken();
  }
}

// Batches taken while the buffer's write keeps failing: what the failed write built is
// extended by each, not built anew (a failing call then costs one write attempt however
// much is held), and once writes pass the database holds what building the whole buffer
// anew would have written: every key's last state, its merge operands in order.
TEST(store_write_failure_buffer, a_batch_taken_extends_what_a_failed_write_built) {
  using op = held_buffer_road::op;
  std::string const failure = std::string("IO error: ") + injected;
  struct row {
    char const* name;
    std::vector<op> held;   // taken before the write fails
    std::vector<op> taken;  // taken while it keeps failing
    std::uint32_t kept;     // operations of the kept batch after taken: held's folded, then taken's
  } const rows[] = {
      {"puts of new keys and of held ones", {{op::put, "a", "1"}, {op::put, "c", "1"}},
       {{op::put, "b", "2"}, {op::put, "a", "3"}}, 4},
      {"merges onto a key whose merges were folded",
       {{op::merge, "m", "x"}, {op::merge, "m", "y"}, {op::put, "p", "1"}},
       {{op::merge, "m", "z"}, {op::merge, "p", "2"}, {op::merge, "n", "w"}}, 5},
      {"deletion, then a merge onto nothing", {{op::put, "k", "v"}, {op::merge, "k", "+"}},
       {{op::erase, "k", ""}, {op::merge, "k", "w"}, {op::erase, "gone", ""}}, 4},
      {"a put over merges, a deletion of a folded key",
       {{op::merge, "m", "x"}, {op::put, "d", "1"}, {op::merge, "d", "2"}},
       {{op::put, "m", "new"}, {op::merge, "m", "!"}, {op::erase, "d", ""}}, 5},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    held_buffer_road road;
    ASSERT_TRUE(road.defer_ops(r.held).ok());
    road.fail_next_write(true);
    ASSERT_EQ(road.write_deferred().ToString(), failure);
    std::uint32_t const built = road.kept_batch_operations();
    ASSERT_GT(built, 0u);
    for (op const& o : r.taken) ASSERT_TRUE(road.defer_ops({o}).ok());
    EXPECT_EQ(road.kept_batch_operations(), r.kept) << "built anew or dropped";
    EXPECT_EQ(road.kept_batch_operations() - built, r.taken.size());
    // A failing call hands the kept batch over again, as it is.
    ASSERT_EQ(road.read(r.taken.front().key).ToString(), failure);
    ASSERT_EQ(road.write_deferred().ToString(), failure);
    EXPECT_EQ(road.kept_batch_operations(), r.kept);
    road.expect_as_taken();
  }
}

// A file system that fills while walls are copied in: the copies refused once it is full
// say so, the model reads as the acknowledged copies or fails, and the store closed and
// reopened holds every acknowledged copy, or, when its close failed, whole copies in
// order up to some point.
TEST_F(store_write_failure, a_full_file_system_loses_nothing_acknowledged_unsaid) {
  std::filesystem::path const at = scratch.path() / "small";
  std::filesystem::create_directories(at);
  // Room for the store before, but not for the first table of copies (its write
  // buffers are 2 MiB each at this budget).
  if (::mount("quorvane-test", at.c_str(), "tmpfs", 0, "size=2m") != 0) {
    GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << std::strerror(errno);
  }
  struct unmount {
    std::filesystem::path at;
    ~unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } const mounted{at};
  std::string const dir = (at / "store").string();
  std::filesystem::copy(scratch.path() / "before", dir);
  file followed(&quorvane::test::test_schema(), filetype::spf, std::string(), log);
  held_before(followed);
  std::string const before = data_lines(followed);
  std::vector<std::string> failed;
  std::string close_error;
  {
    file model(dir, filetype::rocks_db, false, log);
    ASSERT_EQ(model.status, 0);
    for (int id = source_walls; id < source_walls + 400; ++id) {
      std::string const error = error_text<quorvane::exception>([&] { model.add_entity(source.instance_by_id(id)); });
      if (error == "no exception") {
        followed.add_entity(source.instance_by_id(id));
        continue;
      }
      failed.push_back(error);
      EXPECT_TRUE(error.rfind("Unable to write to the model store at " + dir + ": IO error: ", 0) == 0 ||
                  error.rfind("Unable to read from the model store at " + dir + ": IO error: ", 0) == 0)
          << error;
      EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    }
    // Read twice: a read that failed must not have dropped what it could not write.
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::string session;
      std::string const read = error_text<quorvane::exception>([&] { session = data_lines(model); });
      if (read == "no exception") {
        EXPECT_TRUE(same_text(session, data_lines(followed))) << "read in the session";
      } else {
        EXPECT_EQ(read.rfind("Unable to read from the model store at " + dir + ": IO error: ", 0), 0u) << read;
      }
    }
    close_error = error_text<quorvane::exception>([&] { model.close(); });
  }
  EXPECT_FALSE(failed.empty()) << "the file system never filled; close: " << close_error;
  file reopened(dir, filetype::rocks_db, true, log);
  ASSERT_EQ(reopened.status, 0);
  std::string const held = data_lines(reopened);
  std::string const acknowledged = data_lines(followed);
  if (close_error == "no exception") {
    EXPECT_TRUE(same_text(held, acknowledged));
    return;
  }
  EXPECT_EQ(close_error.rfind("Unable to close the model store at " + dir + ": IO error: ", 0), 0u) << close_error;
  EXPECT_GE(held.size(), before.size());
  EXPECT_TRUE(held.empty() || held.back() == '\n');
  EXPECT_EQ(acknowledged.compare(0, held.size(), held), 0) << "whole copies in order";
}


// ---- the GlobalId index ----

// Texts of the GlobalIds the walls below carry or are given; "" is asked too: no value
// may be indexed as the empty text.
std::string const held_one = global_id('A');
std::string const held_two = global_id('B');
std::string const given = global_id('N');
std::string const copied_in = global_id('S');
char const index_marker[] = "index:\n";

// What a caller sees of the index and of the values it mirrors: each wall's GlobalId,
// then whom each text finds ("-": no one), by the text's letter.
std::string global_id_state(file& model) {
  std::string out;
  for (int id = 1; id <= 6; ++id) {
    out += "#" + std::to_string(id) + " ";
    std::string const error = error_text<quorvane::exception>([&] {
      quorvane::attribute_value const value = model.instance_by_id(id).get_attribute_value(0);
      out += value.isNull() ? std::string("$") : static_cast<std::string>(value);
    });
    out += (error == "no exception" ? std::string() : error) + "\n";
  }
  out += index_marker;
  for (std::string const& text : {held_one, held_two, given, copied_in, std::string()}) {
    out += text.empty() ? std::string("''") : text.substr(0, 1);
    std::string const error = error_text<quorvane::exception>(
        [&] { out += " #" + std::to_string(model.instance_by_guid(text).id()); });
    if (error == "Instance with GlobalId '" + text + "' not found") {
      out += " -";
    } else if (error != "no exception") {
      out += " " + error;
    }
    out += "\n";
  }
  return out;
}

// A store of three walls, #1 and #2 with GlobalIds, #3 without, and a model in memory to
// copy a wall from. Each call changes the index; with any one RocksDB write failing, once
// or from then on, a call that returned is in the reopened store whole, and one that threw
// left nothing of itself, its value and index entries alike.
class global_id_write_failure : public ::testing::Test {
 protected:
  global_id_write_failure() {
    quorvane::test::test_schema();
    log.output_format(quorvane::logger::records);
    express::base wall = source.create(decl("IfcWall"));
    wall.set_attribute_value(0, copied_in);
    wall.set_attribute_value(2, std::string("copied"));
    file made(&quorvane::test::test_schema(), filetype::rocks_db, before().string(), log);
    made.create(decl("IfcWall"), 1).set_attribute_value(0, held_one);
    made.create(decl("IfcWall"), 2).set_attribute_value(0, held_two);
    made.create(decl("IfcWall"), 3).set_attribute_value(2, std::string("unnamed"));
  }

  std::filesystem::path before() const { return scratch.path() / "before"; }

  struct outcome {
    int writes = 0;
    std::string error;        // what the call threw; empty when it returned
    std::string session;      // the state read after the call, before the close
    std::string close_error;  // empty when the close succeeded
    std::string reopened;     // the state of the store reopened
  };

  // The call on a copy of the store with the k-th write failing (k 0: none).
  outcome run(std::function<void(file&, file&)> const& call, int k, bool lasting) {
    outcome result;
    std::filesystem::path const at = scratch.path() / "run";
    std::filesystem::remove_all(at);
    std::filesystem::copy(before(), at);
    std::string const dir = at.string();
    auto const faults = std::make_shared<write_faults>();
    {
      file model(dir, filetype::rocks_db, false, log);
      EXPECT_EQ(model.status, 0);
      if (model.status != 0) return result;
      make_writes_fail(store_of(model), faults);
      faults->lasting = lasting;
      faults->fail_at = k;
      result.error = error_text<quorvane::exception>([&] { call(model, source); });
      if (result.error == "no exception") {
        result.error.clear();
      } else {
        EXPECT_TRUE(result.error == write_error(dir) || result.error == read_error(dir)) << result.error;
        // A batch the call left open is the caller's to drop.
        if (store_of(model).batch_open()) store_of(model).discard_batch();
      }
      // A read that needs the held buffer written fails while that write fails, and is
      // asked again: once the write passes it reads every acknowledged change.
      for (int attempt = 0; attempt < 2; ++attempt) {
        result.session = global_id_state(model);
        if (result.session.find(read_error(dir)) == std::string::npos) break;
        result.session = "unread";
      }
      result.close_error = error_text<quorvane::exception>([&] { model.close(); });
      if (result.close_error == "no exception") result.close_error.clear();
      result.writes = faults->writes.load();
    }
    file reopened(dir, filetype::rocks_db, true, log);
    EXPECT_EQ(reopened.status, 0);
    if (reopened.status == 0) result.reopened = global_id_state(reopened);
    return result;
  }

  quorvane::test::temporary_directory scratch{"quorvane-global-id-write-failure"};
  quorvane::logger log;
  file source{&quorvane::test::test_schema(), filetype::spf, std::string(), log};
};

// Opens a batch of the store, runs the calls in it and commits it.
std::function<void(file&, file&)> in_a_batch(std::function<void(file&)> calls) {
  return [calls](file& m, file&) {
    store_of(m).begin_batch();
    calls(m);
    store_of(m).commit_batch();
  };
}

TEST_F(global_id_write_failure, a_global_id_change_is_written_whole_or_not_at_all) {
  struct row {
    char const* name;
    std::function<void(file&, file&)> call;
    // Whom each text finds once the call is made.
    std::string index;
  };
  std::vector<row> const rows = {
      {"set", [](file& m, file&) { m.instance_by_id(3).set_attribute_value(0, given); }, "A #1\nB #2\nN #3\nS -\n'' -\n"},
      {"change", [](file& m, file&) { m.instance_by_id(1).set_attribute_value(0, given); }, "A -\nB #2\nN #1\nS -\n'' -\n"},
      {"change to another's", [](file& m, file&) { m.instance_by_id(1).set_attribute_value(0, held_two); },
       "A -\nB #2\nN -\nS -\n'' -\n"},
      {"clearing", [](file& m, file&) { m.instance_by_id(1).set_attribute_value(0, quorvane::blank()); },
       "A -\nB #2\nN -\nS -\n'' -\n"},
      {"rooted deletion", [](file& m, file&) { m.remove_entity(m.instance_by_id(1)); }, "A -\nB #2\nN -\nS -\n'' -\n"},
      {"copy", [](file& m, file& source) { m.add_entity(source.instance_by_id(1), 4); }, "A #1\nB #2\nN -\nS #4\n'' -\n"},
      {"creation in a batch", in_a_batch([](file& m) { m.create(decl("IfcWall"), 5).set_attribute_value(0, given); }),
       "A #1\nB #2\nN #5\nS -\n'' -\n"},
      {"creation given two GlobalIds in a batch", in_a_batch([](file& m) {
         express::base made = m.create(decl("IfcWall"), 5);
         made.set_attribute_value(0, copied_in);
         made.set_attribute_value(0, given);
       }),
       "A #1\nB #2\nN #5\nS -\n'' -\n"},
      {"two creations with one GlobalId in a batch", in_a_batch([](file& m) {
         m.create(decl("IfcWall"), 5).set_attribute_value(0, given);
         m.create(decl("IfcWall"), 6).set_attribute_value(0, given);
       }),
       "A #1\nB #2\nN #5\nS -\n'' -\n"},
      {"copy in a batch",
       [](file& m, file& source) {
         store_of(m).begin_batch();
         m.add_entity(source.instance_by_id(1), 4);
         store_of(m).commit_batch();
       },
       "A #1\nB #2\nN -\nS #4\n'' -\n"},
      {"creation and deletion in a batch", in_a_batch([](file& m) {
         express::base made = m.create(decl("IfcWall"), 5);
         made.set_attribute_value(0, given);
         m.remove_entity(made);
       }),
       "A #1\nB #2\nN -\nS -\n'' -\n"},
      {"discarded batch",
       [](file& m, file&) {
         store_of(m).begin_batch();
         m.create(decl("IfcWall"), 5).set_attribute_value(0, given);
         m.instance_by_id(1).set_attribute_value(0, copied_in);
         store_of(m).discard_batch();
       },
       "A #1\nB #2\nN -\nS -\n'' -\n"},
  };
  std::string const untouched = run([](file&, file&) {}, 0, false).reopened;
  for (row const& r : rows) {
    SCOPED_TRACE(r.name);
    outcome const clean = run(r.call, 0, false);
    ASSERT_EQ(clean.error, "");
    ASSERT_EQ(clean.close_error, "");
    std::string const& state = clean.reopened;
    EXPECT_EQ(state.substr(state.find(index_marker) + sizeof(index_marker) - 1), r.index) << state;
    EXPECT_EQ(clean.session, clean.reopened);
    for (bool const lasting : {false, true}) {
      for (int k = 1; k <= clean.writes; ++k) {
        SCOPED_TRACE(std::string(lasting ? "from write " : "write ") + std::to_string(k) + " of " +
                     std::to_string(clean.writes) + " failing");
        outcome const failed = run(r.call, k, lasting);
        if (failed.session == "unread") {
          EXPECT_TRUE(lasting);
        } else if (failed.error.empty()) {
          EXPECT_EQ(failed.session, clean.reopened) << "a call that returned made its change";
        } else {
          EXPECT_EQ(failed.session, untouched) << "a call that threw left the model as it was: " << failed.error;
        }
        if (failed.close_error.empty()) {
          EXPECT_EQ(failed.reopened, failed.error.empty() ? clean.reopened : untouched)
              << "the store holds what the call answered";
        } else {
          // The close said what it lost: whole changes, never half of one.
          EXPECT_TRUE(failed.reopened == clean.reopened || failed.reopened == untouched) << failed.reopened;
        }
      }
    }
  }
}

// ---- what a copy reads of the units ----

// A copy rescales lengths by the units of both models. A store that cannot read its units
// while a held batch cannot be written says nothing of them: the copy fails, and once the
// write passes the next copy rescales, as one made before the failure would have.
TEST(store_write_failure_units, a_copy_from_a_store_whose_units_cannot_be_read_fails) {
  quorvane::test::test_schema();
  quorvane::logger log;
  log.output_format(quorvane::logger::records);
  quorvane::test::temporary_directory const scratch("quorvane-units-write-failure");
  std::string const project =
      "#1=IFCPROJECT('2O2Fr$t4X7Zf8NOew3FLOH',$,$,$,$,$,$,$,#2);\n#2=IFCUNITASSIGNMENT((#3));\n";
  std::string in_metres = quorvane::test::step_file(project +
                                                    "#3=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
                                                    "#4=IFCCARTESIANPOINT((1.,2.,3.));\n");
  std::string in_millimetres =
      quorvane::test::step_file(project + "#3=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n");
  std::string const dir = (scratch.path() / "metres").string();
  {
    file read(in_metres.data(), static_cast<int>(in_metres.size()), log);
    ASSERT_EQ(read.status, 0);
    file made(&quorvane::test::test_schema(), filetype::rocks_db, dir, log);
    // What each refers to first, so that every copy keeps its id.
    for (int id = 4; id >= 1; --id) made.add_entity(read.instance_by_id(id), id);
  }
  for (bool const lasting : {false, true}) {
    SCOPED_TRACE(lasting ? "writes failing from then on" : "one write failing");
    file source(dir, filetype::rocks_db, false, log);
    ASSERT_EQ(source.status, 0);
    file target(in_millimetres.data(), static_cast<int>(in_millimetres.size()), log);
    ASSERT_EQ(target.status, 0);
    express::base const point = source.instance_by_id(4);
    auto const faults = std::make_shared<write_faults>();
    make_writes_fail(store_of(source), faults);
    // The unit's type written again, held in the buffer: reading the units needs it
    // written.
    express::base unit = source.instance_by_id(3);
    store_of(source).begin_batch();
    unit.set_attribute_value(1, static_cast<quorvane::enumeration_reference>(unit.get_attribute_value(1)));
    store_of(source).commit_batch();
    faults->lasting = lasting;
    faults->fail_at = faults->writes.load() + 1;
    EXPECT_EQ(error_text<quorvane::exception>([&] { target.add_entity(point); }), read_error(dir));
    EXPECT_EQ(target.instances_by_type("IfcCartesianPoint").size(), 0u);
    if (lasting) {
      EXPECT_EQ(error_text<quorvane::exception>([&] { target.add_entity(point); }), read_error(dir));
      EXPECT_TRUE(is_close_error(error_text<quorvane::exception>([&] { source.close(); }), dir));
      continue;
    }
    express::base const copy = target.add_entity(point);
    EXPECT_EQ(static_cast<std::vector<double>>(copy.get_attribute_value(0)),
              (std::vector<double>{1000., 2000., 3000.}));
  }
}

}  // namespace store_write_failure_test
