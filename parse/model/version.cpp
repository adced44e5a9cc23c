#include <quorvane/parse/model/version.h>

// The build passes QUORVANE_VERSION_TEXT; a build that does not still names the release.
#ifndef QUORVANE_VERSION_TEXT
#define QUORVANE_VERSION_TEXT "0.2.0+unknown"
#endif

char const* const QUORVANE_VERSION = QUORVANE_VERSION_TEXT;
