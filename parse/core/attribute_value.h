// A short-lived read view of one attribute of one instance. It names the attribute and
// where its value lives (the instance's variant_array, or the model's key-value store)
// and converts the value on request; it caches nothing and owns nothing.
//
// A view must not outlive its instance (in-memory) or its model's storage (key-value).
// Threads: no lock; reads race with writes to the same instance.
#ifndef QUORVANE_PARSE_CORE_ATTRIBUTE_VALUE_H
#define QUORVANE_PARSE_CORE_ATTRIBUTE_VALUE_H

#include <quorvane/parse/core/argument_type.h>
#include <quorvane/parse/core/export.h>

#include <boost/dynamic_bitset_fwd.hpp>
#include <boost/logic/tribool.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace express {
class base;
}


namespace quorvane {

class declaration;
class enumeration_reference;
class variant_array;

class QUORVANE_PARSE_API attribute_value {
 public:
  // An in-memory view over an instance's array.
  attribute_value(std::uint8_t index, variant_array const* array)
      : index_(index), in_store_(false), declaration_(nullptr), number_(0), source_(array) {}
  // A key-value view: the instance's declaration, its number (id, or identity when the id
  // is 0) and the model's key-value storage.
  attribute_value(std::uint8_t index, declaration const* decl, std::size_t number,
                  void const* storage)
      : index_(index), in_store_(true), declaration_(decl), number_(number), source_(storage) {}

  std::size_t index() const { return index_; }

  // True when the attribute holds null; false (not an error) for a position outside an
  // in-memory array.
  bool isNull() const;
  // The kind tag. In memory throws std::out_of_range outside the array.
  argument_type type() const;
  // Element count of a list; size_t(-1) for values that are no list. In memory throws
  // std::out_of_range outside the array and std::runtime_error "Invalid variant index"
  // for an empty slot.
  std::size_t size() const;

  // Conversions. In memory a kind other than the one accepted throws quorvane::exception
  // "Requested type <r> does not match actual type <a> at index <i>", and a position
  // outside the array quorvane::exception "Index <i> is out of range for storage of
  // size <n>". std::string also reads an enumeration's item text, tribool a BOOLEAN.
  operator long() const;
  operator bool() const;
  operator boost::logic::tribool() const;
  operator double() const;
  operator std::string() const;
  operator boost::dynamic_bitset<unsigned long>() const;
  operator enumeration_reference() const;
  operator express::base() const;
  operator std::vector<long>() const;
  operator std::vector<double>() const;
  operator std::vector<std::string>() const;
  operator std::vector<boost::dynamic_bitset<unsigned long>>() const;
  operator std::vector<express::base>() const;
  operator std::vector<std::vector<long>>() const;
  operator std::vector<std::vector<double>>() const;
  operator std::vector<std::vector<express::base>>() const;

 private:
  variant_array const& array() const { return *static_cast<variant_array const*>(source_); }
  template <typename T>
  T read_memory() const;
  template <typename T>
  T read_store() const;
  // The stored bytes of the attribute; found tells whether the read succeeded.
  std::string stored_value_(bool* found) const;

  std::uint8_t index_;
  bool in_store_;
  declaration const* declaration_;
  std::size_t number_;
  void const* source_;
};

}  // namespace quorvane

#endif
