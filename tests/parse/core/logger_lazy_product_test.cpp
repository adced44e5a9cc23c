// Threads logging on loggers whose products, and the instances their messages name, are
// instances of a lazily opened model that its owner has read: making their texts on the
// logging threads, on every road that makes them, reads nothing more of the model, so the
// threads need no turn on its one reader.
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/model/file.h>

#include "parse/model/model_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quorvane {
namespace {

// Reading #4 warns about the blank inside its first number; the others read cleanly.
std::string const points_data =
    "#4=IFCCARTESIANPOINT((1. 5,2.,3.));\n"
    "#5=IFCCARTESIANPOINT((5.,1.));\n"
    "#6=IFCCARTESIANPOINT((6.,1.));\n"
    "#8=IFCCARTESIANPOINT((8.,1.));\n"
    "#9=IFCCARTESIANPOINT((9.,1.));\n"
    "#10=IFCCARTESIANPOINT((10.,1.));\n"
    "#11=IFCCARTESIANPOINT((11.,1.));\n";

std::string point_text(int id) {
  if (id == 4) return "#4=IfcCartesianPoint((1.5,2.,3.))";
  return "#" + std::to_string(id) + "=IfcCartesianPoint((" + std::to_string(id) + ".,1.))";
}

std::vector<double> point_values(int id) {
  if (id == 4) return {1.5, 2., 3.};
  return {static_cast<double>(id), 1.};
}

bool is_blank_warning(log_message const& m) { return m.message.rfind("Blank inside the number ", 0) == 0; }

// How a thread logs: a message of its own, or the warning of a lazy read of a model of its
// own, held and passed on to the thread's logger (take_held) once the read stands.
enum class road { message, lazy_read };

struct shared_model_case {
  char const* name;
  int loggers;      // thread t logs on logger t % loggers
  int threads;
  int products[2];  // logger k's product: that instance of the shared model, or none (0)
  bool instance;    // thread t's message names #8+t
  road how;
};

std::ostream& operator<<(std::ostream& os, shared_model_case const& c) { return os << c.name; }

class lazy_product_logger_threads : public test::model_fixture,
                                    public ::testing::WithParamInterface<shared_model_case> {
 protected:
  std::unique_ptr<file> open_lazily(std::string const& path, logger& to) {
    auto model = std::make_unique<file>(uninitialized_tag{}, to);
    model->load_lazily = true;
    model->initialize(path, filetype::spf, false);
    return model;
  }
};

// The shared model logs on the first logger. Its product #4 warns when read, which the
// owner does before the threads start: making its text later logs nothing.
TEST_P(lazy_product_logger_threads, make_texts_of_read_instances_at_once) {
  auto const& row = GetParam();
  std::string const path = write("points.ifc", test::step_file(points_data));
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::unique_ptr<logger>> loggers;
    for (int k = 0; k < row.loggers; ++k) {
      loggers.push_back(std::make_unique<logger>());
      loggers.back()->output_format(logger::records);
    }
    auto const shared = open_lazily(path, *loggers[0]);
    ASSERT_TRUE(shared->load_lazily);
    // Each thread's own model, read on that thread only.
    std::vector<std::unique_ptr<file>> own;
    if (row.how == road::lazy_read) {
      for (int t = 0; t < row.threads; ++t) own.push_back(open_lazily(path, *loggers[t % row.loggers]));
    }
    // The owner reads what the threads will name, as the logger asks of a lazily opened
    // model; reading #4 warns, here and now.
    auto read = [&](int id) {
      express::base const instance = shared->instance_by_id(id);
      EXPECT_EQ(static_cast<std::vector<double>>(instance.get_attribute_value(0)), point_values(id));
      return instance;
    };
    for (int k = 0; k < row.loggers; ++k) {
      if (row.products[k] != 0) loggers[k]->current_product(read(row.products[k]));
    }
    std::vector<express::base> named(row.threads);
    if (row.instance) {
      for (int t = 0; t < row.threads; ++t) named[t] = read(8 + t);
    }
    loggers[0]->clear();

    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < row.threads; ++t) {
      threads.emplace_back([&, t] {
        // All start together, so that the texts are made at once.
        ready.fetch_add(1);
        while (ready.load() < row.threads) std::this_thread::yield();
        if (row.how == road::message) {
          loggers[t % row.loggers]->message(logger::warning, "from a thread", named[t]);
        } else {
          own[t]->instance_by_id(4).get_attribute_value(0);
        }
      });
    }
    for (auto& t : threads) t.join();
    for (auto& l : loggers) l->current_product(express::base());

    for (int k = 0; k < row.loggers; ++k) {
      SCOPED_TRACE("logger " + std::to_string(k));
      std::string const product = row.products[k] != 0 ? point_text(row.products[k]) : "";
      std::vector<std::string> instances;
      for (int t = k; t < row.threads; t += row.loggers) {
        instances.push_back(row.instance ? point_text(8 + t) : "");
      }
      std::size_t warnings = 0;
      for (auto const& m : loggers[k]->messages()) {
        if (is_blank_warning(m)) {
          ++warnings;
          EXPECT_EQ(m.product, product) << m.message;
          continue;
        }
        ASSERT_EQ(row.how, road::message) << m.message;
        EXPECT_EQ(m.message, "from a thread");
        EXPECT_EQ(m.product, product);
        auto const at = std::find(instances.begin(), instances.end(), m.instance);
        ASSERT_NE(at, instances.end()) << m.instance;
        instances.erase(at);
      }
      if (row.how == road::message) {
        EXPECT_TRUE(instances.empty());
        EXPECT_EQ(warnings, 0u);
      } else {
        EXPECT_EQ(warnings, static_cast<std::size_t>((row.threads - k + row.loggers - 1) / row.loggers));
      }
    }
    // The loggers left the models as reads on one thread do.
    for (auto const& model : own) {
      EXPECT_EQ(static_cast<std::vector<double>>(model->instance_by_id(4).get_attribute_value(0)), point_values(4));
    }
    for (int id : {4, 5, 6, 8, 9, 10, 11}) {
      SCOPED_TRACE("#" + std::to_string(id));
      EXPECT_EQ(static_cast<std::vector<double>>(shared->instance_by_id(id).get_attribute_value(0)),
                point_values(id));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    , lazy_product_logger_threads,
    ::testing::Values(
        shared_model_case{"product_of_one_logger_on_two_threads", 1, 2, {5, 0}, false, road::message},
        shared_model_case{"product_of_one_logger_on_four_threads", 1, 4, {5, 0}, false, road::message},
        shared_model_case{"products_of_two_loggers", 2, 2, {5, 6}, false, road::message},
        shared_model_case{"product_whose_read_logged_on_its_logger", 1, 2, {4, 0}, false, road::message},
        shared_model_case{"product_whose_read_logged_on_another_logger", 2, 2, {5, 4}, false, road::message},
        shared_model_case{"instances_named_on_one_logger", 1, 2, {0, 0}, true, road::message},
        shared_model_case{"instance_named_beside_a_product", 2, 2, {5, 0}, true, road::message},
        shared_model_case{"lazy_reads_pass_on_to_one_logger", 1, 2, {5, 0}, false, road::lazy_read},
        shared_model_case{"lazy_reads_pass_on_to_two_loggers", 2, 2, {5, 6}, false, road::lazy_read}),
    [](auto const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane
