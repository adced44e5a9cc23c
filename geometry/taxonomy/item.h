// The root of the geometry taxonomy: every piece of geometry is an object of a class
// derived from `item`, held in a std::shared_ptr; a parent shares its children, so one
// child may sit in several parents. Every item has a process-wide id, a lazily cached
// structural hash, an optional weak handle to the model instance it was made from and
// an optional orientation flag; geometric items add a surface style and a placement.
//
// Threads: ids come from one atomic counter and may be drawn from any thread. Nothing
// else is synchronised: `hash()` caches into the item, so items shared between threads
// must be complete and hashed before they are shared.
#ifndef QUORVANE_GEOMETRY_TAXONOMY_ITEM_H
#define QUORVANE_GEOMETRY_TAXONOMY_ITEM_H

#include <quorvane/geometry/taxonomy/export.h>
#include <quorvane/parse/core/express.h>

#include <atomic>
#include <cstddef>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace quorvane {
namespace geom {
namespace taxonomy {

enum kinds {
  MATRIX4,
  POINT3,
  DIRECTION3,
  LINE,
  CIRCLE,
  ELLIPSE,
  BSPLINE_CURVE,
  OFFSET_CURVE,
  PLANE,
  CYLINDER,
  SPHERE,
  TORUS,
  BSPLINE_SURFACE,
  EDGE,
  LOOP,
  FACE,
  SHELL,
  SOLID,
  LOFT,
  EXTRUSION,
  REVOLVE,
  SWEEP_ALONG_CURVE,
  NODE,
  COLLECTION,
  BOOLEAN_RESULT,
  FUNCTION_ITEM,
  FUNCTOR_ITEM,
  PIECEWISE_FUNCTION,
  GRADIENT_FUNCTION,
  CANT_FUNCTION,
  OFFSET_FUNCTION,
  COLOUR,
  STYLE
};

// The lower-case name of a kind ("matrix4" .. "style"); k must lie in 0 .. 32.
QUORVANE_GEOMETRY_API std::string const& kind_to_string(kinds k);

// Thrown by `reverse` on items that have no direction.
class QUORVANE_GEOMETRY_API topology_error : public std::runtime_error {
 public:
  explicit topology_error(std::string const& message);
  ~topology_error() noexcept override;
};

class style;
class matrix4;

class QUORVANE_GEOMETRY_API item {
 public:
  // Shared by every item in the process, plugins included.
  static std::atomic<int> counter_;

  int id;
  // 0 until `hash()` ran; written without synchronisation.
  mutable std::size_t computed_hash;
  // Never keeps the instance alive; empty for items made by code.
  express::base instance;
  // Unset reads as true (forward).
  std::optional<bool> orientation;

  explicit item(express::base const& instance = express::base());
  // Copies id and cached hash: the clone of a single item keeps its identity.
  item(item const&) = default;
  item& operator=(item const&) = default;

  // A heap copy owned by the caller, who wraps it in a std::shared_ptr at once.
  virtual item* clone_() const = 0;
  virtual kinds kind() const = 0;
  // Indented text dump, one line per item or member.
  virtual void print(std::ostream& os, int indent = 0) const;
  // Throws topology_error "Generic topology error" unless the item has a direction.
  virtual void reverse();
  virtual std::size_t calc_hash() const = 0;
  // The cached hash, computed on the first call; never 0.
  virtual std::size_t hash() const;
  virtual ~item();

 protected:
  // A fresh identity for copies that are new items (collections).
  static int next_id();
};

class QUORVANE_GEOMETRY_API geom_item : public item {
 public:
  // Handed down to converted children that have no style of their own.
  std::shared_ptr<style> surface_style;
  // Empty, or storing no components: the identity.
  std::shared_ptr<matrix4> matrix;

  explicit geom_item(express::base const& instance = express::base());
  geom_item(express::base const& instance, std::shared_ptr<matrix4> placement);
  geom_item(geom_item const&) = default;
  ~geom_item() override;
};

// Base of the function items; no geometry of its own.
class QUORVANE_GEOMETRY_API implicit_item : public geom_item {
 public:
  using geom_item::geom_item;
  ~implicit_item() override;
};

}  // namespace taxonomy
}  // namespace geom
}  // namespace quorvane

#endif
