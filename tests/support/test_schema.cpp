/*
 * Declares the test schema as five tables in EXPRESS notation and turns them into a schema with a
 * single build_schema call. Entity rows give the name, whether the entity is abstract (true for
 * IfcRoot and IfcCurve, false for IfcWall), its supertype or nullptr, its own attributes, and the
 * positions of attributes written as "*". Those positions are counted over inherited attributes
 * too: IfcSIUnit's {0} is Dimensions, the first attribute it inherits from IfcNamedUnit.
 * build_test_schema makes a new caller-owned schema on every call, while test_schema keeps one
 * named IFC4 until the program ends. Within the types, selects and entities tables a row that
 * others name must come before them, as the comments over those tables state, so new rows go after
 * what they refer to.
 */
#include "support/test_schema.h"

#include "support/schema_builder.h"

#include <vector>

namespace quorvane {
namespace test {

namespace {

// The tables below are written in EXPRESS notation so that they can be checked line by
// line against the published schema; the builder turns them into declarations.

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

// Each row pairs an enumeration with its items as step text writes them between dots, such as
// .METRE. or .NOTDEFINED. The entity rows below use these types for their enumerated attributes:
// IfcWallTypeEnum for IfcWall's PredefinedType, IfcSIPrefix and IfcSIUnitName for IfcSIUnit,
// IfcUnitEnum for UnitType, IfcTransitionCode for a curve segment's Transition and
// IfcBSplineSurfaceForm for SurfaceForm. Renaming or removing one here needs the same change in
// those attribute rows.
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

// Each row names an inverse attribute on an entity, the aggregate it forms, and the entity and
// forward attribute whose references it collects. IsDefinedBy on IfcObject gathers the
// IfcRelDefinesByProperties instances whose RelatedObjects name the object, and IfcWall reaches
// IfcObject through the supertype chain above. DefinesOccurrence does the same through
// RelatingPropertyDefinition for property sets, and PartOfPset collects the IfcPropertySet
// instances whose HasProperties list holds a property. The forward attributes named in the last
// column are declared in the entity rows above, so renaming one there needs the same change here.
std::vector<inverse_row> const inverses = {
    {"IfcObject", "IsDefinedBy", aggregation_type::set_type, 0, -1, "IfcRelDefinesByProperties",
     "RelatedObjects"},
    {"IfcPropertySetDefinition", "DefinesOccurrence", aggregation_type::set_type, 0, -1,
     "IfcRelDefinesByProperties", "RelatingPropertyDefinition"},
    {"IfcProperty", "PartOfPset", aggregation_type::set_type, 0, -1, "IfcPropertySet",
     "HasProperties"},
};

}  // namespace

// The tables are built once during static initialisation and are only read here, so repeated calls
// with different names reuse the same rows and differ only in the name given to build_schema.
std::unique_ptr<schema_definition> build_test_schema(std::string const& name) {
  // The braced list fills build_schema's argument in the order types, enumerations, selects,
  // entities, inverses; swapping two tables of the same row type would compile unnoticed.
  return build_schema(name, {types, enumerations, selects, entities, inverses});
}

schema_definition const& test_schema() {
  // A function-local static is built on the first call, and the language makes concurrent first
  // callers wait for that single initialisation; the const pointer keeps the schema until static
  // destruction at exit.
  static std::unique_ptr<schema_definition> const schema = build_test_schema("IFC4");
  // Callers get a reference, so they never own or free the schema; if building throws, the static
  // stays unset and the next call tries again.
  return *schema;
}

}  // namespace test
}  // namespace quorvane
