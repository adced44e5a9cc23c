#include <quorvane/parse/model/version.h>

// The build names the release, the project's version, and where it can tell, the source
// revision it was built from.
#ifndef QUORVANE_REVISION_TEXT
#define QUORVANE_REVISION_TEXT "unknown"
#endif

char const* const QUORVANE_VERSION = QUORVANE_RELEASE_TEXT "+" QUORVANE_REVISION_TEXT;
