/*
 * Implements not_implemented_error, a quorvane::exception carrying a fixed message.
 */
#include <quorvane/parse/core/not_implemented_error.h>

namespace quorvane {

not_implemented_error::not_implemented_error() : exception("Not implemented.") {}
not_implemented_error::~not_implemented_error() noexcept = default;

}  // namespace quorvane
