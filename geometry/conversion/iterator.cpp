// The iterator's planning and its consumer side: construction, initialize (tasks, mapping
// up front, merging), the state guard, the phase report, and get/next/get_object with
// the single-thread conversion road.
#include <quorvane/geometry/conversion/iterator.h>

#include <quorvane/geometry/conversion/abstract_kernel.h>
#include <quorvane/geometry/conversion/converter.h>
#include <quorvane/geometry/conversion/kernel_registry.h>
#include <quorvane/geometry/conversion/plugin_objects.h>
#include <quorvane/geometry/taxonomy/collection.h>
#include <quorvane/geometry/taxonomy/conversion_log.h>
#include <quorvane/geometry/taxonomy/matrix4.h>
#include <quorvane/geometry/taxonomy/upgrade.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/model/file.h>

#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <variant>

namespace quorvane {
namespace geom {

namespace {

using settings_detail::DeferProcessingFirstElement;
using settings_detail::NoParallelMapping;
using settings_detail::PermissiveShapeReuse;
using settings_detail::UseElementHierarchy;

int checked_thread_count(int n) {
  if (n < 1) throw std::invalid_argument("Thread count must be at least 1");
  return n;
}

// The placement of a mapped product; "Unexpected topology" for anything but a
// geometric item.
std::shared_ptr<taxonomy::matrix4> product_placement(std::shared_ptr<taxonomy::item> const& mapped) {
  return taxonomy::cast<taxonomy::geom_item>(mapped)->matrix;
}

// Reads an instance of a lazily opened model that was not read yet; false when it stays
// unread (its read failed, and every later use would read it again).
bool read_on_this_thread(express::base const& instance) {
  std::shared_ptr<instance_data> const data = instance.weak().lock();
  if (!data) return true;
  try {
    data->ensure_loaded();
  } catch (std::exception const&) {
  }
  if (data->attributes()) return true;
  auto const* store = data->get_storage_of_type<impl::in_memory_file_storage>();
  return store == nullptr || !store->load_on_demand;
}

}  // namespace

iterator::iterator(std::string const& kernel_name, geom::settings const& s, file* model,
                   std::vector<filter_function> const& filters, int num_threads)
    : iterator(kernel_name, s, model, filters, num_threads, logger::root()) {}

iterator::iterator(std::string const& kernel_name, geom::settings const& s, file* model,
                   std::vector<filter_function> const& filters, int num_threads, logger& log)
    : settings_(s),
      file_(model),
      filters_(filters),
      num_threads_(checked_thread_count(num_threads)),
      kernel_name_(kernel_name),
      logger_(&log) {
  auto kernel = kernels::construct(model, kernel_name, settings_, log);
  converter_ = std::make_unique<converter>(std::move(kernel), model, settings_, log);
}

bool iterator::initialize() {
  if (initialized_) return initialize_result_;
  time_points_[0] = std::chrono::system_clock::now();
  if (num_threads_ != 1) converter_->mapping()->set_single_thread_switch(false);

  plan_tasks();
  if (settings_.get<NoParallelMapping>().get() && settings_.get<PermissiveShapeReuse>().get()) {
    merge_tasks();
  }
  if (settings_.get<NoParallelMapping>().get()) remove_offset_();

  std::size_t products = 0;
  for (auto const& r : results_) {
    products += settings_.get<NoParallelMapping>().get() ? r.products.size()
                                                         : r.unmapped_products.size();
  }
  time_points_[2] = std::chrono::system_clock::now();
  logger_->message(logger::notice, "SYS", 27,
                   "Created " + boost::lexical_cast<std::string>(results_.size()) +
                       " tasks for " + boost::lexical_cast<std::string>(products) + " products",
                   express::base());

  initialized_ = true;
  if (results_.empty()) {
    logger_->message(logger::warning, "GEO", 51, "No representations encountered, aborting",
                     express::base());
    initialize_result_ = false;
    return false;
  }
  if (settings_.get<DeferProcessingFirstElement>().get()) {
    // The first get or next starts the conversion.
    deferred_ = true;
    initialize_result_ = true;
    return true;
  }
  start_conversion();
  return initialize_result_;
}

void iterator::plan_tasks() {
  std::vector<geometry_conversion_task> tasks;
  try {
    converter_->mapping()->conversion_tasks(tasks, filters_);
  } catch (std::exception const& e) {
    logger_->message(logger::error, "GEO", 50, e, express::base());
  }
  time_points_[1] = std::chrono::system_clock::now();

  bool up_front = settings_.get<NoParallelMapping>().get();
  auto* mapping = converter_->mapping();
  results_.reserve(tasks.size());
  for (auto& task : tasks) {
    geometry_conversion_result r;
    r.index = task.index;
    if (up_front) {
      r.item = mapping->map(task.representation);
      if (!r.item) continue;
      for (auto const& product : task.products) {
        r.products.emplace_back(product, product_placement(mapping->map(product)));
      }
    } else {
      r.representation = task.representation;
      r.unmapped_products = std::move(task.products);
    }
    results_.push_back(std::move(r));
  }
}

void iterator::merge_tasks() {
  using product_list = std::vector<std::pair<express::base, std::shared_ptr<taxonomy::matrix4>>>;
  std::unordered_map<std::shared_ptr<taxonomy::item>, product_list> by_item;
  by_item.max_load_factor(1.0f);
  // Entries in order of first appearance, so the merged plan is reproducible.
  std::vector<std::shared_ptr<taxonomy::item>> order;

  for (auto& r : results_) {
    std::shared_ptr<taxonomy::item> k = r.item;
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    while (k && k->kind() == taxonomy::COLLECTION) {
      auto c = std::static_pointer_cast<taxonomy::collection>(k);
      if (c->children.size() != 1) break;
      if (c->matrix) m = m * c->matrix->ccomponents();
      k = c->children.front();
    }
    auto inserted = by_item.emplace(k, product_list());
    if (inserted.second) order.push_back(k);
    for (auto const& product : r.products) {
      std::shared_ptr<taxonomy::matrix4> placement;
      if (product.second) {
        placement.reset(static_cast<taxonomy::matrix4*>(product.second->clone_()));
      } else {
        placement = std::make_shared<taxonomy::matrix4>();
      }
      placement->components() = placement->ccomponents() * m;
      // A copy keeps the cached hash of its original; its value has just changed.
      placement->computed_hash = 0;
      inserted.first->second.emplace_back(product.first, std::move(placement));
    }
  }

  if (by_item.size() >= results_.size()) return;
  std::size_t old_count = results_.size();
  std::vector<geometry_conversion_result> merged;
  merged.reserve(order.size());
  for (auto const& k : order) {
    geometry_conversion_result r;
    r.index = static_cast<int>(merged.size());
    r.item = k;
    r.products = std::move(by_item[k]);
    merged.push_back(std::move(r));
  }
  results_ = std::move(merged);
  logger_->message(logger::notice, "SYS", 26,
                   "Merged " + std::to_string(old_count) + " tasks into " +
                       std::to_string(results_.size()) + " tasks due to permissive shape reuse",
                   express::base());
}

void iterator::start_conversion() {
  deferred_ = false;
  task_cursor_ = 0;
  pooled_ = num_threads_ != 1 && read_lazy_model() && prepare_pool();
  if (!pooled_) {
    create();
    initialize_result_ = has_elements_;
    return;
  }
  coordinator_ = std::async(std::launch::async, [this] { process_concurrently(); });
  initialize_result_ = wait_for_element();
}

// Everything the workers would otherwise write in shared objects is done here, on the
// consumer's thread, together with their converters. False when the conversion has to
// stay on this thread (logged).
bool iterator::prepare_pool() {
  // Items mapped up front are shared by every worker: hash them now, so no worker writes
  // a cached hash while another reads it.
  if (settings_.get<NoParallelMapping>().get()) hash_shared_items();
  // A model sorts its inverse index on the first inverse query; let that happen here,
  // before the workers' mappings query it at the same time.
  file_->get_total_inverses(0);

  std::size_t count = std::min(static_cast<std::size_t>(num_threads_), results_.size());
  worker_converters_.reserve(count);
  worker_loggers_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto log = std::make_unique<logger>();
    log->verbosity(logger_->verbosity());
    log->output_format(logger_->output_format());
    log->report_performance = logger_->report_performance;
    if (logger_->output_format() != logger::records) {
      log->set_output(static_cast<std::ostream*>(nullptr), static_cast<std::ostream*>(nullptr));
    }
    std::unique_ptr<kernels::abstract_kernel> kernel;
    std::string refusal;
    try {
      kernel.reset(converter_->kernel()->clone(*log));
      plugin_objects::tie_like(kernel.get(), converter_->kernel());
      if (!kernel) refusal = "no clone was made";
    } catch (std::exception const& e) {
      refusal = e.what();
    } catch (...) {
      refusal = "unknown exception";
    }
    if (!refusal.empty()) {
      worker_converters_.clear();
      worker_loggers_.clear();
      logger_->message(logger::warning, "GEO", 62,
                       "Kernel '" + kernel_name_ + "' cannot be cloned for the worker threads (" +
                           refusal + "); converting on one thread",
                       express::base());
      return false;
    }
    worker_converters_.push_back(
        std::make_unique<converter>(std::move(kernel), file_, settings_, *log));
    worker_loggers_.push_back(std::move(log));
  }
  return true;
}

// A lazily opened model parses an instance on its first read and stores it in the model;
// workers doing that at once would share the one file reader. Every instance is read
// here instead; what a parse logs comes when a conversion (or anyone) first reads that
// instance, as on one thread, which reads only what it converts. An instance that cannot
// be read would be tried again on each later read, so the conversion then stays on this
// thread.
bool iterator::read_lazy_model() {
  auto* store = std::get_if<impl::in_memory_file_storage>(&file_->storage);
  if (store == nullptr || !store->load_on_demand) return true;
  std::size_t const unreadable = store->materialize_all();
  if (unreadable != 0) {
    logger_->message(logger::warning, "GEO", 63,
                     std::to_string(unreadable) +
                         " instances of the lazily opened model cannot be read; converting on "
                         "one thread",
                     express::base());
    return false;
  }
  // A worker's first read of an instance passes what the read-ahead held to the model's
  // logger, which makes the text of its product then: a product of a lazily opened model
  // not read yet would be read by several workers at once. It is read here, once.
  if (impl::in_memory_file_storage::holding_stores.load(std::memory_order_relaxed) == 0) return true;
  if (read_on_this_thread(store->logger->current_product())) return true;
  logger_->message(logger::warning, "GEO", 63,
                   "The product of the lazily opened model's logger cannot be read; converting "
                   "on one thread",
                   express::base());
  return false;
}

void iterator::hash_shared_items() {
  for (auto const& r : results_) {
    if (r.item) r.item->hash();
    for (auto const& product : r.products) {
      if (product.second) product.second->hash();
    }
  }
}

void iterator::validate_iterator_state() const {
  if (!initialized_) throw std::runtime_error("iterator not initialized");
  if (!has_elements_) throw std::runtime_error("No elements processed");
  if (exhausted_) throw std::runtime_error("iterator is exhausted");
}

void iterator::log_timepoints() const {
  static char const* const phases[] = {"Initializing mapping", "Performing mapping",
                                       "Geometry interpretation"};
  for (int i = 0; i < 3; ++i) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time_points_[i + 1] -
                                                                   time_points_[i])
                  .count();
    char number[64];
    std::snprintf(number, sizeof number, "%f", static_cast<double>(ns) / 1000000.0);
    logger_->message(logger::notice, "SYS", 28,
                     std::string(phases[i]) + " took " + number + "ms", express::base());
  }
}

express::base iterator::create_shape_model_for_next_entity() {
  while (task_cursor_ < results_.size()) {
    geometry_conversion_result* r = &results_[task_cursor_++];
    convert_task(converter_.get(), r);
    if (!r->elements.empty()) {
      express::base source = r->item ? r->item->instance : express::base();
      process_finished_rep(r, nullptr);
      release_task(r);
      return source;
    }
    release_task(r);
  }
  return express::base();
}

express::base iterator::create() {
  try {
    return create_shape_model_for_next_entity();
  } catch (std::exception const& e) {
    logger_->message(logger::error, "GEO", 60, e, express::base());
    error_ = true;
  } catch (...) {
    logger_->message(logger::error, "GEO", 61, "Unknown error creating geometry",
                     express::base());
    error_ = true;
  }
  return express::base();
}

bool iterator::queue_has_next() const {
  return has_elements_ && std::next(current_) != elements_.end();
}

express::base iterator::next() {
  if (deferred_ && initialized_) start_conversion();
  validate_iterator_state();
  // The nodes up to the last one the consumer saw queued are the consumer's: the workers
  // only append after them, so they are read, emptied and stepped over without the lock.
  current_->reset();
  bool more;
  if (!pooled_) {
    // The end is decided by whether a task queued elements, not by the instance its
    // item came from: an item without a live instance still yields its elements.
    if (!queue_has_next()) create();
    more = queue_has_next();
  } else {
    more = wait_for_element();
  }
  if (more) {
    ++current_;
    // On the pool the handed-out nodes go under the lock (wait_for_element).
    if (!pooled_) elements_.erase(elements_.begin(), current_);
    return (*current_)->product();
  }
  logger_->set_product(std::nullopt);
  if (pooled_) {
    if (!pool_failure_.empty()) {
      logger_->message(logger::error, "GEO", 64, pool_failure_, express::base());
      pool_failure_.clear();
    }
    std::size_t queued;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queued = queued_count_;
    }
    logger_->status("\rDone creating geometry (" + boost::lexical_cast<std::string>(queued) +
                        " objects)\t\t\t\t\t\t\t\t",
                    true);
  }
  time_points_[3] = std::chrono::system_clock::now();
  log_timepoints();
  exhausted_ = true;
  return express::base();
}

std::unique_ptr<element> iterator::get() {
  if (deferred_ && initialized_) start_conversion();
  validate_iterator_state();
  std::unique_ptr<element> e = std::move(*current_);
  if (!e) throw std::runtime_error("current element has already been retrieved");

  if (settings_.get<UseElementHierarchy>().get() && e->parent_id() != -1) {
    e->set_parents(parent_chain(e->id(), e->parent_id()));
  }
  return e;
}

std::vector<std::shared_ptr<element const>> iterator::parent_chain(int element_id,
                                                                   int parent_id) {
  std::list<std::unique_ptr<element>> chain;
  // A malformed model may nest its spatial structure in a cycle: the chain stops before
  // the element or an ancestor would appear a second time.
  std::vector<int> path{element_id};
  auto repeats = [&](int id) {
    auto at = std::find(path.begin(), path.end(), id);
    if (at == path.end()) return false;
    report_cycle(path, static_cast<std::size_t>(at - path.begin()));
    return true;
  };
  if (repeats(parent_id)) return {};
  path.push_back(parent_id);
  try {
    chain.push_front(get_object(parent_id));
  } catch (std::exception const& ex) {
    logger_->message(logger::error, "GEO", 56, ex, express::base());
  }
  int k = chain.empty() ? -1 : chain.front()->parent_id();
  while (k != -1 && !repeats(k)) {
    path.push_back(k);
    auto instance = file_->instance_by_id(k);
    if (instance.declaration()->name() == "IfcProject") break;
    try {
      chain.push_front(get_object(k));
    } catch (std::exception const& ex) {
      logger_->message(logger::error, "GEO", 57, ex, express::base());
      break;
    }
    k = chain.front()->parent_id();
  }
  std::vector<std::shared_ptr<element const>> parents;
  for (auto& p : chain) parents.emplace_back(std::move(p));
  return parents;
}

// path[first] is met again after the last entry of path: the cycle is logged the first
// time it is met, from whichever of its members.
void iterator::report_cycle(std::vector<int> const& path, std::size_t first) {
  std::vector<int> members(path.begin() + static_cast<std::ptrdiff_t>(first), path.end());
  std::sort(members.begin(), members.end());
  if (std::find(reported_cycles_.begin(), reported_cycles_.end(), members) !=
      reported_cycles_.end()) {
    return;
  }
  reported_cycles_.push_back(std::move(members));
  std::string text = "Cycle in the parent chain of #" + std::to_string(path.front()) + ": ";
  for (std::size_t i = first; i < path.size(); ++i) text += "#" + std::to_string(path[i]) + " -> ";
  text += "#" + std::to_string(path[first]);
  logger_->message(logger::error, "GEO", 65, text, express::base());
}

std::unique_ptr<element> iterator::get_object(int id) {
  conversion_log_scope scope(*logger_);
  std::string name, type, guid;
  int parent = -1;
  std::shared_ptr<taxonomy::matrix4> placement;
  express::base instance;
  try {
    instance = file_->instance_by_id(id);
    auto const* decl = instance.declaration();
    type = decl->name();
    if (decl->is("IfcRoot")) {
      auto entity = instance.as<express::entity>();
      guid = entity.get_value<std::string>("GlobalId");
      name = entity.get_value<std::string>("Name", std::string());
    }
    auto* mapping = converter_->mapping();
    auto p = mapping->parent_of(instance, true);
    parent = p.expired() ? -1 : static_cast<int>(p.id());
    auto item = mapping->map(instance);
    if (auto g = std::dynamic_pointer_cast<taxonomy::geom_item>(item)) placement = g->matrix;
  } catch (std::exception const& e) {
    logger_->message(logger::error, "GEO", 58, e, express::base());
    parent = -1;
  } catch (...) {
    logger_->message(logger::error, "GEO", 59, "Unknown error returning product",
                     express::base());
    parent = -1;
  }
  express::entity product = instance.as<express::entity>();
  return std::make_unique<element>(settings_, id, parent, name, type, guid, std::string(),
                                   placement, product);
}

}  // namespace geom
}  // namespace quorvane
