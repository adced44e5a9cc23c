// Shared by the converter and iterator tests: models of the test schema opened from text
// (the example file or a generated model), the test plugins found on the test plugin
// directory, and a full run of the iterator's protocol that sums every element up as one
// line of text per product, so that runs can be compared product by product.
#ifndef QUORVANE_TESTS_GEOMETRY_CONVERSION_ITERATOR_TEST_SUPPORT_H
#define QUORVANE_TESTS_GEOMETRY_CONVERSION_ITERATOR_TEST_SUPPORT_H

#include "geometry/conversion/kernel_test_support.h"
#include "support/geometry_model.h"

#include <quorvane/geometry/conversion/element.h>
#include <quorvane/geometry/conversion/iterator.h>
#include <quorvane/parse/model/file.h>
#include <quorvane/plugin/search_paths.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace iterator_test_support {

using kernel_test_support::record_logger;

inline void use_test_plugins() { quorvane::plugin::set_search_paths({QUORVANE_TEST_PLUGIN_DIR}); }

// The example model of the test schema.
inline std::string const example_path = std::string(QUORVANE_TEST_DATA_DIR) + "/geometry/example.ifc";

// A generated model of `tasks` tasks of `products_per_task` products each, with one
// triangle per representation instead of a box where `triangles` is set.
inline std::string generated_model(int tasks, int products_per_task, bool triangles = false) {
  quorvane::test::geometry_model_options o;
  o.tasks = tasks;
  o.products_per_task = products_per_task;
  o.triangles = triangles;
  return quorvane::test::geometry_model(o);
}

// A model read from step text; the text is copied.
inline std::unique_ptr<quorvane::file> open_model(std::string const& text, quorvane::logger& log) {
  use_test_plugins();
  std::string copy = text;
  auto f = std::make_unique<quorvane::file>(copy.data(), static_cast<int>(copy.size()), log);
  EXPECT_EQ(f->status, 0);
  return f;
}

inline std::string read_text(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Numbers rounded so that equal geometry prints equal text.
inline std::string num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", std::abs(v) < 5e-7 ? 0.0 : v);
  return text;
}

// The world-space bounds of a mesh under the element's placement.
inline std::string world_bounds(quorvane::geom::triangulation_element const& e) {
  Eigen::Matrix4d m = e.transformation().data()->ccomponents();
  auto const& v = e.geometry().verts;
  Eigen::Vector3d lo = Eigen::Vector3d::Constant(1e300), hi = -lo;
  for (std::size_t i = 0; i + 2 < v.size(); i += 3) {
    Eigen::Vector3d w = (m * Eigen::Vector4d(v[i], v[i + 1], v[i + 2], 1)).head<3>();
    lo = lo.cwiseMin(w);
    hi = hi.cwiseMax(w);
  }
  return num(lo.x()) + "," + num(lo.y()) + "," + num(lo.z()) + ".." + num(hi.x()) + "," +
         num(hi.y()) + "," + num(hi.z());
}

// One line about an element: identity, placement and a digest of its geometry.
inline std::string summary(quorvane::geom::element const& e) {
  std::string out = e.type() + " " + e.guid() + " parent " + std::to_string(e.parent_id()) +
                    " " + e.unique_id();
  if (auto t = dynamic_cast<quorvane::geom::triangulation_element const*>(&e)) {
    out += " triangles " + std::to_string(t->geometry().faces.size() / 3) + " bounds " +
           world_bounds(*t);
  } else if (auto s = dynamic_cast<quorvane::geom::serialized_element const*>(&e)) {
    Eigen::Matrix4d m = e.transformation().data()->ccomponents();
    out += " placed " + num(m(0, 3)) + "," + num(m(1, 3)) + "," + num(m(2, 3)) + " text " +
           s->geometry().text;
  } else if (auto n = dynamic_cast<quorvane::geom::native_element const*>(&e)) {
    Eigen::Matrix4d m = e.transformation().data()->ccomponents();
    out += " placed " + num(m(0, 3)) + "," + num(m(1, 3)) + "," + num(m(2, 3)) + " results " +
           std::to_string(n->geometry().results.size()) + " id " + n->geometry().id;
  }
  return out;
}

// What one full iteration handed out.
struct iteration {
  bool initialized = false;
  // Step id of the product -> summary; a product handed out twice is counted in duplicates.
  std::map<int, std::string> elements;
  int duplicates = 0;
  bool had_error = false;
  int progress = 0;
};

// Initializes `it` and reads it to the end.
inline iteration drain(quorvane::geom::iterator& it) {
  iteration out;
  out.initialized = it.initialize();
  if (out.initialized) {
    do {
      auto e = it.get();
      if (!out.elements.emplace(e->id(), summary(*e)).second) ++out.duplicates;
    } while (!it.next().expired());
  }
  out.had_error = it.had_error();
  out.progress = it.progress();
  return out;
}

inline iteration iterate(quorvane::file& model, quorvane::geom::settings const& s,
                         std::string const& kernel, int threads, quorvane::logger& log) {
  quorvane::geom::iterator it(kernel, s, &model, {}, threads, log);
  return drain(it);
}

}  // namespace iterator_test_support

#endif
