/*
 * Writes a synthetic IFC4 STEP file from a seeded pseudo-random sequence. generate writes the
 * header and three fixed instances (owner history, dimensional exponents and a length unit), then
 * repeats the fixed block of instance kinds until done reports that the byte or instance target is
 * reached, and closes with the trailer. Text collects in buffer_ and goes to a sink in chunks of
 * about a mebibyte; write offers an ostream sink and a string sink, and write_file a binary file.
 * Later instances refer to earlier ones through small rings of recent ids, indexed by the per-kind
 * counts that begin raises.
 */
#include "support/step_generator.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace quorvane {
namespace test {

namespace {

// Indexed by step_generator::kind, so the order must match the enumerators; begin and the final
// per-type stats both read it.
char const* const kind_names[] = {
    "IFCOWNERHISTORY",  "IFCDIMENSIONALEXPONENTS", "IFCSIUNIT",
    "IFCCARTESIANPOINT", "IFCDIRECTION",          "IFCPOLYLOOP",
    "IFCPOLYLINE",      "IFCCOMPOSITECURVESEGMENT", "IFCCOMPOSITECURVE",
    "IFCWALL",          "IFCPROPERTYSINGLEVALUE",  "IFCPROPERTYSET",
    "IFCRELDEFINESBYPROPERTIES"};

char const header[] =
    "ISO-10303-21;\n"
    "HEADER;\n"
    "FILE_DESCRIPTION(('ViewDefinition [CoordinationView]'),'2;1');\n"
    "FILE_NAME('generated.ifc','2026-01-01T00:00:00',('quorvane'),('quorvane'),"
    "'step_generator','step_generator','');\n"
    "FILE_SCHEMA(('IFC4'));\n"
    "ENDSEC;\n"
    "DATA;\n";

char const trailer[] = "ENDSEC;\nEND-ISO-10303-21;\n";

char const guid_alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_$";

// Escaped spellings as authoring tools write them: umlauts and CJK in \X2\ blocks,
// quotes doubled.
char const* const escaped_stems[] = {
    "W\\X2\\00E4\\X0\\nd ''Nord''",
    "Raum \\X2\\00C400D6\\X0\\ ''B''",
    "\\X2\\58C1\\X0\\ ''1''",
    "T\\X2\\00FC\\X0\\r ''Eingang'' \\X2\\00DF\\X0\\",
};

char const* const wall_types[] = {".STANDARD.", ".SOLIDWALL.", ".PARTITIONING.", ".NOTDEFINED."};

// Scrambles a 64-bit value. next feeds it a state stepped by a fixed constant, and global_id feeds
// it its counter.
std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// Buffer size that triggers a flush after a block; generate reserves this plus 4096 bytes.
constexpr std::size_t flush_size = 1u << 20;

}  // namespace

// One block of four cycles: 48 points among 87 instances.
std::vector<step_generator::kind> const& step_generator::block() {
  // Cycles 0 and 2 hold 20 instances, cycle 1 holds 23 and cycle 3 holds 24. Composite curves,
  // directions and property sets come every other cycle, and the relationship comes once per
  // block.
  static std::vector<kind> const order = [] {
    std::vector<kind> o;
    for (int c = 0; c < 4; ++c) {
      o.insert(o.end(), 12, cartesian_point);
      o.insert(o.end(), 3, poly_loop);
      o.push_back(polyline);
      o.push_back(composite_curve_segment);
      if (c % 2 == 1) {
        o.push_back(composite_curve);
        o.push_back(direction);
      }
      o.push_back(wall);
      o.insert(o.end(), 2, property_single_value);
      if (c % 2 == 1) o.push_back(property_set);
      if (c == 3) o.push_back(rel_defines_by_properties);
    }
    return o;
  }();
  return order;
}

step_generator::step_generator(step_generator_options const& options)
    : options_(options), state_(mix(options.seed ^ 0x51c0ffee)) {
  // Kept so that done can count the trailer that is still to come.
  trailer_size_ = sizeof(trailer) - 1;
}

std::uint64_t step_generator::next() {
  state_ += 0x9e3779b97f4a7c15ull;
  return mix(state_);
}

bool step_generator::done() const {
  // With neither target set, generation stops at once, and the file holds only the header, the
  // three fixed instances and the trailer.
  if (options_.target_bytes == 0 && options_.target_instances == 0) return true;
  // Counts the bytes written, the bytes still buffered and the trailer ahead. Since done is asked
  // before each instance, the finished file reaches the target and overshoots it by less than one
  // instance.
  if (options_.target_bytes != 0 && flushed_ + buffer_.size() + trailer_size_ >= options_.target_bytes) return true;
  return options_.target_instances != 0 && stats_.instances >= options_.target_instances;
}

void step_generator::begin(kind k) {
  buffer_ += '#';
  // The id is written before next_id_ moves on, which is why callers read next_id_ ahead of begin
  // to learn an instance's id.
  number(static_cast<std::int64_t>(next_id_));
  buffer_ += '=';
  buffer_ += kind_names[k];
  buffer_ += '(';
  ++counts_[k];
  ++stats_.instances;
  ++next_id_;
}

void step_generator::end() { buffer_ += ");\n"; }

void step_generator::reference(std::uint64_t id) {
  buffer_ += '#';
  number(static_cast<std::int64_t>(id));
  ++stats_.references;
}

void step_generator::references(std::uint64_t const* ids, std::size_t count) {
  buffer_ += '(';
  for (std::size_t i = 0; i < count; ++i) {
    if (i) buffer_ += ',';
    reference(ids[i]);
  }
  buffer_ += ')';
}

void step_generator::number(std::int64_t value) {
  char digits[24];
  // 24 chars hold any int64 with its sign (at most 20), so to_chars cannot run out of room here.
  auto const result = std::to_chars(digits, digits + sizeof digits, value);
  buffer_.append(digits, result.ptr);
}

// Hundredths written the short way ("12.", "-3.5", "0.25"), now and then in
// exponent form ("1.25E-05").
void step_generator::real() {
  // If the three draws give 3, 7 and 4, the text is 4.07E-05.
  if (below(16) == 0) {
    number(static_cast<std::int64_t>(1 + below(9)));
    buffer_ += '.';
    std::uint64_t const frac = below(100);
    buffer_ += static_cast<char>('0' + frac / 10);
    buffer_ += static_cast<char>('0' + frac % 10);
    buffer_ += "E-0";
    buffer_ += static_cast<char>('1' + below(9));
    return;
  }
  // v is in hundredths. 12345 writes 123.45, or 123. when frac is forced to 0; -350 writes -3.5,
  // since a trailing zero digit is dropped.
  std::int64_t const v = static_cast<std::int64_t>(below(400001)) - 200000;
  std::uint64_t const a = static_cast<std::uint64_t>(v < 0 ? -v : v);
  if (v < 0) buffer_ += '-';
  number(static_cast<std::int64_t>(a / 100));
  buffer_ += '.';
  // Grid-aligned values are common in models.
  std::uint64_t const frac = below(4) == 0 ? 0 : a % 100;
  if (frac != 0) {
    buffer_ += static_cast<char>('0' + frac / 10);
    if (frac % 10 != 0) buffer_ += static_cast<char>('0' + frac % 10);
  }
}

// 128 bits from a bijective mix of a counter, so no two GlobalIds of a file are equal;
// the first character carries the top two bits, as in every compressed GlobalId.
void step_generator::global_id() {
  // Shifting the seed by 40 bits keeps its bits apart from the counter's until the counter reaches
  // 2^40.
  std::uint64_t const n = ++guid_counter_ ^ (options_.seed << 40);
  // The high half mixes n and the low half mixes its complement.
  unsigned __int128 bits = (static_cast<unsigned __int128>(mix(n)) << 64) | mix(~n);
  char text[22];
  // 22 characters of 6 bits take 132 bits and are filled from the last character; the first gets
  // bits 126 to 131, and only the two below 128 can be set.
  for (int i = 21; i >= 0; --i) {
    text[i] = guid_alphabet[static_cast<unsigned>(bits & 63u)];
    bits >>= 6;
  }
  buffer_ += '\'';
  buffer_.append(text, sizeof text);
  buffer_ += '\'';
  ++stats_.global_ids;
}

void step_generator::name(char const* stem) {
  buffer_ += '\'';
  if (below(10) == 0) {
    // An escaped stem replaces the plain one; the random numeric suffix follows either way.
    buffer_ += escaped_stems[below(sizeof escaped_stems / sizeof *escaped_stems)];
    ++stats_.escaped_names;
  } else {
    buffer_ += stem;
  }
  buffer_ += '-';
  number(static_cast<std::int64_t>(below(100000)));
  buffer_ += '\'';
  ++stats_.names;
}

void step_generator::emit_point() {
  std::uint64_t const id = next_id_;
  begin(cartesian_point);
  buffer_ += '(';
  real();
  buffer_ += ',';
  real();
  buffer_ += ',';
  real();
  buffer_ += ')';
  end();
  // begin has already counted this point, so the slot it fills is the one recent_points reads as
  // newest (start 0, k 0).
  points_[counts_[cartesian_point] % points_.size()] = id;
}

void step_generator::emit_block() {
  // count distinct points among the last 12, from a random start.
  auto recent_points = [this](std::size_t count, std::uint64_t* out) {
    // start is drawn below 12 - count + 1, so start + k reaches at most 11 and the ids stay among
    // the 12 newest points.
    std::size_t const start = static_cast<std::size_t>(below(12 - count + 1));
    std::uint64_t const newest = counts_[cartesian_point];
    for (std::size_t k = 0; k < count; ++k) out[k] = points_[(newest - start - k) % points_.size()];
  };
  std::uint64_t ids[64];
  for (kind k : block()) {
    // Checked before every instance, so the last block may stop partway.
    if (done()) return;
    // Read before begin raises next_id_, so it is the id of the instance written in this pass.
    std::uint64_t const id = next_id_;
    switch (k) {
      case cartesian_point:
        emit_point();
        break;
      case poly_loop: {
        std::size_t const n = 4 + static_cast<std::size_t>(below(5));
        recent_points(n, ids);
        begin(poly_loop);
        references(ids, n);
        end();
        break;
      }
      case polyline: {
        std::size_t const n = 2 + static_cast<std::size_t>(below(7));
        recent_points(n, ids);
        begin(polyline);
        references(ids, n);
        end();
        last_polyline_ = id;
        break;
      }
      case composite_curve_segment:
        begin(composite_curve_segment);
        buffer_ += below(4) == 0 ? ".DISCONTINUOUS.," : ".CONTINUOUS.,";
        buffer_ += below(2) == 0 ? ".T.," : ".F.,";
        // Each segment refers to the polyline of its own cycle, which comes just before it in the
        // block.
        reference(last_polyline_);
        end();
        segments_[counts_[composite_curve_segment] % segments_.size()] = id;
        break;
      case composite_curve: {
        std::uint64_t const newest = counts_[composite_curve_segment];
        // These are the two newest segments: in an odd cycle, the previous cycle's segment and
        // this cycle's.
        ids[0] = segments_[(newest - 1) % segments_.size()];
        ids[1] = segments_[newest % segments_.size()];
        begin(composite_curve);
        references(ids, 2);
        buffer_ += below(3) == 0 ? ",.U." : ",.F.";
        end();
        break;
      }
      case direction:
        begin(direction);
        buffer_ += '(';
        real();
        buffer_ += ',';
        real();
        buffer_ += ",1.)";
        end();
        break;
      case wall:
        begin(wall);
        global_id();
        buffer_ += ',';
        reference(owner_id_);
        buffer_ += ',';
        name("Wall");
        // When below(4) is 0, the wall carries the type name 'Basic Wall'; otherwise that slot
        // stays $.
        buffer_ += below(4) == 0 ? ",'Basic Wall',$,$,$,'" : ",$,$,$,$,'";
        number(static_cast<std::int64_t>(below(1000000)));
        buffer_ += "',";
        buffer_ += wall_types[below(4)];
        end();
        walls_[counts_[wall] % walls_.size()] = id;
        break;
      case property_single_value: {
        begin(property_single_value);
        name("Width");
        buffer_ += ",$,";
        bool length = false;
        switch (below(8)) {
          case 0:
            buffer_ += "IFCLABEL(";
            name("Label");
            break;
          case 1:
            buffer_ += "IFCTEXT(";
            name("Text");
            break;
          case 2:
            buffer_ += "IFCIDENTIFIER('";
            number(static_cast<std::int64_t>(below(10000)));
            buffer_ += '\'';
            break;
          case 3:
            buffer_ += "IFCREAL(";
            real();
            break;
          case 4:
            buffer_ += "IFCINTEGER(";
            number(static_cast<std::int64_t>(below(2000)) - 1000);
            break;
          case 5:
            buffer_ += below(2) == 0 ? "IFCBOOLEAN(.T." : "IFCBOOLEAN(.F.";
            break;
          case 6:
            buffer_ += "IFCLENGTHMEASURE(";
            real();
            length = true;
            break;
          default:
            buffer_ += "IFCPOSITIVELENGTHMEASURE(";
            number(static_cast<std::int64_t>(1 + below(5000)));
            buffer_ += ".5";
            length = true;
            break;
        }
        buffer_ += "),";
        ++stats_.typed_values;
        // Only length measures may refer to the millimetre unit written by generate, and then only
        // when the draw below(2) is 0.
        if (length && below(2) == 0) {
          reference(unit_id_);
        } else {
          buffer_ += '$';
        }
        end();
        properties_[counts_[property_single_value] % properties_.size()] = id;
        break;
      }
      case property_set: {
        std::uint64_t const newest = counts_[property_single_value];
        // These are the four newest property values; with two per cycle, they come from this cycle
        // and the previous one.
        for (std::size_t i = 0; i < 4; ++i) ids[i] = properties_[(newest - i) % properties_.size()];
        begin(property_set);
        global_id();
        buffer_ += ',';
        reference(owner_id_);
        buffer_ += ',';
        name("Pset_WallCommon");
        buffer_ += ",$,";
        references(ids, 4);
        end();
        last_property_set_ = id;
        break;
      }
      case rel_defines_by_properties: {
        std::uint64_t const available = counts_[wall] < walls_.size() ? counts_[wall] : walls_.size();
        // With fewer than ten walls nothing is begun, so next_id_ and the counts stay unchanged.
        // Blocks one and two end with only 4 and 8 walls, so the first relationship comes no
        // earlier than the third block.
        if (available < 10) break;
        std::uint64_t drawn = 10 + below(51);
        // drawn is 10 plus a draw below 51 and is capped at the walls available, which keeps n
        // within ids.
        std::size_t const n = static_cast<std::size_t>(drawn < available ? drawn : available);
        std::uint64_t const newest = counts_[wall];
        std::size_t const start = static_cast<std::size_t>(below(available - n + 1));
        // Takes n consecutive walls, ending start places before the newest.
        for (std::size_t i = 0; i < n; ++i) ids[i] = walls_[(newest - start - i) % walls_.size()];
        begin(rel_defines_by_properties);
        global_id();
        buffer_ += ',';
        reference(owner_id_);
        buffer_ += ",$,$,";
        references(ids, n);
        buffer_ += ',';
        reference(last_property_set_);
        end();
        // A value of 0 in first_relationship_id and min_relationship_refs means unset.
        if (stats_.first_relationship_id == 0) stats_.first_relationship_id = id;
        if (stats_.min_relationship_refs == 0 || n < stats_.min_relationship_refs) stats_.min_relationship_refs = n;
        if (n > stats_.max_relationship_refs) stats_.max_relationship_refs = n;
        break;
      }
      default:
        break;
    }
  }
}

template <typename Sink>
step_generator_stats step_generator::generate(Sink& sink) {
  // Hands the whole buffer to the sink and counts it as written; done adds flushed_ to the buffer
  // size when checking the byte target.
  auto flush = [&] {
    sink(buffer_);
    flushed_ += buffer_.size();
    buffer_.clear();
  };
  buffer_.reserve(flush_size + 4096);
  buffer_ += header;

  // The owner history and unit ids are taken before begin, so walls, property sets and length
  // values can refer to them.
  owner_id_ = next_id_;
  begin(owner_history);
  end();
  begin(dimensional_exponents);
  buffer_ += "0,0,0,0,0,0,0";
  end();
  unit_id_ = next_id_;
  begin(si_unit);
  buffer_ += "*,.LENGTHUNIT.,.MILLI.,.METRE.";
  end();

  while (!done()) {
    emit_block();
    // Flushing happens only between blocks, so each flush except the last carries at least
    // flush_size bytes.
    if (buffer_.size() >= flush_size) flush();
  }
  buffer_ += trailer;
  flush();

  // Every byte has passed through flush by now, header and trailer included, so bytes is the full
  // output length.
  stats_.bytes = flushed_;
  for (int k = 0; k < kind_count; ++k) {
    // Kinds that were never written are left out of the map.
    if (counts_[k] != 0) stats_.instances_by_type[kind_names[k]] = counts_[k];
  }
  return stats_;
}

step_generator_stats step_generator::write(std::ostream& out) {
  auto sink = [&out](std::string const& bytes) {
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A stream with exceptions(badbit), such as the tests' refusing_stream, throws
    // std::ios_base::failure from write before this check runs; a stream without exceptions is
    // caught here.
    if (!out) throw std::runtime_error("step_generator: writing the stream failed");
  };
  return generate(sink);
}

step_generator_stats step_generator::write(std::string& out) {
  auto sink = [&out](std::string const& bytes) { out += bytes; };
  return generate(sink);
}

step_generator_stats step_generator::write_file(std::string const& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("step_generator: cannot create " + path);
  step_generator_stats stats = write(out);
  // Closing flushes the file's own buffer, so a failure on the last bytes is caught by the check
  // below.
  out.close();
  if (!out) throw std::runtime_error("step_generator: cannot write " + path);
  return stats;
}

step_generator_stats write_step_file(std::string const& path, std::uint64_t target_bytes) {
  step_generator_options options;
  options.target_bytes = target_bytes;
  // Every option except target_bytes keeps its default.
  return step_generator(options).write_file(path);
}

}  // namespace test
}  // namespace quorvane
