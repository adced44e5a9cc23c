// Objects that plugins made, kept by the caller until the process ends: a kernel, a hybrid
// kernel with its parts and its clone, a mapping, a tree and both kinds of serializer,
// made through the process-wide registries and held in statics made before them, so
// that every registry is destroyed first. Each object keeps its plugin's library loaded,
// and the process exits cleanly. So do objects the plugin's code made out of the
// registries' sight, whose kernel is gone before the end: a shape it converted and a
// clone the caller asked of it. It runs in the test program started again.
#include "geometry/geometry_test_support.h"
#include "support/temporary_directory.h"
#include "support/test_program_child.h"
#include "support/test_schema.h"

#include <quorvane/geometry/conversion/abstract_kernel.h>
#include <quorvane/geometry/conversion/conversion_result.h>
#include <quorvane/geometry/conversion/document_serializer.h>
#include <quorvane/geometry/conversion/geometry_serializer.h>
#include <quorvane/geometry/conversion/kernel_registry.h>
#include <quorvane/geometry/conversion/mapping_registry.h>
#include <quorvane/geometry/conversion/tree_registry.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/model/file.h>
#include <quorvane/plugin/search_paths.h>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace geom = quorvane::geom;
namespace ser = quorvane::serializers;

char const variable_name[] = "QUORVANE_TEST_KEEP_PLUGIN_OBJECTS";

// Destroyed in the reverse order of the members, after every registry.
struct kept_objects {
  std::unique_ptr<quorvane::schema_definition> schema;
  quorvane::logger log;
  std::unique_ptr<quorvane::file> model;
  std::unique_ptr<geom::kernels::abstract_kernel> kernel;
  std::unique_ptr<geom::kernels::abstract_kernel> hybrid;
  std::unique_ptr<geom::kernels::abstract_kernel> hybrid_clone;
  std::unique_ptr<geom::abstract_mapping> mapping;
  std::unique_ptr<geom::tree> tree;
  std::shared_ptr<geom::serializer> document;
  std::shared_ptr<geom::geometry_serializer> geometry;
  std::shared_ptr<geom::conversion_result_shape> shape;
  std::unique_ptr<geom::kernels::abstract_kernel> caller_clone;
};

kept_objects kept;

// In the child: makes the objects from the plugins of the folder named, then says so
// through the pipe.
class keeper_environment : public ::testing::Environment {
 public:
  void SetUp() override {
    char const* value = std::getenv(variable_name);
    if (value == nullptr) return;
    std::string const text = value;
    std::size_t const colon = text.find(':');
    int const fd = std::stoi(text.substr(0, colon));
    quorvane::plugin::set_search_paths({text.substr(colon + 1)});
    kept.schema = quorvane::test::build_test_schema("QVA");
    kept.model = std::make_unique<quorvane::file>(kept.schema.get(), quorvane::filetype::spf, "", kept.log);
    geom::settings s;
    kept.kernel = geom::kernels::construct(kept.model.get(), "qva", s, kept.log);
    kept.hybrid = geom::kernels::construct(kept.model.get(), "hybrid-qva", s, kept.log);
    kept.hybrid_clone.reset(kept.hybrid->clone(kept.log));
    kept.mapping.reset(
        geom::impl::mapping_implementations().construct(kept.model.get(), s, kept.log));
    kept.tree = geom::trees::construct("qva");
    kept.document = ser::document_serializer_registry_instance().create("qva", {});
    kept.geometry = ser::geometry_serializer_registry_instance().create("qva", {});
    {
      auto const poly = geom::kernels::construct(kept.model.get(), "poly", s, kept.log);
      std::vector<geom::conversion_result> results;
      if (poly->convert(geometry_test_support::face_of({geometry_test_support::square()}), results) &&
          !results.empty()) {
        kept.shape = results.front().shape;
      }
      kept.caller_clone.reset(poly->clone(kept.log));
    }
    quorvane::test::write_line(fd, kept.geometry && kept.document && kept.tree && kept.mapping &&
                                           kept.hybrid_clone && kept.kernel && kept.shape &&
                                           kept.caller_clone
                                       ? "kept"
                                       : "missing");
    ::close(fd);
  }
};

::testing::Environment* const keeper = ::testing::AddGlobalTestEnvironment(new keeper_environment);

TEST(plugin_objects, kept_until_exit_keep_their_libraries_loaded) {
  if (std::getenv(variable_name) != nullptr) return;
  quorvane::test::temporary_directory const scratch("quorvane_plugin_objects");
  fs::path const policy = fs::path(QUORVANE_TEST_PLUGIN_DIR) / "geometry_registries" / "policy";
  for (char const* stem : {"geometry_kernel_qva", "geometry_mapping_qva", "geometry_tree_qva",
                           "document_qva", "geometry_qva"}) {
    std::string const file = std::string("quorvane_") + stem + ".so";
    fs::copy_file(policy / file, scratch.path() / file);
  }
  fs::copy_file(fs::path(QUORVANE_TEST_PLUGIN_DIR) / "quorvane_geometry_kernel_poly.so",
                scratch.path() / "quorvane_geometry_kernel_poly.so");
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  std::string const variable =
      std::string(variable_name) + "=" + std::to_string(pipe_ends[1]) + ":" + scratch.path().native();
  pid_t const child = quorvane::test::start_test_program_again(
      variable, "--gtest_filter=plugin_objects.kept_until_exit_keep_their_libraries_loaded",
      {pipe_ends[1]});
  ::close(pipe_ends[1]);
  std::string line;
  EXPECT_TRUE(quorvane::test::read_line(pipe_ends[0], line));
  ::close(pipe_ends[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(line, "kept");
  ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
