// The parse library's version text: the release number as major.minor.patch, "+" and a
// short source-revision identifier, fixed when the library is built. Read-only.
#ifndef QUORVANE_PARSE_MODEL_VERSION_H
#define QUORVANE_PARSE_MODEL_VERSION_H

#include <quorvane/parse/core/export.h>

extern QUORVANE_PARSE_API char const* const QUORVANE_VERSION;

#endif
