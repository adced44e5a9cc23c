/*
 * Handles an element's placement and identity. A transformation holds the settings, the matrix
 * passed in, a unit-converted copy when settings ask for one, and an identity matrix for unplaced
 * elements; placement_state_ records whether matrix_ is still shared (borrowed), held by a reader
 * (busy) or the transformation's own (owned). Callers that may write through the matrix go through
 * own_placement, which copies a borrowed matrix once, while placement_as_passed hands out the
 * shared pointer without copying. element derives its unique id from type, GUID and context and
 * marks its placement borrowed at construction; the geometry-carrying subclasses add only a shared
 * geometry pointer.
 */
#include <quorvane/geometry/conversion/element.h>

#include <quorvane/geometry/taxonomy/conversion_log.h>
#include <quorvane/parse/core/global_id.h>
#include <quorvane/parse/core/logger.h>

#include <boost/algorithm/string/replace.hpp>

#include <locale>
#include <thread>
#include <utility>

namespace quorvane {
namespace geom {

using namespace settings_detail;

transformation::transformation(geom::settings const& s, std::shared_ptr<taxonomy::matrix4> const& m)
    : transformation(std::make_shared<geom::settings const>(s), m) {}

transformation::transformation(std::shared_ptr<geom::settings const> s,
                               std::shared_ptr<taxonomy::matrix4> const& m)
    : settings_(std::move(s)), matrix_(m) {
  // An unplaced element owns its identity: a caller that writes one element's matrix
  // must not move any other.
  if (!m) own_identity_ = std::make_shared<taxonomy::matrix4>();
  auto const& convert = settings_->get<ConvertBackUnits>();
  auto const& unit = settings_->get<LengthUnitScale>();
  // Converts only when ConvertBackUnits is set and true, LengthUnitScale is set and differs from
  // 1, and a matrix was passed.
  if (!(convert.has() && convert.get() && unit.has() && !(unit.get() == 1.0) && m)) return;
  // A copy of the item itself (identity, instance, tag), with its own components; the
  // hash cached for the original's components no longer describes the copy.
  auto converted = std::make_shared<taxonomy::matrix4>(*m);
  // Only the translation column is divided: with a scale of 0.001, a translation of (1, 2, 3)
  // becomes (1000, 2000, 3000), while rotation and scale stay as they were.
  converted->components().block<3, 1>(0, 3) /= unit.get();
  converted->computed_hash = 0;
  converted_matrix_ = converted;
}

// A copy made before the first read borrows too, and takes a copy of its own on its own
// first read; one made after shares the copy taken.
transformation::transformation(transformation const& other)
    : settings_(other.settings_),
      converted_matrix_(other.converted_matrix_),
      own_identity_(other.own_identity_) {
  bool borrows = false;
  // Reads the other's matrix while holding its state, so a concurrent own_placement on the other
  // cannot swap the pointer mid-copy.
  matrix_ = other.placement_as_passed(&borrows);
  placement_state_.store(borrows ? borrowed : owned, std::memory_order_relaxed);
}

// A transformation moved from is changed by its owner alone: no read takes a copy meanwhile.
transformation::transformation(transformation&& other) noexcept
    : settings_(std::move(other.settings_)),
      matrix_(std::move(other.matrix_)),
      converted_matrix_(std::move(other.converted_matrix_)),
      own_identity_(std::move(other.own_identity_)),
      placement_state_(other.placement_state_.exchange(owned, std::memory_order_relaxed)) {}

transformation& transformation::operator=(transformation const& other) {
  // Builds a temporary with the copy constructor and moves it in, so the copy gets the same borrow
  // state the copy constructor would give it.
  return *this = transformation(other);
}

transformation& transformation::operator=(transformation&& other) noexcept {
  settings_ = std::move(other.settings_);
  matrix_ = std::move(other.matrix_);
  converted_matrix_ = std::move(other.converted_matrix_);
  own_identity_ = std::move(other.own_identity_);
  // The source is set to owned so it never copies its now-empty matrix_; the release store
  // publishes the moved matrix_ to readers.
  placement_state_.store(other.placement_state_.exchange(owned, std::memory_order_relaxed),
                         std::memory_order_release);
  return *this;
}

std::shared_ptr<taxonomy::matrix4> const& transformation::data() const {
  // A converted copy is already private, so it is returned without owning the placement; otherwise
  // the placement is made private, with the identity used when there is none.
  if (converted_matrix_) return converted_matrix_;
  own_placement();
  if (matrix_) return matrix_;
  return own_identity_;
}

std::shared_ptr<taxonomy::matrix4> const& transformation::matrix() const {
  // Unlike data(), this returns null for an unplaced element and ignores any unit conversion.
  own_placement();
  return matrix_;
}

void transformation::borrow_placement() {
  // With no matrix there is nothing shared, and the state is left as it was.
  if (matrix_) placement_state_.store(borrowed, std::memory_order_release);
}

std::shared_ptr<taxonomy::matrix4> transformation::placement_as_passed(bool* borrows) const {
  unsigned char const state = hold_placement();
  std::shared_ptr<taxonomy::matrix4> m = matrix_;
  // Restores the borrowed state taken by hold_placement, so the matrix stays shared and a later
  // write still copies it.
  if (state == borrowed) placement_state_.store(borrowed, std::memory_order_release);
  if (borrows != nullptr) *borrows = state == borrowed;
  return m;
}

unsigned char transformation::hold_placement() const {
  for (;;) {
    // owned returns at once; borrowed is claimed by switching it to busy; busy, or a spurious
    // failure of the weak exchange, yields and tries again.
    unsigned char state = placement_state_.load(std::memory_order_acquire);
    if (state == owned) return owned;  // matrix_ no longer changes
    if (state == borrowed &&
        placement_state_.compare_exchange_weak(state, busy, std::memory_order_acquire)) {
      return borrowed;
    }
    std::this_thread::yield();
  }
}

void transformation::own_placement() const {
  if (placement_state_.load(std::memory_order_acquire) == owned) return;
  // Re-checks under the hold, as another thread may have taken the copy between the two checks.
  if (hold_placement() == owned) return;
  try {
    matrix_ = std::make_shared<taxonomy::matrix4>(*matrix_);
  } catch (...) {
    // If the copy fails, borrowed is put back so threads waiting on busy do not spin forever, and
    // matrix_ remains the shared one.
    placement_state_.store(borrowed, std::memory_order_release);
    throw;
  }
  // The release store publishes the new matrix_; two elements sharing M each end up with a
  // separate copy, and M itself is never written.
  placement_state_.store(owned, std::memory_order_release);
}

namespace {

std::string make_unique_id(std::string const& type, std::string const& guid,
                           std::string const& context) {
  std::string id;
  // IfcProject ignores its GUID and context-free form is just "project".
  if (type == "IfcProject") {
    id = "project";
  } else {
    id = "product-";
    try {
      // An unreadable GUID gives "product-product" and logs an error, rather than failing the
      // element.
      id += global_id(guid, conversion_logger()).formatted();
    } catch (std::exception const& e) {
      id += "product";
      conversion_logger().message(logger::error, "GEO", 39, e, express::base());
    }
  }
  if (!context.empty()) {
    std::string suffix = context;
    // Lower-cases in the global locale and replaces spaces: a context of "Body Rep" gives the
    // suffix "-body-rep", while the other characters are kept as they are.
    std::use_facet<std::ctype<char>>(std::locale()).tolower(&suffix[0], &suffix[0] + suffix.size());
    boost::algorithm::replace_all(suffix, " ", "-");
    id += "-" + suffix;
  }
  return id;
}

}  // namespace

element::element(geom::settings const& s, int id, int parent_id, std::string const& name,
                 std::string const& type, std::string const& guid, std::string const& context,
                 std::shared_ptr<taxonomy::matrix4> const& placement,
                 express::entity const& product)
    : element(std::make_shared<geom::settings const>(s), id, parent_id, name, type, guid,
              context, placement, product) {}

element::element(std::shared_ptr<geom::settings const> s, int id, int parent_id,
                 std::string name, std::string type, std::string guid, std::string context,
                 std::shared_ptr<taxonomy::matrix4> const& placement, express::entity product)
    : id_(id),
      parent_id_(parent_id),
      name_(std::move(name)),
      type_(std::move(type)),
      guid_(std::move(guid)),
      context_(std::move(context)),
      unique_id_(make_unique_id(type_, guid_, context_)),
      transformation_(std::move(s), placement),
      product_(std::move(product)) {
  // Mappings share one matrix between the products one placement places, and keep it for
  // the products they map later: an element writes only a copy of its own.
  transformation_.borrow_placement();
}

element::~element() = default;

void element::set_transformation(std::shared_ptr<taxonomy::matrix4> const& m) {
  bool borrowed = false;
  // Compared before replacing, because the new transformation loses the old borrow state.
  bool const same = transformation_.placement_as_passed(&borrowed) == m;
  transformation_ = geom::transformation(transformation_.shared_settings(), m);
  // The same shared matrix passed again stays borrowed, so a later write still copies it; any
  // other matrix is not marked borrowed here.
  if (same && borrowed) transformation_.borrow_placement();
}

void element::set_parents(std::vector<std::shared_ptr<element const>> parents) {
  // parents_ holds raw pointers into parent_storage_, which keeps the parents alive, so parents_
  // is cleared and rebuilt from it.
  parent_storage_ = std::move(parents);
  parents_.clear();
  for (auto const& p : parent_storage_) parents_.push_back(p.get());
}

native_element::native_element(element const& e, std::shared_ptr<native> geometry)
    : element(e), geometry_(std::move(geometry)) {}
native_element::native_element(element&& e, std::shared_ptr<native> geometry)
    : element(std::move(e)), geometry_(std::move(geometry)) {}
native_element::~native_element() = default;

triangulation_element::triangulation_element(element const& e, std::shared_ptr<triangulation> geometry)
    : element(e), geometry_(std::move(geometry)) {}
triangulation_element::~triangulation_element() = default;

serialized_element::serialized_element(element const& e, std::shared_ptr<serialization> geometry)
    : element(e), geometry_(std::move(geometry)) {}
serialized_element::~serialized_element() = default;

std::shared_ptr<taxonomy::matrix4> triangulation_element::apply_vertex_rebase(
    geom::transformation const& t, triangulation const& tri) {
  auto const& o = tri.offset;
  // Read as passed: an element made from this mesh's element keeps it as that one does.
  std::shared_ptr<taxonomy::matrix4> const placement = t.placement_as_passed();
  // A missing or zero offset returns the placement unchanged, the same pointer and possibly null.
  if (o.size() < 3 || (o[0] == 0 && o[1] == 0 && o[2] == 0)) return placement;
  auto const& convert = tri.settings().get<ConvertBackUnits>();
  auto const& unit = tri.settings().get<LengthUnitScale>();
  // The offset is scaled by the unit scale only when converting back; otherwise k is 1.
  double const k = convert.has() && convert.get() && unit.has() ? unit.get() : 1.0;
  Eigen::Matrix4d a = placement ? placement->ccomponents() : taxonomy::identity_matrix();
  Eigen::Vector3d const shift(k * o[0], k * o[1], k * o[2]);
  // The offset is in the element's local frame, so it is rotated by the placement: with the
  // identity, offset (10, 0, 0) and k = 0.001, the translation grows by (0.01, 0, 0).
  a.block<3, 1>(0, 3) += a.block<3, 3>(0, 0) * shift;
  // A new matrix is returned, so the placement the element may share is never modified.
  return std::make_shared<taxonomy::matrix4>(a);
}

geometry_conversion_result::~geometry_conversion_result() = default;

}  // namespace geom
}  // namespace quorvane
