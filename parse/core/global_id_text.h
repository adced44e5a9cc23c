// What the GlobalId indices take for a GlobalId: the text attribute 0 of a rooted
// instance reads as. Shared by the setters, the deletion and the copy, so that every
// storage indexes, looks up and drops the same values. Internal: not installed.
#ifndef QUORVANE_PARSE_CORE_GLOBAL_ID_TEXT_H
#define QUORVANE_PARSE_CORE_GLOBAL_ID_TEXT_H

#include <quorvane/parse/core/attribute_value.h>

#include <optional>
#include <string>

namespace quorvane {

// The text of a string, or the item of an enumeration (the two kinds that read as text,
// as when a step file is read); none for any other kind (null, a number, a list, a
// reference): such a value has no index entry, and nothing is looked up or logged for it.
// Throws only what reading the value throws: a stored value that does not decode, or a
// store that could not read it (impl::store_failure), which no caller takes for none.
inline std::optional<std::string> global_id_text(attribute_value const& value) {
  argument_type const kind = value.type();
  if (kind != argument_type_string && kind != argument_type_enumeration) return std::nullopt;
  return static_cast<std::string>(value);
}

}  // namespace quorvane

#endif
