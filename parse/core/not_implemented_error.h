// Raised by an operation that an implementation leaves out: a geometry kernel throws it
// from the conversions it does not provide, and the caller then tries another route.
// Thrown by value, caught by reference; message "Not implemented.".
#ifndef QUORVANE_PARSE_CORE_NOT_IMPLEMENTED_ERROR_H
#define QUORVANE_PARSE_CORE_NOT_IMPLEMENTED_ERROR_H

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/export.h>

namespace quorvane {

class QUORVANE_PARSE_API not_implemented_error : public exception {
 public:
  not_implemented_error();
  ~not_implemented_error() noexcept override;
};

}  // namespace quorvane

#endif
