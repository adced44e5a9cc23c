/*
 * Keeps one logger pointer per thread. Each scope saves it and restores it on destruction, so
 * scopes must end in reverse order of creation.
 */
#include <quorvane/geometry/taxonomy/conversion_log.h>

#include <quorvane/parse/core/logger.h>

namespace quorvane {
namespace geom {

namespace {

thread_local logger* bound = nullptr;

}  // namespace

logger& conversion_logger() { return bound != nullptr ? *bound : logger::root(); }

conversion_log_scope::conversion_log_scope(logger& log) : previous_(bound) { bound = &log; }

conversion_log_scope::~conversion_log_scope() { bound = previous_; }

}  // namespace geom
}  // namespace quorvane
