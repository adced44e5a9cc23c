// Traversal: an instance together with every instance it reaches through its attribute
// values (single references, lists and lists of lists of references), each once, down
// to an optional depth. Two orders: depth-first discovery, and grouped by the level at
// which each instance was first discovered.
//
// All state lives for one call. Threads: reads the model, and may parse lazily indexed
// instances, so no other thread may change the model meanwhile.
#ifndef QUORVANE_PARSE_CORE_TRAVERSAL_H
#define QUORVANE_PARSE_CORE_TRAVERSAL_H

#include <quorvane/parse/core/export.h>
#include <quorvane/parse/core/express.h>

#include <map>
#include <set>
#include <vector>

// Collects discovered instances: into one list (mode false) or per level (mode true).
struct QUORVANE_PARSE_API traversal_recorder {
  explicit traversal_recorder(bool by_level) : mode(by_level) {}
  void record(express::base const& instance, int level);
  // The recorded instances: the list, or the levels joined in ascending order.
  std::vector<express::base> result() const;

  std::vector<express::base> list;
  std::map<int, std::vector<express::base>> levels;
  bool mode;
};

// Records `instance` at `level` unless visited, then everything reachable from it that
// is not yet visited, depth-first in attribute order. An instance at max_level or deeper
// is recorded but not followed; max_level <= 0 means no limit. Uses an explicit stack,
// so long reference chains need no deep call stack. Throws std::runtime_error
// "Trying to access deleted instance reference" when a dead instance is to be followed.
QUORVANE_PARSE_API void traverse_(express::base const& instance,
                                  std::set<express::base>& visited,
                                  traversal_recorder& recorder, int level, int max_level);

namespace quorvane {

// The instance first, then every instance reached, in depth-first discovery order.
QUORVANE_PARSE_API std::vector<express::base> traverse(express::base const& instance,
                                                       int max_level = 0);
// The same instances grouped by discovery level, each level in discovery order.
QUORVANE_PARSE_API std::vector<express::base> traverse_breadth_first(
    express::base const& instance, int max_level = 0);

}  // namespace quorvane

#endif
