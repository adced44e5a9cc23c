/*
 * Puts an ordered list of kernels behind one kernel interface. Each operation asks the parts in
 * order and takes the first one that succeeds; an exception from a part counts as a failure and
 * moves on to the next part. The owned mapping is used only to see whether an item has openings.
 * When it does, convert skips parts without boolean support as well as the "passthrough" backend.
 * A clone copies every part together with its flags and plugin tie.
 */
#include <quorvane/geometry/conversion/hybrid_kernel.h>

#include <quorvane/geometry/conversion/mapping_registry.h>
#include <quorvane/geometry/conversion/plugin_objects.h>

namespace quorvane {
namespace geom {
namespace kernels {

namespace {

// The shapes of a product go back to the part that made them.
bool accepts_all(abstract_kernel const& part, std::vector<conversion_result> const& shapes) {
  // A null shape fails the check; an empty list passes, so every part is offered shapes-less
  // openings.
  for (conversion_result const& r : shapes) {
    if (!r.shape || !part.accepts(*r.shape)) {
      return false;
    }
  }
  return true;
}

}  // namespace

hybrid_kernel::hybrid_kernel(std::string const& name, quorvane::file* model, geom::settings& s,
                             std::vector<std::unique_ptr<abstract_kernel>>&& parts, logger& log)
    : abstract_kernel(name, s, log),
      parts_(std::move(parts)),
      mapping_(impl::mapping_implementations().construct(model, s, log)),
      file_(model) {}

hybrid_kernel::~hybrid_kernel() {
  // The parts are destroyed first to last, then the mapping, before any other member.
  for (auto& part : parts_) {
    part.reset();
  }
  mapping_.reset();
}

bool hybrid_kernel::convert(std::shared_ptr<taxonomy::item> item,
                            std::vector<conversion_result>& results) {
  // Evaluated once per item, not once per part.
  bool const has_openings = !mapping_->openings(item->instance).empty();
  for (auto const& part : parts_) {
    if (has_openings &&
        (!part->supports_boolean_operations() || part->backend_id() == "passthrough")) {
      continue;
    }
    // Each part writes into its own list, so results stays untouched unless a part succeeds, and
    // is left as it was when all fail.
    std::vector<conversion_result> local;
    bool converted = false;
    try {
      converted = part->convert(item, local);
    } catch (...) {
      converted = false;
    }
    if (converted) {
      results = std::move(local);
      return true;
    }
  }
  return false;
}

bool hybrid_kernel::supports_boolean_operations() const {
  for (auto const& part : parts_) {
    if (part->supports_boolean_operations()) {
      return true;
    }
  }
  return false;
}

bool hybrid_kernel::apply_layerset(std::vector<conversion_result>& results,
                                   layerset_information const& info) {
  for (auto const& part : parts_) {
    try {
      // Unlike convert, results goes straight to each part, so the next part sees whatever a
      // failing part left in it.
      if (part->apply_layerset(results, info)) {
        return true;
      }
    } catch (...) {
    }
  }
  return false;
}

bool hybrid_kernel::apply_folded_layerset(std::vector<conversion_result>& results,
                                          layerset_information const& info,
                                          std::map<express::base, layerset_information> const& folded) {
  for (auto const& part : parts_) {
    try {
      if (part->apply_folded_layerset(results, info, folded)) {
        return true;
      }
    } catch (...) {
    }
  }
  return false;
}

bool hybrid_kernel::convert_openings(express::base const& element, opening_list const& openings,
                                     std::vector<conversion_result> const& shapes,
                                     taxonomy::matrix4 const& placement,
                                     std::vector<conversion_result>& results) {
  for (auto const& part : parts_) {
    // A part is only offered shapes it accepts, so openings are cut by a kernel that understands
    // the shapes.
    if (!accepts_all(*part, shapes)) {
      continue;
    }
    try {
      if (part->convert_openings(element, openings, shapes, placement, results)) {
        return true;
      }
    } catch (...) {
    }
  }
  return false;
}

abstract_kernel* hybrid_kernel::clone(logger& log) const {
  std::vector<std::unique_ptr<abstract_kernel>> parts;
  parts.reserve(parts_.size());
  for (auto const& part : parts_) {
    std::unique_ptr<abstract_kernel> copy(part->clone(log));
    // The copy keeps the same plugin library tie as the part it was cloned from.
    plugin_objects::tie_like(copy.get(), part.get());
    copy->propagate_errors_ = part->propagate_errors_;
    copy->last_resort_ = part->last_resort_;
    parts.push_back(std::move(copy));
  }
  // Copied because the constructor takes a non-const reference.
  geom::settings s = settings_;
  return new hybrid_kernel(name_, file_, s, std::move(parts), log);
}

void hybrid_kernel::set_settings(geom::settings const& s) {
  // The base first, then every part, so that all of them hold the same settings.
  abstract_kernel::set_settings(s);
  for (auto const& part : parts_) {
    part->set_settings(s);
  }
}

}  // namespace kernels
}  // namespace geom
}  // namespace quorvane
