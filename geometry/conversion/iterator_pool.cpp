// The worker pool: a coordinator thread makes one converter (kernel clone, mapping,
// logger) per worker and starts a fixed set of workers, which take tasks in plan order,
// convert them and queue their elements; the consumer waits on a condition variable.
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
  std::string failure;
  try {
    std::size_t count =
        std::min(static_cast<std::size_t>(num_threads_), results_.size());
    worker_converters_.reserve(count);
    worker_loggers_.reserve(count);
    workers.reserve(count);
    for (std::size_t i = 0; i < count && !stop_; ++i) {
      auto log = std::make_unique<logger>();
      log->verbosity(logger_->verbosity());
      log->output_format(logger_->output_format());
      log->report_performance = logger_->report_performance;
      if (logger_->output_format() != logger::records) {
        log->set_output(static_cast<std::ostream*>(nullptr), static_cast<std::ostream*>(nullptr));
      }
      std::unique_ptr<kernels::abstract_kernel> kernel(converter_->kernel()->clone(*log));
      auto c = std::make_unique<converter>(std::move(kernel), file_, settings_, *log);
      converter* worker = c.get();
      worker_loggers_.push_back(std::move(log));
      worker_converters_.push_back(std::move(c));
      workers.emplace_back(&iterator::run_worker, this, worker);
    }
  } catch (std::exception const& e) {
    failure = e.what();
  } catch (...) {
    failure = "Unknown exception occurred while starting the geometry workers";
  }
  if (!failure.empty()) {
    // The workers already running still convert every task; none may be left waiting.
    error_ = true;
  }
  for (auto& t : workers) t.join();

  logger_->set_product(std::nullopt);
  if (!failure.empty()) logger_->message(logger::error, failure, express::base());
  if (!stop_) {
    std::size_t queued;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queued = elements_.size();
    }
    logger_->status("\rDone creating geometry (" + boost::lexical_cast<std::string>(queued) +
                        " objects)\t\t\t\t\t\t\t\t",
                    true);
  }
}

void iterator::run_worker(converter* c) {
  try {
    while (!stop_) {
      std::size_t k = next_task_.fetch_add(1);
      if (k >= results_.size()) break;
      geometry_conversion_result* r = &results_[k];
      convert_task_in_worker(c, r);
      process_finished_rep(r, c);
    }
  } catch (...) {
    // Only the hand-over itself can get here (an allocation failure); the other workers
    // carry on and the coordinator still ends the pool.
    error_ = true;
  }
}

void iterator::convert_task_in_worker(converter* c, geometry_conversion_result* r) {
  try {
    create_element_(c, settings_, r);
  } catch (std::exception const& e) {
    c->log().message(logger::error, "GEO", 52,
                     std::string("Exception '") + e.what() +
                         "' occurred while iterator was creating a shape: ",
                     r->item ? r->item->instance : express::base());
    error_ = true;
  } catch (...) {
    c->log().message(logger::error, "GEO", 53,
                     "Unknown exception occurred while iteartor was creating a shape: ",
                     r->item ? r->item->instance : express::base());
    error_ = true;
  }
}

bool iterator::wait_for_element() {
  std::unique_lock<std::mutex> lock(mutex_);
  queued_.wait(lock, [this] { return consumed_ < elements_.size() || done_; });
  if (consumed_ < elements_.size()) {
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
  for (auto& c : worker_converters_) {
    flush_worker_log(c.get());
    c.reset();
  }
  converter_.reset();
}

}  // namespace geom
}  // namespace quorvane
