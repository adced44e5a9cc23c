// A geometry mapping that maps nothing and finds no relations: the base of the test and
// benchmark mappings (in programs and in plugins) that give only a few answers of their
// own. Header-only, so a plugin can build it without the test support library.
#ifndef QUORVANE_TESTS_SUPPORT_INERT_MAPPING_H
#define QUORVANE_TESTS_SUPPORT_INERT_MAPPING_H

#include <quorvane/geometry/conversion/mapping.h>

#include <memory>
#include <vector>

namespace quorvane {
namespace test {

class inert_mapping : public geom::abstract_mapping {
 public:
  using abstract_mapping::abstract_mapping;
  std::shared_ptr<geom::taxonomy::item> map(express::base const&) override { return nullptr; }
  void conversion_tasks(std::vector<geom::geometry_conversion_task>&,
                        std::vector<geom::filter_function> const&) override {}
  express::base parent_of(express::base const&, bool) override { return {}; }
  std::vector<express::base> openings(express::base const&) override { return {}; }
  void initialize_settings() override {}
  bool layerset(express::base const&, geom::layerset_information&, int&) override { return false; }
  bool folded_layerset(express::base const&, geom::folded_layerset_list&) override { return false; }
  express::base type_of(express::base const&) override { return {}; }
  express::base material_of(express::base const&) override { return {}; }
  express::base opening_representation(express::base const&) override { return {}; }
};

}  // namespace test
}  // namespace quorvane

#endif
