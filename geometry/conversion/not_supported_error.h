// Offered to kernels for an operation they cannot perform on their input; the library
// neither throws nor catches it by name. Thrown by value; message "Not supported.".
#ifndef QUORVANE_GEOMETRY_CONVERSION_NOT_SUPPORTED_ERROR_H
#define QUORVANE_GEOMETRY_CONVERSION_NOT_SUPPORTED_ERROR_H

#include <quorvane/geometry/taxonomy/export.h>
#include <quorvane/parse/core/exception.h>

namespace quorvane {

class QUORVANE_GEOMETRY_API not_supported_error : public exception {
 public:
  not_supported_error();
  ~not_supported_error() noexcept override;
};

}  // namespace quorvane

#endif
