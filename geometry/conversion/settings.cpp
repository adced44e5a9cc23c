/*
 * Parses setting values from text streams: the three enumerations by one case-insensitive word,
 * and integer sets, string sets and double vectors from one comma-separated word. It also defines
 * the out-of-line getters of the two settings without defaults, and checks at compile time that
 * the settings tuple keeps its size and order.
 */
#include <quorvane/geometry/conversion/settings.h>

#include <boost/algorithm/string/split.hpp>
#include <boost/lexical_cast.hpp>

#include <istream>
#include <locale>
#include <stdexcept>

namespace quorvane {
namespace geom {
namespace settings_detail {

// Index-based access through settings::at<I>() depends on this count and on the positions checked
// below, so adding or moving a setting must update these assertions.
static_assert(std::tuple_size<settings_tuple>::value == 102, "the record holds 102 settings");
static_assert(std::is_same<std::tuple_element<58, settings_tuple>::type, MaxOffset>::value,
              "tuple order");
static_assert(std::is_same<std::tuple_element<101, settings_tuple>::type,
                           SvgSpaceNameTransform>::value,
              "tuple order");

// Position i must spell enumerator i, because read_enumeration casts the matching index straight
// to the enumeration.
char const* const iterator_output_names[3] = {"TRIANGULATED", "NATIVE", "SERIALIZED"};
char const* const output_dimensionality_names[3] = {"CURVES", "SURFACES_AND_SOLIDS",
                                                    "CURVES_SURFACES_AND_SOLIDS"};
char const* const triangulation_method_names[3] = {"TRIANGLE_MESH", "POLYHEDRON_WITHOUT_HOLES",
                                                   "POLYHEDRON_WITH_HOLES"};

void throw_unset(char const* name) {
  throw std::runtime_error(std::string("Setting '") + name + "' is not set and has no default");
}

namespace {

template <typename E>
std::istream& read_enumeration(std::istream& in, E& target, char const* const (&names)[3]) {
  std::string word;
  in >> word;
  // On a failed read the target stays unchanged, and the empty word is never upper-cased.
  if (in.fail()) return in;
  // A default-constructed locale copies the global one, so upper-casing follows its character type
  // facet; for example "native" becomes "NATIVE", matches index 1 and yields NATIVE.
  std::locale loc;
  auto const& facet = std::use_facet<std::ctype<char>>(loc);
  facet.toupper(&word[0], &word[0] + word.size());
  for (int i = 0; i < 3; ++i) {
    if (word == names[i]) {
      target = static_cast<E>(i);
      return in;
    }
  }
  in.setstate(std::ios_base::failbit);
  return in;
}

// Duplicates collapse in the set; a field such as "" or "x" throws boost::bad_lexical_cast.
void add_field(std::set<int>& target, std::string const& field) {
  target.insert(boost::lexical_cast<int>(field));
}
void add_field(std::set<std::string>& target, std::string const& field) { target.insert(field); }
// The vector keeps order and repeats: "0,0,5" appends 0, 0 and 5.
void add_field(std::vector<double>& target, std::string const& field) {
  target.push_back(boost::lexical_cast<double>(field));
}

}  // namespace

std::istream& operator>>(std::istream& in, IteratorOutputOptions& v) {
  return read_enumeration(in, v, iterator_output_names);
}
std::istream& operator>>(std::istream& in, OutputDimensionalityTypes& v) {
  return read_enumeration(in, v, output_dimensionality_names);
}
std::istream& operator>>(std::istream& in, TriangulationMethod& v) {
  return read_enumeration(in, v, triangulation_method_names);
}

template <typename Container>
std::istream& istream_helper(std::istream& in, Container& target) {
  std::string word;
  // A failed extraction leaves the word empty, which still yields one empty field.
  in >> word;
  std::vector<std::string> fields;
  boost::split(fields, word, [](char c) { return c == ','; });
  for (auto const& field : fields) add_field(target, field);
  return in;
}

// These definitions back the extern template declarations in the header, so other units link here
// instead of instantiating their own.
template QUORVANE_GEOMETRY_API std::istream& istream_helper(std::istream&, std::set<int>&);
template QUORVANE_GEOMETRY_API std::istream& istream_helper(std::istream&, std::set<std::string>&);
template QUORVANE_GEOMETRY_API std::istream& istream_helper(std::istream&, std::vector<double>&);

double MaxOffset::get() const {
  if (!value) throw_unset(name);
  return *value;
}

std::vector<double> ApplyOffset::get() const {
  if (!value) throw_unset(name);
  return *value;
}

}  // namespace settings_detail
}  // namespace geom
}  // namespace quorvane

namespace std {
istream& operator>>(istream& in, set<int>& target) {
  return quorvane::geom::settings_detail::istream_helper(in, target);
}
istream& operator>>(istream& in, set<string>& target) {
  return quorvane::geom::settings_detail::istream_helper(in, target);
}
istream& operator>>(istream& in, vector<double>& target) {
  return quorvane::geom::settings_detail::istream_helper(in, target);
}
}  // namespace std
