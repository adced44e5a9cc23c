/*
 * Checks the bytes of the store's keys and numbers against fixed expectations. hex_key writes a
 * number as 16 lower-case hex digits padded with zeros. Keys join a one-letter kind and such
 * fields with '|'. The tests compare built keys with literal text, check their lengths, check that
 * an instance's key range holds only its own keys, check the little-endian helpers and
 * read_hex_key's strictness, and check that byte order matches numeric order.
 */
#include <quorvane/parse/kvstore/store_format.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using quorvane::hex_key;
using quorvane::rocksdb_key;

// Sixteen zero digits, which is hex_key(0). It also serves as an attribute index field of 0.
std::string const zeros(16, '0');

// One expected key. built is computed when the table is initialised, and name labels a mismatch.
struct key_case {
  char const* name;
  std::string built;
  std::string expected;
};

// Ids appear in hex, so 12 is "...c" and 26 is "...1a". Casting -1L to unsigned long gives the
// largest value, which is sixteen 'f' digits.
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
    {"entity declaration record", rocksdb_key::declaration_record(true, 12), "i|" + std::string(15, '0') + "c|_"},
    {"type-instance declaration record", rocksdb_key::declaration_record(false, 1), "t|" + std::string(15, '0') + "1|_"},
    {"type list", rocksdb_key::type_list(26), "t|" + std::string(14, '0') + "1a"},
    {"GlobalId record", rocksdb_key::guid("0123456789abcdefghijkl"), "g|0123456789abcdefghijkl"},
    {"first key of an instance", rocksdb_key::instance_begin(true, 7), "i|" + std::string(15, '0') + "7|"},
    {"end of an instance's keys", rocksdb_key::instance_end(true, 7), "i|" + std::string(15, '0') + "7}"},
    {"inverse with sign-extended attribute index",
     rocksdb_key::inverse(1, 2, static_cast<unsigned long>(-1L)),
     "v|" + std::string(15, '0') + "1|" + std::string(15, '0') + "2|" + std::string(16, 'f')},
};

TEST(store_format, builds_byte_exact_keys) {
  for (auto const& c : key_cases) {
    EXPECT_EQ(c.built, c.expected) << c.name;
  }
}

// Lengths follow from the fixed 16-digit fields. An attribute key is 2 + 16 + 1 + 16 = 35. A
// header key is "h|file_schema|" (14) + 16 = 30. An inverse key is 2 + 16 + 1 + 16 + 1 + 16 = 52,
// and its first 19 bytes are the prefix. A declaration record is 2 + 16 + 2 = 20.
TEST(store_format, key_lengths_are_fixed) {
  EXPECT_EQ(rocksdb_key::attribute(true, 5, 0).size(), 35u);
  EXPECT_EQ(rocksdb_key::attribute(false, 0xffffffffUL, 255).size(), 35u);
  EXPECT_EQ(rocksdb_key::header_attribute("file_schema", 0).size(), 30u);
  EXPECT_EQ(rocksdb_key::inverse(12, 3, 4).size(), 52u);
  EXPECT_EQ(rocksdb_key::inverse(12, 3, 4).substr(0, 19), rocksdb_key::inverse_prefix(12));
  EXPECT_EQ(rocksdb_key::declaration_record(true, 5).size(), 20u);
  EXPECT_EQ(rocksdb_key::type_list(5).size(), quorvane::store_format::type_list_key_size);
}

// Every key of an instance lies in its range, its declaration record last, and no key of
// its neighbours does.
TEST(store_format, an_instance_range_holds_exactly_its_keys) {
  // The range runs from "i|<id>|" up to "i|<id>}". The range is closed by '}', which is the next
  // byte after '|', so every key that continues after "i|<id>|" falls inside it.
  std::string const begin = rocksdb_key::instance_begin(true, 7);
  std::string const end = rocksdb_key::instance_end(true, 7);
  for (std::string const& key : {rocksdb_key::attribute(true, 7, 0), rocksdb_key::attribute(true, 7, 0xffffffffUL),
                                 rocksdb_key::declaration_record(true, 7)}) {
    EXPECT_TRUE(begin <= key && key < end) << key;
  }
  // The '_' after the separator sorts above the '0' that this attribute field starts with.
  EXPECT_LT(rocksdb_key::attribute(true, 7, 0xffffffffUL), rocksdb_key::declaration_record(true, 7));
  // Ids 6 and 8 differ within the hex field, and the 't' kind differs in the first byte, so all
  // three fall outside the range.
  for (std::string const& key : {rocksdb_key::declaration_record(true, 6), rocksdb_key::attribute(true, 8, 0),
                                 rocksdb_key::declaration_record(false, 7)}) {
    EXPECT_FALSE(begin <= key && key < end) << key;
  }
}

TEST(store_format, numbers_are_little_endian_whatever_the_width) {
  std::string out;
  // Each value is written with its lowest byte first, using exactly width bytes.
  impl::append_le(out, 0x0102030405060708ULL, 8);
  EXPECT_EQ(out, std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
  impl::append_le(out, 0xa1b2c3d4U, 4);
  EXPECT_EQ(out.substr(8), "\xd4\xc3\xb2\xa1");
  EXPECT_EQ(impl::read_le(out.data(), 8), 0x0102030405060708ULL);
  EXPECT_EQ(impl::read_le(out.data() + 8, 4), 0xa1b2c3d4U);
  EXPECT_EQ(impl::le_u64(static_cast<std::uint64_t>(-1)), std::string(8, '\xff'));
  std::uint64_t read = 5;
  // Offset 5 of the 12-byte string leaves 7 bytes, fewer than 8, so the read fails and leaves read
  // at 5.
  EXPECT_FALSE(impl::read_u64(out, 5, read)) << "7 bytes left";
  EXPECT_EQ(read, 5u);
  // Bytes 4 to 11 are 04 03 02 01 d4 c3 b2 a1. Read little-endian, they give 0xa1b2c3d401020304.
  EXPECT_TRUE(impl::read_u64(out, 4, read));
  EXPECT_EQ(read, 0xa1b2c3d401020304ULL);
}

TEST(store_format, hex_keys_read_back_and_refuse_other_text) {
  struct row {
    char const* name;
    std::string text;
    bool read;
    unsigned long value;
  } const rows[] = {
      {"hex_key of 26", hex_key(26), true, 26},
      {"largest number", hex_key(~0UL), true, ~0UL},
      {"upper-case digit", "00000000000000A0", false, 0},
      {"15 digits", std::string(15, '0'), false, 0},
      {"separator inside", "0000000|00000000", false, 0},
  };
  for (auto const& r : rows) {
    // The value 99 shows that a refused read leaves out untouched.
    unsigned long out = 99;
    // Only 16 lower-case hex digits at the offset are accepted. Upper case, a short text and a
    // separator are all refused.
    EXPECT_EQ(quorvane::read_hex_key(r.text.data(), r.text.size(), 0, out), r.read) << r.name;
    EXPECT_EQ(out, r.read ? r.value : 99UL) << r.name;
  }
}

// The store walks key ranges in byte order and relies on it matching numeric order.
TEST(store_format, byte_order_follows_numeric_order) {
  // The numbers straddle the points where a digit changes, such as 9 to 10 ('9' to 'a') and 15 to
  // 16. Zero padding keeps their byte order equal to their numeric order.
  std::vector<unsigned long> const numbers = {0, 1, 9, 10, 15, 16, 255, 256, 4095, 65536,
                                              0xffffffffUL};
  std::vector<std::string> keys;
  for (unsigned long n : numbers) {
    keys.push_back(rocksdb_key::attribute(true, n, 0));
  }
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  std::vector<std::string> positions;
  for (unsigned long n : numbers) {
    // The same check is made on the last field, the attribute position, within a single instance.
    positions.push_back(rocksdb_key::attribute(true, 42, n));
  }
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
}

}  // namespace
