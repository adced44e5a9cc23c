#include <quorvane/plugin/given_up.h>

#include <sys/stat.h>

#include <algorithm>
#include <utility>

namespace quorvane {
namespace plugin {

bool given_up_copies::stamp_of(std::filesystem::path const& file, stamp& out) {
  struct ::stat st {};
  if (file.empty() || ::stat(file.c_str(), &st) != 0) {
    return false;
  }
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.inode = static_cast<std::uint64_t>(st.st_ino);
  out.size = static_cast<std::int64_t>(st.st_size);
  out.modified_seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  out.modified_nanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  return true;
}

bool given_up_copies::passes_over(std::string const& name, std::filesystem::path const& file) const {
  stamp now;
  if (failures_.empty() || !stamp_of(file, now)) {
    return false;
  }
  return std::any_of(failures_.begin(), failures_.end(), [&](failure const& f) {
    return f.name == name && f.file.device == now.device && f.file.inode == now.inode &&
           f.file.size == now.size && f.file.modified_seconds == now.modified_seconds &&
           f.file.modified_nanoseconds == now.modified_nanoseconds;
  });
}

void given_up_copies::record(std::string const& name, std::filesystem::path const& file) {
  stamp now;
  if (!stamp_of(file, now)) {
    return;
  }
  // One failure per copy: a file that changed and failed again replaces what it was.
  failures_.erase(std::remove_if(failures_.begin(), failures_.end(),
                                 [&](failure const& f) {
                                   return f.name == name && f.file.device == now.device &&
                                          f.file.inode == now.inode;
                                 }),
                  failures_.end());
  failures_.push_back({name, now});
}

void given_up_copies::forget_failures() { failures_.clear(); }

void given_up_copies::keep(std::shared_ptr<void const> held) { kept_.push_back(std::move(held)); }

}  // namespace plugin
}  // namespace quorvane
