// What a host remembers of the plugin files whose code failed, and keeps of the copies
// it gave up. A copy is one plugin file's binding of one name. A copy whose schema
// loader fails is given up: the failure is remembered with the file as it was then
// (device, inode, size, modification time), and the copy is passed over until its file
// changes, also where the file is reached by another path. Other failures (a file that
// does not load or register, a factory that refuses one call) are not passed over, but
// each is warned about once per change of its file: the record of the warnings given is
// kept the same way. What the host held of a copy it gave up (its table entry, its
// module) is kept for as long as the record lives: the plugin's library then stays
// loaded under what its code made out of the host's sight, and what the host handed out
// of the entry stays valid. The process-wide registries live to the end of the process,
// and so does what they keep here.
//
// Not thread-safe: the host's lock guards it.
#ifndef QUORVANE_PLUGIN_GIVEN_UP_H
#define QUORVANE_PLUGIN_GIVEN_UP_H

#include <quorvane/plugin/export.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace plugin {

class QUORVANE_PLUGIN_API given_up_copies {
 public:
  // Whether `file`'s copy of `name` failed and the file is the same and unchanged since.
  // False for a file that cannot be examined (it is looked at again, and fails again).
  bool passes_over(std::string const& name, std::filesystem::path const& file) const;
  // Remembers that `file`'s copy of `name` failed, with the file as it is now; what was
  // remembered of that copy before is replaced. Nothing for a file that cannot be
  // examined.
  void record(std::string const& name, std::filesystem::path const& file);
  // Whether the failure `what` (a warning's text) of `file` is news: true the first time
  // for the file as it is now, which is remembered, and false after that until the file
  // changes. A failure is known by what failed, the text up to what the plugin's code
  // threw ("... the factory of qva failed"), so that a refusal whose text differs on
  // every call is warned about once too. Always true for a file that cannot be examined.
  bool first_warning(std::string const& what, std::filesystem::path const& file);
  // Forgets every failure and every warning given; what is kept stays.
  void forget_failures();
  // Keeps `held` for as long as this record lives.
  void keep(std::shared_ptr<void const> held);

 private:
  // A file as one status query saw it, following links.
  struct stamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanoseconds = 0;
  };
  struct failure {
    std::string name;
    stamp file;
  };
  static bool stamp_of(std::filesystem::path const& file, stamp& out);
  static bool same_state(stamp const& a, stamp const& b);
  // Remembers `name` of the file `now` in `list`, replacing what was remembered of that
  // name and file before.
  static void remember(std::vector<failure>& list, std::string const& name, stamp const& now);

  std::vector<failure> failures_;
  std::vector<std::shared_ptr<void const>> kept_;
  std::vector<failure> warned_;
};

}  // namespace plugin
}  // namespace quorvane

#endif
