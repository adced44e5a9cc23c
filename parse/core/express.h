// Instance handles. An express::base is a weak reference to one instance's
// quorvane::instance_data: it never keeps the instance alive, and every use of an empty
// handle, or of one whose instance is gone, throws std::runtime_error
// "Trying to access deleted instance reference". express::entity is the handle of an
// instance of an entity and adds access by attribute name.
//
// Ownership: the model's storage owns instances through std::shared_ptr; handles own
// nothing. Threads: copying, comparing and destroying handles is safe from any thread
// (atomic reference counts); reading through them follows the model's rules (one
// writer, no reads meanwhile; lazily loaded models are read by one thread at a time).
#ifndef QUORVANE_PARSE_CORE_EXPRESS_H
#define QUORVANE_PARSE_CORE_EXPRESS_H

#include <quorvane/parse/core/export.h>

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace quorvane {
class instance_data;
class attribute_value;
class declaration;
class file;
}  // namespace quorvane

namespace express {

class entity;

class QUORVANE_PARSE_API base {
 public:
  base() = default;
  base(std::shared_ptr<quorvane::instance_data> const& data) : data_(data) {}

  // The instance, valid only while its model keeps it; no strong reference is kept.
  quorvane::instance_data* data();
  quorvane::instance_data const* data() const;

  quorvane::declaration const* declaration() const;
  std::uint32_t identity() const;
  // The step id; 0 for instances of type declarations and header instances.
  std::uint32_t id() const;
  // The owning model; null for an instance that belongs to no model.
  quorvane::file* file() const;

  // True for an empty handle and for one whose instance is gone. Never throws.
  bool expired() const noexcept { return data_.expired(); }

  // The same handle as T (only express::entity) when the instance lives and its
  // declaration is an entity; otherwise an empty handle. Never throws.
  template <typename T>
  T as() const;

  // The read view of the attribute at that position of the full attribute list.
  // Throws std::out_of_range for a position above 255 (no instance has more slots).
  quorvane::attribute_value get_attribute_value(std::size_t index) const;

  // Step text of the instance: "#id=" for data-section entity instances, then the type
  // name (upper-case when `upper`), then the attribute list. Returns os.
  std::ostream& to_string(std::ostream& os, bool upper) const;

  // Writes one attribute and keeps the model's GlobalId index and inverse references
  // current. One instance per attribute value type (blank, derived, long, bool, tribool,
  // double, std::string, dynamic_bitset, enumeration_reference, express::base and the
  // lists). Throws quorvane::exception "Only finite values are allowed" for NaN or
  // infinite reals (nothing changed) and std::out_of_range for a position outside the
  // instance's attributes. An unknown name maps to the largest size_t position. A
  // GlobalId (attribute 0 of a rooted instance) is written with its index entries, in a
  // model store in one write (or into its open batch): when that fails, or memory runs
  // out, it throws with the value and the index as they were. A value that cannot be read
  // as a GlobalId (a null, a number) is logged in memory and indexed nowhere.
  template <typename T, typename = std::enable_if_t<!std::is_base_of<base, T>::value ||
                                                    std::is_same<base, T>::value>>
  void set_attribute_value(std::size_t index, T const& value);
  template <typename T, typename = std::enable_if_t<!std::is_base_of<base, T>::value ||
                                                    std::is_same<base, T>::value>>
  void set_attribute_value(std::string const& name, T const& value);
  // Handles of derived classes (express::entity, header classes) bind here.
  void set_attribute_value(std::size_t index, base const& value);
  void set_attribute_value(std::string const& name, base const& value);

  // Writes null without any GlobalId or inverse upkeep: the caller keeps the indices.
  void unset_attribute_value(std::size_t index);

  // The weak reference itself, for hashing and liveness tests without an exception.
  std::weak_ptr<quorvane::instance_data> const& weak() const { return data_; }

  // Handles compare by the instance they refer to; an empty handle orders first.
  friend bool operator<(base const& a, base const& b) { return a.data_.owner_before(b.data_); }
  friend bool operator==(base const& a, base const& b) {
    return !a.data_.owner_before(b.data_) && !b.data_.owner_before(a.data_);
  }
  friend bool operator!=(base const& a, base const& b) { return !(a == b); }

 private:
  std::weak_ptr<quorvane::instance_data> data_;
};

class QUORVANE_PARSE_API entity : public base {
 public:
  using base::base;
  entity() = default;

  // The attribute of that exact (case-sensitive) name. Throws quorvane::exception
  // "<name> not found on <entity name>".
  quorvane::attribute_value get(std::string const& name) const;

  // The named attribute converted to T (long, bool, tribool, double, std::string,
  // express::base, dynamic_bitset, enumeration_reference and the lists of those that
  // lists hold); conversion failures as attribute_value's.
  template <typename T>
  T get_value(std::string const& name) const;
  // The same, but default_value when the attribute is null.
  template <typename T>
  T get_value(std::string const& name, T const& default_value) const;

  // The instances that refer to this one through the inverse attribute of that name
  // (own or inherited). Throws quorvane::exception "<name> not found on <entity name>".
  std::vector<entity> get_inverse(std::string const& name) const;
};

template <>
QUORVANE_PARSE_API entity base::as<entity>() const;

}  // namespace express

#include <quorvane/parse/core/attribute_value.h>

#endif
