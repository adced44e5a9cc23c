// Small text and path helpers of the parse library: SI prefix factors, file renames
// and removal, XML escaping and material-name cleaning. Free functions without state;
// safe to call from several threads (the file helpers race only as the file system does).
#ifndef QUORVANE_PARSE_CORE_HELPERS_H
#define QUORVANE_PARSE_CORE_HELPERS_H

#include <quorvane/parse/core/export.h>

#include <string>

namespace quorvane {

// The factor of an upper-case SI prefix name ("KILO" -> 1e3, "MILLI" -> 1e-3, ...);
// any other text, lower-case names included, gives 1.
QUORVANE_PARSE_API double si_prefix_to_value(std::string const& prefix);

namespace path {

// Renames, replacing an existing target in one step. True on success.
QUORVANE_PARSE_API bool atomic_rename_file(std::string const& from, std::string const& to);
// Renames onto `to`, replacing it. True on success; on failure the target is untouched.
QUORVANE_PARSE_API bool rename_file(std::string const& from, std::string const& to);
// Removes a file. True when it was removed, false when it could not be (missing included).
QUORVANE_PARSE_API bool delete_file(std::string const& path);

}  // namespace path

// In place: drops the bytes XML 1.0 text may not hold (0-8, 11, 12, 14-31), then writes
// & " ' < > as entities. Bytes from 128 up (UTF-8 sequences) pass unchanged.
QUORVANE_PARSE_API void escape_xml(std::string& text);
// In place: decodes &amp; &quot; &apos; &lt; &gt;, each entity once, so that
// unescape_xml of escape_xml(s) gives s back for any s escape_xml keeps. Other
// entities stay as they are.
QUORVANE_PARSE_API void unescape_xml(std::string& text);
// In place: every blank becomes an underscore; other white space stays.
QUORVANE_PARSE_API void sanitate_material_name(std::string& name);

}  // namespace quorvane

#endif
