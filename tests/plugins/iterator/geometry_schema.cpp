// A schema plugin for the geometry iterator's tests: a small schema with IFC names for
// what a model needs to have geometry (placements, shape representations of faceted
// breps made of poly loops, a spatial structure, openings and materials). It is not IFC:
// attribute lists are cut down to what the tests write, and relationships are found by
// scanning, not through inverse attributes. The plugin serves it under the name given by
// GEOMETRY_SCHEMA_NAME.
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/core/schema_registry.h>
#include <quorvane/plugin/abi.h>
#include <quorvane/plugin/export.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#ifndef GEOMETRY_SCHEMA_NAME
#error "GEOMETRY_SCHEMA_NAME must name the schema of this plugin"
#endif

namespace {

using namespace quorvane;

// One table row: the entity's name, whether it is abstract, and the name of its supertype, or null
// for a root.
struct entity_row {
  char const* name;
  bool is_abstract;
  char const* supertype;
  // "Name : [OPTIONAL] [LIST|SET] type", type a simple type or an entity of this table.
  std::vector<char const*> attributes;
};

// A supertype comes before its subtypes.
std::vector<entity_row> const entities = {
    {"IfcRoot", true, nullptr,
     {"GlobalId : STRING", "OwnerHistory : OPTIONAL STRING", "Name : OPTIONAL STRING",
      "Description : OPTIONAL STRING"}},
    {"IfcObjectDefinition", true, "IfcRoot", {}},
    {"IfcObject", true, "IfcObjectDefinition", {"ObjectType : OPTIONAL STRING"}},
    {"IfcProduct", true, "IfcObject",
     {"ObjectPlacement : OPTIONAL IfcObjectPlacement",
      "Representation : OPTIONAL IfcProductDefinitionShape"}},
    {"IfcElement", true, "IfcProduct", {"Tag : OPTIONAL STRING"}},
    {"IfcWall", false, "IfcElement", {}},
    {"IfcOpeningElement", false, "IfcElement", {}},
    {"IfcSpatialStructureElement", true, "IfcProduct", {"LongName : OPTIONAL STRING"}},
    {"IfcSite", false, "IfcSpatialStructureElement", {}},
    {"IfcBuilding", false, "IfcSpatialStructureElement", {}},
    {"IfcBuildingStorey", false, "IfcSpatialStructureElement", {}},
    {"IfcSpace", false, "IfcSpatialStructureElement", {}},
    {"IfcProject", false, "IfcObject", {}},
    {"IfcRelationship", true, "IfcRoot", {}},
    {"IfcRelAggregates", false, "IfcRelationship",
     {"RelatingObject : IfcObjectDefinition", "RelatedObjects : SET IfcObjectDefinition"}},
    {"IfcRelContainedInSpatialStructure", false, "IfcRelationship",
     {"RelatedElements : SET IfcProduct", "RelatingStructure : IfcSpatialStructureElement"}},
    {"IfcRelVoidsElement", false, "IfcRelationship",
     {"RelatingBuildingElement : IfcElement", "RelatedOpeningElement : IfcOpeningElement"}},
    {"IfcRelAssociatesMaterial", false, "IfcRelationship",
     {"RelatedObjects : SET IfcObjectDefinition", "RelatingMaterial : IfcMaterial"}},
    {"IfcMaterial", false, nullptr,
     {"Name : STRING", "Description : OPTIONAL STRING", "Category : OPTIONAL STRING"}},
    {"IfcObjectPlacement", true, nullptr, {}},
    {"IfcLocalPlacement", false, "IfcObjectPlacement",
     {"PlacementRelTo : OPTIONAL IfcObjectPlacement", "RelativePlacement : IfcAxis2Placement3D"}},
    {"IfcRepresentationItem", true, nullptr, {}},
    {"IfcCartesianPoint", false, "IfcRepresentationItem", {"Coordinates : LIST REAL"}},
    {"IfcDirection", false, "IfcRepresentationItem", {"DirectionRatios : LIST REAL"}},
    {"IfcAxis2Placement3D", false, "IfcRepresentationItem",
     {"Location : IfcCartesianPoint", "Axis : OPTIONAL IfcDirection",
      "RefDirection : OPTIONAL IfcDirection"}},
    {"IfcPolyLoop", false, "IfcRepresentationItem", {"Polygon : LIST IfcCartesianPoint"}},
    {"IfcFace", false, "IfcRepresentationItem", {"Bounds : SET IfcPolyLoop"}},
    {"IfcClosedShell", false, "IfcRepresentationItem", {"CfsFaces : SET IfcFace"}},
    {"IfcFacetedBrep", false, "IfcRepresentationItem", {"Outer : IfcClosedShell"}},
    {"IfcRepresentationContext", false, nullptr,
     {"ContextIdentifier : OPTIONAL STRING", "ContextType : OPTIONAL STRING"}},
    {"IfcShapeRepresentation", false, nullptr,
     {"ContextOfItems : IfcRepresentationContext", "RepresentationIdentifier : OPTIONAL STRING",
      "RepresentationType : OPTIONAL STRING", "Items : SET IfcRepresentationItem"}},
    {"IfcProductDefinitionShape", false, nullptr,
     {"Name : OPTIONAL STRING", "Description : OPTIONAL STRING",
      "Representations : LIST IfcShapeRepresentation"}},
};

// Defined types, all of REAL. Copying a model into another looks the length measure up
// to rescale lengths between their units.
std::vector<char const*> const real_types = {"IfcLengthMeasure"};

// Upper-cases byte by byte; the cast to unsigned char keeps std::toupper defined for bytes above
// 127.
std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// Builds in stages: indices from sorted names, then entities in table order, then attributes,
// subtypes and the list of declarations.
std::unique_ptr<schema_definition> build(std::string const& name) {
  // Indices follow the byte order of the upper-case names, as lookups by name require.
  std::vector<std::pair<std::string, std::string>> names;
  for (auto const& row : entities) names.emplace_back(upper(row.name), row.name);
  for (char const* type : real_types) names.emplace_back(upper(type), type);
  // Pairs sort by their upper-case name first. This puts IfcRelationship before
  // IfcRelVoidsElement, although comparing the original bytes puts 'V' before 'a' and so the
  // reverse.
  std::sort(names.begin(), names.end());
  std::map<std::string, int> index;
  // Keyed by the original name; entities and defined types share one sequence of indices.
  for (std::size_t i = 0; i < names.size(); ++i) index[names[i].second] = static_cast<int>(i);

  std::map<std::string, entity*> made;
  for (auto const& row : entities) {
    // made.at throws std::out_of_range if the table lists a subtype before its supertype.
    entity const* super = row.supertype ? made.at(row.supertype) : nullptr;
    made[row.name] = new entity(row.name, row.is_abstract, index.at(row.name), super);
  }
  // Attribute types are resolved only after every entity exists, so an attribute may name an
  // entity listed later, as IfcProduct names IfcProductDefinitionShape.
  auto type_of = [&](std::string const& word) -> parameter_type const* {
    if (word == "STRING") return new simple_type(simple_type::string_type);
    if (word == "REAL") return new simple_type(simple_type::real_type);
    return new named_type(made.at(word));
  };
  std::map<std::string, std::vector<entity const*>> subtypes;
  for (auto const& row : entities) {
    std::vector<attribute const*> own;
    for (char const* text : row.attributes) {
      std::istringstream in(text);
      // "Representations : LIST IfcShapeRepresentation" reads as name Representations, colon ":"
      // and word LIST; the element type IfcShapeRepresentation is read below.
      std::string attribute_name, colon, word;
      in >> attribute_name >> colon >> word;
      bool optional = word == "OPTIONAL";
      // OPTIONAL takes one more word, which is then the type.
      if (optional) in >> word;
      parameter_type const* type;
      if (word == "LIST" || word == "SET") {
        std::string element;
        in >> element;
        // Every list and set gets the bounds 1 and -1.
        type = new aggregation_type(word == "LIST" ? aggregation_type::list_type
                                                   : aggregation_type::set_type,
                                    1, -1, type_of(element));
      } else {
        type = type_of(word);
      }
      own.push_back(new attribute(attribute_name, type, optional));
    }
    entity* e = made.at(row.name);
    // The supertype's attributes are set earlier in this loop, because the table lists it first;
    // the flag vector holds one false for each of its attributes plus each of the row's own.
    std::size_t inherited = e->supertype() ? e->supertype()->attribute_count() : 0;
    e->set_attributes(own, std::vector<bool>(inherited + own.size(), false));
    // Subtypes are collected per supertype name in table order and set once all rows are done.
    if (row.supertype) subtypes[row.supertype].push_back(e);
  }
  for (auto const& item : subtypes) made.at(item.first)->set_subtypes(item.second);
  std::vector<declaration const*> all;
  // made is a std::map, so declarations are listed in order of their names' bytes, not of their
  // indices.
  for (auto const& item : made) all.push_back(item.second);
  // Defined types follow the entities and take their indices from the same sorted list.
  for (char const* type : real_types) {
    all.push_back(
        new type_declaration(type, index.at(type), new simple_type(simple_type::real_type)));
  }
  return std::make_unique<schema_definition>(name, all);
}

// Holds the built schema; it is built on first use and dropped by clear_schema.
std::unique_ptr<schema_definition> schema;

schema_definition const& get_schema() {
  // Built on the first call; after clear_schema, the next call builds it again.
  if (!schema) schema = build(GEOMETRY_SCHEMA_NAME);
  return *schema;
}

void clear_schema() { schema.reset(); }

plugin::abi_info abi() { return plugin::host_abi(true); }

plugin::metadata meta() { return schema_plugin_metadata(GEOMETRY_SCHEMA_NAME); }

void register_schemas(schema_registry& registry, plugin::module const& module) {
  // The registry gets both the getter that builds the schema and the function that drops it.
  registry.bind(GEOMETRY_SCHEMA_NAME, &get_schema, &clear_schema, module);
}

}  // namespace

extern "C" {
// Symbols the host finds by name in the plugin file.
QUORVANE_PLUGIN_API plugin::abi_function quorvane_plugin_abi_v2 = &abi;
QUORVANE_PLUGIN_API plugin::metadata_function quorvane_plugin_metadata_v1 = &meta;
QUORVANE_PLUGIN_API schema_registry::registration_function quorvane_register_schema_plugin_v1 =
    &register_schemas;
}
