#include <quorvane/plugin/module.h>

#include <cassert>
#include <stdexcept>
#include <utility>

namespace quorvane {
namespace plugin {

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
