// Message texts that quote bytes of the text read (a token, a name): a NUL byte among
// them is written as "\x00", so that whoever reads the message as a C string (what(), a
// log line) gets all of it, its offset and reason included. Internal; stateless.
#ifndef QUORVANE_PARSE_CORE_MESSAGE_TEXT_H
#define QUORVANE_PARSE_CORE_MESSAGE_TEXT_H

#include <string>

namespace quorvane {

inline std::string without_nul(std::string const& text) {
  if (text.find('\0') == std::string::npos) return text;
  std::string shown;
  shown.reserve(text.size() + 8);
  for (char const c : text) {
    if (c == '\0') {
      shown += "\\x00";
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace quorvane

#endif
