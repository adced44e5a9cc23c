#include <quorvane/parse/core/traversal.h>

#include <quorvane/parse/core/instance_visitor.h>

#include <functional>
#include <utility>

void traversal_recorder::record(express::base const& instance, int level) {
  if (mode) {
    levels[level].push_back(instance);
  } else {
    list.push_back(instance);
  }
}

std::vector<express::base> traversal_recorder::result() const {
  if (!mode) {
    return list;
  }
  std::vector<express::base> joined;
  for (auto const& level : levels) {
    joined.insert(joined.end(), level.second.begin(), level.second.end());
  }
  return joined;
}

namespace {

// One expanded instance on the walk: the references its attributes hold, in attribute
// order, and how many of them have been taken.
struct frame {
  std::vector<express::base> references;
  std::size_t next = 0;
  int level = 0;
};

frame expand(express::base const& instance, int level) {
  frame f;
  f.level = level;
  std::function<void(express::base const&, int)> collect =
      [&f](express::base const& referenced, int) { f.references.push_back(referenced); };
  apply_individual_instance_visitor(instance).apply(collect);
  return f;
}

bool expandable(int level, int max_level) { return max_level <= 0 || level < max_level; }

}  // namespace

void traverse_(express::base const& instance, std::set<express::base>& visited,
               traversal_recorder& recorder, int level, int max_level) {
  if (!visited.insert(instance).second) {
    return;
  }
  recorder.record(instance, level);
  if (!expandable(level, max_level)) {
    return;
  }
  // Depth-first with an explicit stack: each reference is recorded when it is taken, and
  // its own references are walked before the next one of its parent, exactly as the
  // recursive walk would, without one call frame per level.
  std::vector<frame> stack;
  stack.push_back(expand(instance, level));
  while (!stack.empty()) {
    frame& top = stack.back();
    if (top.next == top.references.size()) {
      stack.pop_back();
      continue;
    }
    express::base const referenced = top.references[top.next++];
    int const child_level = top.level + 1;
    if (!visited.insert(referenced).second) {
      continue;
    }
    recorder.record(referenced, child_level);
    if (expandable(child_level, max_level)) {
      stack.push_back(expand(referenced, child_level));
    }
  }
}

namespace quorvane {

namespace {

std::vector<express::base> walk(express::base const& instance, int max_level, bool by_level) {
  std::set<express::base> visited;
  traversal_recorder recorder(by_level);
  traverse_(instance, visited, recorder, 0, max_level);
  return recorder.result();
}

}  // namespace

std::vector<express::base> traverse(express::base const& instance, int max_level) {
  return walk(instance, max_level, false);
}

std::vector<express::base> traverse_breadth_first(express::base const& instance, int max_level) {
  return walk(instance, max_level, true);
}

}  // namespace quorvane
