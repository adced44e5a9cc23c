/*
 * Implements reversal and the indented text dump of trimmed curves, and construction, cloning and
 * hashing of edges. The hash combines the kind, both trims, the basis hash and curve_sense.
 * Orientation, segment_count and the placement do not enter it.
 */
#include <quorvane/geometry/taxonomy/edge.h>

#include <quorvane/geometry/taxonomy/hash_support.h>

#include <ostream>
#include <sstream>

namespace quorvane {
namespace geom {
namespace taxonomy {

namespace {

// Unset or true prints " [ ]"; only false prints " [R]".
char const* mark(std::optional<bool> const& flag) { return flag.value_or(true) ? " [ ]" : " [R]"; }

void print_trim(std::ostream& os, trim const& t, int indent) {
  if (auto const* p = std::get_if<std::shared_ptr<point3>>(&t)) {
    // An empty trim or a null point prints nothing.
    if (*p) (*p)->print_impl(os, "point3", indent);
  } else if (auto const* d = std::get_if<double>(&t)) {
    os << std::string(indent, ' ') << "parameter " << *d << '\n' << std::flush;
  }
}

// Boost's variant hash: the index, then the alternative's value. The empty alternative
// has no Boost hash of its own and counts as 0.
std::size_t trim_hash(trim const& t) {
  std::size_t s = 0;
  hashing::combine(s, t.index());
  std::size_t w = 0;
  if (auto const* p = std::get_if<std::shared_ptr<point3>>(&t)) {
    // The address is hashed, so two point trims hash alike only when they share one point3, not
    // when their coordinates are equal.
    w = boost::hash<point3 const*>()(p->get());
  } else if (auto const* d = std::get_if<double>(&t)) {
    w = boost::hash<double>()(*d);
  }
  hashing::combine(s, w);
  return s;
}

}  // namespace

trimmed_curve::~trimmed_curve() = default;

void trimmed_curve::reverse() { orientation = !orientation.value_or(true); }

void trimmed_curve::print(std::ostream& os, int indent) const {
  std::string const inner(indent + 4, ' ');
  os << std::string(indent, ' ') << kind_to_string(kind()) << mark(orientation)
     << mark(curve_sense) << '\n'
     << std::flush;
  if (basis) basis->print(os, indent + 4);
  os << inner << "start\n" << std::flush;
  print_trim(os, start, indent + 4);
  os << inner << "end\n" << std::flush;
  print_trim(os, end, indent + 4);
  if (!instance.expired()) {
    std::ostringstream text;
    instance.to_string(text, false);
    os << inner << text.str() << '\n' << std::flush;
  }
}

edge::edge(std::shared_ptr<point3> const& a, std::shared_ptr<point3> const& b) {
  start = a;
  end = b;
}

// The copy shares the basis and the trim points with the original, since only their shared
// pointers are copied.
item* edge::clone_() const { return new edge(*this); }

std::size_t edge::calc_hash() const {
  std::size_t s = 0;
  hashing::combine(s, static_cast<std::size_t>(EDGE));
  hashing::combine(s, trim_hash(start));
  hashing::combine(s, trim_hash(end));
  hashing::combine(s, basis ? basis->hash() : std::size_t(0));
  hashing::combine(s, curve_sense);
  return s;
}

}  // namespace taxonomy
}  // namespace geom
}  // namespace quorvane
