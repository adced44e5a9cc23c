/*
 * Gives an enumeration value its text from its schema type.
 */
#include <quorvane/parse/core/value_types.h>

#include <quorvane/parse/core/schema.h>

namespace quorvane {

// The item lookup, and its throw past the item list, happen in item_text.
std::string const& enumeration_reference::value() const { return type_->item_text(index_); }

}  // namespace quorvane
