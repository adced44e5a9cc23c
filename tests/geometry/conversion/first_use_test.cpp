// Threads of a fresh process that open their first models at once, and convert them, meet
// every process-wide value the libraries build on first use: the header section schema,
// the schema, kernel and mapping registries with the plugins they load, the default
// styles, the root logger, the GUID generator. Each must be built once, whichever thread
// comes first, and every model must come out as it does once all of them are built.
#include "geometry/conversion/iterator_test_support.h"
#include "support/geometry_model.h"
#include "support/temporary_directory.h"
#include "support/test_program_child.h"

#include <quorvane/parse/core/global_id.h>
#include <quorvane/parse/core/header_section_schema.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema_registry.h>
#include <quorvane/parse/model/file.h>
#include <quorvane/parse/spf/character_decoder.h>
#include <quorvane/parse/spf/spf_header.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace iterator_test_support;

char const child_variable[] = "QUORVANE_TEST_FIRST_USE";

// How a thread reaches its model and what it meets first on the way.
enum class road { memory_block, paged_path, lazy_path };

struct thread_case {
  char const* name;
  road how;
  // The header schema through the registry's lookup before the model's own use of it.
  bool header_schema_by_name;
  int conversion_threads;
  // The model logs on the root logger; a conversion always logs on a logger of its own,
  // as the product it sets on its logger is the owning thread's.
  bool root_logger;
};

// One thread each.
thread_case const cases[] = {
    {"memory block, header schema by name, root log", road::memory_block, true, 1, true},
    {"paged path, two conversion threads", road::paged_path, false, 2, false},
    {"lazy path, root log", road::lazy_path, false, 1, true},
    {"memory block, header schema by name, two conversion threads", road::memory_block, true, 2,
     false},
    {"paged path, root log", road::paged_path, false, 1, true},
    {"lazy path, two conversion threads", road::lazy_path, false, 2, false},
};
constexpr int thread_count = sizeof(cases) / sizeof(cases[0]);

std::string model_text(int i) {
  quorvane::test::geometry_model_options o;
  o.tasks = 3;
  o.origin_x = 100.0 * i;
  return quorvane::test::geometry_model(o);
}

std::unique_ptr<quorvane::file> open(thread_case const& c, std::string const& path,
                                     std::string text, quorvane::logger& log) {
  if (c.how == road::memory_block) {
    return std::make_unique<quorvane::file>(text.data(), static_cast<int>(text.size()), log);
  }
  auto model = std::make_unique<quorvane::file>(quorvane::uninitialized_tag{}, log);
  model->load_paged = c.how == road::paged_path;
  model->load_lazily = c.how == road::lazy_path;
  model->initialize(path, quorvane::filetype::guess);
  return model;
}

// What thread i makes of its model: the header, the instances and every element of a
// conversion, as text that equal models give equally.
std::string first_uses(int i, std::string const& path) {
  thread_case const& c = cases[i];
  quorvane::logger own;
  quorvane::logger& log = c.root_logger ? quorvane::logger::root() : own;
  std::ostringstream out;
  if (c.header_schema_by_name) {
    out << "registry " << quorvane::schema_by_name("header_section_schema")->name() << "\n";
  }
  std::unique_ptr<quorvane::file> model = open(c, path, model_text(i), log);
  out << "status " << model->status << "\n";
  if (model->status != 0) return out.str();
  out << "file_name " << model->header->file_name().name() << "\n";
  for (auto const& name : model->header->file_schema().schema_identifiers()) {
    out << "file_schema " << name << "\n";
  }
  out << "walls " << model->instances_by_type("IfcWall").size() << "\n";
  out << "first guid " << model->instance_by_guid("0000000000000000000001").declaration()->name()
      << "\n";
  iteration const run =
      iterate(*model, quorvane::geom::settings(), "poly", c.conversion_threads, own);
  out << "initialized " << run.initialized << " duplicates " << run.duplicates << " error "
      << run.had_error << "\n";
  for (auto const& element : run.elements) out << element.second << "\n";
  return out.str();
}

// A random GlobalId is of version 4 and variant 10.
bool is_random_guid(quorvane::global_id const& g) {
  std::string const& f = g.formatted();
  return static_cast<std::string const&>(g).size() == 22 && f.size() == 36 && f[14] == '4' &&
         std::string("89ab").find(f[19]) != std::string::npos;
}

// Holds every thread until all are there, so that their first uses meet.
class start_line {
 public:
  void arrive_and_wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (++arrived_ == thread_count) {
      ready_.notify_all();
      return;
    }
    ready_.wait(lock, [this] { return arrived_ == thread_count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  int arrived_ = 0;
};

// The child's part: the threads' first uses, then each model again with everything
// built, one line per difference on `report`, and "checked" at the end. Whether all were
// as expected.
bool check_first_uses(int report) {
  quorvane::test::temporary_directory const scratch("quorvane-first-use");
  std::vector<std::string> paths;
  for (int i = 0; i < thread_count; ++i) {
    std::string const name = "model" + std::to_string(i) + ".ifc";
    paths.push_back(quorvane::test::write_file(scratch.path(), name, model_text(i)).string());
  }
  use_test_plugins();
  bool ok = true;
  auto const fail = [&](std::string const& line) {
    quorvane::test::write_line(report, line);
    ok = false;
  };
  // Something built before the threads start would leave its first use untested.
  if (HEADER_SECTION_SCHEMA_types[0] != nullptr) fail("the header schema was built before");

  start_line start;
  std::vector<std::string> made(thread_count);
  std::vector<std::string> guids(thread_count);
  std::vector<std::thread> threads;
  for (int i = 0; i < thread_count; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      try {
        quorvane::global_id const g(quorvane::logger::root());
        guids[i] = is_random_guid(g) ? static_cast<std::string const&>(g)
                                     : "not random: " + g.formatted();
        made[i] = first_uses(i, paths[i]);
        // A lower-case digit: the decoder warns on the root logger.
        made[i] += "decoded " + quorvane::decode_spf_string("'\\X\\e9'") + "\n";
      } catch (std::exception const& e) {
        made[i] += std::string("threw ") + e.what();
      }
    });
  }
  for (auto& t : threads) t.join();

  std::set<std::string> distinct;
  for (int i = 0; i < thread_count; ++i) {
    std::string const expected = first_uses(i, paths[i]) + "decoded \xC3\xA9\n";
    std::string const thread = "thread " + std::to_string(i) + " (" + cases[i].name + ")";
    if (made[i] != expected) fail(thread + " made\n" + made[i] + "instead of\n" + expected);
    if (made[i].find("status 0\n") == std::string::npos ||
        made[i].find("initialized 1 duplicates 0 error 0\n") == std::string::npos) {
      fail(thread + " did not read and convert its model:\n" + made[i]);
    }
    if (!distinct.insert(guids[i]).second || guids[i].size() != 22) fail("GlobalId " + guids[i]);
  }
  quorvane::test::write_line(report, "checked");
  return ok;
}

// A normal exit, so that a sanitizer's report found on the way sets the exit status.
[[noreturn]] void run_first_uses(int report) {
  bool const ok = check_first_uses(report);
  ::close(report);
  std::exit(ok ? 0 : 1);
}

class first_use_environment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (char const* report = std::getenv(child_variable)) run_first_uses(std::atoi(report));
  }
};

::testing::Environment* const first_use_child =
    ::testing::AddGlobalTestEnvironment(new first_use_environment);

// Enough fresh processes that a first use left to chance crashes in some of them. Under
// ThreadSanitizer, which reports two threads' unordered uses whichever comes first, a
// few are enough.
#if defined(__SANITIZE_THREAD__)
constexpr int children = 5;
#else
constexpr int children = 20;
#endif

TEST(first_use, threads_opening_and_converting_their_first_models_at_once) {
  for (int round = 0; round < children; ++round) {
    SCOPED_TRACE("child " + std::to_string(round));
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    pid_t const child = quorvane::test::start_test_program_again(
        std::string(child_variable) + "=" + std::to_string(pipe_ends[1]),
        "--gtest_filter=first_use.*", {pipe_ends[1]});
    ::close(pipe_ends[1]);
    std::vector<std::string> lines;
    for (std::string line; quorvane::test::read_line(pipe_ends[0], line);) lines.push_back(line);
    ::close(pipe_ends[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::string said;
    for (auto const& line : lines) said += line + "\n";
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status) << "\n" << said;
    ASSERT_EQ(WEXITSTATUS(status), 0) << said;
    ASSERT_EQ(lines, std::vector<std::string>{"checked"});
  }
}

}  // namespace
