/*
 * Implements the module handle's accessors over one shared data record, and keeps a plugin library
 * mapped when its last copy is dropped inside release_in_destructor. That function raises a
 * thread-local count while the moved-in copy is destroyed. If the record's destructor then finds
 * the count above zero, and finds itself the only owner of an open library, it marks that library
 * to stay mapped before the library member is destroyed.
 */
#include <dlfcn.h>
#include <link.h>

#include <quorvane/plugin/module.h>

#include <cassert>
#include <stdexcept>
#include <utility>

namespace quorvane {
namespace plugin {
namespace {

// How many release_in_destructor calls this thread is inside of.
thread_local int releases_in_destructor = 0;

// Marks the open library `handle` to stay mapped after its last close.
void keep_mapped(void* handle) {
  link_map* object = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &object) != 0 || object == nullptr ||
      object->l_name == nullptr) {
    return;
  }
  // Reopening the mapped object with RTLD_NOLOAD loads nothing and only sets the no-delete flag.
  // The extra reference is closed at once, so the open count is unchanged.
  if (void* again = ::dlopen(object->l_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE)) {
    ::dlclose(again);
  }
}

}  // namespace

module::data::~data() {
  if (releases_in_destructor > 0 && library && library.use_count() == 1 && library->is_loaded()) {
    keep_mapped(library->native());
  }
}

void release_in_destructor(module&& held) noexcept {
  ++releases_in_destructor;
  { module const dropped(std::move(held)); }
  --releases_in_destructor;
}

module::module() :data_(std::make_shared<data>()) {}

module::module(metadata const& meta) :data_(std::make_shared<data>(meta, std::filesystem::path(),
                                                                   nullptr)) {}

module::module(std::shared_ptr<data> record) :data_(std::move(record)) { assert(data_ != nullptr); }

module module::builtin(metadata const& meta) { return module(meta); }

metadata const& module::meta() const { return *data_; }

std::filesystem::path const& module::path() const { return data_->path; }

bool module::is_dynamic() const { return data_->library != nullptr; }

bool module::is_loaded() const { return data_->library != nullptr && data_->library->is_loaded(); }

boost::dll::shared_library const& module::library() const {
  if (!data_->library) {
    throw std::runtime_error("Plugin module is not dynamic");
  }
  return *data_->library;
}

}  // namespace plugin
}  // namespace quorvane
