/*
 * Holds one GUID as 16 bytes, as a 22-character text in a 64-digit alphabet and as 8-4-4-4-12
 * hexadecimal text. The text constructor decodes with expand, which reads one 2-digit group and
 * five 4-digit groups through from_base64. The random constructor takes four words from a shared,
 * locked generator and encodes them with compress, which is built on base64. Both constructors
 * then derive the hexadecimal text from the bytes.
 */
#include <quorvane/parse/core/global_id.h>

#include <quorvane/parse/core/exception.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>

namespace {

// Digit i is alphabet[i]: '0'-'9' are 0-9, 'A'-'Z' are 10-35, 'a'-'z' are 36-61, '_' is 62 and '$'
// is 63.
char const alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_$";

// Digit value of every byte, -1 outside the alphabet. Indexed by unsigned char so that
// bytes above 0x7F never index before the table.
std::array<int, 256> make_digit_values() {
  std::array<int, 256> values;
  values.fill(-1);
  for (int i = 0; i < 64; ++i) {
    values[static_cast<unsigned char>(alphabet[i])] = i;
  }
  return values;
}

std::array<int, 256> const digit_values = make_digit_values();

// The process-wide generator, seeded once from the operating system when the library
// is loaded. Threads that each make instances of their own model draw from it at once.
struct random_source {
  random_source() {
    std::random_device device;
    std::vector<std::uint32_t> words(std::mt19937::state_size);
    for (auto& w : words) {
      w = device();
    }
    std::seed_seq sequence(words.begin(), words.end());
    engine.seed(sequence);
  }

  // The words of one GUID, drawn together.
  std::array<std::uint32_t, 4> draw() {
    // The lock keeps the four words consecutive outputs of the engine, even while other threads
    // draw.
    std::lock_guard<std::mutex> lock(mutex);
    std::array<std::uint32_t, 4> words;
    for (auto& w : words) w = engine();
    return words;
  }

  std::mutex mutex;
  std::mt19937 engine;
};

random_source generator;

std::string format_bytes(boost::uuids::uuid const& bytes) {
  static char const hex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // A dash goes before bytes 4, 6, 8 and 10, giving groups of 8, 4, 4, 4 and 12 hex digits: 32
    // digits plus 4 dashes make the 36 characters reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      text += '-';
    }
    text += hex[bytes.data[i] >> 4];
    text += hex[bytes.data[i] & 0x0F];
  }
  return text;
}

}  // namespace

// Example: value 100 with digits 2 gives 100 % 64 = 36, which is 'a', then 100 / 64 = 1, which is
// '1'; reversed, that is "1a". Zero produces no digits, so padding alone makes "00".
std::string base64(unsigned int value, int digits) {
  std::string text;
  while (value != 0) {
    text += alphabet[value % 64];
    value /= 64;
  }
  while (static_cast<int>(text.size()) < digits) {
    text += '0';
  }
  std::reverse(text.begin(), text.end());
  return text;
}

unsigned int from_base64(std::string const& text) {
  // Leading '0's are skipped, so an empty or all-'0' text decodes to 0. Example: "1a" gives 1 * 64
  // + 36 = 100.
  std::size_t i = text.find_first_not_of('0');
  unsigned int value = 0;
  if (i == std::string::npos) {
    return value;
  }
  for (; i < text.size(); ++i) {
    int const digit = digit_values[static_cast<unsigned char>(text[i])];
    if (digit < 0) {
      throw quorvane::exception("Failed to decode GlobalId");
    }
    value = value * 64 + static_cast<unsigned int>(digit);
  }
  return value;
}

std::string compress(unsigned char* bytes) {
  // One byte needs 2 digits (255 < 64^2) and three bytes need 4 digits (24 bits). So 1 + 5 * 3 =
  // 16 bytes give 2 + 5 * 4 = 22 characters; bytes must point to 16 bytes.
  std::string text = base64(bytes[0], 2);
  for (int start = 1; start < 16; start += 3) {
    unsigned int const triple = (static_cast<unsigned int>(bytes[start]) << 16) |
                                (static_cast<unsigned int>(bytes[start + 1]) << 8) |
                                bytes[start + 2];
    text += base64(triple, 4);
  }
  return text;
}

void expand(std::string const& text, std::vector<unsigned char>& out) {
  // Another length cannot hold the 16 bytes: shorter texts would lose some, longer ones
  // would keep characters that no byte carries.
  if (text.size() != 22) {
    throw std::out_of_range("GlobalId has " + std::to_string(text.size()) +
                            " characters, not 22");
  }
  // Two digits can hold up to 4095, but only the low 8 bits become the first byte. The bytes are
  // appended to out; out is not cleared first.
  out.push_back(static_cast<unsigned char>(from_base64(text.substr(0, 2)) & 0xFF));
  for (std::size_t start = 2; start < 22; start += 4) {
    unsigned int const value = from_base64(text.substr(start, 4));
    out.push_back(static_cast<unsigned char>((value >> 16) & 0xFF));
    out.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
    out.push_back(static_cast<unsigned char>(value & 0xFF));
  }
}

namespace quorvane {

global_id::global_id(std::string const& compressed, logger&) : compressed_(compressed) {
  std::vector<unsigned char> bytes;
  bytes.reserve(16);
  expand(compressed, bytes);
  // expand has produced exactly 16 bytes here, the size of bytes_. compressed_ keeps the text as
  // it was passed.
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
  formatted_ = format_bytes(bytes_);
}

global_id::global_id(logger&) {
  std::array<std::uint32_t, 4> const words = generator.draw();
  for (std::size_t word = 0; word < 4; ++word) {
    std::uint32_t const value = words[word];
    for (std::size_t b = 0; b < 4; ++b) {
      // Byte b of each word takes bits 8b to 8b+7, low byte first.
      bytes_.data[word * 4 + b] = static_cast<std::uint8_t>((value >> (8 * b)) & 0xFF);
    }
  }
  // The variant bits 10 in byte 8 and version 4 in the high nibble of byte 6 are set before
  // compress and format_bytes run, so all three forms describe the same bytes.
  bytes_.data[8] = static_cast<std::uint8_t>((bytes_.data[8] & 0x3F) | 0x80);
  bytes_.data[6] = static_cast<std::uint8_t>((bytes_.data[6] & 0x0F) | 0x40);
  compressed_ = compress(bytes_.data);
  formatted_ = format_bytes(bytes_);
}

}  // namespace quorvane
