/*
 * Tests element and transformation from the conversion layer. One group checks the unique id built
 * from type, GlobalId and context, and where GEO039 is logged for a bad GlobalId: on the root
 * logger or on one bound by conversion_log_scope. Another group checks each element's own copy of
 * a shared placement, taken on the first read and seen by concurrent readers. The rest cover
 * converting translations back to model units when ConvertBackUnits is set with a scale other than
 * one, moving a placement by a mesh's vertex offset, and how copies share parents and geometry.
 */
#include <quorvane/geometry/conversion/element.h>
#include <quorvane/geometry/taxonomy/conversion_log.h>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "geometry/conversion/kernel_test_support.h"
#include "geometry/geometry_test_support.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quorvane::geom;
using namespace quorvane::geom::taxonomy;
using namespace geometry_test_support;
using kernel_test_support::translation;

// Settings asking for translations to be converted back by the given length scale, for example
// 0.001 turning 2 into 2000.
settings converting(double scale) {
  settings s;
  s.get<settings_detail::ConvertBackUnits>() = true;
  s.get<settings_detail::LengthUnitScale>() = scale;
  return s;
}

// A rotation by 90 degrees about z followed by the translation.
std::shared_ptr<matrix4> rotated_at(double x, double y, double z) {
  // The 90-degree turn about z maps (x, y, z) to (-y, x, z), which the rebase rows use to predict
  // offsets.
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.topLeftCorner<3, 3>() = Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  m.topRightCorner<3, 1>() = Eigen::Vector3d(x, y, z);
  return std::make_shared<matrix4>(m);
}

element make(std::string const& type, std::string const& guid, std::string const& context,
             settings const& s = settings(), std::shared_ptr<matrix4> const& placement = nullptr) {
  // Id 12, parent 3 and the name are fixed, so each test varies only type, GlobalId, context,
  // settings and placement.
  return element(s, 12, 3, "A wall", type, guid, context, placement, express::entity());
}

class element_test : public root_log_records {};

// A valid 22-character GlobalId is written as a hyphenated UUID. The context is lower-cased with
// spaces turned into hyphens. IfcProject skips the GlobalId, and an invalid one logs GEO039 and
// puts "product" in its place. The type comparison is case-sensitive, so "IFCPROJECT" is treated
// as a product with an empty GlobalId.
TEST_F(element_test, unique_id_from_type_guid_and_context) {
  struct row {
    char const* name;
    char const* type;
    char const* guid;
    char const* context;
    char const* unique_id;
    // Text of the GEO 39 error; null for none.
    char const* error;
  } const rows[] = {
      {"product with context", "IfcWall", "0000000000000000000001", "Body",
       "product-00000000-0000-0000-0000-000000000001-body", nullptr},
      {"spaces become hyphens", "IfcWall", "0000000000000000000001", "Foot Print View",
       "product-00000000-0000-0000-0000-000000000001-foot-print-view", nullptr},
      {"empty context adds nothing", "IfcWall", "0000000000000000000000", "",
       "product-00000000-0000-0000-0000-000000000000", nullptr},
      {"project never reads its GlobalId", "IfcProject", "", "Model", "project-model", nullptr},
      {"project without context", "IfcProject", "not a guid", "", "project", nullptr},
      {"GlobalId too short", "IfcWall", "abc", "Body", "product-product-body",
       "GlobalId has 3 characters, not 22"},
      {"GlobalId too long", "IfcWall", "00000000000000000000001", "", "product-product",
       "GlobalId has 23 characters, not 22"},
      {"GlobalId outside the alphabet", "IfcWall", "000000000000000000000-", "",
       "product-product", "Failed to decode GlobalId"},
      {"type compared exactly", "IFCPROJECT", "", "", "product-product",
       "GlobalId has 0 characters, not 22"},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    // Cleared per row so the record count below belongs to this row's element only.
    quorvane::logger::root().clear();
    auto const e = make(r.type, r.guid, r.context);
    EXPECT_EQ(e.unique_id(), r.unique_id);
    auto const& records = quorvane::logger::root().messages();
    // On a wrong count this ends the test before records[0] could be read out of range.
    ASSERT_EQ(records.size(), r.error != nullptr ? 1u : 0u);
    if (r.error != nullptr) {
      EXPECT_EQ(std::string(records[0].code), "GEO039");
      EXPECT_EQ(records[0].message, r.error);
    }
    EXPECT_EQ(e.id(), 12);
    EXPECT_EQ(e.parent_id(), 3);
    EXPECT_EQ(e.name(), "A wall");
    EXPECT_EQ(e.type(), r.type);
    EXPECT_EQ(e.guid(), r.guid);
    EXPECT_EQ(e.context(), r.context);
  }
}

// A converter binds its logger while it makes elements: GEO 39 goes there, not to root.
TEST_F(element_test, an_invalid_global_id_is_logged_on_the_bound_logger) {
  kernel_test_support::record_logger bound;
  {
    // While the scope lives, the element's GEO039 goes to the bound logger; the braces end the
    // scope before the root is checked.
    conversion_log_scope scope(bound);
    EXPECT_EQ(make("IfcWall", "abc", "").unique_id(), "product-product");
  }
  EXPECT_EQ(bound.lines(), std::vector<std::string>{"GEO039 GlobalId has 3 characters, not 22"});
  EXPECT_EQ(quorvane::logger::root().count("GEO039"), 0u);
  make("IfcWall", "abc", "");
  EXPECT_EQ(quorvane::logger::root().count("GEO039"), 1u) << "the scope has ended";
}

// Elements placed by one matrix (as a mapping shares it) each write a copy of their own;
// the matrix they were made with stays as it was.
TEST_F(element_test, elements_write_their_own_copy_of_a_shared_placement) {
  auto const shared = translation(1, 2, 3);
  auto a = make("IfcWall", "0000000000000000000001", "", settings(), shared);
  auto b = make("IfcWall", "0000000000000000000002", "", settings(), shared);
  // Each element holds its own matrix although both were made with one shared pointer.
  ASSERT_NE(a.transformation().data(), b.transformation().data());
  // Writing through a's copy must leave b's copy and the shared placement at x = 1.
  a.transformation().data()->components()(0, 3) = 1000;
  EXPECT_EQ(b.transformation().data()->ccomponents()(0, 3), 1);
  EXPECT_EQ(shared->ccomponents()(0, 3), 1);
  EXPECT_EQ(a.transformation().data()->ccomponents()(0, 3), 1000);
  EXPECT_EQ(a.transformation().data()->ccomponents()(2, 3), 3) << "a copy of the placement";
}

// The copy is taken by whichever read comes first: threads that read one element at once,
// and copy it meanwhile, all see that one copy; a copy of the element made before any
// read reads a copy of its own.
TEST_F(element_test, threads_reading_one_element_at_once_see_one_copy) {
  auto const shared = translation(1, 2, 3);
  auto const e = make("IfcWall", "0000000000000000000001", "", settings(), shared);
  // Copied before any read, so this element takes a copy of its own later instead of sharing the
  // readers' copy.
  element const unread(e);
  constexpr std::size_t readers = 4;
  std::vector<std::shared_ptr<matrix4>> seen(readers);
  std::vector<std::unique_ptr<element>> copies(readers);
  std::atomic<std::size_t> waiting{readers};
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < readers; ++i) {
    threads.emplace_back([&, i] {
      // All start together, so that first reads meet.
      --waiting;
      while (waiting != 0) {
      }
      // Even threads copy the element before reading data(); odd threads read matrix() first and
      // copy afterwards. Both reads must give the one copy.
      if (i % 2 == 0) copies[i] = std::make_unique<element>(e);
      seen[i] = i % 2 == 0 ? e.transformation().data() : e.transformation().matrix();
      if (i % 2 != 0) copies[i] = std::make_unique<element>(e);
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < readers; ++i) {
    EXPECT_EQ(seen[i], seen[0]);
    EXPECT_EQ(copies[i]->transformation().data()->ccomponents(), shared->ccomponents());
  }
  EXPECT_NE(seen[0], shared);
  // copies[1] was made after thread 1 read the element, so it shares the copy already taken.
  EXPECT_EQ(copies[1]->transformation().data(), seen[0]) << "copied after the first read";
  EXPECT_NE(unread.transformation().data(), seen[0]);
  EXPECT_NE(unread.transformation().data(), shared);
}

// With scale 0.001 the translation (2, 3, 4) becomes (2000, 3000, 4000). Scale one, no conversion
// flag or an unset scale give no converted matrix, and data() then returns the placement itself.
TEST_F(element_test, transformation_converts_translation_back_into_model_units) {
  settings plain_scale;
  plain_scale.get<settings_detail::LengthUnitScale>() = 0.001;
  settings convert_only;
  convert_only.get<settings_detail::ConvertBackUnits>() = true;
  struct row {
    char const* name;
    settings s;
    bool converted;
  } const rows[] = {
      {"millimetres", converting(0.001), true},
      {"scale exactly one", converting(1), false},
      {"conversion not asked", plain_scale, false},
      {"scale not set", convert_only, false},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    auto const m = rotated_at(2, 3, 4);
    m->hash();  // a placement shared between products arrives hashed
    transformation t(r.s, m);
    EXPECT_EQ(t.matrix(), m);
    EXPECT_EQ(t.converted_matrix() != nullptr, r.converted);
    if (r.converted) {
      auto const& c = t.converted_matrix();
      EXPECT_EQ(t.data(), c);
      EXPECT_EQ(c->id, m->id) << "a copy of the placement item";
      Eigen::Matrix4d expected = m->ccomponents();
      expected.topRightCorner<3, 1>() = Eigen::Vector3d(2000, 3000, 4000);
      EXPECT_LT((c->ccomponents() - expected).norm(), 1e-9);
      EXPECT_EQ(m->ccomponents()(0, 3), 2) << "the placement itself is not changed";
      // The copy's hash is recomputed from its converted components rather than carried over from
      // the hashed placement.
      EXPECT_EQ(c->hash(), c->calc_hash()) << "the copy's hash describes its own components";
      EXPECT_NE(c->hash(), m->hash());
    } else {
      EXPECT_EQ(t.data(), m);
    }
  }
  // Without a placement each transformation reads an identity of its own: writing one
  // moves neither the others nor those made later.
  transformation none(converting(0.001), nullptr);
  transformation other(settings(), nullptr);
  EXPECT_EQ(none.converted_matrix(), nullptr);
  ASSERT_TRUE(none.data());
  ASSERT_TRUE(other.data());
  EXPECT_TRUE(none.data()->is_identity());
  EXPECT_NE(none.data(), other.data());
  // Writing one identity must leave the others, and transformations made later, untouched.
  none.data()->components()(0, 3) = 7;
  EXPECT_EQ(none.data()->ccomponents()(0, 3), 7);
  EXPECT_TRUE(other.data()->is_identity());
  EXPECT_TRUE(transformation(settings(), nullptr).data()->is_identity());
}

TEST_F(element_test, set_transformation_recomputes_the_conversion) {
  // Scale 0.01 turns x = 1 into 100; replacing the placement with (0, 5, 0) must give y = 500 and
  // reset x to 0.
  auto e = make("IfcWall", "0000000000000000000001", "", converting(0.01), translation(1, 0, 0));
  EXPECT_NEAR(e.transformation().data()->ccomponents()(0, 3), 100, 1e-9);
  auto const next = translation(0, 5, 0);
  e.set_transformation(next);
  EXPECT_EQ(e.transformation().matrix(), next);
  EXPECT_NEAR(e.transformation().data()->ccomponents()(1, 3), 500, 1e-9);
  EXPECT_NEAR(e.transformation().data()->ccomponents()(0, 3), 0, 1e-9);
}

// The resulting translation is the placement's translation plus its linear part applied to the
// offset. Rotated (10, 0, 0) with offset (1, 2, 3) gives 10 + (-2) = 8, then 1 and 3. Mesh
// settings converting at 0.001 scale an offset of 1000 down to 1.
TEST_F(element_test, vertex_rebase_moves_the_placement_by_the_offset) {
  struct row {
    char const* name;
    std::shared_ptr<matrix4> placement;
    settings mesh_settings;
    std::vector<double> offset;
    Eigen::Vector3d translation;  // of the result
  } const rows[] = {
      // The offset passes through the rotation: (1, 2, 3) becomes (-2, 1, 3).
      {"rotated placement", rotated_at(10, 0, 0), settings(), {1, 2, 3}, {8, 1, 3}},
      {"no placement", nullptr, settings(), {1, 2, 3}, {1, 2, 3}},
      {"offset in model units", nullptr, converting(0.001), {1000, 2000, 3000}, {1, 2, 3}},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    std::unique_ptr<triangulation> mesh(triangulation::empty(r.mesh_settings));
    mesh->offset = r.offset;
    transformation const t(settings(), r.placement);
    auto const moved = triangulation_element::apply_vertex_rebase(t, *mesh);
    ASSERT_TRUE(moved);
    // A nonzero offset always produces a new matrix object with its own id, never the placement.
    EXPECT_NE(moved, r.placement);
    if (r.placement) {
      EXPECT_NE(moved->id, r.placement->id);
    }
    EXPECT_EQ(moved->tag, 4);
    EXPECT_LT((moved->ccomponents().topRightCorner<3, 1>() - r.translation).norm(), 1e-9);
    Eigen::Matrix3d const linear =
        r.placement ? Eigen::Matrix3d(r.placement->ccomponents().topLeftCorner<3, 3>())
                    : Eigen::Matrix3d::Identity();
    // Only the translation moves; the rotation part stays the placement's, or the identity when
    // there is none.
    EXPECT_LT((moved->ccomponents().topLeftCorner<3, 3>() - linear).norm(), 1e-12);
  }

  // A zero offset hands back the placement object itself, also a null one.
  std::unique_ptr<triangulation> unmoved(triangulation::empty(settings()));
  auto const placement = rotated_at(1, 2, 3);
  // With no offset the placement pointer comes back unchanged, and a null placement comes back
  // null.
  EXPECT_EQ(triangulation_element::apply_vertex_rebase(transformation(settings(), placement), *unmoved),
            placement);
  EXPECT_EQ(triangulation_element::apply_vertex_rebase(transformation(settings(), nullptr), *unmoved),
            nullptr);
}

TEST_F(element_test, copies_share_parents_and_geometry) {
  auto parent = std::make_shared<element const>(make("IfcBuildingStorey", "0000000000000000000000", ""));
  std::weak_ptr<element const> watch = parent;
  auto e = std::make_unique<element>(make("IfcWall", "0000000000000000000001", "Body"));
  e->set_parents({parent});
  // The local pointer is dropped, so from here only elements keep the storey alive.
  parent.reset();

  auto mesh = std::shared_ptr<triangulation>(triangulation::empty(settings()));
  {
    // Built from an element and a mesh, it shares the element's parent objects and holds the mesh
    // pointer.
    triangulation_element copy(*e, mesh);
    EXPECT_EQ(copy.unique_id(), e->unique_id());
    ASSERT_EQ(copy.parents().size(), 1u);
    EXPECT_EQ(copy.parents()[0], e->parents()[0]);
    EXPECT_EQ(copy.parent_storage()[0].get(), copy.parents()[0]);
    EXPECT_EQ(copy.geometry_pointer(), mesh);
  }
  // Destroying the copy must not release a parent that the original still holds.
  EXPECT_FALSE(watch.expired()) << "the first element still holds its parent";
  EXPECT_EQ(e->parents()[0]->type(), "IfcBuildingStorey");
  e.reset();
  EXPECT_TRUE(watch.expired());
  // After the copy is gone, only the local pointer holds the mesh.
  EXPECT_EQ(mesh.use_count(), 1);
}

}  // namespace
