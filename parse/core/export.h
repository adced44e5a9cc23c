// Export macro of libquorvane_parse. The library is built with hidden visibility, so
// every type and function that callers use is marked with QUORVANE_PARSE_API; on ELF
// the same attribute serves the library and its callers.
#ifndef QUORVANE_PARSE_EXPORT_H
#define QUORVANE_PARSE_EXPORT_H

#include <quorvane/plugin/cxx_standard.h>

#define QUORVANE_PARSE_API __attribute__((visibility("default")))

#endif
