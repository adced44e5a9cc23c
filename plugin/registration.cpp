/*
 * Implements the helpers hosts use around plugin code. failure_of turns whatever a plugin call
 * throws into text, same_library and same_file detect a plugin offered again, and already_bound
 * words the note for a skipped duplicate binding.
 */
#include <quorvane/plugin/registration.h>

#include <cxxabi.h>

#include <exception>
#include <system_error>

namespace quorvane {
namespace plugin {

std::string failure_of(std::function<void()> const& call) {
  try {
    call();
    return std::string();
  } catch (abi::__forced_unwind const&) {
    throw;
  } catch (std::exception const& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

bool same_library(module const& a, module const& b) {
  return a.is_loaded() && b.is_loaded() && a.library().native() == b.library().native();
}

bool same_file(std::filesystem::path const& a, std::filesystem::path const& b) {
  std::error_code ec;
  return a == b || (std::filesystem::equivalent(a, b, ec) && !ec);
}

std::string already_bound(std::string const& what, module const& kept, module const& offered) {
  std::string text =
      "Skipped " + what + " of plugin " + offered.path().native() + ": already bound";
  if (kept.is_dynamic()) {
    text += " by " + kept.path().native();
  }
  return text;
}

}  // namespace plugin
}  // namespace quorvane
