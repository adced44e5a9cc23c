#include <quorvane/plugin/given_up.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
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

bool given_up_copies::same_state(stamp const& a, stamp const& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modified_seconds == b.modified_seconds &&
         a.modified_nanoseconds == b.modified_nanoseconds;
}

void given_up_copies::remember(std::vector<failure>& list, std::string const& name,
                               stamp const& now) {
  // One record per name and file: a file that changed and failed again replaces what it
  // was.
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](failure const& f) {
                              return f.name == name && f.file.device == now.device &&
                                     f.file.inode == now.inode;
                            }),
             list.end());
  list.push_back({name, now});
}

bool given_up_copies::passes_over(std::string const& name, std::filesystem::path const& file) const {
  stamp now;
  if (failures_.empty() || !stamp_of(file, now)) {
    return false;
  }
  return std::any_of(failures_.begin(), failures_.end(), [&](failure const& f) {
    return f.name == name && same_state(f.file, now);
  });
}

void given_up_copies::record(std::string const& name, std::filesystem::path const& file) {
  stamp now;
  if (stamp_of(file, now)) {
    remember(failures_, name, now);
  }
}

namespace {

// What a warning is about: its text up to what the plugin's code threw ("<path> is not a
// valid plugin: the factory of qva failed"), which may differ on every call of an
// unchanged file (a count, an address) and must neither warn again nor be kept again.
std::string subject_of(std::string const& what, std::filesystem::path const& file) {
  std::string const lead = file.native() + " is not a valid plugin: ";
  std::size_t const from = what.compare(0, lead.size(), lead) == 0 ? lead.size() : 0;
  std::size_t const thrown = what.find(" failed: ", from);
  return thrown == std::string::npos ? what : what.substr(0, thrown + 7);
}

}  // namespace

bool given_up_copies::first_warning(std::string const& what, std::filesystem::path const& file) {
  stamp now;
  if (!stamp_of(file, now)) {
    return true;
  }
  std::string const subject = subject_of(what, file);
  bool const given = std::any_of(warned_.begin(), warned_.end(), [&](failure const& f) {
    return f.name == subject && same_state(f.file, now);
  });
  if (!given) {
    remember(warned_, subject, now);
  }
  return !given;
}

void given_up_copies::forget_failures() {
  failures_.clear();
  warned_.clear();
}

void given_up_copies::keep(std::shared_ptr<void const> held) { kept_.push_back(std::move(held)); }

}  // namespace plugin
}  // namespace quorvane
