// What the geometry iterator hands out for one product: who it is (step ids, name, type,
// GlobalId, representation context, a derived unique id), where it is (a transformation)
// and, in the three element kinds, what it looks like: the kernel's native shapes, a
// triangle mesh or a serialized text. Also the two records through which conversion
// tasks travel from the mapping to the iterator.
//
// Ownership: elements share their representation (several products may use one) and,
// once the iterator filled them, their parent elements; the product handle is weak. An
// element stays valid after the iterator that made it is gone. The settings are
// read-only and shared with the representation and the other elements of the same
// converter.
// Threads: no locks; an element is built by one thread and only read afterwards.
#ifndef QUORVANE_GEOMETRY_CONVERSION_ELEMENT_H
#define QUORVANE_GEOMETRY_CONVERSION_ELEMENT_H

#include <quorvane/geometry/conversion/representation.h>
#include <quorvane/geometry/conversion/settings.h>
#include <quorvane/geometry/conversion/triangulation.h>
#include <quorvane/geometry/taxonomy/export.h>
#include <quorvane/geometry/taxonomy/item.h>
#include <quorvane/geometry/taxonomy/matrix4.h>
#include <quorvane/parse/core/express.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {
namespace geom {

// A placement with its translation converted back into model length units when
// ConvertBackUnits is set and true and LengthUnitScale is set and not 1.
class QUORVANE_GEOMETRY_API transformation {
 public:
  // Holds a copy of s.
  transformation(geom::settings const& s, std::shared_ptr<taxonomy::matrix4> const& m);
  // Shares s, which must not be null.
  transformation(std::shared_ptr<geom::settings const> s,
                 std::shared_ptr<taxonomy::matrix4> const& m);

  transformation(transformation const& other);
  transformation(transformation&& other) noexcept;
  transformation& operator=(transformation const& other);
  transformation& operator=(transformation&& other) noexcept;

  // The converted placement, else the placement, else an identity of this transformation's
  // own (never null). Copies of the transformation share all three, except that an
  // element's transformation reads a copy of its placement, taken on its first read of
  // data() or matrix(): a copy made after that read shares it, one made before takes a
  // copy of its own on its own first read.
  std::shared_ptr<taxonomy::matrix4> const& data() const;
  geom::settings const& settings() const { return *settings_; }
  std::shared_ptr<geom::settings const> const& shared_settings() const { return settings_; }
  // The placement as passed (an element's: its own copy of it); may be null.
  std::shared_ptr<taxonomy::matrix4> const& matrix() const;
  // Null unless a conversion was needed.
  std::shared_ptr<taxonomy::matrix4> const& converted_matrix() const { return converted_matrix_; }

 private:
  friend class element;
  friend class triangulation_element;

  // The placement is its maker's (a mapping shares one between products): data() and
  // matrix() read a copy, taken on the first of them. Most elements are never asked for
  // their placement, and a copy made on a worker thread and freed on the consumer's
  // costs the consumer most.
  void borrow_placement();
  // matrix_ as it is, read while no copy is being taken: the placement as passed until
  // the copy is taken; *borrows, when given, tells which.
  std::shared_ptr<taxonomy::matrix4> placement_as_passed(bool* borrows = nullptr) const;
  void own_placement() const;
  // matrix_ held still against a copy being taken (placement_state_ busy); returns the
  // state it had.
  unsigned char hold_placement() const;

  std::shared_ptr<geom::settings const> settings_;
  mutable std::shared_ptr<taxonomy::matrix4> matrix_;
  std::shared_ptr<taxonomy::matrix4> converted_matrix_;
  std::shared_ptr<taxonomy::matrix4> own_identity_;
  // owned, borrowed (copied on first read) or busy (being copied or copied from); one
  // read may take the copy while others read the same element.
  enum : unsigned char { owned, borrowed, busy };
  mutable std::atomic<unsigned char> placement_state_{owned};
};

class QUORVANE_GEOMETRY_API element {
 public:
  // Derives the unique id: "project" for "IfcProject", else "product-" and the 36-
  // character GlobalId ("product-product" with error GEO 39 on the conversion logger,
  // conversion_log.h, when it is invalid), then "-" and the context in lower case with
  // spaces turned into '-'. The transformation reads a copy of the placement (taken on its
  // first read), so that writing one element's matrix moves no other element placed by
  // the same one; the placement must not change before that.
  element(geom::settings const& s, int id, int parent_id, std::string const& name,
          std::string const& type, std::string const& guid, std::string const& context,
          std::shared_ptr<taxonomy::matrix4> const& placement, express::entity const& product);
  // The same, sharing s (not null) instead of copying it.
  element(std::shared_ptr<geom::settings const> s, int id, int parent_id, std::string name,
          std::string type, std::string guid, std::string context,
          std::shared_ptr<taxonomy::matrix4> const& placement, express::entity product);
  // Member-wise; the copy shares the parents.
  element(element const&) = default;
  element(element&&) = default;
  element& operator=(element const&) = delete;
  virtual ~element();

  int id() const { return id_; }
  // -1 when there is none.
  int parent_id() const { return parent_id_; }
  std::string const& name() const { return name_; }
  std::string const& type() const { return type_; }
  std::string const& guid() const { return guid_; }
  std::string const& context() const { return context_; }
  std::string const& unique_id() const { return unique_id_; }
  geom::transformation const& transformation() const { return transformation_; }
  // Empty when the instance is gone or is not an entity instance.
  express::entity const& product() const { return product_; }
  // Outermost first; empty unless the iterator filled them.
  std::vector<element const*> const& parents() const { return parents_; }
  std::vector<std::shared_ptr<element const>> const& parent_storage() const {
    return parent_storage_;
  }

  // A new transformation under this element's settings, conversion recomputed. The
  // element's own placement again keeps it so.
  void set_transformation(std::shared_ptr<taxonomy::matrix4> const& m);
  // The parent chain, outermost first; replaces any earlier one.
  void set_parents(std::vector<std::shared_ptr<element const>> parents);

 private:
  std::int32_t id_;
  std::int32_t parent_id_;
  std::string name_;
  std::string type_;
  std::string guid_;
  std::string context_;
  std::string unique_id_;
  geom::transformation transformation_;
  express::entity product_;
  std::vector<element const*> parents_;
  std::vector<std::shared_ptr<element const>> parent_storage_;
};

class QUORVANE_GEOMETRY_API native_element : public element {
 public:
  native_element(element const& e, std::shared_ptr<native> geometry);
  native_element(element&& e, std::shared_ptr<native> geometry);
  ~native_element() override;

  native const& geometry() const { return *geometry_; }
  std::shared_ptr<native> const& geometry_pointer() const { return geometry_; }

 private:
  std::shared_ptr<native> geometry_;
};

class QUORVANE_GEOMETRY_API triangulation_element : public element {
 public:
  triangulation_element(element const& e, std::shared_ptr<triangulation> geometry);
  ~triangulation_element() override;

  triangulation const& geometry() const { return *geometry_; }
  std::shared_ptr<triangulation> const& geometry_pointer() const { return geometry_; }

  // The placement for a mesh whose vertices were shifted by its rebase offset: t's
  // placement as passed to it when the offset is zero, else a new matrix whose translation
  // adds the offset (in model units when the mesh converts back) through t's linear part.
  static std::shared_ptr<taxonomy::matrix4> apply_vertex_rebase(geom::transformation const& t,
                                                                triangulation const& tri);

 private:
  std::shared_ptr<triangulation> geometry_;
};

class QUORVANE_GEOMETRY_API serialized_element : public element {
 public:
  serialized_element(element const& e, std::shared_ptr<serialization> geometry);
  ~serialized_element() override;

  serialization const& geometry() const { return *geometry_; }
  std::shared_ptr<serialization> const& geometry_pointer() const { return geometry_; }

 private:
  std::shared_ptr<serialization> geometry_;
};

// One task as the mapping lists it: a representation to convert once and its products.
struct geometry_conversion_task {
  std::int32_t index = 0;
  express::base representation;
  std::vector<express::base> products;
};

// The iterator's slot for one task. Movable, not copied; destroys the output elements,
// then the native elements, then the handles and the item.
struct QUORVANE_GEOMETRY_API geometry_conversion_result {
  geometry_conversion_result() = default;
  geometry_conversion_result(geometry_conversion_result&&) = default;
  geometry_conversion_result& operator=(geometry_conversion_result&&) = default;
  geometry_conversion_result(geometry_conversion_result const&) = delete;
  geometry_conversion_result& operator=(geometry_conversion_result const&) = delete;
  ~geometry_conversion_result();

  std::int32_t index = 0;
  // Null until mapped.
  std::shared_ptr<taxonomy::item> item;
  // Each product with its placement, once mapped.
  std::vector<std::pair<express::base, std::shared_ptr<taxonomy::matrix4>>> products;
  // Kept while mapping is deferred to the workers.
  express::base representation;
  std::vector<express::base> unmapped_products;
  // One per produced product; null where the native element itself became the output.
  std::vector<std::unique_ptr<native_element>> native_elements;
  // The output elements, in product order.
  std::vector<std::unique_ptr<element>> elements;
};

}  // namespace geom
}  // namespace quorvane

#endif
