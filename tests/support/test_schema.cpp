#include "support/test_schema.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace quorvane {
namespace test {

namespace {

// The tables below are written in EXPRESS notation so that they can be checked line by
// line against the published schema; the builder turns them into declarations.

struct type_row {
  char const* name;
  char const* underlying;  // a simple type or a declared type name
};

struct enumeration_row {
  char const* name;
  std::vector<std::string> items;
};

struct select_row {
  char const* name;
  std::vector<char const*> members;
};

struct entity_row {
  char const* name;
  bool is_abstract;
  char const* supertype;  // null for a root entity
  // "Name : [OPTIONAL] type"
  std::vector<char const*> attributes;
  // Positions of the full attribute list that this entity redeclares as derived.
  std::vector<std::size_t> derived;
};

struct inverse_row {
  char const* entity;
  char const* name;
  int aggregate_kind;
  int lower;
  int upper;
  char const* of_entity;
  char const* for_attribute;
};

// Defined types; a type over another declared type follows it.
std::vector<type_row> const types = {
    {"IfcBinary", "BINARY"},
    {"IfcBoolean", "BOOLEAN"},
    {"IfcGloballyUniqueId", "STRING"},
    {"IfcIdentifier", "STRING"},
    {"IfcInteger", "INTEGER"},
    {"IfcLabel", "STRING"},
    {"IfcLengthMeasure", "REAL"},
    {"IfcLogical", "LOGICAL"},
    {"IfcPlaneAngleMeasure", "REAL"},
    {"IfcPositiveLengthMeasure", "IfcLengthMeasure"},
    {"IfcRatioMeasure", "REAL"},
    {"IfcReal", "REAL"},
    {"IfcText", "STRING"},
};

std::vector<enumeration_row> const enumerations = {
    {"IfcBSplineSurfaceForm",
     {"PLANE_SURF", "CYLINDRICAL_SURF", "CONICAL_SURF", "SPHERICAL_SURF", "TOROIDAL_SURF",
      "SURF_OF_REVOLUTION", "RULED_SURF", "GENERALISED_CONE", "QUADRIC_SURF",
      "SURF_OF_LINEAR_EXTRUSION", "UNSPECIFIED"}},
    {"IfcSIPrefix",
     {"EXA", "PETA", "TERA", "GIGA", "MEGA", "KILO", "HECTO", "DECA", "DECI", "CENTI", "MILLI",
      "MICRO", "NANO", "PICO", "FEMTO", "ATTO"}},
    {"IfcSIUnitName",
     {"AMPERE", "BECQUEREL", "CANDELA", "COULOMB", "CUBIC_METRE", "DEGREE_CELSIUS", "FARAD",
      "GRAM", "GRAY", "HENRY", "HERTZ", "JOULE", "KELVIN", "LUMEN", "LUX", "METRE", "MOLE",
      "NEWTON", "OHM", "PASCAL", "RADIAN", "SECOND", "SIEMENS", "SIEVERT", "SQUARE_METRE",
      "STERADIAN", "TESLA", "VOLT", "WATT", "WEBER"}},
    {"IfcTransitionCode",
     {"DISCONTINUOUS", "CONTINUOUS", "CONTSAMEGRADIENT", "CONTSAMEGRADIENTSAMECURVATURE"}},
    {"IfcUnitEnum",
     {"ABSORBEDDOSEUNIT", "AMOUNTOFSUBSTANCEUNIT", "AREAUNIT", "DOSEEQUIVALENTUNIT",
      "ELECTRICCAPACITANCEUNIT", "ELECTRICCHARGEUNIT", "ELECTRICCONDUCTANCEUNIT",
      "ELECTRICCURRENTUNIT", "ELECTRICRESISTANCEUNIT", "ELECTRICVOLTAGEUNIT", "ENERGYUNIT",
      "FORCEUNIT", "FREQUENCYUNIT", "ILLUMINANCEUNIT", "INDUCTANCEUNIT", "LENGTHUNIT",
      "LUMINOUSFLUXUNIT", "LUMINOUSINTENSITYUNIT", "MAGNETICFLUXDENSITYUNIT", "MAGNETICFLUXUNIT",
      "MASSUNIT", "PLANEANGLEUNIT", "POWERUNIT", "PRESSUREUNIT", "RADIOACTIVITYUNIT",
      "SOLIDANGLEUNIT", "THERMODYNAMICTEMPERATUREUNIT", "TIMEUNIT", "VOLUMEUNIT", "USERDEFINED"}},
    {"IfcWallTypeEnum",
     {"MOVABLE", "PARAPET", "PARTITIONING", "PLUMBINGWALL", "SHEAR", "SOLIDWALL", "STANDARD",
      "POLYGONAL", "ELEMENTEDWALL", "USERDEFINED", "NOTDEFINED"}},
};

// A select that names another select follows it.
std::vector<select_row> const selects = {
    {"IfcMeasureValue",
     {"IfcLengthMeasure", "IfcPlaneAngleMeasure", "IfcPositiveLengthMeasure", "IfcRatioMeasure"}},
    {"IfcSimpleValue",
     {"IfcBinary", "IfcBoolean", "IfcIdentifier", "IfcInteger", "IfcLabel", "IfcLogical",
      "IfcReal", "IfcText"}},
    {"IfcValue", {"IfcMeasureValue", "IfcSimpleValue"}},
    {"IfcPropertySetDefinitionSelect", {"IfcPropertySetDefinition"}},
    {"IfcUnit", {"IfcNamedUnit"}},
};

// A supertype comes before its subtypes.
std::vector<entity_row> const entities = {
    {"IfcRoot", true, nullptr,
     {"GlobalId : IfcGloballyUniqueId", "OwnerHistory : OPTIONAL IfcOwnerHistory",
      "Name : OPTIONAL IfcLabel", "Description : OPTIONAL IfcText"},
     {}},
    {"IfcObjectDefinition", true, "IfcRoot", {}, {}},
    {"IfcObject", true, "IfcObjectDefinition", {"ObjectType : OPTIONAL IfcLabel"}, {}},
    {"IfcProduct", true, "IfcObject",
     {"ObjectPlacement : OPTIONAL IfcObjectPlacement",
      "Representation : OPTIONAL IfcProductRepresentation"},
     {}},
    {"IfcElement", true, "IfcProduct", {"Tag : OPTIONAL IfcIdentifier"}, {}},
    {"IfcBuildingElement", true, "IfcElement", {}, {}},
    {"IfcWall", false, "IfcBuildingElement", {"PredefinedType : OPTIONAL IfcWallTypeEnum"}, {}},
    {"IfcContext", true, "IfcObjectDefinition",
     {"ObjectType : OPTIONAL IfcLabel", "LongName : OPTIONAL IfcLabel", "Phase : OPTIONAL IfcLabel",
      "RepresentationContexts : OPTIONAL SET [1:?] OF IfcRepresentationContext",
      "UnitsInContext : OPTIONAL IfcUnitAssignment"},
     {}},
    {"IfcProject", false, "IfcContext", {}, {}},
    {"IfcProjectLibrary", false, "IfcContext", {}, {}},
    {"IfcRelationship", true, "IfcRoot", {}, {}},
    {"IfcRelDefines", true, "IfcRelationship", {}, {}},
    {"IfcRelDefinesByProperties", false, "IfcRelDefines",
     {"RelatedObjects : SET [1:?] OF IfcObjectDefinition",
      "RelatingPropertyDefinition : IfcPropertySetDefinitionSelect"},
     {}},
    {"IfcPropertyDefinition", true, "IfcRoot", {}, {}},
    {"IfcPropertySetDefinition", true, "IfcPropertyDefinition", {}, {}},
    {"IfcPropertySet", false, "IfcPropertySetDefinition",
     {"HasProperties : SET [1:?] OF IfcProperty"}, {}},
    {"IfcPropertyAbstraction", true, nullptr, {}, {}},
    {"IfcProperty", true, "IfcPropertyAbstraction",
     {"Name : IfcIdentifier", "Description : OPTIONAL IfcText"}, {}},
    {"IfcSimpleProperty", true, "IfcProperty", {}, {}},
    {"IfcPropertySingleValue", false, "IfcSimpleProperty",
     {"NominalValue : OPTIONAL IfcValue", "Unit : OPTIONAL IfcUnit"}, {}},
    {"IfcDimensionalExponents", false, nullptr,
     {"LengthExponent : INTEGER", "MassExponent : INTEGER", "TimeExponent : INTEGER",
      "ElectricCurrentExponent : INTEGER", "ThermodynamicTemperatureExponent : INTEGER",
      "AmountOfSubstanceExponent : INTEGER", "LuminousIntensityExponent : INTEGER"},
     {}},
    {"IfcNamedUnit", true, nullptr,
     {"Dimensions : IfcDimensionalExponents", "UnitType : IfcUnitEnum"}, {}},
    // Dimensions is derived from the unit name: written as "*".
    {"IfcSIUnit", false, "IfcNamedUnit",
     {"Prefix : OPTIONAL IfcSIPrefix", "Name : IfcSIUnitName"}, {0}},
    {"IfcConversionBasedUnit", false, "IfcNamedUnit",
     {"Name : IfcLabel", "ConversionFactor : IfcMeasureWithUnit"}, {}},
    {"IfcMeasureWithUnit", false, nullptr, {"ValueComponent : IfcValue", "UnitComponent : IfcUnit"},
     {}},
    {"IfcUnitAssignment", false, nullptr, {"Units : SET [1:?] OF IfcUnit"}, {}},
    // The abstract level between representation items and points, directions and curves
    // carries no attributes, so the chain skips it.
    {"IfcRepresentationItem", true, nullptr, {}, {}},
    {"IfcPoint", true, "IfcRepresentationItem", {}, {}},
    {"IfcCartesianPoint", false, "IfcPoint", {"Coordinates : LIST [1:3] OF IfcLengthMeasure"},
     {}},
    {"IfcDirection", false, "IfcRepresentationItem",
     {"DirectionRatios : LIST [2:3] OF IfcReal"}, {}},
    {"IfcCartesianPointList", true, "IfcRepresentationItem", {}, {}},
    {"IfcCartesianPointList3D", false, "IfcCartesianPointList",
     {"CoordList : LIST [1:?] OF LIST [3:3] OF IfcLengthMeasure"}, {}},
    {"IfcTopologicalRepresentationItem", true, "IfcRepresentationItem", {}, {}},
    {"IfcLoop", false, "IfcTopologicalRepresentationItem", {}, {}},
    {"IfcPolyLoop", false, "IfcLoop", {"Polygon : LIST [3:?] OF UNIQUE IfcCartesianPoint"}, {}},
    {"IfcCurve", true, "IfcRepresentationItem", {}, {}},
    {"IfcBoundedCurve", true, "IfcCurve", {}, {}},
    {"IfcPolyline", false, "IfcBoundedCurve", {"Points : LIST [2:?] OF IfcCartesianPoint"}, {}},
    {"IfcCompositeCurve", false, "IfcBoundedCurve",
     {"Segments : LIST [1:?] OF IfcCompositeCurveSegment", "SelfIntersect : IfcLogical"}, {}},
    {"IfcCompositeCurveSegment", false, "IfcRepresentationItem",
     {"Transition : IfcTransitionCode", "SameSense : IfcBoolean", "ParentCurve : IfcCurve"}, {}},
    {"IfcSurface", true, "IfcRepresentationItem", {}, {}},
    {"IfcBoundedSurface", true, "IfcSurface", {}, {}},
    {"IfcBSplineSurface", true, "IfcBoundedSurface",
     {"UDegree : IfcInteger", "VDegree : IfcInteger",
      "ControlPointsList : LIST [2:?] OF LIST [2:?] OF IfcCartesianPoint",
      "SurfaceForm : IfcBSplineSurfaceForm", "UClosed : IfcLogical", "VClosed : IfcLogical",
      "SelfIntersect : IfcLogical"},
     {}},
    {"IfcCartesianTransformationOperator", true, "IfcRepresentationItem",
     {"Axis1 : OPTIONAL IfcDirection", "Axis2 : OPTIONAL IfcDirection",
      "LocalOrigin : IfcCartesianPoint", "Scale : OPTIONAL IfcReal"},
     {}},
    {"IfcCartesianTransformationOperator2D", false, "IfcCartesianTransformationOperator", {},
     {}},
    {"IfcPresentationItem", true, nullptr, {}, {}},
    {"IfcSurfaceTexture", true, "IfcPresentationItem",
     {"RepeatS : IfcBoolean", "RepeatT : IfcBoolean", "Mode : OPTIONAL IfcIdentifier",
      "TextureTransform : OPTIONAL IfcCartesianTransformationOperator2D",
      "Parameter : OPTIONAL LIST [1:?] OF IfcIdentifier"},
     {}},
    {"IfcPixelTexture", false, "IfcSurfaceTexture",
     {"Width : IfcInteger", "Height : IfcInteger", "ColourComponents : IfcInteger",
      "Pixel : LIST [1:?] OF IfcBinary"},
     {}},
    {"IfcBlobTexture", false, "IfcSurfaceTexture",
     {"RasterFormat : IfcIdentifier", "RasterCode : IfcBinary"}, {}},
    // Outlines: referenced from the IfcRoot chain; their attributes are left out.
    {"IfcObjectPlacement", true, nullptr, {}, {}},
    {"IfcOwnerHistory", false, nullptr, {}, {}},
    {"IfcRepresentationContext", true, nullptr, {}, {}},
    {"IfcProductRepresentation", true, nullptr, {}, {}},
};

std::vector<inverse_row> const inverses = {
    {"IfcObject", "IsDefinedBy", aggregation_type::set_type, 0, -1, "IfcRelDefinesByProperties",
     "RelatedObjects"},
    {"IfcPropertySetDefinition", "DefinesOccurrence", aggregation_type::set_type, 0, -1,
     "IfcRelDefinesByProperties", "RelatingPropertyDefinition"},
    {"IfcProperty", "PartOfPset", aggregation_type::set_type, 0, -1, "IfcPropertySet",
     "HasProperties"},
};

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
  return text;
}

class builder {
 public:
  builder() { number_declarations(); }

  std::unique_ptr<schema_definition> build(std::string const& name) {
    for (auto const& row : entities) {
      entity const* super = row.supertype ? &entity_named(row.supertype) : nullptr;
      add(new entity(row.name, row.is_abstract, index_.at(row.name), super));
    }
    for (auto const& row : types) {
      add(new type_declaration(row.name, index_.at(row.name), parse_type(row.underlying)));
    }
    for (auto const& row : enumerations) {
      add(new enumeration_type(row.name, index_.at(row.name), row.items));
    }
    for (auto const& row : selects) {
      std::vector<declaration const*> members;
      for (char const* member : row.members) {
        members.push_back(made_.at(member));
      }
      add(new select_type(row.name, index_.at(row.name), members));
    }
    link_entities();
    std::vector<declaration const*> all;
    for (auto const& item : made_) {
      all.push_back(item.second);
    }
    return std::make_unique<schema_definition>(name, all);
  }

 private:
  // Indices follow the byte order of the upper-case names, as lookups by name require.
  void number_declarations() {
    std::vector<std::pair<std::string, std::string>> names;
    auto note = [&](char const* n) { names.emplace_back(upper(n), n); };
    for (auto const& row : types) note(row.name);
    for (auto const& row : enumerations) note(row.name);
    for (auto const& row : selects) note(row.name);
    for (auto const& row : entities) note(row.name);
    std::sort(names.begin(), names.end());
    for (std::size_t i = 0; i < names.size(); ++i) {
      index_[names[i].second] = static_cast<int>(i);
    }
  }

  void add(declaration* decl) { made_[decl->name()] = decl; }

  entity& entity_named(std::string const& name) {
    return *const_cast<entity*>(made_.at(name)->as_entity());
  }

  void link_entities() {
    std::map<std::string, std::vector<entity const*>> subtypes;
    for (auto const& row : entities) {
      entity& e = entity_named(row.name);
      std::vector<attribute const*> own;
      for (char const* text : row.attributes) {
        own.push_back(parse_attribute(text));
      }
      std::size_t const inherited = e.supertype() ? e.supertype()->attribute_count() : 0;
      std::vector<bool> derived(inherited + own.size(), false);
      for (std::size_t position : row.derived) {
        derived.at(position) = true;
      }
      e.set_attributes(own, derived);
      if (row.supertype) {
        subtypes[row.supertype].push_back(&e);
      }
    }
    for (auto const& item : subtypes) {
      entity_named(item.first).set_subtypes(item.second);
    }
    std::map<std::string, std::vector<inverse_attribute const*>> own_inverses;
    for (auto const& row : inverses) {
      entity const& of = entity_named(row.of_entity);
      attribute const* inverted = nullptr;
      for (attribute const* a : of.all_attributes()) {
        if (a->name() == row.for_attribute) inverted = a;
      }
      own_inverses[row.entity].push_back(new inverse_attribute(
          row.name, row.aggregate_kind, row.lower, row.upper, &of, inverted));
    }
    for (auto const& item : own_inverses) {
      entity_named(item.first).set_inverse_attributes(item.second);
    }
  }

  attribute const* parse_attribute(std::string const& text) {
    std::istringstream in(text);
    std::string name, colon, word;
    in >> name >> colon;
    bool optional = false;
    std::string rest;
    std::getline(in, rest);
    std::istringstream type_text(rest);
    std::streampos const start = type_text.tellg();
    if (type_text >> word && word == "OPTIONAL") {
      optional = true;
    } else {
      type_text.clear();
      type_text.seekg(start);
    }
    return new attribute(name, parse_type(type_text), optional);
  }

  parameter_type const* parse_type(std::string const& text) {
    std::istringstream in(text);
    return parse_type(in);
  }

  // [LIST|SET|BAG|ARRAY [lo:hi] OF [UNIQUE]]* (simple type | declaration name)
  parameter_type const* parse_type(std::istream& in) {
    static std::map<std::string, int> const aggregates = {
        {"ARRAY", aggregation_type::array_type},
        {"BAG", aggregation_type::bag_type},
        {"LIST", aggregation_type::list_type},
        {"SET", aggregation_type::set_type}};
    static std::map<std::string, int> const simple = {
        {"BINARY", simple_type::binary_type},   {"BOOLEAN", simple_type::boolean_type},
        {"INTEGER", simple_type::integer_type}, {"LOGICAL", simple_type::logical_type},
        {"NUMBER", simple_type::number_type},   {"REAL", simple_type::real_type},
        {"STRING", simple_type::string_type}};
    std::string word;
    in >> word;
    auto const aggregate = aggregates.find(word);
    if (aggregate != aggregates.end()) {
      std::string bounds, of;
      in >> bounds >> of;  // "[1:?]" "OF"
      auto const colon = bounds.find(':');
      int const lower = std::stoi(bounds.substr(1, colon - 1));
      std::string const upper_text = bounds.substr(colon + 1, bounds.size() - colon - 2);
      int const upper_bound = upper_text == "?" ? -1 : std::stoi(upper_text);
      std::streampos const before = in.tellg();
      std::string unique;
      if (!(in >> unique) || unique != "UNIQUE") {
        in.clear();
        in.seekg(before);
      }
      return new aggregation_type(aggregate->second, lower, upper_bound, parse_type(in));
    }
    auto const simple_it = simple.find(word);
    if (simple_it != simple.end()) {
      return new simple_type(simple_it->second);
    }
    auto const found = made_.find(word);
    if (found != made_.end()) {
      return new named_type(found->second);
    }
    throw std::logic_error("test schema: unknown type " + word);
  }

  std::map<std::string, int> index_;
  std::map<std::string, declaration*> made_;
};

}  // namespace

std::unique_ptr<schema_definition> build_test_schema(std::string const& name) {
  return builder().build(name);
}

schema_definition const& test_schema() {
  static std::unique_ptr<schema_definition> const schema = build_test_schema("IFC4");
  return *schema;
}

}  // namespace test
}  // namespace quorvane
