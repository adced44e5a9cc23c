// The logger that geometry code without a logger of its own reports to (unsupported
// curves, skipped fillets, a GlobalId that cannot be read, a shape's triangulation):
// the one the innermost live conversion_log_scope bound on the calling thread, else the
// root logger. Converters bind theirs while they convert, so that these records reach the
// logger their caller gave, and a worker thread never logs where its consumer does.
//
// Threads: the binding is per thread; a scope is made and destroyed on one thread. The
// bound logger is borrowed and must outlive the scope.
#ifndef QUORVANE_GEOMETRY_TAXONOMY_CONVERSION_LOG_H
#define QUORVANE_GEOMETRY_TAXONOMY_CONVERSION_LOG_H

#include <quorvane/geometry/taxonomy/export.h>

namespace quorvane {
class logger;
namespace geom {

// Never null: the root logger when nothing is bound on this thread.
QUORVANE_GEOMETRY_API logger& conversion_logger();

// Binds a logger on this thread for its lifetime; the one bound before comes back after.
class QUORVANE_GEOMETRY_API conversion_log_scope {
 public:
  explicit conversion_log_scope(logger& log);
  ~conversion_log_scope();
  conversion_log_scope(conversion_log_scope const&) = delete;
  conversion_log_scope& operator=(conversion_log_scope const&) = delete;

 private:
  logger* previous_;
};

}  // namespace geom
}  // namespace quorvane

#endif
