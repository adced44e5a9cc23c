/*
 * Checks the exact bytes of the store's keys. hex_key writes an unsigned long as sixteen
 * zero-padded lower-case hexadecimal digits, and the rocksdb_key builders join a one-letter
 * prefix, such fields and an optional name with '|'. One table of built and expected strings
 * drives the byte comparison, a second test pins the fixed lengths, and a third checks that
 * sorting keys as bytes matches sorting their numbers.
 */
#include <quorvane/parse/kvstore/rocksdb_key.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using quorvane::hex_key;
using quorvane::rocksdb_key;

// One sixteen-digit hex_key(0) field; every numeric field of a key has this width.
std::string const zeros(16, '0');

struct key_case {
  char const* name;
  std::string built;
  std::string expected;
};

// A negative number reaches hex_key only after a cast to unsigned long, so -1 prints as sixteen
// 'f'. A 32-bit -2, sign-extended through long first, prints as fffffffffffffffe rather than
// 00000000fffffffe, and 12 ends in 'c'.
std::vector<key_case> const key_cases = {
    {"hex of zero", hex_key(0), zeros},
    {"hex of 255", hex_key(255), std::string(14, '0') + "ff"},
    {"hex of sign-extended -1", hex_key(static_cast<unsigned long>(-1L)), std::string(16, 'f')},
    {"hex of sign-extended 32-bit -2", hex_key(static_cast<unsigned long>(static_cast<long>(std::int32_t{-2}))),
     "fffffffffffffffe"},
    {"hex of largest 32-bit id", hex_key(0xffffffffUL), "00000000ffffffff"},
    {"hex uses lower-case digits in order", hex_key(0x0123456789abcdefUL), "0123456789abcdef"},
    {"entity attribute", rocksdb_key::attribute(true, 5, 0),
     "i|" + std::string(15, '0') + "5|" + zeros},
    {"type-instance attribute", rocksdb_key::attribute(false, 7, 1),
     "t|" + std::string(15, '0') + "7|" + std::string(15, '0') + "1"},
    {"header attribute", rocksdb_key::header_attribute("file_schema", 0),
     "h|file_schema|" + zeros},
    {"header attribute keeps the name as given", rocksdb_key::header_attribute("file_name", 2),
     "h|file_name|" + std::string(15, '0') + "2"},
    {"inverse list", rocksdb_key::inverse(12, 3, 4),
     "v|" + std::string(15, '0') + "c|" + std::string(15, '0') + "3|" + std::string(15, '0') +
         "4"},
    {"inverse prefix", rocksdb_key::inverse_prefix(12), "v|" + std::string(15, '0') + "c|"},
    {"inverse with sign-extended attribute index",
     rocksdb_key::inverse(1, 2, static_cast<unsigned long>(-1L)),
     "v|" + std::string(15, '0') + "1|" + std::string(15, '0') + "2|" + std::string(16, 'f')},
};

TEST(rocksdb_key, builds_byte_exact_keys) {
  for (auto const& c : key_cases) {
    EXPECT_EQ(c.built, c.expected) << c.name;
  }
}

// Numeric fields never vary in width, so only the prefix and the name set the size: 2 + 16 + 1 +
// 16 = 35 for attributes, 2 + 11 + 1 + 16 = 30 for the name file_schema, and 52 for an inverse
// key, whose first 19 bytes are its prefix.
TEST(rocksdb_key, key_lengths_are_fixed) {
  EXPECT_EQ(rocksdb_key::attribute(true, 5, 0).size(), 35u);
  EXPECT_EQ(rocksdb_key::attribute(false, 0xffffffffUL, 255).size(), 35u);
  EXPECT_EQ(rocksdb_key::header_attribute("file_schema", 0).size(), 30u);
  EXPECT_EQ(rocksdb_key::inverse(12, 3, 4).size(), 52u);
  EXPECT_EQ(rocksdb_key::inverse(12, 3, 4).substr(0, 19), rocksdb_key::inverse_prefix(12));
}

// The store walks key ranges in byte order and relies on it matching numeric order.
TEST(rocksdb_key, byte_order_follows_numeric_order) {
  // Pairs such as 9 and 10, or 15 and 16, cross from digit to letter or into the next digit
  // column. Zero padding keeps the columns aligned, and '9' comes before 'a' in ASCII, so ...09
  // sorts before ...0a.
  std::vector<unsigned long> const numbers = {0, 1, 9, 10, 15, 16, 255, 256, 4095, 65536,
                                              0xffffffffUL};
  std::vector<std::string> keys;
  for (unsigned long n : numbers) {
    keys.push_back(rocksdb_key::attribute(true, n, 0));
  }
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // The second field must order the same way within one id.
  std::vector<std::string> positions;
  for (unsigned long n : numbers) {
    positions.push_back(rocksdb_key::attribute(true, 42, n));
  }
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
}

}  // namespace
