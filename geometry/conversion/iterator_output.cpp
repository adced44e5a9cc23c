// Converting one task into elements and handing finished tasks to the output queues;
// shared by the single-thread road and the worker pool.
#include <quorvane/geometry/conversion/iterator.h>

#include <quorvane/geometry/conversion/converter.h>
#include <quorvane/geometry/conversion/mapping.h>
#include <quorvane/geometry/conversion/representation.h>
#include <quorvane/geometry/conversion/triangulation.h>
#include <quorvane/geometry/taxonomy/conversion_log.h>
#include <quorvane/geometry/taxonomy/upgrade.h>
#include <quorvane/parse/core/logger.h>

#include <cstdint>
#include <list>

namespace quorvane {
namespace geom {

namespace {

using settings_detail::IteratorOutput;
using settings_detail::NoParallelMapping;
using settings_detail::UseWorldCoords;

bool native_output(geom::settings const& s) {
  return s.get<IteratorOutput>().has() &&
         s.get<IteratorOutput>().get() == settings_detail::NATIVE;
}

}  // namespace

void iterator::create_element_(converter* c, geom::settings const& s,
                               geometry_conversion_result* r) {
  logger& log = c->log();
  auto* mapping = c->mapping();
  if (!s.get<NoParallelMapping>().get()) {
    r->item = mapping->map(r->representation);
    if (!r->item) return;
    for (auto const& product : r->unmapped_products) {
      auto g = taxonomy::cast<taxonomy::geom_item>(mapping->map(product));
      r->products.emplace_back(product, g->matrix);
    }
  }
  if (r->products.empty()) return;

  bool native_out = native_output(s);
  // Geometry placed in world coordinates belongs to one product: every further product
  // is converted in full at its own place instead of reusing the first one's shape.
  bool convert_each = s.get<UseWorldCoords>().get();

  auto const& first = r->products.front();
  log.set_product(first.first);
  std::unique_ptr<native_element> f =
      c->create_brep_for_representation_and_product(r->item, first.first, first.second);
  // A product left out sets the error flag, whichever step failed (the kernel's
  // conversion, its triangulation or serialization): each failure is logged, but a
  // caller that reads only had_error() must not take a partial model for a whole one.
  if (!f) {
    log.set_product(std::nullopt);
    error_ = true;
    return;
  }
  native_element* first_native = f.get();

  auto queue = [&](std::unique_ptr<native_element> n, triangulation_element const* reuse) {
    if (native_out) {
      r->native_elements.emplace_back();
      r->elements.emplace_back(std::move(n));
      return true;
    }
    auto out = process_based_on_settings(s, n.get(), log, reuse);
    if (!out) return false;
    r->native_elements.push_back(std::move(n));
    r->elements.push_back(std::move(out));
    return true;
  };
  if (!queue(std::move(f), nullptr)) {
    log.set_product(std::nullopt);
    error_ = true;
    return;
  }

  for (std::size_t i = 1; i < r->products.size(); ++i) {
    auto const& product = r->products[i];
    log.set_product(product.first);
    std::unique_ptr<native_element> n;
    triangulation_element const* reuse = nullptr;
    if (convert_each) {
      n = c->create_brep_for_representation_and_product(r->item, product.first, product.second);
    } else {
      n = c->create_brep_for_processed_representation(product.first, product.second,
                                                      first_native);
      reuse = dynamic_cast<triangulation_element const*>(r->elements.front().get());
    }
    if (!n || !queue(std::move(n), reuse)) error_ = true;
  }
  // Left set when an exception leaves: the failure is then reported for this product.
  log.set_product(std::nullopt);
}

std::unique_ptr<element> iterator::process_based_on_settings(
    geom::settings const& s, native_element* n, logger& log, triangulation_element const* reuse) {
  auto const& output = s.get<IteratorOutput>();
  if (output.has() && output.get() == settings_detail::SERIALIZED) {
    try {
      auto shape = std::make_shared<serialization>(n->geometry());
      return std::make_unique<serialized_element>(*n, shape);
    } catch (...) {
      log.message(logger::error, "GEO", 54, "Getting a serialized element from model failed.",
                  express::base());
      return nullptr;
    }
  }
  if (output.has() && output.get() != settings_detail::TRIANGULATED) {
    throw std::runtime_error("native iterator output must be moved directly");
  }
  try {
    std::shared_ptr<triangulation> mesh =
        reuse ? reuse->geometry_pointer() : std::make_shared<triangulation>(n->geometry());
    auto out = std::make_unique<triangulation_element>(*n, mesh);
    out->set_transformation(
        triangulation_element::apply_vertex_rebase(n->transformation(), *mesh));
    return out;
  } catch (...) {
    log.message(logger::error, "GEO", 55, "Getting a triangulation element from model failed.",
                express::base());
    return nullptr;
  }
}

void iterator::convert_task(converter* c, geometry_conversion_result* r) {
  // The mesh and everything else made for the task logs to the converter's logger.
  conversion_log_scope scope(c->log());
  try {
    create_element_(c, settings_, r);
    return;
  } catch (std::exception const& e) {
    c->log().message(logger::error, "GEO", 52,
                     std::string("Exception '") + e.what() +
                         "' occurred while iterator was creating a shape: ",
                     r->item ? r->item->instance : express::base());
  } catch (...) {
    c->log().message(logger::error, "GEO", 53,
                     "Unknown exception occurred while iteartor was creating a shape: ",
                     r->item ? r->item->instance : express::base());
  }
  // The product stayed current so that the record names it.
  c->log().set_product(std::nullopt);
  error_ = true;
}

void iterator::release_task(geometry_conversion_result* r) {
  // Nothing reads a task's items once its elements are queued; keeping them would hold
  // every product's geometry until the iterator goes.
  r->item.reset();
  decltype(r->products)().swap(r->products);
  r->representation = express::base();
  decltype(r->unmapped_products)().swap(r->unmapped_products);
}

void iterator::flush_worker_log(converter* c) {
  if (c != nullptr && &c->log() != logger_) logger_->append(c->log());
}

void iterator::process_finished_rep(geometry_conversion_result* r, converter* c) {
  hand_over(r, r + 1, c);
}

void iterator::hand_over(geometry_conversion_result* first, geometry_conversion_result* last,
                         converter* c) {
  try {
    flush_worker_log(c);
  } catch (...) {
    // The caller's log cannot take the records now (memory exhausted, a failing stream):
    // they stay with the worker for the flush at the end, and the elements still go out.
  }
  // Nodes are made outside the lock; under it they are only spliced.
  std::list<std::unique_ptr<element>> elements;
  std::size_t tasks = 0;
  for (auto* r = first; r != last; ++r) {
    if (r->elements.empty()) continue;
    ++tasks;
    for (auto& e : r->elements) elements.push_back(std::move(e));
    r->elements.clear();
    // Nothing reads a native element once its output element is made: they, and with the
    // last of them the kernel's shapes, are freed here, on the thread that made them,
    // rather than on the consumer's one product at a time.
    r->native_elements.clear();
  }
  if (tasks == 0) return;
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto first_new = elements.begin();
    queued_count_ += elements.size();
    // A waiting consumer is woken by the first hand-over while it waits: it waits for
    // nothing else but the end. Workers hand over runs of tasks, so this costs a system
    // call per run at most, and only while the consumer has run out of elements.
    wake = consumer_waiting_;
    consumer_waiting_ = false;
    elements_.splice(elements_.end(), elements);
    if (!has_elements_) {
      has_elements_ = true;
      current_ = first_new;
    }
    finished_tasks_ += tasks;
    ++hand_overs_;
    progress_ = static_cast<int>(static_cast<std::uint64_t>(finished_tasks_) * 100u /
                                 static_cast<std::uint64_t>(results_.size()));
  }
  if (wake) queued_.notify_one();
}

}  // namespace geom
}  // namespace quorvane
