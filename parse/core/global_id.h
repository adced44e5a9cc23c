// An IFC GlobalId: one 128-bit GUID held in its three forms at once, the 22-character
// compressed text, the 36-character hexadecimal text and the 16 bytes; plus the free
// functions of the 64-digit compression.
//
// A global_id is a plain value, read-only after construction. Threads: random GlobalIds
// come from one process-wide generator under its own lock, from any thread.
#ifndef QUORVANE_PARSE_CORE_GLOBAL_ID_H
#define QUORVANE_PARSE_CORE_GLOBAL_ID_H

#include <quorvane/parse/core/export.h>

#include <boost/uuid/uuid.hpp>

#include <string>
#include <vector>

namespace quorvane {

class logger;

class QUORVANE_PARSE_API global_id {
 public:
  // From compressed text. Throws quorvane::exception "Failed to decode GlobalId" for a
  // character outside the alphabet, std::out_of_range "GlobalId has <n> characters, not
  // 22" for a text of another length.
  global_id(std::string const& compressed, logger& log);
  // A new random (version 4) GUID.
  explicit global_id(logger& log);

  operator std::string const&() const { return compressed_; }
  operator boost::uuids::uuid const&() const { return bytes_; }
  // 8-4-4-4-12 lower-case hexadecimal.
  std::string const& formatted() const { return formatted_; }

 private:
  std::string compressed_;
  std::string formatted_;
  boost::uuids::uuid bytes_;
};

}  // namespace quorvane

// The 22-character text of the 16 bytes at `bytes`.
QUORVANE_PARSE_API std::string compress(unsigned char* bytes);
// Appends the 16 bytes encoded by `text` to `out`. Throws as global_id's text constructor.
QUORVANE_PARSE_API void expand(std::string const& text, std::vector<unsigned char>& out);
// `value` in the GlobalId alphabet, most significant digit first, left-padded with "0"
// to `digits` characters (never truncated).
QUORVANE_PARSE_API std::string base64(unsigned int value, int digits);
// The value of a digit string; throws quorvane::exception "Failed to decode GlobalId"
// for a character outside the alphabet.
QUORVANE_PARSE_API unsigned int from_base64(std::string const& text);

#endif
