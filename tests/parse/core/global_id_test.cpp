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

std::string decode_error(std::string const& text) {
  try {
    global_id id(text, quorvane::logger::root());
  } catch (quorvane::exception const& e) {
    return e.what();
  }
  return "no exception";
}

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
  global_id const id("4000000000000000000000", quorvane::logger::root());
  EXPECT_EQ(id.formatted(), "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(static_cast<std::string const&>(id), "4000000000000000000000");
}

TEST(global_id, invalid_texts) {
  EXPECT_EQ(decode_error("0000000000-00000000000"), "Failed to decode GlobalId");
  // Bytes above 0x7F are no digits (and never index outside the digit table).
  EXPECT_EQ(decode_error(std::string("00000000000000000000\xC3\xA9")), "Failed to decode GlobalId");
  EXPECT_THROW(global_id("00000000000000000", quorvane::logger::root()), std::out_of_range);
  EXPECT_NO_THROW(global_id("000000000000000000", quorvane::logger::root()));
}

TEST(global_id, random_ids_are_version_4) {
  std::set<std::string> seen;
  for (int n = 0; n < 64; ++n) {
    global_id const id(quorvane::logger::root());
    std::string const& text = id;
    std::string const& formatted = id.formatted();
    ASSERT_EQ(text.size(), 22u);
    ASSERT_EQ(formatted.size(), 36u);
    EXPECT_EQ(formatted[14], '4');
    EXPECT_NE(std::string("89ab").find(formatted[19]), std::string::npos) << formatted;
    EXPECT_NE(std::string("0123").find(text[0]), std::string::npos) << text;
    global_id const back(text, quorvane::logger::root());
    EXPECT_EQ(back.formatted(), formatted);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(global_id, digit_helpers) {
  EXPECT_EQ(base64(0, 4), "0000");
  EXPECT_EQ(base64(4095, 2), "$$");
  EXPECT_EQ(base64(4096, 2), "100") << "never truncated";
  EXPECT_EQ(from_base64(""), 0u);
  EXPECT_EQ(from_base64("000"), 0u);
  EXPECT_EQ(from_base64("10"), 64u);
  std::vector<unsigned char> out{0xAA};
  expand("000G8310K61mW92WiC3GuF", out);
  ASSERT_EQ(out.size(), 17u);
  EXPECT_EQ(out[0], 0xAA) << "expand appends";
  EXPECT_EQ(out[16], 15);
}

}  // namespace
