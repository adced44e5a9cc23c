// The model store's counterpart of an instance's in-memory attribute array: writes one
// attribute value under its key (set) and tells whether the stored value has a given kind
// (has). Instances of a model store keep no attribute values in memory; every set is one
// database write and every has one point read, with nothing cached.
//
// No state: callers make a temporary for each call. The storage argument is the model's
// quorvane::impl::rocks_db_file_storage passed untyped and borrowed. Threads: no locks;
// concurrent calls rely on RocksDB's own thread safety.
//
// T is one of the 20 stored value types: quorvane::blank, quorvane::derived, long, bool,
// boost::logic::tribool, double, std::string, boost::dynamic_bitset<>,
// quorvane::enumeration_reference, express::base, quorvane::empty_aggregate, the
// std::vector of long, double, std::string, boost::dynamic_bitset<> and express::base,
// quorvane::empty_aggregate_of_aggregate and the std::vector of std::vector of long,
// double and express::base.
#ifndef QUORVANE_PARSE_KVSTORE_ROCKS_DB_ATTRIBUTE_STORAGE_H
#define QUORVANE_PARSE_KVSTORE_ROCKS_DB_ATTRIBUTE_STORAGE_H

#include <quorvane/parse/core/export.h>

#include <string>

namespace quorvane {

class declaration;

class QUORVANE_PARSE_API rocks_db_attribute_storage {
 public:
  // Writes value as attribute attribute_index of the instance with that number (step id,
  // or identity when the id is 0), replacing what was stored. Header instances are keyed
  // by their entity name, not the number. The position is not checked against the
  // declaration. Goes into the store's open batch when there is one. Throws
  // quorvane::exception "Unable to write to the model store at <path>: <RocksDB status>"
  // when the write fails and "No model store to write attribute values to" for a null
  // storage; handle errors of reference values pass through, nothing being written.
  template <typename T>
  void set(void* storage, declaration const* decl, unsigned long number,
           unsigned long attribute_index, T const& value);

  // True when the stored value is not empty and begins with T's tag. A key that is absent
  // (or a null storage) counts as null: true for quorvane::blank only. A failed read
  // throws quorvane::exception "Unable to read from the model store at <path>: <status>".
  template <typename T>
  bool has(void* storage, declaration const* decl, unsigned long number,
           unsigned long attribute_index) const;
};

// The key of an attribute value: the header key for declarations of the header section
// schema, else the "i|" (entity) or "t|" (type declaration) attribute key.
QUORVANE_PARSE_API std::string attribute_key(declaration const* decl, unsigned long number,
                                             unsigned long attribute_index);

}  // namespace quorvane

#endif
