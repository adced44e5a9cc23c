// Copying an instance of one model into another model of the same schema, together with
// everything it refers to. Each source instance is copied at most once per target: the
// target's copied_instances maps source identities to their copies, so instances copied
// later share the copies made earlier.
//
// The instances a copy refers to are copied first, depth first, with an explicit stack:
// long reference chains need no deep call stack, and an instance already on the stack
// is not entered again, so a reference cycle ends (its copy then fails to map the
// reference back, as a self-reference does) instead of looping.
#include <quorvane/parse/model/file.h>

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/core/traversal.h>
#include <quorvane/parse/core/value_types.h>

#include <boost/dynamic_bitset.hpp>
#include <boost/logic/tribool.hpp>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using bits = boost::dynamic_bitset<unsigned long>;

// The instances `source` refers to directly, each once, in attribute order.
std::vector<express::base> direct_references(file const& model, express::base const& source) {
  std::vector<express::base> found = model.traverse(source, 1);
  if (!found.empty() && found.front() == source) found.erase(found.begin());
  return found;
}

// The declared type of an attribute with every aggregation level stripped.
parameter_type const* element_type_of(attribute const& a) {
  parameter_type const* type = a.type();
  while (type != nullptr && type->as_aggregation_type() != nullptr) {
    type = type->as_aggregation_type()->element_type();
  }
  return type;
}

// Writes one attribute of the copy: plain values in the first pass, references (mapped
// to their copies) and rescaled lengths in the second.
class attribute_copier {
 public:
  attribute_copier(file& target, express::base const& source, express::base& copy)
      : target_(target), source_(source), copy_(copy) {}

  void first_pass(std::size_t i) {
    attribute_value const v = source_.get_attribute_value(i);
    switch (v.type()) {
      case argument_type_derived: copy_.set_attribute_value(i, derived()); break;
      case argument_type_int: copy_.set_attribute_value(i, static_cast<long>(v)); break;
      case argument_type_bool: copy_.set_attribute_value(i, static_cast<bool>(v)); break;
      case argument_type_logical: copy_.set_attribute_value(i, static_cast<boost::logic::tribool>(v)); break;
      case argument_type_double: copy_.set_attribute_value(i, static_cast<double>(v)); break;
      case argument_type_string: copy_.set_attribute_value(i, static_cast<std::string>(v)); break;
      case argument_type_binary: copy_.set_attribute_value(i, static_cast<bits>(v)); break;
      case argument_type_enumeration:
        copy_.set_attribute_value(i, static_cast<enumeration_reference>(v));
        break;
      case argument_type_aggregate_of_int: copy_.set_attribute_value(i, static_cast<std::vector<long>>(v)); break;
      case argument_type_aggregate_of_double:
        copy_.set_attribute_value(i, static_cast<std::vector<double>>(v));
        break;
      case argument_type_aggregate_of_string:
        copy_.set_attribute_value(i, static_cast<std::vector<std::string>>(v));
        break;
      case argument_type_aggregate_of_binary: copy_.set_attribute_value(i, static_cast<std::vector<bits>>(v)); break;
      case argument_type_aggregate_of_aggregate_of_int:
        copy_.set_attribute_value(i, static_cast<std::vector<std::vector<long>>>(v));
        break;
      case argument_type_aggregate_of_aggregate_of_double:
        copy_.set_attribute_value(i, static_cast<std::vector<std::vector<double>>>(v));
        break;
      default:  // null, unresolved references, empty lists: the copy stays null;
        break;  // references wait for the second pass.
    }
  }

  void second_pass(std::size_t i) {
    attribute_value const v = source_.get_attribute_value(i);
    switch (v.type()) {
      case argument_type_entity_instance:
        copy_.set_attribute_value(i, mapped(static_cast<express::base>(v)));
        return;
      case argument_type_aggregate_of_entity_instance: {
        std::vector<express::base> list = v;
        for (auto& e : list) e = mapped(e);
        copy_.set_attribute_value(i, list);
        return;
      }
      case argument_type_aggregate_of_aggregate_of_entity_instance: {
        std::vector<std::vector<express::base>> lists = v;
        for (auto& inner : lists) {
          for (auto& e : inner) e = mapped(e);
        }
        copy_.set_attribute_value(i, lists);
        return;
      }
      default:
        break;
    }
    entity const* ent = source_.declaration()->as_entity();
    if (ent == nullptr) return;
    auto const& attributes = ent->all_attributes();
    if (i >= attributes.size()) throw exception("Attribute index out of bounds");
    named_type const* named = nullptr;
    if (parameter_type const* element = element_type_of(*attributes[i])) named = element->as_named_type();
    if (named == nullptr) return;
    declaration const* length = target_.schema()->declaration_by_name("IfcLengthMeasure");
    if (!named->declaration()->is(*length)) return;
    switch (v.type()) {
      case argument_type_double:
        copy_.set_attribute_value(i, static_cast<double>(v) * factor());
        break;
      case argument_type_aggregate_of_double: {
        std::vector<double> values = v;
        for (double& x : values) x *= factor();
        copy_.set_attribute_value(i, values);
        break;
      }
      case argument_type_aggregate_of_aggregate_of_double: {
        std::vector<std::vector<double>> lists = v;
        for (auto& inner : lists) {
          for (double& x : inner) x *= factor();
        }
        copy_.set_attribute_value(i, lists);
        break;
      }
      default:
        break;
    }
  }

 private:
  express::base mapped(express::base const& reference) const {
    auto it = target_.copied_instances.find(reference.identity());
    if (it == target_.copied_instances.end()) throw exception("Unable to map instance to file");
    return it->second;
  }

  // The source length unit over the target's, worked out at the first length.
  double factor() {
    if (factor_) return *factor_;
    factor_ = 1.0;
    if (!target_.rescale_length_measures) return *factor_;
    try {
      auto const into = target_.get_unit("LENGTHUNIT");
      auto const from = source_.file()->get_unit("LENGTHUNIT");
      if (!into.first.expired() && !from.first.expired()) factor_ = from.second / into.second;
    } catch (exception const&) {
      // A model whose units cannot be read keeps its numbers.
    }
    return *factor_;
  }

  file& target_;
  express::base const& source_;
  express::base& copy_;
  std::optional<double> factor_;
};

}  // namespace

namespace {

// Steps 5 to 8 of a copy: the new instance with the source's values.
express::base copy_values(file& target, express::base const& source, int id) {
  express::base copy = target.create(source.declaration(), id);
  entity const* ent = source.declaration()->as_entity();
  std::size_t const count = ent != nullptr ? ent->attribute_count() : 1;
  attribute_copier copier(target, source, copy);
  for (std::size_t i = 0; i < count; ++i) copier.first_pass(i);
  for (std::size_t i = 0; i < count; ++i) copier.second_pass(i);
  return copy;
}

}  // namespace

express::base file::add_entity(express::base const& instance, int id) {
  if (instance.file() == this) return instance;
  schema_definition const* own = schema();
  schema_definition const* theirs = instance.declaration()->schema();
  if (theirs != own) {
    throw exception("Unabled to add instance from " + (theirs != nullptr ? theirs->name() : std::string()) +
                    " schema to file with " + own->name() + " schema");
  }
  auto known = copied_instances.find(instance.identity());
  if (known != copied_instances.end()) return known->second;

  // One frame per instance whose references are being copied.
  struct frame {
    express::base source;
    std::vector<express::base> references;
    std::size_t next = 0;
  };
  std::vector<frame> stack;
  std::set<std::uint32_t> on_stack;
  auto push = [&](express::base const& source) {
    frame f{source, {}, 0};
    try {
      f.references = direct_references(*this, source);
    } catch (std::exception const&) {
      logger->message(logger::error, "Failed to visit forward references of", source);
    }
    on_stack.insert(source.identity());
    stack.push_back(std::move(f));
  };

  push(instance);
  while (stack.size() > 1 || stack.front().next < stack.front().references.size()) {
    frame& top = stack.back();
    if (top.next < top.references.size()) {
      express::base const& next = top.references[top.next++];
      std::uint32_t const identity = next.identity();
      if (copied_instances.count(identity) == 0 && on_stack.count(identity) == 0) push(next);
      continue;
    }
    express::base const source = top.source;
    on_stack.erase(source.identity());
    stack.pop_back();
    try {
      express::base copy = copy_values(*this, source, -1);
      copied_instances.emplace(source.identity(), copy);
    } catch (std::exception const&) {
      // The referrer gives up on its remaining references, as a failed copy of what it
      // refers to leaves it nothing to map them to.
      frame& referrer = stack.back();
      logger->message(logger::error, "Failed to visit forward references of", referrer.source);
      referrer.next = referrer.references.size();
    }
  }

  express::base copy = copy_values(*this, instance, id);
  copied_instances.emplace(instance.identity(), copy);
  return copy;
}

}  // namespace quorvane
