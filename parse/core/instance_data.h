// One instance of a model: its owning model, its declaration, a process-unique identity,
// its step id and, while its values are held in memory, its attribute array.
//
// Ownership: created with std::make_shared (or make_instance_data, which draws on bulk
// allocation while a read has a scope open) by the model's storages, the reader and the
// header code, and owned by them; the model and the declaration are borrowed. Never
// copied. Threads: identities come from one atomic counter, so instances may be made on
// several threads; everything else follows the model's rules (see express.h).
#ifndef QUORVANE_PARSE_CORE_INSTANCE_DATA_H
#define QUORVANE_PARSE_CORE_INSTANCE_DATA_H

#include <quorvane/parse/core/attribute_value.h>
#include <quorvane/parse/core/bulk_allocator.h>
#include <quorvane/parse/core/export.h>
#include <quorvane/parse/core/express.h>
#include <quorvane/parse/core/variant_array.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <utility>

namespace quorvane {

class declaration;
class file;

class QUORVANE_PARSE_API instance_data {
 public:
  // Without attributes in memory: a lazily indexed instance, or one whose values live in
  // the key-value store.
  instance_data(quorvane::file* model, quorvane::declaration const* decl, std::uint32_t id)
      : model_(model), declaration_(decl), identity_(counter_.fetch_add(1)), id_(id) {}
  // With its attribute array held in memory.
  instance_data(quorvane::file* model, quorvane::declaration const* decl, std::uint32_t id,
                variant_array&& attributes)
      : model_(model),
        declaration_(decl),
        identity_(counter_.fetch_add(1)),
        id_(id),
        attributes_(std::move(attributes)) {}
  instance_data(instance_data const&) = delete;
  instance_data& operator=(instance_data const&) = delete;

  // Identities of new instances, process-wide; the first instance made has identity 0.
  static std::atomic<std::uint32_t> counter_;

  quorvane::file* file() const { return model_; }
  quorvane::declaration const* declaration() const { return declaration_; }
  std::uint32_t identity() const { return identity_; }
  std::uint32_t id() const { return id_; }
  // The step id, or the identity for instances without one: the key-value store keys
  // attribute values by it.
  std::size_t number() const { return id_ != 0 ? id_ : identity_; }

  // Engaged while the values are held in memory. The in-memory store installs the array
  // of a lazily parsed instance here.
  std::optional<variant_array>& attributes() { return attributes_; }
  std::optional<variant_array> const& attributes() const { return attributes_; }

  // Parses a lazily indexed instance through its in-memory store on first need (or, for
  // one its store read ahead, logs what that parse logged); otherwise nothing. Errors of
  // that parse pass through.
  void ensure_loaded() const;

  // Writes the derived marker at every position the entity marks derived. Throws
  // std::out_of_range for a marked position outside the in-memory array.
  void populate_derived_();

  // The model's storage when it is a T (in-memory store or key-value store), else null.
  // Throws std::bad_variant_access when the storage variant is valueless.
  template <typename T>
  T* get_storage_of_type() const;

  // The read view of attribute `index`, after ensure_loaded(). Throws std::out_of_range
  // for an index above 255 (no instance holds more slots).
  attribute_value get_attribute_value(std::size_t index) const;

  // In memory: whether slot `index` holds null (T = blank) or a handle (T = express::base);
  // false outside the array.
  template <typename T>
  bool has_attribute_value(std::size_t index) const;

  // Stores a resolved reference list (std::vector<express::base> or a vector of them)
  // without GlobalId or inverse upkeep. Throws std::out_of_range outside the array.
  template <typename T>
  void set_attribute_value(std::size_t index, T&& list);

  // Writes one value, replacing the old one, without any upkeep: into the attribute
  // array (blank and derived as markers), or through the model's key-value store. Used
  // by the setters and the raw writers. Throws std::out_of_range "Index <i> is out of
  // range for storage of size <n>" outside the instance's attributes.
  template <typename T>
  void store_attribute_(std::size_t index, T const& value);

  // "(" attribute values ")" as step text. Returns os.
  std::ostream& to_string(std::ostream& os, bool upper) const;

 private:
  quorvane::file* model_;
  quorvane::declaration const* declaration_;
  std::uint32_t identity_;
  std::uint32_t id_;
  std::optional<variant_array> attributes_;
};

// A new shared instance from instance_data's constructor arguments, in one allocation:
// from the thread's bulk allocation chunk while a bulk_allocation_scope is open on this
// thread, else as std::make_shared makes it. Throws std::bad_alloc.
template <typename... Args>
std::shared_ptr<instance_data> make_instance_data(Args&&... args) {
  if (bulk_allocation::active()) {
    return std::allocate_shared<instance_data>(bulk_allocator<instance_data>(), std::forward<Args>(args)...);
  }
  return std::make_shared<instance_data>(std::forward<Args>(args)...);
}

}  // namespace quorvane

#endif
