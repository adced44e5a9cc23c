// The worker pool: a coordinator thread starts a fixed set of workers, each with the
// converter (kernel clone, mapping, logger) made for it beforehand; they take tasks in
// plan order, convert them and queue their elements. A worker takes a run of tasks at once
// when the tasks it has converted were cheap, and hands the run's elements over together,
// so that the queue lock, the log merge and the consumer's wake-up are paid per run rather
// than per task. The consumer waits on a condition variable only when it has handed out
// every element it saw queued, and it is woken only by a notification: for each hand-over
// while it waits (the first element among them) and at the end.
// Output order: product order within a task, task order within a run, completion order
// across runs.
#include <quorvane/geometry/conversion/iterator.h>

#include <quorvane/geometry/conversion/abstract_kernel.h>
#include <quorvane/geometry/conversion/converter.h>
#include <quorvane/parse/core/logger.h>

#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <chrono>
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

namespace {

// The conversion time a run of tasks should take: long enough that the hand-over's lock,
// log merge and wake-up are a small part of it, short enough that the consumer gets
// elements soon and the last runs stay balanced across workers.
constexpr std::chrono::microseconds run_target{400};
// Keeps a run of tasks small enough for the consumer to start on its elements early.
constexpr std::size_t run_limit = 64;

// The tasks to take next, from the mean time of the tasks of the previous run: enough for
// about run_target of work, at least one, and at most a share of what is left, so that no
// worker ends long after the others.
std::size_t next_run_length(std::chrono::steady_clock::duration per_task, std::size_t left,
                            std::size_t workers) {
  auto const ns = std::chrono::duration_cast<std::chrono::nanoseconds>(per_task).count();
  auto const target = std::chrono::duration_cast<std::chrono::nanoseconds>(run_target).count();
  std::size_t n = ns <= 0 ? run_limit : static_cast<std::size_t>(target / ns);
  n = std::min(n, run_limit);
  n = std::min(n, left / (2 * std::max<std::size_t>(workers, 1)));
  return std::max<std::size_t>(n, 1);
}

}  // namespace

void iterator::run_worker(converter* c) {
  try {
    std::size_t const count = results_.size();
    std::size_t const workers = worker_converters_.size();
    // The first run is one task: its time decides the next run's length.
    std::size_t length = 1;
    while (!stop_) {
      std::size_t const k = next_task_.fetch_add(length);
      if (k >= count) break;
      std::size_t const end = std::min(count, k + length);
      auto const started = std::chrono::steady_clock::now();
      std::size_t converted = k;
      while (converted < end && !stop_) convert_task(c, &results_[converted++]);
      if (converted == k) break;
      auto const took = std::chrono::steady_clock::now() - started;
      hand_over(&results_[k], &results_[k] + (converted - k), c);
      for (std::size_t i = k; i < converted; ++i) release_task(&results_[i]);
      std::size_t const taken = next_task_.load();
      length = next_run_length(took / static_cast<long>(converted - k),
                               taken < count ? count - taken : 0, workers);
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
  // The nodes before the current one were handed out and emptied: they go, so that the
  // queue does not grow with the number of products. They are freed after the lock is
  // let go (declared before it), so that the workers' hand-overs do not wait for that.
  std::list<std::unique_ptr<element>> handed_out;
  std::unique_lock<std::mutex> lock(mutex_);
  if (has_elements_) handed_out.splice(handed_out.end(), elements_, elements_.begin(), current_);
  // The first hand-over made while consumer_waiting_ is set notifies (and clears it), and
  // so does the end; both change what the loop tests under mutex_, so no notification is
  // missed. The flag is set again before every wait, in case the wait returns unasked.
  while (!(consumed_ < queued_count_ || done_)) {
    consumer_waiting_ = true;
    queued_.wait(lock);
    ++consumer_wakeups_;
  }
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
  // Nothing below may throw out of a destructor: a record that cannot be composed or
  // written now (memory exhausted, a failing log stream) is dropped, as the logger drops
  // its own, and the converters are freed all the same.
  try {
    if (!pool_failure_.empty()) {
      logger_->message(logger::error, "GEO", 64, pool_failure_, express::base());
    }
  } catch (...) {
  }
  for (auto& c : worker_converters_) {
    try {
      flush_worker_log(c.get());
    } catch (...) {
    }
    c.reset();
  }
  converter_.reset();
}

}  // namespace geom
}  // namespace quorvane
