// A deterministic generator of large step files in the test schema ("IFC4"), shaped like
// real building models: about half the instances are 3-coordinate points, the rest
// polygon loops of 4 to 8 points, polylines, curve segments and composite curves (the
// test schema's stand-ins for face bounds, faces and shells), walls with 22-character
// GlobalIds and names (about a tenth with \X2\ escapes and doubled quotes), single-value
// properties with typed values in a select (IFCLABEL('x'), IFCLENGTHMEASURE(0.25), ...),
// property sets and relationships holding 10 to 60 references. Every reference points
// backwards, so a file cut after any instance is still complete. About 65 bytes per
// instance (ids of a 200 MB file run to seven digits).
//
// The same options give the same bytes on every run and platform (no std distributions,
// no locale). Not thread-safe per generator object; separate objects are independent.
#ifndef QUORVANE_TESTS_SUPPORT_STEP_GENERATOR_H
#define QUORVANE_TESTS_SUPPORT_STEP_GENERATOR_H

#include <array>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace quorvane {
namespace test {

struct step_generator_options {
  // Generation stops after the first instance that brings the whole file (trailer
  // included) to at least this many bytes; 0: no byte limit.
  std::uint64_t target_bytes = 0;
  // Generation stops once this many data-section instances exist; 0: no count limit.
  // With both limits 0 only the fixed opening instances are written.
  std::uint64_t target_instances = 0;
  std::uint64_t seed = 1;
};

// What a generated file holds, for checking a reader's result against.
struct step_generator_stats {
  std::uint64_t bytes = 0;
  std::uint64_t instances = 0;
  // Upper-case entity name (as written) to its number of instances.
  std::map<std::string, std::uint64_t> instances_by_type;
  // Entity instances with a 22-character GlobalId (all distinct).
  std::uint64_t global_ids = 0;
  // Name and label strings written, and those among them with \X2\ escapes and ''.
  std::uint64_t names = 0;
  std::uint64_t escaped_names = 0;
  // Typed values (IFCLABEL('x') and the like) in select attributes.
  std::uint64_t typed_values = 0;
  // Instance references written, and the smallest and largest relationship list.
  std::uint64_t references = 0;
  std::uint64_t min_relationship_refs = 0;
  std::uint64_t max_relationship_refs = 0;
  // Step id of the first relationship instance; 0 when none was written.
  std::uint64_t first_relationship_id = 0;
};

class step_generator {
 public:
  explicit step_generator(step_generator_options const& options);

  // Writes a whole step file (header, data section, trailer) to out. Throws
  // std::runtime_error when the stream fails.
  step_generator_stats write(std::ostream& out);
  // The whole file as one string.
  step_generator_stats write(std::string& out);
  // The whole file at path (created or truncated). Throws std::runtime_error when the
  // file cannot be written.
  step_generator_stats write_file(std::string const& path);

 private:
  enum kind : int {
    owner_history,
    dimensional_exponents,
    si_unit,
    cartesian_point,
    direction,
    poly_loop,
    polyline,
    composite_curve_segment,
    composite_curve,
    wall,
    property_single_value,
    property_set,
    rel_defines_by_properties,
    kind_count
  };

  static std::vector<kind> const& block();

  template <typename Sink>
  step_generator_stats generate(Sink& sink);

  std::uint64_t next();
  std::uint64_t below(std::uint64_t n) { return next() % n; }

  void begin(kind k);
  void end();
  void reference(std::uint64_t id);
  void references(std::uint64_t const* ids, std::size_t count);
  void number(std::int64_t value);
  void real();
  void global_id();
  void name(char const* stem);

  void emit_block();
  void emit_point();

  bool done() const;

  step_generator_options options_;
  std::uint64_t state_;
  std::uint64_t next_id_ = 1;
  std::uint64_t guid_counter_ = 0;
  std::string buffer_;
  std::uint64_t flushed_ = 0;
  std::uint64_t trailer_size_ = 0;
  std::array<std::uint64_t, kind_count> counts_{};
  step_generator_stats stats_;

  // Recent ids that later instances refer to; rings so memory stays flat.
  std::uint64_t unit_id_ = 0;
  std::uint64_t owner_id_ = 0;
  std::array<std::uint64_t, 16> points_{};
  std::array<std::uint64_t, 4> segments_{};
  std::array<std::uint64_t, 8> properties_{};
  std::array<std::uint64_t, 128> walls_{};
  std::uint64_t last_polyline_ = 0;
  std::uint64_t last_property_set_ = 0;
};

// Writes a file of about target_bytes at path with the default seed.
step_generator_stats write_step_file(std::string const& path, std::uint64_t target_bytes);

}  // namespace test
}  // namespace quorvane

#endif
