// What a model store throws when it could not do what was asked: RocksDB refused a read or
// a write (an I/O error, corruption, a store inherited through a fork). Told apart from a
// stored value that cannot be decoded, which a caller may take for no value at all: a
// store that failed says nothing about the value, so whatever catches this lets it pass.
// Callers outside the library see a quorvane::exception like any other.
//
// Internal to the library's sources.
#ifndef QUORVANE_PARSE_KVSTORE_STORE_FAILURE_H
#define QUORVANE_PARSE_KVSTORE_STORE_FAILURE_H

#include <quorvane/parse/core/exception.h>

namespace quorvane {
namespace impl {

class store_failure : public exception {
 public:
  using exception::exception;
};

}  // namespace impl
}  // namespace quorvane

#endif
