// Shared by the conversion tests: the polyhedral test kernels loaded through the kernel
// registry from the test plugin directory, a logger that keeps its records, and a few
// builders of placed and styled items.
#ifndef QUORVANE_TESTS_GEOMETRY_CONVERSION_KERNEL_TEST_SUPPORT_H
#define QUORVANE_TESTS_GEOMETRY_CONVERSION_KERNEL_TEST_SUPPORT_H

#include <quorvane/geometry/conversion/abstract_kernel.h>
#include <quorvane/geometry/conversion/kernel_registry.h>
#include <quorvane/geometry/taxonomy/matrix4.h>
#include <quorvane/geometry/taxonomy/style.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/plugin/search_paths.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kernel_test_support {

// The kernel of that name from its plugin file: "poly", "Poly-Test" or "null".
inline std::unique_ptr<quorvane::geom::kernels::abstract_kernel> test_kernel(
    std::string const& name, quorvane::geom::settings s, quorvane::logger& log) {
  quorvane::plugin::set_search_paths({QUORVANE_TEST_PLUGIN_DIR});
  auto& registry = quorvane::geom::kernels::kernel_registry_instance();
  if (!registry.has(name)) {
    EXPECT_TRUE(quorvane::geom::kernels::load_kernel_plugin(registry, name)) << name;
  }
  return registry.create(name, nullptr, s, log);
}

// A logger that keeps every record from notice up.
class record_logger : public quorvane::logger {
 public:
  record_logger() { output_format(quorvane::logger::records); }

  // "CODE text" per record, in order.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (auto const& m : messages()) out.push_back(std::string(m.code) + " " + m.message);
    return out;
  }
};

inline std::shared_ptr<quorvane::geom::taxonomy::matrix4> translation(double x, double y, double z) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.topRightCorner<3, 1>() = Eigen::Vector3d(x, y, z);
  return std::make_shared<quorvane::geom::taxonomy::matrix4>(m);
}

inline std::shared_ptr<quorvane::geom::taxonomy::style> style_of(double r, double g, double b) {
  auto s = std::make_shared<quorvane::geom::taxonomy::style>("test");
  s->diffuse = quorvane::geom::taxonomy::colour(r, g, b);
  return s;
}

}  // namespace kernel_test_support

#endif
