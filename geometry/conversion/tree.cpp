/*
 * Default bodies of the tree interface: every backend operation throws through unsupported, naming
 * the backend. Hex encoding of bytes and the manifold test on triangle index lists work without
 * any backend.
 */
#include <quorvane/geometry/conversion/tree.h>

#include <quorvane/geometry/conversion/plugin_objects.h>

#include <quorvane/parse/core/exception.h>

#include <functional>
#include <unordered_set>

namespace quorvane {
namespace geom {

namespace {

// Packs the first index into the high 32 bits and the second, cast to unsigned so a negative value
// does not sign-extend, into the low bits; (1, 2) hashes as 0x100000002.
struct edge_hash {
  std::size_t operator()(std::pair<int, int> const& e) const {
    return std::hash<long long>()((static_cast<long long>(e.first) << 32) ^
                                  static_cast<unsigned int>(e.second));
  }
};

}  // namespace

// Runs for every tree object, since backends are destroyed through this base.
tree::~tree() { plugin_objects::untie(this); }

// For a backend named "rtree" calling select_ray(), the message reads "Tree backend 'rtree' does
// not support select_ray()".
void tree::unsupported(char const* operation) const {
  throw quorvane::exception("Tree backend '" + backend_name() + "' does not support " + operation);
}

void tree::add_file(quorvane::file&, geom::settings const&) { unsupported("add_file()"); }
void tree::add_element(element*) { unsupported("add_element()"); }
// The bodies below have no return statement; this compiles because unsupported is declared
// noreturn.
tree::selection tree::select_box(express::base const&, bool, double) const {
  unsupported("select_box(entity)");
}
tree::selection tree::select_box(point const&) const { unsupported("select_box(point)"); }
tree::selection tree::select_box(bounds const&, bool) const { unsupported("select_box(bounds)"); }
tree::selection tree::select(express::base const&, bool, double) const {
  unsupported("select(entity)");
}
tree::selection tree::select(element const*, bool, double) const { unsupported("select(element)"); }
tree::selection tree::select(point const&, double) const { unsupported("select(point)"); }
tree::selection tree::select_ray(point const&, point const&, double) const {
  unsupported("select_ray()");
}
tree::clashes tree::clash_intersection_many(std::vector<express::base> const&,
                                            std::vector<express::base> const&, double, bool) const {
  unsupported("clash_intersection_many()");
}
tree::clashes tree::clash_collision_many(std::vector<express::base> const&,
                                         std::vector<express::base> const&, bool) const {
  unsupported("clash_collision_many()");
}
tree::clashes tree::clash_clearance_many(std::vector<express::base> const&,
                                         std::vector<express::base> const&, double, bool) const {
  unsupported("clash_clearance_many()");
}
std::vector<double> const& tree::distances() const { unsupported("distances()"); }
std::vector<double> const& tree::protrusion_distances() const {
  unsupported("protrusion_distances()");
}
bool tree::enable_face_styles() const { unsupported("enable_face_styles()"); }
void tree::enable_face_styles(bool) { unsupported("enable_face_styles(bool)"); }
std::vector<std::shared_ptr<taxonomy::style>> const& tree::styles() const {
  unsupported("styles()");
}

std::string tree::uint8_to_b64(std::vector<std::uint8_t> const& bytes) const {
  static char const digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 0xf]);
  }
  return text;
}

bool tree::is_manifold(std::vector<int> const& indices) {
  if (indices.size() % 3 != 0) {
    return false;
  }
  // Holds directed edges still awaiting a partner: meeting (a, b) cancels a pending (a, b),
  // otherwise (b, a) is recorded as expected. Triangles (0,1,2) and (0,2,1) first record (1,0),
  // (2,1) and (0,2), then cancel all three, so the result is true.
  std::unordered_set<std::pair<int, int>, edge_hash> pending;
  for (std::size_t t = 0; t < indices.size(); t += 3) {
    int const corners[3] = {indices[t], indices[t + 1], indices[t + 2]};
    for (int k = 0; k < 3; ++k) {
      int const a = corners[k];
      int const b = corners[(k + 1) % 3];
      // A directed edge met again in the same direction finds its reverse already pending and adds
      // nothing, so one opposite edge later clears both.
      if (pending.erase({a, b}) == 0 && pending.count({b, a}) == 0) {
        pending.insert({b, a});
      }
    }
  }
  return pending.empty();
}

}  // namespace geom
}  // namespace quorvane
