// The geometry iterator: plans the conversion of a model's products into tasks (one
// representation and the products that use it), converts them with a converter, in the
// calling thread (one thread) or on a fixed pool of worker threads, and hands the
// results out one element per product: native, triangulated (the default) or
// serialized, as the IteratorOutput setting says.
//
// Protocol: initialize(); when it returns true, get() (optional) and next() in turn
// until next() returns a null handle.
//
// Ownership: the iterator owns its converters, kernel clones and worker loggers; the
// model and the logger are borrowed and must outlive the iterator. An element returned
// by get() belongs to the caller and stays valid after the iterator is gone.
// Threads: one consumer thread calls initialize, get, next, get_object and
// compute_bounds. With more than one thread a coordinator thread and up to that many
// workers run inside the iterator; they read the model concurrently, so the model must
// not change while the iterator lives. A lazily opened model is read in full on the
// consumer thread before the workers start (one thread reads only what it converts);
// what reading an instance logs comes when the conversion first reads that instance, as
// on one thread: the workers pass it to the model's logger (take_held), naming that
// logger's product, which the consumer thread reads before they start (a product that
// cannot be read keeps the conversion on one thread, GEO 63). Otherwise the workers write
// the caller's logger only through its locked calls (message, append); the current
// product and the status line are left to the consumer's thread, so a consumer may log on
// the same logger, set its product and read its highest severity while the pool runs; a
// product it sets on the model's logger meanwhile it reads first (see logger.h).
// progress() and had_error() may be read from any thread.
#ifndef QUORVANE_GEOMETRY_CONVERSION_ITERATOR_H
#define QUORVANE_GEOMETRY_CONVERSION_ITERATOR_H

#include <quorvane/geometry/conversion/mapping.h>
#include <quorvane/geometry/conversion/element.h>
#include <quorvane/geometry/conversion/settings.h>
#include <quorvane/geometry/taxonomy/export.h>
#include <quorvane/geometry/taxonomy/point3.h>
#include <quorvane/parse/core/express.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvane {
class file;
class logger;
namespace geom {

class converter;

class QUORVANE_GEOMETRY_API iterator {
 public:
  // The kernel is made by kernels::construct(model, kernel_name, ...); the mapping comes
  // from the mapping registry for the model's schema. Their errors propagate.
  // Throws std::invalid_argument "Thread count must be at least 1" for num_threads < 1.
  iterator(std::string const& kernel_name, settings const& s, file* model,
           std::vector<filter_function> const& filters = {}, int num_threads = 1);
  iterator(std::string const& kernel_name, settings const& s, file* model,
           std::vector<filter_function> const& filters, int num_threads, logger& log);
  // Stops the pool (the tasks in flight finish), merges the worker logs and frees what is
  // still queued.
  ~iterator();
  iterator(iterator const&) = delete;
  iterator& operator=(iterator const&) = delete;

  // Plans the tasks and converts up to the first element (one thread) or starts the pool
  // and waits for it; true when an element is available. With DeferProcessingFirstElement
  // nothing is converted here (true when there are tasks): the first get or next starts
  // it. Only the first call works; later calls repeat its answer. Errors of mapping up
  // front and of the offset removal propagate.
  bool initialize();

  // Moves to the next element: its product, or a null handle at the end. Throws
  // std::runtime_error "iterator not initialized", "No elements processed" or
  // "iterator is exhausted" on misuse.
  express::base next();
  // Hands the current element to the caller (with its parent chain under
  // UseElementHierarchy). Throws as next, and "current element has already been
  // retrieved" for a second call at one position.
  std::unique_ptr<element> get();
  // An element without geometry for the instance with that step id; never null.
  // Failures are logged (GEO 58, GEO 59) and leave the fields read so far.
  std::unique_ptr<element> get_object(int id);

  // Fills bounds_min/bounds_max: from the triangulated elements (consumes the iteration;
  // throws std::runtime_error for elements that carry no triangulation) or from the
  // product placements alone.
  void compute_bounds(bool with_geometry);
  taxonomy::point3 const& bounds_min() const { return bounds_min_; }
  taxonomy::point3 const& bounds_max() const { return bounds_max_; }

  // Percentage of tasks whose elements were queued, 0 to 100.
  int progress() const { return progress_; }
  // Converting some task threw (logged); the other tasks were converted all the same.
  bool had_error() const { return error_; }
  // This iteration's settings (OffsetApplied is written by the offset removal).
  geom::settings const& settings() const { return settings_; }
  int num_threads() const { return num_threads_; }

  // Converts tasks in the calling thread until one queues elements; the source instance
  // of its item, or a null handle when none is left or the hand-over failed (GEO 60/61).
  // A task whose conversion throws is logged (GEO 52/53) and the next one is taken.
  express::base create();

 private:
  void validate_iterator_state() const;
  void log_timepoints() const;
  void plan_tasks();
  void merge_tasks();
  void hash_shared_items();
  void start_conversion();
  bool prepare_pool();
  bool read_lazy_model();

  // Offset removal and bounds (iterator_offsets.cpp).
  std::shared_ptr<taxonomy::direction3> remove_offset_();

  // Task conversion and hand-over (iterator_output.cpp).
  void create_element_(converter* c, geom::settings const& s, geometry_conversion_result* r);
  std::unique_ptr<element> process_based_on_settings(geom::settings const& s, native_element* n,
                                                     logger& log,
                                                     triangulation_element const* reuse);
  void process_finished_rep(geometry_conversion_result* r, converter* c);
  // Hands the elements of the tasks [first, last) over at once, in task order.
  void hand_over(geometry_conversion_result* first, geometry_conversion_result* last,
                 converter* c);
  void convert_task(converter* c, geometry_conversion_result* r);
  static void release_task(geometry_conversion_result* r);
  void flush_worker_log(converter* c);
  bool queue_has_next() const;

  // The worker pool (iterator_pool.cpp).
  void process_concurrently();
  void run_worker(converter* c);
  bool wait_for_element();

  // The single-thread road and the parent chain (iterator.cpp).
  express::base create_shape_model_for_next_entity();
  std::vector<std::shared_ptr<element const>> parent_chain(int element_id, int parent_id);
  void report_cycle(std::vector<int> const& path, std::size_t first);

  std::atomic<bool> done_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> error_{false};
  std::atomic<int> progress_{0};
  std::vector<geometry_conversion_result> results_;
  std::size_t task_cursor_ = 0;
  std::list<std::unique_ptr<element>> elements_;
  std::list<std::unique_ptr<element>>::iterator current_;
  mutable std::mutex mutex_;
  // Signalled when a worker hands a batch of elements to a waiting consumer, and when the
  // pool is done; the consumer wakes for nothing else.
  std::condition_variable queued_;
  // The consumer waits on queued_ and no hand-over has notified it yet (guarded by mutex_).
  bool consumer_waiting_ = false;
  // Times the waiting consumer woke, and hand-overs that queued elements (both guarded by
  // mutex_); read by the tests.
  std::size_t consumer_wakeups_ = 0;
  std::size_t hand_overs_ = 0;
  bool has_elements_ = false;
  bool exhausted_ = false;
  // Elements queued since the start; the queue itself keeps only those from the current
  // one on.
  std::size_t queued_count_ = 0;
  std::size_t consumed_ = 0;
  // Elements queued when the consumer last looked under mutex_; it takes up to this many
  // without the lock.
  std::size_t seen_ = 0;
  geom::settings settings_;
  file* file_;
  std::vector<filter_function> filters_;
  int num_threads_;
  std::string kernel_name_;
  // The conversion runs on the worker pool (else in the consumer's thread).
  bool pooled_ = false;
  logger* logger_;
  std::unique_ptr<converter> converter_;
  std::vector<std::unique_ptr<converter>> worker_converters_;
  std::vector<std::unique_ptr<logger>> worker_loggers_;
  // Next slot a worker takes; workers take runs of slots as long as the per-task cost
  // they measure is small.
  std::atomic<std::size_t> next_task_{0};
  taxonomy::point3 bounds_min_;
  taxonomy::point3 bounds_max_;
  std::future<void> coordinator_;
  std::array<std::chrono::system_clock::time_point, 4> time_points_;
  bool initialize_result_ = false;
  bool initialized_ = false;
  // initialize returned without converting; the first get or next starts it.
  bool deferred_ = false;
  std::size_t finished_tasks_ = 0;
  // Why workers could not be started; logged by the consumer at the end.
  std::string pool_failure_;
  // Each cycle of the parent chain reported so far, as its sorted step ids.
  std::vector<std::vector<int>> reported_cycles_;

  friend struct iterator_test_access;
};

}  // namespace geom
}  // namespace quorvane

#endif
