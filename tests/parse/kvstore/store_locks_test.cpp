#include "parse/kvstore/kvstore_test_support.h"
#include "support/temporary_directory.h"
#include "support/test_schema.h"

#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/kvstore/rocks_db_file_storage.h>
#include <quorvane/parse/model/file.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace store_fork_test {

namespace fs = std::filesystem;
using quorvane::file;
using quorvane::filetype;
using quorvane::impl::rocks_db_file_storage;

// What a child forked without exec after its parent opened stores does with a store: the
// parent holds one open for writing, with writes since its last flush, when it forks.
class forked_child : public ::testing::Test {
 protected:
  void SetUp() override {
    log.output_format(quorvane::logger::records);
    {
      file other(&quorvane::test::test_schema(), filetype::rocks_db, closed.string(), log);
      other.create(kvstore_test::decl("IfcWall")).set_attribute_value(2, std::string("closed"));
    }
    held.emplace(&quorvane::test::test_schema(), filetype::rocks_db, store.string(), log);
    for (int i = 0; i < 3; ++i) held->create(kvstore_test::decl("IfcWall")).set_attribute_value(2, std::string("wall"));
    std::get<rocks_db_file_storage>(held->storage).make_durable();
    // Not flushed: held by the store's buffer or RocksDB's memory when the child is forked.
    held->create(kvstore_test::decl("IfcWall")).set_attribute_value(2, std::string("late"));
  }

  // Runs road in a child forked now, which ends with _exit, and returns what it said (a
  // thrown exception's text, "threw"). A child that has not ended within the bound is
  // killed, and the test fails.
  std::string in_child(std::function<std::string()> const& road) {
    int ends[2];
    if (::pipe(ends) != 0) {
      ADD_FAILURE() << "no pipe";
      return {};
    }
    pid_t const child = ::fork();
    if (child == 0) {
      ::close(ends[0]);
      std::string said;
      try {
        said = road();
      } catch (std::exception const& e) {
        said = std::string("threw ") + e.what();
      } catch (...) {
        said = "threw";
      }
      for (std::size_t at = 0; at < said.size();) {
        ssize_t const written = ::write(ends[1], said.data() + at, said.size() - at);
        if (written <= 0) _exit(2);
        at += static_cast<std::size_t>(written);
      }
      _exit(0);
    }
    ::close(ends[1]);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string said;
    bool ended = false;
    while (!ended) {
      auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd wait{ends[0], POLLIN, 0};
      if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
      char bytes[512];
      ssize_t const got = ::read(ends[0], bytes, sizeof bytes);
      if (got > 0) said.append(bytes, static_cast<std::size_t>(got));
      ended = got == 0;
    }
    ::close(ends[0]);
    int status = -1;
    if (ended) {
      // Its pipe is closed once it ended: the wait is short.
      while (std::chrono::steady_clock::now() < deadline && ::waitpid(child, &status, WNOHANG) == 0) {
        ::usleep(1000);
      }
    }
    if (!ended || !WIFEXITED(status)) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ADD_FAILURE() << "the child did not end within 30 s: it said \"" << said << "\"";
      return "hung";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
    return said;
  }

  // Each file of the directory at path with its size and when it last changed, and when
  // the directory did: equal when nothing in it was written, made or removed.
  static std::vector<std::string> files_of(fs::path const& path) {
    std::vector<std::string> files;
    auto const changed = [](fs::path const& at) {
      struct stat s {};
      if (::lstat(at.c_str(), &s) != 0) return std::string("gone");
      return std::to_string(s.st_size) + " " + std::to_string(s.st_mtim.tv_sec) + "." +
             std::to_string(s.st_mtim.tv_nsec);
    };
    for (auto const& entry : fs::directory_iterator(path)) {
      files.push_back(entry.path().filename().string() + " " + changed(entry.path()));
    }
    std::sort(files.begin(), files.end());
    files.push_back(". " + changed(path));
    return files;
  }

  // The walls of the store at path, read-only.
  static std::string walls_of(fs::path const& path) {
    quorvane::logger own;
    own.output_format(quorvane::logger::records);
    file reading(path.string(), filetype::rocks_db, true, own);
    if (reading.status != 0) return "status " + std::to_string(reading.status);
    return "walls: " + std::to_string(reading.instances_by_type(kvstore_test::decl("IfcWall")).size());
  }

  quorvane::test::temporary_directory scratch{"quorvane-store-fork"};
  fs::path store = scratch.path() / "store";
  // A store the parent closed before the fork.
  fs::path closed = scratch.path() / "closed";
  quorvane::logger log;
  std::optional<file> held;
};

// ThreadSanitizer ends a child forked from a process with threads as soon as the child
// starts one, as RocksDB's opening of a store does: under it, only the children that
// start no thread run (every refusal); the read-only openings are left out.
#if defined(__SANITIZE_THREAD__)
constexpr bool children_may_start_threads = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool children_may_start_threads = false;
#else
constexpr bool children_may_start_threads = true;
#endif
#else
constexpr bool children_may_start_threads = true;
#endif

std::string const forked_opening =
    "IO error: This process was forked without exec after a model store was opened: a forked child opens stores "
    "read-only only";
std::string const inherited_use = "IO error: The store was opened before this process was forked without exec";

// Every road by which a child would make or write a store is refused at once, with the
// reason, and leaves every file as it was; reading the parent's store read-only works.
TEST_F(forked_child, is_refused_every_writing_of_a_store_at_once_and_reads_read_only) {
  fs::path const missing = scratch.path() / "new";
  fs::path const empty = scratch.path() / "empty";
  fs::create_directory(empty);
  struct row {
    char const* name;
    std::function<std::string()> road;
    std::string said;  // how what the child said begins
    bool starts_threads = false;  // opens a store, which starts RocksDB's threads
  } const rows[] = {
      {"a new model's store where none is",
       [&] {
         file made(&quorvane::test::test_schema(), filetype::rocks_db, missing.string(), log);
         return std::string("made");
       },
       "threw Unable to open model store at " + missing.string() + ": " + forked_opening},
      {"a new model's store in an empty directory",
       [&] {
         file made(&quorvane::test::test_schema(), filetype::rocks_db, empty.string(), log);
         return std::string("made");
       },
       "threw Unable to open model store at " + empty.string() + ": " + forked_opening},
      {"the store a new model opens where its parent's is",
       [&] { return rocks_db_file_storage(store.string(), nullptr, rocks_db_file_storage::new_model{}).open_failure_; },
       forked_opening},
      {"a store opened for writing, made where missing",
       [&] { return rocks_db_file_storage(missing.string(), nullptr, false).open_failure_; }, forked_opening},
      {"its parent's store opened for writing",
       [&] { return rocks_db_file_storage(store.string(), nullptr, false).open_failure_; }, forked_opening},
      {"its parent's store opened for writing as an existing model's",
       [&] {
         return rocks_db_file_storage(store.string(), nullptr, rocks_db_file_storage::existing_only{}).open_failure_;
       },
       forked_opening},
      {"its parent's model opened for writing",
       [&] {
         quorvane::logger own;
         own.output_format(quorvane::logger::records);
         file opened(store.string(), filetype::rocks_db, false, own);
         std::string said = "status " + std::to_string(opened.status);
         for (auto const& m : own.messages()) said += "; " + m.message;
         return said;
       },
       "status 1; Unable to open the model store at " + store.string() + ": " + forked_opening},
      {"a store its parent closed, opened for writing",
       [&] {
         quorvane::logger own;
         own.output_format(quorvane::logger::records);
         file opened(closed.string(), filetype::rocks_db, false, own);
         std::string said = "status " + std::to_string(opened.status);
         for (auto const& m : own.messages()) said += "; " + m.message;
         opened.close();
         return said;
       },
       "status 1; Unable to open the model store at " + closed.string() + ": " + forked_opening},
      {"a write to the model it inherited",
       [&] {
         held->create(kvstore_test::decl("IfcWall"));
         return std::string("written");
       },
       "threw Unable to write to the model store at " + store.string() + ": " + inherited_use},
      {"a read of the model it inherited",
       [&] { return std::to_string(held->instances_by_type(kvstore_test::decl("IfcWall")).size()); },
       "threw Unable to read from the model store at " + store.string() + ": " + inherited_use},
      {"a write, then the close of the model it inherited",
       [&] {
         std::string said;
         try {
           held->create(kvstore_test::decl("IfcWall")).set_attribute_value(2, std::string("child"));
         } catch (std::exception const&) {
           said = "refused, ";
         }
         held->close();
         return said + "closed";
       },
       "refused, closed"},
      {"the destruction of the model it inherited",
       [&] {
         std::size_t const before = log.messages().size();
         held.reset();
         std::string said = "destroyed";
         for (std::size_t i = before; i < log.messages().size(); ++i) said += "; " + log.messages()[i].message;
         return said;
       },
       "destroyed"},
      {"its parent's store read-only", [&] { return walls_of(store); }, "walls: 3", true},
      {"a store its parent closed, read-only", [&] { return walls_of(closed); }, "walls: 1", true},
  };
  std::vector<std::string> const held_files = files_of(store);
  std::vector<std::string> const closed_files = files_of(closed);
  for (auto const& r : rows) {
    if (r.starts_threads && !children_may_start_threads) continue;
    SCOPED_TRACE(r.name);
    std::string const said = in_child(r.road);
    EXPECT_EQ(said.substr(0, r.said.size()), r.said) << said;
    if (r.said == "destroyed") {
      EXPECT_EQ(said, r.said) << "nothing is logged";
    }
  }
  EXPECT_EQ(files_of(store), held_files);
  EXPECT_EQ(files_of(closed), closed_files);
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_TRUE(fs::is_empty(empty));
  std::vector<std::string> entries;
  for (auto const& entry : fs::directory_iterator(scratch.path())) entries.push_back(entry.path().filename());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"closed", "empty", "store"})) << "a creation left something beside";
  // The parent's store is its own, and whole: what it wrote before and after the children.
  held->create(kvstore_test::decl("IfcWall")).set_attribute_value(2, std::string("after"));
  held.reset();
  EXPECT_EQ(walls_of(store), "walls: 5");
  EXPECT_EQ(walls_of(closed), "walls: 1");
}

}  // namespace store_fork_test
