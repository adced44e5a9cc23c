// Export macro of libquorvane_plugin. The library is built with hidden visibility, so
// every type and function that callers use is marked with QUORVANE_PLUGIN_API; on ELF
// the same attribute serves the library and its callers.
#ifndef QUORVANE_PLUGIN_EXPORT_H
#define QUORVANE_PLUGIN_EXPORT_H

#include <quorvane/plugin/cxx_standard.h>

#define QUORVANE_PLUGIN_API __attribute__((visibility("default")))

#endif
