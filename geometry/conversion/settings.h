// The conversion settings: one record of 102 optional options that steers how a model
// becomes geometry. The record is a plain value type; every component that converts
// keeps its own copy, so nothing here is shared between threads. A setting is read
// through its class: `s.get<LinearDeflection>().get()` gives the value, the default,
// or throws when neither exists; `.has()` tells whether it was set.
#ifndef QUORVANE_GEOMETRY_CONVERSION_SETTINGS_H
#define QUORVANE_GEOMETRY_CONVERSION_SETTINGS_H

#include <quorvane/geometry/taxonomy/export.h>

#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace quorvane {
namespace geom {
namespace settings_detail {

// Enumerator values 0, 1 and 2 index the matching name arrays, so the order here must match
// settings.cpp.
enum IteratorOutputOptions { TRIANGULATED, NATIVE, SERIALIZED };
enum OutputDimensionalityTypes { CURVES, SURFACES_AND_SOLIDS, CURVES_SURFACES_AND_SOLIDS };
enum TriangulationMethod { TRIANGLE_MESH, POLYHEDRON_WITHOUT_HOLES, POLYHEDRON_WITH_HOLES };

// Upper-case words indexed by the enumeration value.
QUORVANE_GEOMETRY_API extern char const* const iterator_output_names[3];
QUORVANE_GEOMETRY_API extern char const* const output_dimensionality_names[3];
QUORVANE_GEOMETRY_API extern char const* const triangulation_method_names[3];

// Read one word, case-insensitively; a word that names no value sets failbit and
// leaves the target unchanged.
QUORVANE_GEOMETRY_API std::istream& operator>>(std::istream& in, IteratorOutputOptions& v);
QUORVANE_GEOMETRY_API std::istream& operator>>(std::istream& in, OutputDimensionalityTypes& v);
QUORVANE_GEOMETRY_API std::istream& operator>>(std::istream& in, TriangulationMethod& v);

// Throws std::runtime_error "Setting '<name>' is not set and has no default".
[[noreturn]] QUORVANE_GEOMETRY_API void throw_unset(char const* name);

// Detects a static default_value() on a setting class; only QUORVANE_SETTING_D defines one, so
// settings made with QUORVANE_SETTING report false.
template <typename S, typename = void>
struct has_default_value : std::false_type {};
// The specialisation is chosen only when S::default_value() is a valid expression; otherwise
// void_t fails and the primary false_type stays.
template <typename S>
struct has_default_value<S, std::void_t<decltype(S::default_value())>> : std::true_type {};

// Base of every setting. HasDefault is false only for the settings whose reading
// without a value is always a caller error.
template <typename Derived, typename T, bool HasDefault = true>
class SettingBase {
 public:
  using value_type = T;
  // False only for MaxOffset and ApplyOffset; SettingBase::get then throws without looking for a
  // default.
  static constexpr bool has_default = HasDefault;

  // Empty means unset; assignment fills it and nothing in SettingBase clears it.
  std::optional<T> value;

  // True once a value was assigned, even one equal to the default.
  bool has() const { return value.has_value(); }

  // The value when set, else the default; throws when there is neither.
  T get() const {
    // A stored value is returned first, so a default never overrides an explicit assignment.
    if (value) return *value;
    // Checked at compile time, so a setting without default_value still compiles; PlaneUnit, for
    // instance, throws "Setting 'plane-unit' is not set and has no default" when read unset.
    if constexpr (HasDefault && has_default_value<Derived>::value) {
      // The default is built anew on every call; for a container setting each unset read returns a
      // fresh empty container.
      return Derived::default_value();
    } else {
      throw_unset(Derived::name);
    }
  }

  // Stores v even when it equals the default, so has() becomes true; the result refers to the
  // base, not the derived setting.
  SettingBase& operator=(T const& v) {
    value = v;
    return *this;
  }
};

// Declares a setting with no default: get() returns the value or throws naming text. The
// using-declaration keeps assignment from T visible, which the struct's implicit copy assignment
// would otherwise hide.
#define QUORVANE_SETTING(Name, Type, text)                 \
  struct Name : SettingBase<Name, Type> {                  \
    static constexpr char const* name = text;              \
    using SettingBase<Name, Type>::operator=;              \
  }

// Declares a setting whose unset reads return dflt; dflt is evaluated inside default_value, so a
// braced {} gives an empty container of Type.
#define QUORVANE_SETTING_D(Name, Type, text, dflt)         \
  struct Name : SettingBase<Name, Type> {                  \
    static constexpr char const* name = text;              \
    static Type default_value() { return dflt; }           \
    using SettingBase<Name, Type>::operator=;              \
  }

// The string is the name throw_unset reports; each struct declared here must also appear exactly
// once in settings_tuple below.
QUORVANE_SETTING_D(LinearDeflection, double, "mesher-linear-deflection", 0.001);
QUORVANE_SETTING_D(AngularDeflection, double, "mesher-angular-deflection", 0.5);
QUORVANE_SETTING_D(AuxiliaryFlag2, bool, "auxiliary-flag-2", false);
QUORVANE_SETTING_D(AuxiliaryFlag3, bool, "auxiliary-flag-3", false);
QUORVANE_SETTING_D(LengthUnitScale, double, "length-unit-scale", 1.0);
// No default: reading PlaneUnit unset throws, so check has() before get().
QUORVANE_SETTING(PlaneUnit, double, "plane-unit");
QUORVANE_SETTING_D(Precision, double, "precision", 0.00001);
// No default, so there is no implicit dimensionality; an unset read throws.
QUORVANE_SETTING(OutputDimensionality, OutputDimensionalityTypes, "dimensionality");
QUORVANE_SETTING_D(LayersetFirst, bool, "layerset-first", false);
QUORVANE_SETTING_D(DisableBooleanResult, bool, "disable-boolean-result", false);
QUORVANE_SETTING_D(NoWireIntersectionCheck, bool, "no-wire-intersection-check", false);
QUORVANE_SETTING(NoWireIntersectionTolerance, double, "no-wire-intersection-tolerance");
QUORVANE_SETTING(PrecisionFactor, double, "precision-factor");
QUORVANE_SETTING_D(DebugBooleanOperations, bool, "debug", false);
QUORVANE_SETTING_D(BooleanAttempt2d, bool, "boolean-attempt-2d", false);
QUORVANE_SETTING_D(SurfaceColour, bool, "surface-colour", false);
QUORVANE_SETTING_D(WeldVertices, bool, "weld-vertices", true);
QUORVANE_SETTING_D(UseWorldCoords, bool, "use-world-coords", false);
QUORVANE_SETTING_D(UnifyShapes, bool, "unify-shapes", false);
QUORVANE_SETTING_D(UseMaterialNames, bool, "use-material-names", false);
QUORVANE_SETTING_D(ConvertBackUnits, bool, "convert-back-units", false);
// The three context filters default to empty sets; the std::set<int> reader below turns "1,5" into
// {1, 5}.
QUORVANE_SETTING_D(ContextIds, std::set<int>, "context-ids", {});
QUORVANE_SETTING_D(ContextTypes, std::set<std::string>, "context-types", {});
QUORVANE_SETTING_D(ContextIdentifiers, std::set<std::string>, "context-identifiers", {});
// Unlike the three sets, this keeps order and repeats, being a vector of strings.
QUORVANE_SETTING_D(ContextPriorities, std::vector<std::string>, "context-priorities", {});
// TRIANGULATED is enumerator 0, matching "TRIANGULATED" at index 0 of iterator_output_names.
QUORVANE_SETTING_D(IteratorOutput, IteratorOutputOptions, "iterator-output", TRIANGULATED);
QUORVANE_SETTING_D(DisableOpeningSubtractions, bool, "disable-opening-subtractions", false);
QUORVANE_SETTING_D(MaxVoidsPerElement, int, "max-voids-per-element", 0);
QUORVANE_SETTING_D(ApplyDefaultMaterials, bool, "apply-default-materials", true);
QUORVANE_SETTING_D(DontEmitNormals, bool, "no-normals", false);
QUORVANE_SETTING_D(GenerateUvs, bool, "generate-uvs", false);
QUORVANE_SETTING_D(ApplyLayerSets, bool, "enable-layerset-slicing", false);
QUORVANE_SETTING_D(UseElementHierarchy, bool, "element-hierarchy", false);
QUORVANE_SETTING_D(ValidateQuantities, bool, "validate", false);
QUORVANE_SETTING_D(EdgeArrows, bool, "edge-arrows", false);
QUORVANE_SETTING_D(BuildingLocalPlacement, bool, "building-local-placement", false);
QUORVANE_SETTING_D(SiteLocalPlacement, bool, "site-local-placement", false);
QUORVANE_SETTING(ForceSpaceTransparency, double, "force-space-transparency");
// No default: reading CircleSegments unset throws rather than yielding a count.
QUORVANE_SETTING(CircleSegments, int, "circle-segments");
QUORVANE_SETTING(CgalSmoothAngleDegrees, double, "cgal-smooth-angle-degrees");
QUORVANE_SETTING(SvgRidgeAngleMinDegrees, double, "svg-ridge-angle-min-degrees");
QUORVANE_SETTING(SvgValleyAngleMinDegrees, double, "svg-valley-angle-min-degrees");
QUORVANE_SETTING_D(SvgEmitFlushEdges, bool, "svg-emit-flush-edges", false);
QUORVANE_SETTING_D(SvgUseEdgeClassification, bool, "svg-use-edge-classification", false);
QUORVANE_SETTING_D(SvgRenderCreaseEdges, bool, "svg-render-crease-edges", false);
QUORVANE_SETTING_D(SvgRenderSharpEdges, bool, "svg-render-sharp-edges", false);
QUORVANE_SETTING_D(KeepBoundingBoxes, bool, "keep-bounding-boxes", false);
QUORVANE_SETTING_D(ComputeCurvature, bool, "compute-curvature", false);
QUORVANE_SETTING_D(NoParallelMapping, bool, "no-parallel-mapping", false);
QUORVANE_SETTING_D(PermissiveShapeReuse, bool, "permissive-shape-reuse", false);
// ModelOffset and ModelRotation have no default; the std::vector<double> reader appends to
// whatever vector it is given rather than replacing it.
QUORVANE_SETTING(ModelOffset, std::vector<double>, "model-offset");
QUORVANE_SETTING(ModelRotation, std::vector<double>, "model-rotation");
QUORVANE_SETTING(VertexRebaseDistance, double, "vertex-rebase-distance");
// No default, so the triangulation method must be set before it is read.
QUORVANE_SETTING(TriangulationType, TriangulationMethod, "triangulation-type");
QUORVANE_SETTING_D(CgalEmitOriginalEdges, bool, "cgal-emit-original-edges", false);
QUORVANE_SETTING_D(OcctNoCleanTriangulation, bool, "occt-no-clean-triangulation", false);
QUORVANE_SETTING_D(CacheShapes, bool, "cache", false);
QUORVANE_SETTING_D(DeferProcessingFirstElement, bool, "defer-processing-first-element", false);

// No default: reading it unset is a caller error ("max-offset").
struct MaxOffset : SettingBase<MaxOffset, double, false> {
  // The base has HasDefault false, so even the inherited get would throw when unset; this class's
  // own exported get hides that one.
  static constexpr char const* name = "max-offset";
  using SettingBase<MaxOffset, double, false>::operator=;
  // Throws std::runtime_error when unset.
  QUORVANE_GEOMETRY_API double get() const;
};

// MaxOffsetDeviation sits between MaxOffset and ApplyOffset; MaxOffset itself must stay at tuple
// index 58, which settings.cpp asserts.
QUORVANE_SETTING(MaxOffsetDeviation, double, "max-offset-deviation");

// No default: three doubles the caller asks to be subtracted ("apply-offset").
struct ApplyOffset : SettingBase<ApplyOffset, std::vector<double>, false> {
  // Unlike ModelOffset, this declares its own get, defined in settings.cpp, which returns the
  // stored vector by value.
  static constexpr char const* name = "apply-offset";
  using SettingBase<ApplyOffset, std::vector<double>, false>::operator=;
  // A copy of the vector; throws std::runtime_error when unset.
  QUORVANE_GEOMETRY_API std::vector<double> get() const;
};

// OffsetApplied is a plain setting without default, separate from ApplyOffset; an unset read
// throws naming "offset-applied".
QUORVANE_SETTING(OffsetApplied, std::vector<double>, "offset-applied");
QUORVANE_SETTING_D(MakeVolume, bool, "make-volume", false);
QUORVANE_SETTING_D(UseElementNames, bool, "use-element-names", false);
QUORVANE_SETTING_D(UseElementGuids, bool, "use-element-guids", false);
QUORVANE_SETTING_D(UseElementStepIds, bool, "use-element-step-ids", false);
QUORVANE_SETTING_D(UseElementTypes, bool, "use-element-types", false);
QUORVANE_SETTING_D(UseYUp, bool, "y-up", false);
QUORVANE_SETTING_D(WriteGltfEcef, bool, "ecef", false);
// No default: an unset digit count throws when read.
QUORVANE_SETTING(FloatingPointDigits, int, "digits");
QUORVANE_SETTING(BaseUri, std::string, "base-uri");
QUORVANE_SETTING_D(WktUseSection, bool, "wkt-use-section", false);
QUORVANE_SETTING_D(SeparateZUpNode, bool, "separate-z-up-node", false);
// These SVG settings are strings with no default, stored as given; nothing in this header parses
// them into numbers.
QUORVANE_SETTING(SvgBounds, std::string, "bounds");
QUORVANE_SETTING(SvgScale, std::string, "scale");
QUORVANE_SETTING(SvgCenter, std::string, "center");
QUORVANE_SETTING(SvgSectionRef, std::string, "section-ref");
QUORVANE_SETTING(SvgElevationRef, std::string, "elevation-ref");
QUORVANE_SETTING(SvgElevationRefGuid, std::string, "elevation-ref-guid");
QUORVANE_SETTING_D(SvgAutoSection, bool, "auto-section", false);
QUORVANE_SETTING_D(SvgAutoElevation, bool, "auto-elevation", false);
QUORVANE_SETTING(SvgDrawStoreyHeights, std::string, "draw-storey-heights");
QUORVANE_SETTING(SvgProfileThreshold, int, "svg-profile-threshold");
QUORVANE_SETTING(SvgStoreyHeightLineLength, double, "storey-height-line-length");
QUORVANE_SETTING_D(SvgUseNamespace, bool, "svg-xmlns", false);
QUORVANE_SETTING_D(SvgUseHlrPoly, bool, "svg-poly", false);
QUORVANE_SETTING_D(SvgUsePrefiltering, bool, "svg-prefilter", false);
QUORVANE_SETTING_D(SvgUnifyInputs, bool, "svg-unify", false);
QUORVANE_SETTING_D(SvgSegmentProjection, bool, "svg-segment-projection", false);
QUORVANE_SETTING(SvgSubtractBefore, std::string, "svg-subtract-before");
QUORVANE_SETTING_D(SvgPolygonal, bool, "svg-polygonal", false);
QUORVANE_SETTING_D(SvgAlwaysProject, bool, "svg-always-project", false);
QUORVANE_SETTING_D(SvgWithoutStoreys, bool, "svg-without-storeys", false);
QUORVANE_SETTING_D(SvgNoCss, bool, "svg-no-css", false);
QUORVANE_SETTING_D(SvgMirrorY, bool, "mirror-y", false);
QUORVANE_SETTING_D(SvgMirrorX, bool, "mirror-x", false);
QUORVANE_SETTING_D(SvgDoorArcs, bool, "door-arcs", false);
QUORVANE_SETTING(SvgSectionHeight, double, "section-height");
QUORVANE_SETTING_D(SvgSectionHeightFromStoreys, bool, "section-height-from-storeys", false);
QUORVANE_SETTING_D(SvgPrintSpaceNames, bool, "print-space-names", false);
QUORVANE_SETTING_D(SvgPrintSpaceAreas, bool, "print-space-areas", false);
// Must remain the last tuple entry, index 101, as settings.cpp asserts.
QUORVANE_SETTING(SvgSpaceNameTransform, std::string, "space-name-transform");

#undef QUORVANE_SETTING
#undef QUORVANE_SETTING_D

// Splits one word at commas and adds each field to the container without clearing
// it; a field that does not convert throws boost::bad_lexical_cast after the fields
// before it were added.
template <typename Container>
std::istream& istream_helper(std::istream& in, Container& target);

// Suppress implicit instantiation in including units; the matching explicit instantiations live in
// settings.cpp.
extern template QUORVANE_GEOMETRY_API std::istream& istream_helper(std::istream&, std::set<int>&);
extern template QUORVANE_GEOMETRY_API std::istream& istream_helper(std::istream&, std::set<std::string>&);
extern template QUORVANE_GEOMETRY_API std::istream& istream_helper(std::istream&, std::vector<double>&);

using settings_tuple = std::tuple<
    LinearDeflection, AngularDeflection, AuxiliaryFlag2, AuxiliaryFlag3, LengthUnitScale,
    PlaneUnit, Precision, OutputDimensionality, LayersetFirst, DisableBooleanResult,
    NoWireIntersectionCheck, NoWireIntersectionTolerance, PrecisionFactor,
    DebugBooleanOperations, BooleanAttempt2d, SurfaceColour, WeldVertices, UseWorldCoords,
    UnifyShapes, UseMaterialNames, ConvertBackUnits, ContextIds, ContextTypes,
    ContextIdentifiers, ContextPriorities, IteratorOutput, DisableOpeningSubtractions,
    MaxVoidsPerElement, ApplyDefaultMaterials, DontEmitNormals, GenerateUvs, ApplyLayerSets,
    UseElementHierarchy, ValidateQuantities, EdgeArrows, BuildingLocalPlacement,
    SiteLocalPlacement, ForceSpaceTransparency, CircleSegments, CgalSmoothAngleDegrees,
    SvgRidgeAngleMinDegrees, SvgValleyAngleMinDegrees, SvgEmitFlushEdges,
    SvgUseEdgeClassification, SvgRenderCreaseEdges, SvgRenderSharpEdges, KeepBoundingBoxes,
    ComputeCurvature, NoParallelMapping, PermissiveShapeReuse, ModelOffset, ModelRotation,
    VertexRebaseDistance, TriangulationType, CgalEmitOriginalEdges, OcctNoCleanTriangulation,
    CacheShapes, DeferProcessingFirstElement, MaxOffset, MaxOffsetDeviation, ApplyOffset,
    OffsetApplied, MakeVolume, UseElementNames, UseElementGuids, UseElementStepIds,
    UseElementTypes, UseYUp, WriteGltfEcef, FloatingPointDigits, BaseUri, WktUseSection,
    SeparateZUpNode, SvgBounds, SvgScale, SvgCenter, SvgSectionRef, SvgElevationRef,
    SvgElevationRefGuid, SvgAutoSection, SvgAutoElevation, SvgDrawStoreyHeights,
    SvgProfileThreshold, SvgStoreyHeightLineLength, SvgUseNamespace, SvgUseHlrPoly,
    SvgUsePrefiltering, SvgUnifyInputs, SvgSegmentProjection, SvgSubtractBefore, SvgPolygonal,
    SvgAlwaysProject, SvgWithoutStoreys, SvgNoCss, SvgMirrorY, SvgMirrorX, SvgDoorArcs,
    SvgSectionHeight, SvgSectionHeightFromStoreys, SvgPrintSpaceNames, SvgPrintSpaceAreas,
    SvgSpaceNameTransform>;

}  // namespace settings_detail

// The record itself. Copies are independent, setting by setting.
class settings {
 public:
  // 102, the number of tuple entries.
  static constexpr std::size_t size = std::tuple_size<settings_detail::settings_tuple>::value;

  // std::get by type compiles only because each setting type appears exactly once in the tuple;
  // listing one twice would break every get of it.
  template <typename S>
  S& get() { return std::get<S>(values_); }
  template <typename S>
  S const& get() const { return std::get<S>(values_); }

  // Index access follows the tuple's declaration order, 0 to size - 1; for example at<58>() is
  // MaxOffset.
  template <std::size_t I>
  auto& at() { return std::get<I>(values_); }
  template <std::size_t I>
  auto const& at() const { return std::get<I>(values_); }

 private:
  // Default construction leaves every optional empty, so a fresh record reports has() false for
  // all 102 settings.
  settings_detail::settings_tuple values_;
};

}  // namespace geom
}  // namespace quorvane

namespace std {
// Declared in std so argument-dependent lookup finds them when >> is applied to these standard
// containers; each appends to the target rather than replacing it.
QUORVANE_GEOMETRY_API istream& operator>>(istream& in, set<int>& target);
QUORVANE_GEOMETRY_API istream& operator>>(istream& in, set<string>& target);
QUORVANE_GEOMETRY_API istream& operator>>(istream& in, vector<double>& target);
}  // namespace std

#endif
