/*
 * Tests the 22-character text form of a 16-byte id: compress and expand between bytes and text,
 * global_id built from a given text or drawn at random, and the base64 and from_base64 digit
 * helpers. A character outside the digit set throws quorvane::exception and a wrong length throws
 * std::out_of_range, with the same message from the constructor and from expand. Random ids carry
 * the version 4 marks, and every text reads back to the same bytes.
 */
#include <quorvane/parse/core/global_id.h>

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/logger.h>

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using quorvane::global_id;

TEST(global_id, compress_known_bytes) {
  struct row {
    char const* name;
    unsigned char fill;
    bool counting;
    char const* compressed;
  } const rows[] = {
      {"zeros", 0x00, false, "0000000000000000000000"},
      {"ones", 0xFF, false, "3$$$$$$$$$$$$$$$$$$$$$"},
      {"counting", 0x00, true, "000G8310K61mW92WiC3GuF"},
  };
  for (auto const& r : rows) {
    unsigned char bytes[16];
    for (int i = 0; i < 16; ++i) {
      bytes[i] = r.counting ? static_cast<unsigned char>(i) : r.fill;
    }
    EXPECT_EQ(compress(bytes), r.compressed) << r.name;
  }
}

TEST(global_id, text_round_trip) {
  // The text the counting row compresses to reads back as bytes 0 to 15. The cast to std::string
  // gives that text unchanged.
  global_id const id("000G8310K61mW92WiC3GuF", quorvane::logger::root());
  boost::uuids::uuid const& bytes = id;
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(bytes.data[i], i);
  }
  EXPECT_EQ(id.formatted(), "00010203-0405-0607-0809-0a0b0c0d0e0f");
  EXPECT_EQ(static_cast<std::string const&>(id), "000G8310K61mW92WiC3GuF");

  global_id const zero("0000000000000000000000", quorvane::logger::root());
  EXPECT_EQ(zero.formatted(), "00000000-0000-0000-0000-000000000000");
}

TEST(global_id, high_bits_of_the_first_digit_are_dropped) {
  // 22 digits hold 132 bits but the id has 128, so only the low two bits of the first digit count.
  // A leading '4' adds nothing to the bytes, yet the stored text keeps the '4' as given.
  global_id const id("4000000000000000000000", quorvane::logger::root());
  EXPECT_EQ(id.formatted(), "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(static_cast<std::string const&>(id), "4000000000000000000000");
}

// Each bad text, through the constructor and through expand, with the exception's type
// and text.
TEST(global_id, invalid_texts) {
  enum kind { decode, length };
  struct row {
    char const* name;
    std::string text;
    kind type;
    char const* message;
  } const rows[] = {
      {"hyphen", "0000000000-00000000000", decode, "Failed to decode GlobalId"},
      // Bytes above 0x7F are no digits (and never index outside the digit table).
      {"byte_above_0x7f", std::string("00000000000000000000\xC3\xA9"), decode,
       "Failed to decode GlobalId"},
      {"empty", "", length, "GlobalId has 0 characters, not 22"},
      {"eight_characters", "0000000A", length, "GlobalId has 8 characters, not 22"},
      {"seventeen_characters", "00000000000000000", length, "GlobalId has 17 characters, not 22"},
      {"eighteen_characters", "000000000000000000", length, "GlobalId has 18 characters, not 22"},
      {"twenty_one_characters", "000000000000000000000", length,
       "GlobalId has 21 characters, not 22"},
      {"twenty_three_characters", "00000000000000000000000", length,
       "GlobalId has 23 characters, not 22"},
      {"a_formatted_guid", "00010203-0405-0607-0809-0a0b0c0d0e0f", length,
       "GlobalId has 36 characters, not 22"},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    // Returns the caught message after checking that its type matches the row's kind. A text that
    // parses returns "no exception", so the comparison fails visibly.
    auto const caught = [&r](auto&& make) {
      try {
        make();
      } catch (quorvane::exception const& e) {
        EXPECT_EQ(r.type, decode);
        return std::string(e.what());
      } catch (std::out_of_range const& e) {
        EXPECT_EQ(r.type, length);
        return std::string(e.what());
      }
      return std::string("no exception");
    };
    EXPECT_EQ(caught([&r] { global_id id(r.text, quorvane::logger::root()); }), r.message);
    std::vector<unsigned char> out;
    EXPECT_EQ(caught([&r, &out] { expand(r.text, out); }), r.message);
  }
}

TEST(global_id, random_ids_are_version_4) {
  std::set<std::string> seen;
  for (int n = 0; n < 64; ++n) {
    global_id const id(quorvane::logger::root());
    std::string const& text = id;
    std::string const& formatted = id.formatted();
    ASSERT_EQ(text.size(), 22u);
    ASSERT_EQ(formatted.size(), 36u);
    // Version 4 puts '4' first in the third group and one of 8, 9, a or b first in the fourth.
    EXPECT_EQ(formatted[14], '4');
    EXPECT_NE(std::string("89ab").find(formatted[19]), std::string::npos) << formatted;
    // Only two bits live in the first digit, so a random id's text starts with one of the first
    // four digits.
    EXPECT_NE(std::string("0123").find(text[0]), std::string::npos) << text;
    global_id const back(text, quorvane::logger::root());
    EXPECT_EQ(back.formatted(), formatted);
    seen.insert(text);
  }
  // 64 distinct texts show that the random ids differ from each other.
  EXPECT_EQ(seen.size(), 64u);
}

TEST(global_id, digit_helpers) {
  EXPECT_EQ(base64(0, 4), "0000");
  EXPECT_EQ(base64(4095, 2), "$$");
  // 4096 is 64 squared, which needs three digits: the width is a minimum, never a cut.
  EXPECT_EQ(base64(4096, 2), "100") << "never truncated";
  EXPECT_EQ(from_base64(""), 0u);
  EXPECT_EQ(from_base64("000"), 0u);
  EXPECT_EQ(from_base64("10"), 64u);
  std::vector<unsigned char> out{0xAA};
  expand("000G8310K61mW92WiC3GuF", out);
  ASSERT_EQ(out.size(), 17u);
  // expand appends the 16 bytes after what out already holds, so the last counting byte lands at
  // index 16.
  EXPECT_EQ(out[0], 0xAA) << "expand appends";
  EXPECT_EQ(out[16], 15);
}

}  // namespace
