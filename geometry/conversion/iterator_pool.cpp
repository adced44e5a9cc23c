// The worker pool: a coordinator thread starts a fixed set of workers, each with the
// converter (kernel clone, mapping, logger) made for it beforehand; they take tasks in
// plan order, convert them and queue their elements. The consumer waits on a condition
// variable only when it has handed out every element it saw queued; it is woken for the
// first element, for each batch of elements and at the end, and otherwise looks again
// every millisecond.
// Output order: product order within a task, completion order across tasks.
#include <quorvane/geometry/conversion/iterator.h>

#include <quorvane/geometry/conversion/abstract_kernel.h>
#include <quorvane/geometry/conversion/converter.h>
#include <quorvane/parse/core/logger.h>

#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <thread>

namespace quorvane {
namespace geom {

namespace {

// Marks the pool done on every way out of the coordinator, as its very last act, so a
// consumer waiting for elements always wakes.
struct done_signal {
  std::mutex& mutex;
  std::condition_variable& queued;
  std::atomic<bool>& done;
  ~done_signal() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    queued.notify_all();
  }
};

}  // namespace

void iterator::process_concurrently() {
  done_signal signal{mutex_, queued_, done_};
  std::vector<std::thread> workers;
  try {
    workers.reserve(worker_converters_.size());
    for (auto const& c : worker_converters_) {
      if (stop_) break;
      workers.emplace_back(&iterator::run_worker, this, c.get());
    }
  } catch (std::exception const& e) {
    // The workers already running still convert every task; none may be left waiting.
    pool_failure_ = std::string("Starting the geometry workers failed: ") + e.what();
  }
  if (workers.empty() && !stop_) {
    // Nothing converts the tasks: the consumer sees the end at once, with the failure.
    error_ = true;
    if (pool_failure_.empty()) pool_failure_ = "Starting the geometry workers failed";
  }
  for (auto& t : workers) t.join();
}

void iterator::run_worker(converter* c) {
  try {
    while (!stop_) {
      std::size_t k = next_task_.fetch_add(1);
      if (k >= results_.size()) break;
      geometry_conversion_result* r = &results_[k];
      convert_task(c, r);
      process_finished_rep(r, c);
      release_task(r);
    }
  } catch (...) {
    // Only the hand-over itself can get here (an allocation failure); the other workers
    // carry on and the coordinator still ends the pool.
    error_ = true;
  }
}

bool iterator::wait_for_element() {
  // Elements seen queued once stay queued: the lock is taken only when they run out.
  if (consumed_ < seen_) {
    ++consumed_;
    return true;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // The nodes before the current one were handed out and emptied: they go, so that the
  // queue does not grow with the number of products.
  if (has_elements_) elements_.erase(elements_.begin(), current_);
  consumer_waiting_ = true;
  while (!(consumed_ < queued_count_ || done_)) queued_.wait_for(lock, wake_interval);
  consumer_waiting_ = false;
  seen_ = queued_count_;
  if (consumed_ < seen_) {
    ++consumed_;
    return true;
  }
  return false;
}

iterator::~iterator() {
  if (num_threads_ != 1) {
    stop_ = true;
    if (coordinator_.valid()) coordinator_.wait();
  }
  if (!pool_failure_.empty()) logger_->message(logger::error, "GEO", 64, pool_failure_, express::base());
  for (auto& c : worker_converters_) {
    flush_worker_log(c.get());
    c.reset();
  }
  converter_.reset();
}

}  // namespace geom
}  // namespace quorvane
