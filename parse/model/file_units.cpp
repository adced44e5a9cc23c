// The unit a model uses for one kind of quantity, read from its own unit assignment:
// the project (or, without one, a context) refers to a unit assignment whose list holds
// named units tagged with their unit type. Names are the schema's, looked up at run
// time, so any schema that follows them is served.
#include <quorvane/parse/model/file.h>

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/helpers.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/core/variant_array.h>
#include <quorvane/parse/kvstore/store_failure.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {
namespace {

// An attribute that must hold an instance. Held in a store, anything else would read as
// damaged data (a std::runtime_error), though a project without a unit assignment is no
// damage: it fails as it does in memory, with the core's type mismatch, on every storage.
attribute_value checked_attribute(express::entity const& owner, char const* name, argument_type wanted) {
  attribute_value const value = owner.get(name);
  argument_type const kind = value.type();
  if (kind != wanted) {
    throw exception("Requested type <" + ::impl::variant_type_name_at(static_cast<std::size_t>(wanted)) +
                    "> does not match actual type <" + ::impl::variant_type_name_at(static_cast<std::size_t>(kind)) +
                    "> at index " + std::to_string(value.index()));
  }
  return value;
}

express::base instance_attribute(express::entity const& owner, char const* name) {
  return checked_attribute(owner, name, argument_type_entity_instance);
}

// A list of instances: a store reads an unset one as an empty list, which would answer
// "no unit" where memory refuses.
std::vector<express::base> instance_list_attribute(express::entity const& owner, char const* name) {
  return checked_attribute(owner, name, argument_type_aggregate_of_entity_instance);
}

}  // namespace

std::pair<express::base, double> file::get_unit(std::string const& unit_type) {
  express::base unit;
  double factor = 1.0;
  schema();
  std::vector<express::base> owners = instances_by_type("IfcProject");
  if (owners.empty()) {
    try {
      owners = instances_by_type("IfcContext");
    } catch (impl::store_failure const&) {
      throw;
    } catch (exception const&) {
      // A schema without contexts only knows projects.
    }
  }
  if (owners.empty()) return {unit, factor};

  express::entity const owner = owners.front().as<express::entity>();
  express::base const assignment = instance_attribute(owner, "UnitsInContext");
  std::vector<express::base> const units = instance_list_attribute(assignment.as<express::entity>(), "Units");
  for (express::base const& candidate : units) {
    declaration const* decl = candidate.declaration();
    if (!decl->is("IfcNamedUnit")) continue;
    express::entity const named = candidate.as<express::entity>();
    if (static_cast<std::string>(named.get("UnitType")) != unit_type) continue;

    express::base si_unit;
    if (decl->is("IfcConversionBasedUnit")) {
      express::base const measure = instance_attribute(named, "ConversionFactor");
      express::entity const with_unit = measure.as<express::entity>();
      express::base const value = instance_attribute(with_unit, "ValueComponent");
      express::base const component = instance_attribute(with_unit, "UnitComponent");
      unit = candidate;
      factor *= static_cast<double>(value.get_attribute_value(0));
      // A factor kept from this one holds until the value is written in place.
      std::size_t const number = value.data()->number();
      if (std::find(unit_value_numbers_.begin(), unit_value_numbers_.end(), number) == unit_value_numbers_.end()) {
        unit_value_numbers_.push_back(number);
      }
      if (component.declaration()->is("IfcSIUnit")) si_unit = component;
    } else if (decl->is("IfcSIUnit")) {
      unit = candidate;
      si_unit = candidate;
    }
    if (si_unit.expired()) continue;
    attribute_value const prefix = si_unit.as<express::entity>().get("Prefix");
    if (!prefix.isNull()) factor *= si_prefix_to_value(static_cast<std::string>(prefix));
  }
  return {unit, factor};
}

}  // namespace quorvane
