// A typed value is numbered by its identity (in a model store, the key of its record).
// Identities come from one process-wide 32-bit counter that a long-running process wraps:
// a typed value made after that must still get an identity of its own in its model, never
// one a typed value the model holds already has.
#include "support/identity_counter.h"
#include "support/temporary_directory.h"
#include "support/test_schema.h"

#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/model/file.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using quorvane::file;
using quorvane::filetype;
using quorvane::test::decl;

// The length value of a property whose nominal value is a typed length.
double nominal_length(file& model, int property) {
  express::base const value = model.instance_by_id(property).get_attribute_value(2);
  return static_cast<double>(value.get_attribute_value(0));
}

// A property holding a new typed length.
express::base property_of_length(file& model, double length) {
  express::base value = model.create(decl("IfcLengthMeasure"));
  value.set_attribute_value(0, length);
  express::base property = model.create(decl("IfcPropertySingleValue"));
  property.set_attribute_value(0, std::string("Width"));
  property.set_attribute_value(2, value);
  return property;
}

// Makes a typed value, then, with the counter come round to its number, another; both
// must keep their values (a store's also when opened again). After reopening or dropping
// the cache, the first value's number is known to the store's records alone.
void make_second_value(filetype type, bool reopened, bool drop_cache, std::string const& path) {
  quorvane::test::identity_counter counter;
  quorvane::logger log;
  auto model = std::make_unique<file>(&quorvane::test::test_schema(), type, path, log);
  int const first = static_cast<int>(property_of_length(*model, 0.25).id());
  express::base const held = model->instance_by_id(first).get_attribute_value(2);
  std::size_t const number = held.data()->number();
  if (reopened) {
    model.reset();
    model = std::make_unique<file>(path, filetype::rocks_db, false, log);
    ASSERT_EQ(model->status, 0);
  }
  if (drop_cache) model->reset_identity_cache();
  // As if the counter had come round to the first value's number.
  counter.next(static_cast<std::uint32_t>(number));
  int const second = static_cast<int>(property_of_length(*model, 9.0).id());
  express::base const made = model->instance_by_id(second).get_attribute_value(2);
  EXPECT_NE(made.data()->number(), number);
  if (!reopened && !drop_cache) {
    EXPECT_FALSE(held.expired());
  }
  EXPECT_EQ(nominal_length(*model, first), 0.25);
  EXPECT_EQ(nominal_length(*model, second), 9.0);
  if (type == filetype::rocks_db) {
    model.reset();
    model = std::make_unique<file>(path, filetype::rocks_db, true, log);
    ASSERT_EQ(model->status, 0);
    EXPECT_EQ(nominal_length(*model, first), 0.25) << "reopened";
    EXPECT_EQ(nominal_length(*model, second), 9.0) << "reopened";
  }
}

TEST(type_value_numbers, a_value_made_after_the_counter_came_round_keeps_the_held_ones) {
  quorvane::test::temporary_directory dir("quorvane-type-numbers");
  struct row {
    char const* name;
    filetype type;
    bool reopened;  // the first value was made in an earlier opening of the store
    bool drop_cache;
  } const rows[] = {
      {"in memory", filetype::spf, false, false},
      {"in a store, made in the same opening", filetype::rocks_db, false, false},
      {"in a store, made in the same opening, its cache dropped", filetype::rocks_db, false, true},
      {"in a store opened again", filetype::rocks_db, true, false},
  };
  int round = 0;
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    std::string const path = (dir.path() / ("store" + std::to_string(++round))).string();
    try {
      make_second_value(r.type, r.reopened, r.drop_cache, path);
    } catch (std::exception const& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

}  // namespace
