// A model of the test schema held in memory, with a logger that keeps its records, for
// the tests of instances, attribute access, setters and traversal.
#ifndef QUORVANE_TESTS_PARSE_CORE_INSTANCE_FIXTURE_H
#define QUORVANE_TESTS_PARSE_CORE_INSTANCE_FIXTURE_H

#include <quorvane/parse/core/express.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/model/file.h>

#include "support/expect_throw.h"
#include "support/test_schema.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quorvane {
namespace test {

class instance_fixture : public ::testing::Test {
 protected:
  instance_fixture() { log.output_format(logger::records); }

  schema_definition const& schema() const { return test_schema(); }
  declaration const* decl(char const* name) const { return schema().declaration_by_name(name); }
  express::entity make(char const* type) { return model.create(decl(type)).as<express::entity>(); }

  // An instance outside any model whose array has `slots` slots, owned by the caller.
  static std::shared_ptr<instance_data> loose(std::size_t slots, declaration const* d = nullptr) {
    return std::make_shared<instance_data>(nullptr, d, 0u, variant_array(slots));
  }

  logger log;
  file model{&test_schema(), filetype::spf, "", log};
};

}  // namespace test
}  // namespace quorvane

#endif
