// What a model's reads log never changes what they read: a log stream that throws, and a
// product not read yet (whose text logging makes by reading it), leave every road's
// values and messages as a read with a plain log gives them.
#include <quorvane/parse/model/file.h>

#include "parse/model/model_text.h"
#include "support/reading_roads.h"
#include "support/refusing_stream.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// How the model is read: in full (from the path, in pages, from a copy in memory, from
// a stream, or from pages pushed one after another), lazily on first access, or lazily
// with every instance read ahead (as for readers on several threads) before the first
// access.
enum class road { whole, paged, memory, stream, pushed, lazy, read_ahead };

bool is_lazy(road how) { return how == road::lazy || how == road::read_ahead; }

std::unique_ptr<file> open_by(road how, std::string const& path, logger& log) {
  std::string bytes;
  if (how == road::memory || how == road::stream || how == road::pushed) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  switch (how) {
    case road::memory:
      return std::make_unique<file>(bytes.data(), static_cast<int>(bytes.size()), log);
    case road::stream: {
      std::istringstream in(bytes);
      return std::make_unique<file>(in, static_cast<int>(bytes.size()), log);
    }
    case road::pushed: {
      auto model = std::make_unique<file>(uninitialized_tag{}, log);
      auto source = std::make_shared<pushed_sequential_impl>();
      for (std::string const& page : test::random_pages(bytes, 7)) source->push_next_page(page);
      test::detail::read_into(*model, log, std::move(source));
      return model;
    }
    default:
      break;
  }
  auto model = std::make_unique<file>(uninitialized_tag{}, log);
  model->load_lazily = is_lazy(how);
  model->load_paged = how == road::paged;
  model->initialize(path, filetype::spf, false);
  if (how == road::read_ahead && model->load_lazily) {
    std::get<impl::in_memory_file_storage>(model->storage).materialize_all();
  }
  return model;
}

// --- A log stream that throws ---------------------------------------------------------

// The lazy opening logs (a GlobalId twice), and so do the reads of #1 (a missing comma)
// and #2 (an unknown reference).
std::string const logging_data =
    "#1=IFCCARTESIANPOINT((0./**/1.));\n"
    "#2=IFCPOLYLINE((#1,#9));\n"
    "#3=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,'a',$,$,$,$,'T',.STANDARD.);\n"
    "#4=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,'b',$,$,$,$,'T',.STANDARD.);\n";

struct unwritable_log_case {
  char const* name;
  road how;
  logger::format form;
  bool wide;
};

std::ostream& operator<<(std::ostream& os, unwritable_log_case const& c) { return os << c.name; }

// The file of logging_data, the lines a read with a working log gives of it, and a
// logger of the row's form over streams that refuse every write.
class unwritable_fixture : public test::model_fixture,
                           public ::testing::WithParamInterface<unwritable_log_case> {
 protected:
  std::string path;
  std::string expected;
  logger failing;
  test::refusing_stream<char> narrow;
  test::refusing_stream<wchar_t> wide;

  void write_logging_data(char const* name) {
    path = write(name, test::step_file(logging_data));
    auto model = open(path, false);
    ASSERT_EQ(model->status, 0);
    expected = test::data_lines(*model);
    failing.output_format(GetParam().form);
  }
};

class unwritable_log : public unwritable_fixture {};

TEST_P(unwritable_log, leaves_every_read_as_it_was) {
  ASSERT_NO_FATAL_FAILURE(write_logging_data("logging.ifc"));
  if (GetParam().wide) {
    failing.set_output(static_cast<std::wostream*>(nullptr), &wide);
  } else {
    failing.set_output(nullptr, &narrow);
  }
  std::unique_ptr<file> model;
  ASSERT_NO_THROW(model = open_by(GetParam().how, path, failing));
  ASSERT_EQ(model->status, 0);
  EXPECT_EQ(model->load_lazily, is_lazy(GetParam().how));
  for (int id = 1; id <= 4; ++id) {
    SCOPED_TRACE("#" + std::to_string(id));
    EXPECT_NO_THROW(model->instance_by_id(id).get_attribute_value(0));
    EXPECT_TRUE(model->instance_by_id(id).data()->attributes().has_value());
  }
  EXPECT_TRUE(test::same_text(test::data_lines(*model), expected));
  // The messages went to the stream, which refused them.
  EXPECT_EQ(failing.max_severity(), logger::error);
  EXPECT_TRUE(GetParam().wide ? wide.bad() : narrow.bad());
}

INSTANTIATE_TEST_SUITE_P(
    , unwritable_log,
    ::testing::Values(unwritable_log_case{"whole_plain", road::whole, logger::plain, false},
                      unwritable_log_case{"whole_json", road::whole, logger::json, false},
                      unwritable_log_case{"whole_wide_plain", road::whole, logger::plain, true},
                      unwritable_log_case{"lazy_plain", road::lazy, logger::plain, false},
                      unwritable_log_case{"lazy_json", road::lazy, logger::json, false},
                      unwritable_log_case{"lazy_wide_plain", road::lazy, logger::plain, true},
                      unwritable_log_case{"lazy_wide_json", road::lazy, logger::json, true},
                      unwritable_log_case{"read_ahead_plain", road::read_ahead, logger::plain, false},
                      unwritable_log_case{"read_ahead_json", road::read_ahead, logger::json, false},
                      unwritable_log_case{"paged_plain", road::paged, logger::plain, false},
                      unwritable_log_case{"memory_plain", road::memory, logger::plain, false},
                      unwritable_log_case{"stream_json", road::stream, logger::json, false},
                      unwritable_log_case{"pushed_wide_plain", road::pushed, logger::plain, true}),
    [](auto const& info) { return std::string(info.param.name); });

// --- A status stream that throws ----------------------------------------------------------

// The status stream is the log's too: a caller who set it to throw (a closed terminal, a
// full disk) gets the read a working stream gives, on every road.
class unwritable_status : public unwritable_fixture {};

TEST_P(unwritable_status, leaves_every_read_as_it_was) {
  ASSERT_NO_FATAL_FAILURE(write_logging_data("status.ifc"));
  std::ostringstream lines;
  std::wostringstream wide_lines;
  if (GetParam().wide) {
    failing.set_output(&wide, &wide_lines);
  } else {
    failing.set_output(&narrow, &lines);
  }
  std::unique_ptr<file> model;
  ASSERT_NO_THROW(model = open_by(GetParam().how, path, failing));
  ASSERT_EQ(model->status, 0);
  EXPECT_EQ(model->load_lazily, is_lazy(GetParam().how));
  EXPECT_TRUE(test::same_text(test::data_lines(*model), expected));
  EXPECT_EQ(failing.max_severity(), logger::error);
}

INSTANTIATE_TEST_SUITE_P(
    , unwritable_status,
    ::testing::Values(unwritable_log_case{"whole_plain", road::whole, logger::plain, false},
                      unwritable_log_case{"whole_json", road::whole, logger::json, false},
                      unwritable_log_case{"whole_wide_plain", road::whole, logger::plain, true},
                      unwritable_log_case{"lazy_plain", road::lazy, logger::plain, false},
                      unwritable_log_case{"lazy_wide_json", road::lazy, logger::json, true},
                      unwritable_log_case{"read_ahead_plain", road::read_ahead, logger::plain, false},
                      unwritable_log_case{"paged_plain", road::paged, logger::plain, false},
                      unwritable_log_case{"paged_wide_json", road::paged, logger::json, true},
                      unwritable_log_case{"memory_plain", road::memory, logger::plain, false},
                      unwritable_log_case{"memory_wide_plain", road::memory, logger::plain, true},
                      unwritable_log_case{"stream_plain", road::stream, logger::plain, false},
                      unwritable_log_case{"stream_json", road::stream, logger::json, false},
                      unwritable_log_case{"pushed_plain", road::pushed, logger::plain, false},
                      unwritable_log_case{"pushed_wide_json", road::pushed, logger::json, true}),
    [](auto const& info) { return std::string(info.param.name); });

// --- A product not read yet --------------------------------------------------------------

// Reading #4 warns about the blank inside its first number.
std::string const blank_inside_data =
    "#4=IFCCARTESIANPOINT((1. 5,2.,3.));\n"
    "#5=IFCCARTESIANPOINT((7.,8.));\n";

struct unread_product_case {
  char const* name;
  road how;
  int product;       // the id of the product, unread when the read of #4 begins
  bool other_model;  // the product's model is another lazily opened one
};

std::ostream& operator<<(std::ostream& os, unread_product_case const& c) { return os << c.name; }

class unread_product : public test::model_fixture, public ::testing::WithParamInterface<unread_product_case> {};

TEST_P(unread_product, leaves_the_read_in_place_and_is_named) {
  std::string const path = write("blank.ifc", test::step_file(blank_inside_data));
  // What a read logs with no product set (a whole read while it opens).
  std::vector<std::string> expected_messages;
  {
    auto model = open_by(GetParam().how, path, log);
    ASSERT_EQ(model->status, 0);
    ASSERT_EQ(static_cast<std::vector<double>>(model->instance_by_id(4).get_attribute_value(0)),
              (std::vector<double>{1.5, 2., 3.}));
    model->instance_by_id(5).get_attribute_value(0);
    for (auto const& m : log.messages()) expected_messages.push_back(m.message);
  }
  ASSERT_EQ(expected_messages.size(), 1u);
  ASSERT_EQ(expected_messages[0].rfind("Blank inside the number ", 0), 0u) << expected_messages[0];
  log.clear();

  // The product's model: the read one, or another one over the same text.
  auto product_model = open(path, true);
  ASSERT_TRUE(product_model->load_lazily);
  express::base const product = product_model->instance_by_id(GetParam().product);
  ASSERT_FALSE(product.data()->attributes().has_value());
  log.current_product(product);

  std::unique_ptr<file> read_model;
  if (GetParam().other_model) read_model = open_by(GetParam().how, path, log);
  file& model = GetParam().other_model ? *read_model : *product_model;
  ASSERT_EQ(model.status, 0);
  if (GetParam().how == road::read_ahead) {
    std::get<impl::in_memory_file_storage>(model.storage).materialize_all();
  }
  EXPECT_EQ(static_cast<std::vector<double>>(model.instance_by_id(4).get_attribute_value(0)),
            (std::vector<double>{1.5, 2., 3.}));
  EXPECT_EQ(static_cast<std::vector<double>>(model.instance_by_id(5).get_attribute_value(0)),
            (std::vector<double>{7., 8.}));

  std::string const product_text =
      GetParam().product == 4 ? "#4=IfcCartesianPoint((1.5,2.,3.))" : "#5=IfcCartesianPoint((7.,8.))";
  std::vector<std::string> messages;
  for (auto const& m : log.messages()) {
    messages.push_back(m.message);
    EXPECT_EQ(m.product, product_text) << m.message;
  }
  EXPECT_EQ(messages, expected_messages);
}

INSTANTIATE_TEST_SUITE_P(
    , unread_product,
    ::testing::Values(unread_product_case{"lazy_read_of_another_instance", road::lazy, 5, false},
                      unread_product_case{"lazy_read_of_the_product_itself", road::lazy, 4, false},
                      unread_product_case{"read_ahead_of_the_same_model", road::read_ahead, 5, false},
                      unread_product_case{"lazy_read_of_another_model", road::lazy, 5, true},
                      unread_product_case{"whole_read_of_another_model", road::whole, 5, true}),
    [](auto const& info) { return std::string(info.param.name); });

// --- A product whose read fails ----------------------------------------------------------

// #6's read logs a missing comma, then fails on its second number; #4's read warns.
// With #6 as the log's product, its text cannot be made: each message goes out without
// it, the reads stand as they do without a product, and #6 stays unread (its own read
// fails as before), on every road and whichever model the product belongs to.
std::string const failing_product_data =
    "#4=IFCCARTESIANPOINT((1. 5,2.,3.));\n"
    "#5=IFCCARTESIANPOINT((7.,8.));\n"
    "#6=IFCCARTESIANPOINT((0./**/1.,6.5.5));\n";

class failing_product : public test::model_fixture, public ::testing::WithParamInterface<unread_product_case> {};

TEST_P(failing_product, is_left_out_and_the_read_stands) {
  std::string const path = write("failing.ifc", test::step_file(failing_product_data));
  auto product_model = open(path, true);
  ASSERT_TRUE(product_model->load_lazily);
  express::base const product = product_model->instance_by_id(GetParam().product);
  log.current_product(product);

  std::unique_ptr<file> read_model;
  if (GetParam().other_model) read_model = open_by(GetParam().how, path, log);
  file& model = GetParam().other_model ? *read_model : *product_model;
  ASSERT_EQ(model.load_lazily, is_lazy(GetParam().how));
  if (GetParam().how == road::read_ahead) {
    std::get<impl::in_memory_file_storage>(model.storage).materialize_all();
  }
  if (model.load_lazily) {
    EXPECT_EQ(static_cast<std::vector<double>>(model.instance_by_id(4).get_attribute_value(0)),
              (std::vector<double>{1.5, 2., 3.}));
    EXPECT_EQ(static_cast<std::vector<double>>(model.instance_by_id(5).get_attribute_value(0)),
              (std::vector<double>{7., 8.}));
  }
  bool warned = false;
  for (auto const& m : log.messages()) {
    warned = warned || m.message.rfind("Blank inside the number ", 0) == 0;
    EXPECT_EQ(m.product, "") << m.message;
  }
  EXPECT_TRUE(warned);
  EXPECT_THROW(product.get_attribute_value(0), std::exception);
}

INSTANTIATE_TEST_SUITE_P(
    , failing_product,
    ::testing::Values(unread_product_case{"lazy_read_of_the_same_model", road::lazy, 6, false},
                      unread_product_case{"read_ahead_of_the_same_model", road::read_ahead, 6, false},
                      unread_product_case{"lazy_read_of_another_model", road::lazy, 6, true},
                      unread_product_case{"whole_read_of_another_model", road::whole, 6, true}),
    [](auto const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane
