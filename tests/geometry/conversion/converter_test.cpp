/*
 * Tests the converter that turns a product's representation into an element through a test kernel,
 * over the example model. It checks the id the converter gives the geometry for material, openings
 * and world coordinates, the single record it logs when it falls back, and where the results are
 * placed. A table drives most of these checks. Further tests cover forced space transparency, a
 * kernel that converts nothing, plain convert calls, and reuse of one element's geometry for
 * another product. Each test builds its own example_conversion, so settings and logs never carry
 * between cases.
 */
#include "geometry/conversion/iterator_test_support.h"

#include <quorvane/geometry/conversion/converter.h>
#include <quorvane/geometry/conversion/mapping.h>
#include <quorvane/geometry/conversion/representation.h>
#include <quorvane/geometry/taxonomy/collection.h>
#include <quorvane/geometry/taxonomy/upgrade.h>
#include <quorvane/parse/model/file.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using namespace iterator_test_support;
using namespace quorvane::geom;
using namespace quorvane::geom::settings_detail;

// In the example: a wall with material #12 and openings #107 and #135; a wall without
// material or openings; a space with material #13.
constexpr int opened_wall = 79;
// Step ids in the example model, for the products described above.
constexpr int plain_wall = 50;
constexpr int space = 166;

// One table row: the kernel, the product and the settings to use, followed by the expected id
// suffix, record, placement mode and result count.
struct converter_case {
  char const* name;
  char const* kernel;
  int product;
  std::function<void(settings&)> configure;
  // The representation id after the representation's own step id.
  char const* id_suffix;
  // "" for no record, else the one record the converter logs: "CODE text".
  char const* record;
  // Placed in world coordinates: the element's placement is the identity and the results
  // carry the product's placement.
  bool world;
  // Results of the unopened product, or fewer when the kernel took them away.
  std::size_t results;
};

std::ostream& operator<<(std::ostream& os, converter_case const& c) { return os << c.name; }

// The example model and a converter over the named test kernel, with the settings
// `configure` makes.
struct example_conversion {
  // Members are initialised in declaration order: log, model, s, then conv. The converter takes s
  // and log, so those must stay declared above it.
  example_conversion(char const* kernel, std::function<void(settings&)> const& configure)
      : model(open_model(read_text(example_path), log)),
        s(configured(configure)),
        conv(kernel_test_support::test_kernel(kernel, s, log), model.get(), s, log) {}
  explicit example_conversion(char const* kernel) : example_conversion(kernel, [](settings&) {}) {}

  // A static helper, so that the settings can be built inside the initialiser list before the
  // converter that takes them.
  static settings configured(std::function<void(settings&)> const& configure) {
    settings made;
    configure(made);
    return made;
  }

  record_logger log;
  std::unique_ptr<quorvane::file> model;
  settings s;
  converter conv;
};

class converter_table : public testing::TestWithParam<converter_case> {};

TEST_P(converter_table, builds_the_representation_id_and_falls_back) {
  auto const& c = GetParam();
  example_conversion x(c.kernel, c.configure);
  auto product = x.model->instance_by_id(c.product);
  auto representation = x.conv.mapping()->representation_of(product);
  // The log is cleared after mapping, so only records from building the element are compared.
  x.log.clear();

  auto element = x.conv.create_brep_for_representation_and_product(representation, product);
  ASSERT_NE(element, nullptr);
  // For example, with world coordinates on, the opened wall's id is its representation's step id
  // followed by "-material-12-openings-107-135-world-coords".
  EXPECT_EQ(element->geometry().id, std::to_string(representation.id()) + c.id_suffix);
  EXPECT_EQ(element->id(), c.product);
  // Every product in the example has parent 7 and the "Body" context.
  EXPECT_EQ(element->parent_id(), 7);
  EXPECT_EQ(element->context(), "Body");
  auto lines = x.log.lines();
  if (std::string(c.record).empty()) {
    EXPECT_TRUE(lines.empty()) << lines.front();
  } else {
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.front(), c.record);
  }
  EXPECT_EQ(element->geometry().results.size(), c.results);
  // The product's placement as mapped. In world mode the results carry it and the element's own
  // transformation is the identity; otherwise the results sit at the identity.
  auto placement = taxonomy::cast<taxonomy::geom_item>(x.conv.mapping()->map(product))->matrix;
  Eigen::Matrix4d expected_result_placement =
      c.world ? placement->ccomponents() : Eigen::Matrix4d::Identity();
  // The transformation is the identity either in world mode or when the placement itself is the
  // identity.
  EXPECT_EQ(element->transformation().data()->is_identity(), c.world || placement->is_identity());
  for (auto const& r : element->geometry().results) {
    EXPECT_TRUE(r.placement->ccomponents().isApprox(expected_result_placement)) << c.name;
  }
}

// With a limit of one, the wall's two openings exceed it, so GEO403 is logged and the openings
// drop out of the id. A limit of zero or below removes the limit. When subtraction fails or
// throws, the id still lists the openings, but the unopened results stay out of world placement
// even with UseWorldCoords set.
converter_case const converter_cases[] = {
    {"openings_material_and_world_coordinates", "poly", opened_wall,
     [](settings& s) { s.get<UseWorldCoords>() = true; },
     "-material-12-openings-107-135-world-coords", "", true, 1},
    {"more_openings_than_allowed_are_not_processed", "poly", opened_wall,
     [](settings& s) { s.get<MaxVoidsPerElement>() = 1; }, "-material-12",
     "GEO403 Element has more openings than the maximum allowed. Openings will not be "
     "processed for this element:",
     false, 1},
    {"more_openings_than_allowed_also_with_subtraction_disabled", "poly", opened_wall,
     [](settings& s) {
       s.get<MaxVoidsPerElement>() = 1;
       s.get<DisableOpeningSubtractions>() = true;
     },
     "-material-12",
     "GEO403 Element has more openings than the maximum allowed. Openings will not be "
     "processed for this element:",
     false, 1},
    {"a_limit_of_zero_is_no_limit", "poly", opened_wall,
     [](settings& s) { s.get<MaxVoidsPerElement>() = 0; }, "-material-12-openings-107-135", "",
     false, 1},
    {"a_negative_limit_is_no_limit", "poly", opened_wall,
     [](settings& s) { s.get<MaxVoidsPerElement>() = -1; }, "-material-12-openings-107-135", "",
     false, 1},
    {"disabled_subtraction_leaves_the_openings_out", "poly", opened_wall,
     [](settings& s) { s.get<DisableOpeningSubtractions>() = true; }, "-material-12", "", false,
     1},
    {"a_failed_subtraction_keeps_the_unopened_results_in_place", "noopenings", opened_wall,
     [](settings& s) { s.get<UseWorldCoords>() = true; }, "-material-12-openings-107-135",
     "GEO033 Failed to process openings for:", false, 1},
    {"a_foreign_exception_in_the_subtraction_keeps_the_unopened_results", "openingsthrow",
     opened_wall, [](settings& s) { s.get<UseWorldCoords>() = true; },
     "-material-12-openings-107-135", "GEO034 Error processing openings for:", false, 1},
    {"no_material_and_no_style_warns_once", "poly", plain_wall, [](settings&) {}, "",
     "GEO031 No material and surface styles for:", false, 1},
    {"a_space_gets_its_material", "poly", space,
     [](settings& s) { s.get<ForceSpaceTransparency>() = 0.7; }, "-material-13", "", false, 1},
};

// Each case is named after its name field, which already uses only the characters gtest names
// allow.
INSTANTIATE_TEST_SUITE_P(, converter_table, testing::ValuesIn(converter_cases),
                         [](auto const& info) { return std::string(info.param.name); });

// The forced transparency of 0.7 reaches the space's styles only; the opened wall's styles keep
// their own.
TEST(converter, a_space_shows_the_forced_transparency_on_its_styles) {
  example_conversion x("poly", [](settings& s) { s.get<ForceSpaceTransparency>() = 0.7; });
  for (int id : {space, opened_wall}) {
    auto product = x.model->instance_by_id(id);
    auto element =
        x.conv.create_brep_for_representation_and_product(x.conv.mapping()->representation_of(product), product);
    ASSERT_NE(element, nullptr);
    for (auto const& r : element->geometry().results) {
      ASSERT_NE(r.style, nullptr);
      EXPECT_EQ(r.style->transparency == 0.7, id == space) << id;
    }
  }
}

// With the null kernel no element is built, and none of the converter's own fallback records
// appear.
TEST(converter, a_kernel_that_converts_nothing_gives_no_element_and_logs_nothing) {
  example_conversion x("null");
  auto product = x.model->instance_by_id(plain_wall);
  auto item = x.conv.mapping()->map(x.conv.mapping()->representation_of(product));
  x.log.clear();
  // What the kernel logs about the item is its own; the converter adds nothing.
  auto element = x.conv.create_brep_for_representation_and_product(
      item, product, taxonomy::cast<taxonomy::geom_item>(x.conv.mapping()->map(product))->matrix);
  EXPECT_EQ(element, nullptr);
  for (auto const& m : x.log.messages()) {
    for (char const* code : {"GEO031", "GEO032", "GEO033", "GEO034", "GEO035", "GEO403"}) {
      EXPECT_NE(std::string(m.code), code) << m.message;
    }
  }
  // convert of that representation gives nothing, and convert reports this by throwing
  // runtime_error.
  EXPECT_THROW(x.conv.convert(x.conv.mapping()->representation_of(product)), std::runtime_error);
}

TEST(converter, convert_returns_the_kernel_results_and_counts_the_time) {
  example_conversion x("poly");
  auto product = x.model->instance_by_id(plain_wall);
  // The plain wall's representation converts to the kernel's single result.
  EXPECT_EQ(x.conv.convert(x.conv.mapping()->representation_of(product)).size(), 1u);
  EXPECT_TRUE(x.conv.convert(x.model->instance_by_id(2)).empty());  // a point maps to nothing
  EXPECT_GE(x.conv.kernel_time(), 0.0);
  EXPECT_GE(x.conv.mapping_time(), 0.0);
  try {
    x.conv.convert(product);  // a product maps to an empty collection, which converts to nothing
    ADD_FAILURE();
  } catch (std::runtime_error const& e) {
    EXPECT_STREQ(e.what(), "Failed to convert item");
  }
}

// Building from an already processed representation reuses the first element's geometry object.
// Id, name, guid, parent and context come from product 51.
TEST(converter, a_reused_representation_takes_its_own_product_and_placement) {
  example_conversion x("poly");
  auto first = x.conv.create_brep_for_representation_and_product(
      x.conv.mapping()->representation_of(x.model->instance_by_id(50)), x.model->instance_by_id(50));
  ASSERT_NE(first, nullptr);
  auto other = x.model->instance_by_id(51);
  auto placement = taxonomy::cast<taxonomy::geom_item>(x.conv.mapping()->map(other))->matrix;
  auto second = x.conv.create_brep_for_processed_representation(other, placement, first.get());
  EXPECT_EQ(second->id(), 51);
  EXPECT_EQ(second->name(), "Wall north");
  EXPECT_EQ(second->guid(), "1m8hvHbFv7IPHqj7Q1MU0J");
  EXPECT_EQ(second->parent_id(), 7);
  EXPECT_EQ(second->context(), "Body");
  EXPECT_EQ(&second->geometry(), &first->geometry());
  // At its own placement, in a copy of its own: the mapping shares the matrix.
  ASSERT_NE(second->transformation().data(), nullptr);
  // The element holds its own copy of the placement, because the mapping shares the placement
  // matrix with other users.
  EXPECT_NE(second->transformation().data(), placement);
  EXPECT_EQ(second->transformation().data()->ccomponents(), placement->ccomponents());
}

}  // namespace
