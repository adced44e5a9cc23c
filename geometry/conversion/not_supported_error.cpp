/*
 * Gives the exception its fixed message, and defines the destructor out of line.
 */
#include <quorvane/geometry/conversion/not_supported_error.h>

namespace quorvane {

not_supported_error::not_supported_error() : exception("Not supported.") {}
not_supported_error::~not_supported_error() noexcept = default;

}  // namespace quorvane
