// Walks the instance references held in one attribute value, or in every attribute of
// an instance, calling a function with each reference and its attribute position.
// References are single handles (kind 9), elements of lists of handles (15) and of
// lists of lists of handles (19); other kinds, unresolved references included, hold none.
//
// Lives for one walk; borrows the instance. Threads: as attribute reads.
#ifndef QUORVANE_PARSE_CORE_INSTANCE_VISITOR_H
#define QUORVANE_PARSE_CORE_INSTANCE_VISITOR_H

#include <quorvane/parse/core/attribute_value.h>
#include <quorvane/parse/core/export.h>
#include <quorvane/parse/core/express.h>
#include <quorvane/parse/core/schema.h>

#include <vector>

struct QUORVANE_PARSE_API apply_individual_instance_visitor {
  // Single-value mode: the references of one value read at attribute `index`.
  apply_individual_instance_visitor(quorvane::attribute_value const& value, int index)
      : value(value), single(true), index(index) {}
  // All-attributes mode: the references of every attribute of the instance, in position
  // order. Reading the instance's declaration fails for a dead handle.
  explicit apply_individual_instance_visitor(express::base const& instance)
      : value(0, static_cast<quorvane::variant_array const*>(nullptr)),
        single(false),
        index(0),
        instance(instance) {}

  // Calls f(reference, attribute position) for each reference, in order.
  template <typename F>
  void apply(F& f) const {
    if (single) {
      visit_value(value, index, f);
      return;
    }
    quorvane::entity const* ent = instance.declaration()->as_entity();
    std::size_t const count = ent != nullptr ? ent->attribute_count() : 1;
    for (std::size_t c = 0; c < count; ++c) {
      visit_value(instance.get_attribute_value(c), static_cast<int>(c), f);
    }
  }

  quorvane::attribute_value value;
  bool single;
  int index;
  express::base instance;

 private:
  template <typename F>
  static void visit_value(quorvane::attribute_value const& v, int at, F& f) {
    switch (v.type()) {
      case quorvane::argument_type_entity_instance: {
        express::base const reference = v;
        f(reference, at);
        break;
      }
      case quorvane::argument_type_aggregate_of_entity_instance: {
        std::vector<express::base> const list = v;
        for (auto const& e : list) {
          f(e, at);
        }
        break;
      }
      case quorvane::argument_type_aggregate_of_aggregate_of_entity_instance: {
        std::vector<std::vector<express::base>> const lists = v;
        for (auto const& inner : lists) {
          for (auto const& e : inner) {
            f(e, at);
          }
        }
        break;
      }
      default:
        break;
    }
  }
};

#endif
