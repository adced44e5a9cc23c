// The small value types that attribute slots hold besides numbers, strings, bit sets
// and handles: the null and derived markers, the two empty-list markers, enumeration
// values, and the unresolved references a step file holds until they are resolved.
// Plain values: they own nothing but what their members own, and may be read from any
// thread.
#ifndef QUORVANE_PARSE_CORE_VALUE_TYPES_H
#define QUORVANE_PARSE_CORE_VALUE_TYPES_H

#include <quorvane/parse/core/export.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvane {

class enumeration_type;

// The value types are exported although they have no out-of-line members: clang gives a
// template instantiated over a hidden type hidden visibility, so an exported function
// template of the library instantiated over one of them would not link from outside.
// Null, written "$".
struct QUORVANE_PARSE_API blank {};
// Derived, written "*".
struct QUORVANE_PARSE_API derived {};
// An empty list whose element kind was not determined.
struct QUORVANE_PARSE_API empty_aggregate {};
// An empty list of lists.
struct QUORVANE_PARSE_API empty_aggregate_of_aggregate {};

inline bool operator==(blank, blank) { return true; }
inline bool operator==(derived, derived) { return true; }
inline bool operator==(empty_aggregate, empty_aggregate) { return true; }
inline bool operator==(empty_aggregate_of_aggregate, empty_aggregate_of_aggregate) { return true; }

// One item of an enumeration type, as the type and the item's position in its items.
// The type is borrowed from its schema.
class QUORVANE_PARSE_API enumeration_reference {
 public:
  enumeration_reference() = default;
  enumeration_reference(enumeration_type const* type, std::size_t index)
      : type_(type), index_(index) {}

  enumeration_type const* type() const { return type_; }
  std::size_t index() const { return index_; }
  // The item's text; throws quorvane::exception
  // "Unable to find keyword in schema for index <index>" past the item list.
  std::string const& value() const;

  friend bool operator==(enumeration_reference const& a, enumeration_reference const& b) {
    return a.type_ == b.type_ && a.index_ == b.index_;
  }
  friend bool operator!=(enumeration_reference const& a, enumeration_reference const& b) {
    return !(a == b);
  }

 private:
  enumeration_type const* type_ = nullptr;
  std::size_t index_ = 0;
};

// A reference by step id that has not been resolved yet: the id after "#" and the byte
// offset of that "#" in the step text.
struct QUORVANE_PARSE_API instance_reference {
  std::uint32_t id = 0;
  std::uint64_t offset = 0;
};

inline bool operator==(instance_reference const& a, instance_reference const& b) {
  return a.id == b.id && a.offset == b.offset;
}

// The attribute a pending reference belongs to: the referencing instance's step id and
// the attribute position.
struct QUORVANE_PARSE_API mutable_attribute_value {
  std::uint32_t id = 0;
  std::uint8_t index = 0;
};

}  // namespace quorvane

#endif
