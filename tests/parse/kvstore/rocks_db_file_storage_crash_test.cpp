// A process killed while it fills a model store leaves a store that opens again, with its
// schema even when the kill came before the first flush, and answers only with instances
// that are there; instances copied in are there whole or not at all.
#include "support/temporary_directory.h"
#include "support/test_program_child.h"
#include "support/test_schema.h"

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/model/file.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using quorvane::file;
using quorvane::filetype;
using quorvane::test::decl;

std::string guid_of(unsigned n) {
  std::string text = std::to_string(n);
  return std::string(22 - text.size(), 'g') + text;
}

// One round of instances: points and walls through the setters, loops with their points
// copied in from a model in memory (one batch per instance), then a run of copied loops.
void fill_round(file& model, quorvane::logger& log) {
  file memory(&quorvane::test::test_schema(), filetype::spf, std::string(), log);
  express::base previous;
  for (int i = 0; i < 300; ++i) {
    express::base point = model.create(decl("IfcCartesianPoint"));
    point.set_attribute_value(0, std::vector<double>{double(i), 1, 2});
    express::base wall = model.create(decl("IfcWall"));
    wall.set_attribute_value(0, guid_of(wall.id()));
    wall.set_attribute_value(2, std::string("wall"));
    std::vector<express::base> corners;
    for (double x : {0.0, 1.0, 2.0}) {
      corners.push_back(memory.create(decl("IfcCartesianPoint")));
      corners.back().set_attribute_value(0, std::vector<double>{x, double(i), 0});
    }
    express::base loop = memory.create(decl("IfcPolyLoop"));
    loop.set_attribute_value(0, corners);
    model.add_entity(loop);
    // Some deletions too, so that a crash can land inside one.
    if (!previous.expired() && i % 7 == 0) model.remove_entity(previous);
    previous = point;
  }
  // Then loops copied one after another with nothing else in between, so that the writes
  // of many copies wait to reach the database together.
  std::vector<express::base> loops;
  for (int i = 0; i < 400; ++i) {
    std::vector<express::base> corners;
    for (double x : {0.0, 1.0, 2.0}) {
      corners.push_back(memory.create(decl("IfcCartesianPoint")));
      corners.back().set_attribute_value(0, std::vector<double>{x, double(i), 1});
    }
    loops.push_back(memory.create(decl("IfcPolyLoop")));
    loops.back().set_attribute_value(0, corners);
  }
  for (express::base const& loop : loops) model.add_entity(loop);
}

void report_progress(int report, unsigned step) {
  char const done = static_cast<char>(step);
  if (::write(report, &done, 1) != 1) _exit(4);
}

// The parent hears through the pipe once the store is created, then after every round;
// the first round fills the model that created the store, before anything but its
// header was flushed, the others reopen it. Closing a model flushes.
[[noreturn]] void fill(std::string const& path, int report) {
  quorvane::logger log;
  {
    file created(&quorvane::test::test_schema(), filetype::rocks_db, path, log);
    report_progress(report, 0);
    fill_round(created, log);
  }
  for (unsigned round = 1;; ++round) {
    report_progress(report, round);
    file model(path, filetype::rocks_db, false, log);
    if (model.status != 0) _exit(3);
    fill_round(model, log);
  }
}

// The filler runs in the test program started again, before any test runs.
class filler_environment : public ::testing::Environment {
 public:
  void SetUp() override {
    char const* target = std::getenv("QUORVANE_TEST_STORE_FILLER");
    if (target == nullptr) return;
    std::string const target_text = target;
    auto const colon = target_text.find(':');
    fill(target_text.substr(colon + 1), std::stoi(target_text.substr(0, colon)));
  }
};

::testing::Environment* const filler = ::testing::AddGlobalTestEnvironment(new filler_environment);

TEST(model_store_crash, a_store_killed_while_filling_reopens_consistently) {
  quorvane::test::test_schema();
  quorvane::test::temporary_directory const scratch("quorvane-store-crash");
  std::filesystem::path const path = scratch.path() / "store";
  for (int rounds_before_kill : {0, 1, 3}) {
    SCOPED_TRACE(rounds_before_kill);
    std::filesystem::remove_all(path);
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    std::string const variable =
        "QUORVANE_TEST_STORE_FILLER=" + std::to_string(pipe_ends[1]) + ":" + path.string();
    pid_t const child =
        quorvane::test::start_test_program_again(variable, "--gtest_filter=model_store_crash.*", {pipe_ends[1]});
    ::close(pipe_ends[1]);
    char round = 0;
    for (int i = 0; i <= rounds_before_kill; ++i) ASSERT_EQ(::read(pipe_ends[0], &round, 1), 1);
    // The child is inside its next round now.
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipe_ends[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended with " << status;

    quorvane::logger log;
    file model(path.string(), filetype::guess, false, log);
    ASSERT_EQ(model.status, 0) << "the schema record is durable from the store's creation";
    std::size_t instances = 0;
    for (auto it = model.instance_map.begin(); it != model.instance_map.end(); ++it) {
      express::base const instance = (*it).second;
      ASSERT_FALSE(instance.expired());
      ++instances;
    }
    // At least 1800 instances a round, less the 42 points it deletes.
    EXPECT_GE(instances, 1758u * static_cast<unsigned>(rounds_before_kill)) << "finished rounds survive";
    for (auto it = model.types_begin(); it != model.types_end(); ++it) {
      for (express::base const& instance : model.instances_by_type_excl_subtypes(*it)) {
        EXPECT_EQ(model.instance_by_id(static_cast<int>(instance.id())), instance);
      }
    }
    for (express::base const& loop : model.instances_by_type("IfcPolyLoop")) {
      // Copied in: never listed without its values, nor referring to a point without its.
      ASSERT_EQ(loop.get_attribute_value(0).size(), 3u) << "loop #" << loop.id();
      for (express::base const& point : static_cast<std::vector<express::base>>(loop.get_attribute_value(0))) {
        EXPECT_EQ(point.get_attribute_value(0).size(), 3u) << "point #" << point.id();
        for (express::base const& referrer : model.instances_by_reference(static_cast<int>(point.id()))) {
          EXPECT_FALSE(referrer.expired());
        }
      }
    }
    for (express::base const& wall : model.instances_by_type("IfcWall")) {
      EXPECT_EQ(model.instance_by_guid(guid_of(wall.id())), wall);
    }
    // Writing the whole model reads every value of every instance.
    std::ostringstream out;
    out << model;
    EXPECT_NE(out.str().find("END-ISO-10303-21;"), std::string::npos);
    // The reopened store takes new instances after the ones it holds.
    express::base added = model.create(decl("IfcWall"));
    EXPECT_EQ(added.id(), model.max_id);
  }
  std::filesystem::remove_all(path);
}

}  // namespace
