// Helpers shared by the store tests: the fixed-width number encoding of stored values,
// declarations of the test schema by name, and the message of a thrown exception.
#ifndef QUORVANE_TESTS_PARSE_KVSTORE_KVSTORE_TEST_SUPPORT_H
#define QUORVANE_TESTS_PARSE_KVSTORE_KVSTORE_TEST_SUPPORT_H

#include <quorvane/parse/core/schema.h>

#include "support/expect_throw.h"
#include "support/test_schema.h"

#include <cstdint>
#include <exception>
#include <string>

namespace kvstore_test {

// A number field: 8 bytes, least significant first.
inline std::string le(std::uint64_t v) {
  std::string out;
  for (int i = 0; i < 8; ++i, v >>= 8) out += static_cast<char>(v & 0xff);
  return out;
}

using quorvane::test::decl;
using quorvane::test::error_text;

}  // namespace kvstore_test

#endif
