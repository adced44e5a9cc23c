#include <quorvane/geometry/conversion/plugin_objects.h>

#include <mutex>
#include <unordered_map>
#include <utility>

namespace quorvane {
namespace geom {
namespace plugin_objects {

namespace {

struct table {
  std::mutex mutex;
  std::unordered_map<void const*, plugin::module> modules;
};

// Never destroyed: objects held in the caller's statics are destroyed at exit after any
// static of this library, and still look here.
table& ties() {
  static table* const all = new table;
  return *all;
}

}  // namespace

void tie(void const* object, plugin::module const& module) {
  if (object == nullptr || !module.is_dynamic()) return;
  table& t = ties();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.modules.insert_or_assign(object, module);
}

void tie_like(void const* copy, void const* original) {
  table& t = ties();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto const it = t.modules.find(original);
  if (copy != nullptr && it != t.modules.end()) {
    plugin::module const module = it->second;
    t.modules.insert_or_assign(copy, module);
  }
}

void untie(void const* object) noexcept {
  table& t = ties();
  std::unique_lock<std::mutex> lock(t.mutex);
  auto const it = t.modules.find(object);
  if (it == t.modules.end()) return;
  auto node = t.modules.extract(it);
  lock.unlock();
  // Last in the destructor of a plugin's object, whose own code is still to return.
  plugin::release_in_destructor(std::move(node.mapped()));
}

}  // namespace plugin_objects
}  // namespace geom
}  // namespace quorvane
