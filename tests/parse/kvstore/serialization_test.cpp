/*
 * Pins down the store's tagged value format and its decoders. impl::serialize writes one tag
 * letter from 'A' to 'T', then a payload of eight-byte little-endian numbers, raw bytes, '0'/'1'
 * characters or kind-plus-number reference records. impl::deserialize has overloads that take
 * nothing, a storage pointer, a schema or a reference resolver. A decoder returns false on a value
 * of another kind, but throws on a value of its own kind whose layout is broken. The fixture makes
 * store-less instances and a counting resolver, so tests can show that malformed values resolve
 * nothing and that lookup errors pass through; the last tests use a real store's instance cache.
 */
#include <quorvane/parse/kvstore/serialization.h>

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/kvstore/rocks_db_file_storage.h>
#include <quorvane/parse/model/file.h>

#include "kvstore_test_support.h"
#include "support/test_schema.h"
#include "support/temporary_directory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using quorvane::enumeration_reference;
using quorvane::instance_data;
using bits = boost::dynamic_bitset<>;
using refs = std::vector<express::base>;
using nested_refs = std::vector<refs>;
using kvstore_test::decl;
using kvstore_test::error_text;
using kvstore_test::le;

// Bytes from space-separated hexadecimal pairs.
std::string hex(char const* text) {
  // Each two hex digits make one byte, spaces are skipped, and an odd last digit is dropped.
  std::string out;
  std::string digits;
  for (char const* p = text; *p != 0; ++p) {
    if (*p == ' ') continue;
    digits += *p;
    if (digits.size() == 2) {
      out += static_cast<char>(std::stoi(digits, nullptr, 16));
      digits.clear();
    }
  }
  return out;
}

quorvane::schema_definition const& schema() { return quorvane::test::test_schema(); }

// The declaration's position in the test schema, which enumeration values store as their type
// index.
std::size_t index_of(char const* name) {
  return static_cast<std::size_t>(decl(name)->schema_index());
}

// The decoders the tests drive: of plain values, of the store's own values (logicals and
// binaries), of enumerations of the test schema.
auto const plain = [](std::string const& v, auto& out) { return impl::deserialize(v, out); };
// A null storage pointer is enough for logicals, binaries and reference lists with no records; any
// reference record makes this decoder throw.
auto const store = [](std::string const& v, auto& out) {
  return impl::deserialize(static_cast<quorvane::impl::rocks_db_file_storage*>(nullptr), v, out);
};
// Resolves both the stored type index and the item index of an enumeration against the test
// schema.
auto const enums = [](std::string const& v, enumeration_reference& out) {
  return impl::deserialize(schema(), v, out);
};

// Positions count from the lowest bit, and encoding writes the highest bit first, so make_bits(3,
// {0}) becomes "001".
bits make_bits(std::size_t size, std::vector<std::size_t> const& set) {
  bits b(size);
  for (std::size_t p : set) b.set(p);
  return b;
}

// Instances of a store-less model, standing in for the store's instance cache: the
// resolver hands out their handles and counts its calls.
class serialization_test : public ::testing::Test {
 protected:
  // The instance has no file and gets the given step id. Clearing instances_ leaves the returned
  // handles dead, which the dead-reference test relies on.
  express::base make(char const* type, std::uint32_t id) {
    instances_.push_back(std::make_shared<instance_data>(nullptr, decl(type), id));
    return express::base(instances_.back());
  }
  void add_entity(std::uint32_t id) { entities_[id] = make("IfcCartesianPoint", id); }

  // Picks the entity or type table by the flag and counts every call in lookups_, failing ones
  // included. An unknown number throws the same not-found message the store gives.
  impl::reference_resolver resolver() {
    return [this](unsigned long number, bool is_entity) -> express::base {
      ++lookups_;
      auto const& table = is_entity ? entities_ : types_;
      auto it = table.find(number);
      if (it == table.end()) {
        throw quorvane::exception("Instance #" + std::to_string(number) + " not found");
      }
      return it->second;
    };
  }

  // The decoder of instance references, resolved through resolver().
  auto resolving_decoder() {
    return [this](std::string const& v, auto& out) { return impl::deserialize(resolver(), v, out); };
  }

  std::vector<std::shared_ptr<instance_data>> instances_;
  std::map<unsigned long, express::base> entities_;
  std::map<unsigned long, express::base> types_;
  // Must stay 0 in the refusal and malformed tests, because those decoders have to reject a value
  // before calling the resolver.
  int lookups_ = 0;
};

template <typename T>
std::string encoded(T const& value) {
  // Starts non-empty, so the byte-exact checks also show that serialize replaces the string rather
  // than appending to it.
  std::string out = "stale";
  EXPECT_TRUE(impl::serialize(out, value));
  return out;
}

struct encoding_case {
  char const* name;
  std::string actual;
  std::string expected;
};

TEST_F(serialization_test, encodes_every_kind_byte_exactly) {
  express::base const wall = make("IfcWall", 7);
  express::base const label = make("IfcLabel", 0);
  // label has step id 0 and is referenced by identity. That identity is read here, not written out
  // as a literal.
  std::uint32_t const label_identity = label.identity();
  express::base const loose_point = make("IfcCartesianPoint", 0);
  express::base const p1 = make("IfcCartesianPoint", 1);
  express::base const p2 = make("IfcCartesianPoint", 2);
  enumeration_reference const metre(decl("IfcSIUnitName")->as_enumeration_type(), 15);
  // An enumeration type with schema index -1, which is written sign-extended as eight 0xff bytes.
  quorvane::enumeration_type const unnumbered("IfcLoose", -1, {"A"});

  // After the tag, integers and reals take eight little-endian bytes, and strings are raw bytes
  // with neither length nor terminator. Lists of variable-size items put an eight-byte length
  // before each item. Lists of lists give that length in bytes, so (3) gets le(8) and (4, 5) gets
  // le(16).
  encoding_case const cases[] = {
      {"null", encoded(quorvane::blank{}), "A"},
      {"derived", encoded(quorvane::derived{}), "B"},
      {"integer 42", encoded(42L), hex("43 2a 00 00 00 00 00 00 00")},
      {"integer -1", encoded(-1L), hex("43 ff ff ff ff ff ff ff ff")},
      {"boolean true", encoded(true), hex("44 01")},
      {"boolean false", encoded(false), hex("44 00")},
      {"logical false", encoded(boost::logic::tribool(false)), hex("45 00")},
      {"logical true", encoded(boost::logic::tribool(true)), hex("45 01")},
      {"logical unknown", encoded(boost::logic::tribool(boost::logic::indeterminate)),
       hex("45 02")},
      {"real 1.0", encoded(1.0), hex("46 00 00 00 00 00 00 f0 3f")},
      {"real -2.5", encoded(-2.5), hex("46 00 00 00 00 00 00 04 c0")},
      {"string without length or terminator", encoded(std::string("ab\0c", 4)),
       std::string("Gab\0c", 5)},
      {"empty string", encoded(std::string()), "G"},
      {"binary highest bit first", encoded(make_bits(3, {0})), "H001"},
      {"binary 1 0 1 1", encoded(make_bits(4, {0, 1, 3})), "H1011"},
      {"binary without bits", encoded(bits()), "H"},
      {"enumeration", encoded(metre), "I" + le(index_of("IfcSIUnitName")) + le(15)},
      {"enumeration type index sign-extended",
       encoded(enumeration_reference(&unnumbered, 0)), "I" + hex("ff ff ff ff ff ff ff ff") + le(0)},
      {"entity instance by step id", encoded(wall), "Ji" + le(7)},
      {"type instance by identity", encoded(label), "Jt" + le(label_identity)},
      {"entity without step id is still 'i'", encoded(loose_point),
       "Ji" + le(loose_point.identity())},
      {"empty aggregate", encoded(quorvane::empty_aggregate{}), "K"},
      {"integers", encoded(std::vector<long>{1, -2}), "L" + le(1) + hex("fe ff ff ff ff ff ff ff")},
      {"no integers", encoded(std::vector<long>{}), "L"},
      {"reals", encoded(std::vector<double>{1.0}), "M" + hex("00 00 00 00 00 00 f0 3f")},
      {"strings ab and empty", encoded(std::vector<std::string>{"ab", ""}),
       "N" + le(2) + "ab" + le(0)},
      {"binaries", encoded(std::vector<bits>{make_bits(3, {0}), make_bits(2, {1})}),
       "O" + le(3) + "001" + le(2) + "10"},
      {"instances", encoded(refs{p1, label}), "Pi" + le(1) + "t" + le(label_identity)},
      {"no instances", encoded(refs{}), "P"},
      {"empty aggregate of aggregates", encoded(quorvane::empty_aggregate_of_aggregate{}), "Q"},
      {"integer lists", encoded(std::vector<std::vector<long>>{{3}, {}, {4, 5}}),
       "R" + le(8) + le(3) + le(0) + le(16) + le(4) + le(5)},
      {"real lists", encoded(std::vector<std::vector<double>>{{1.0}}),
       "S" + le(8) + hex("00 00 00 00 00 00 f0 3f")},
      {"instance lists ((#1, #2), ())", encoded(nested_refs{{p1, p2}, {}}),
       "T" + le(18) + "i" + le(1) + "i" + le(2) + le(0)},
      {"no instance lists", encoded(nested_refs{}), "T"},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(c.actual, c.expected) << c.name;
  }
  // The sizes work out as 1 + (8 + 2) + (8 + 0) = 19, 1 + (8 + 3) + (8 + 2) = 22, and 1 + (8 + 18)
  // + (8 + 0) = 35 for two nine-byte records followed by an empty list.
  EXPECT_EQ(encoded(std::vector<std::string>{"ab", ""}).size(), 19u);
  EXPECT_EQ(encoded(std::vector<bits>{make_bits(3, {0}), make_bits(2, {1})}).size(), 22u);
  EXPECT_EQ(encoded(nested_refs{{p1, p2}, {}}).size(), 35u);
}

TEST_F(serialization_test, encoding_a_dead_reference_throws) {
  express::base dead = make("IfcCartesianPoint", 3);
  // Dropping the fixture's pointer kills the handle. A default-constructed base throws the same
  // message, whether alone or one or two list levels deep.
  instances_.clear();
  std::string out;
  std::string const message = "Trying to access deleted instance reference";
  EXPECT_EQ(error_text([&] { impl::serialize(out, dead); }), message);
  EXPECT_EQ(error_text([&] { impl::serialize(out, express::base()); }), message);
  EXPECT_EQ(error_text([&] { impl::serialize(out, refs{dead}); }), message);
  EXPECT_EQ(error_text([&] { impl::serialize(out, nested_refs{{dead}}); }), message);
  // A reference with no enumeration type has no type index to write.
  EXPECT_EQ(error_text([&] { impl::serialize(out, enumeration_reference()); }),
            "Enumeration value without a type cannot be stored");
}

template <typename T, typename Decode>
T decoded(std::string const& value, Decode decode) {
  // Value-initialised, so a decoder that returns true without writing shows up as a wrong value.
  T out{};
  EXPECT_TRUE(decode(value, out)) << "decoding " << value;
  return out;
}

TEST_F(serialization_test, decodes_what_it_encodes) {
  EXPECT_EQ(decoded<long>(encoded(-1L), plain), -1L);
  EXPECT_EQ(decoded<long>(encoded(std::numeric_limits<long>::min()), plain),
            std::numeric_limits<long>::min());
  EXPECT_EQ(decoded<bool>(encoded(true), plain), true);
  EXPECT_EQ(decoded<double>(encoded(-2.5), plain), -2.5);
  EXPECT_EQ(decoded<std::string>(encoded(std::string("ab\0c", 4)), plain), std::string("ab\0c", 4));
  EXPECT_EQ(decoded<std::vector<long>>(encoded(std::vector<long>{1, -2}), plain),
            (std::vector<long>{1, -2}));
  EXPECT_EQ(decoded<std::vector<double>>(encoded(std::vector<double>{0.5, 1e300}), plain),
            (std::vector<double>{0.5, 1e300}));
  EXPECT_EQ(decoded<std::vector<std::string>>(encoded(std::vector<std::string>{"ab", ""}), plain),
            (std::vector<std::string>{"ab", ""}));
  std::vector<bits> const binaries{make_bits(3, {0}), make_bits(2, {1}), bits()};
  EXPECT_EQ(decoded<std::vector<bits>>(encoded(binaries), plain), binaries);
  std::vector<std::vector<long>> const integer_lists{{3}, {}, {4, 5}};
  EXPECT_EQ(decoded<std::vector<std::vector<long>>>(encoded(integer_lists), plain), integer_lists);
  std::vector<std::vector<double>> const real_lists{{}, {1.0, -0.0}};
  EXPECT_EQ(decoded<std::vector<std::vector<double>>>(encoded(real_lists), plain), real_lists);
  // A bare 'R' tag is an empty list of lists, not an error.
  EXPECT_EQ(decoded<std::vector<std::vector<long>>>("R", plain).size(), 0u);

  // Logicals and binaries go through the storage-taking decoder, here with a null store.
  EXPECT_TRUE(indeterminate(decoded<boost::logic::tribool>(hex("45 02"), store)));
  EXPECT_TRUE(decoded<boost::logic::tribool>(hex("45 01"), store) == true);
  EXPECT_TRUE(decoded<boost::logic::tribool>(hex("45 00"), store) == false);
  EXPECT_EQ(decoded<bits>("H001", store), make_bits(3, {0}));
  EXPECT_EQ(decoded<bits>("H", store), bits());

  enumeration_reference const metre(decl("IfcSIUnitName")->as_enumeration_type(), 15);
  enumeration_reference read;
  // Only the schema can turn the stored type index back into a type; item 15 of IfcSIUnitName then
  // reads as METRE.
  ASSERT_TRUE(impl::deserialize(schema(), encoded(metre), read));
  EXPECT_EQ(read, metre);
  EXPECT_EQ(read.value(), "METRE");
}

TEST_F(serialization_test, decodes_references_through_the_resolver) {
  add_entity(1);
  add_entity(2);
  types_[40] = make("IfcLabel", 0);

  express::base one;
  ASSERT_TRUE(impl::deserialize(resolver(), "Ji" + le(1), one));
  EXPECT_EQ(one, entities_[1]);

  refs list;
  // Records resolve in order, each kind byte choosing the table: i 2, t 40, i 1.
  ASSERT_TRUE(impl::deserialize(resolver(), "Pi" + le(2) + "t" + le(40) + "i" + le(1), list));
  EXPECT_EQ(list, (refs{entities_[2], types_[40], entities_[1]}));

  refs appended{entities_[1]};
  // Decoding into a non-empty list appends after what it already holds.
  ASSERT_TRUE(impl::deserialize(resolver(), "Pi" + le(2), appended));
  EXPECT_EQ(appended, (refs{entities_[1], entities_[2]}));

  refs from_empty;
  // An empty value counts as null and decodes into an empty list with success.
  EXPECT_TRUE(impl::deserialize(resolver(), "", from_empty));
  EXPECT_TRUE(from_empty.empty());

  nested_refs nested;
  // le(18) opens two nine-byte records, le(0) an empty list and le(9) one record, giving three
  // inner lists.
  ASSERT_TRUE(impl::deserialize(resolver(), "T" + le(18) + "i" + le(1) + "i" + le(2) + le(0) + le(9) + "t" + le(40),
                                nested));
  EXPECT_EQ(nested, (nested_refs{{entities_[1], entities_[2]}, {}, {types_[40]}}));

  nested_refs none;
  EXPECT_TRUE(impl::deserialize(resolver(), "T", none));
  EXPECT_TRUE(none.empty());
}

TEST_F(serialization_test, lookup_errors_pass_through_keeping_what_was_decoded) {
  add_entity(1);
  refs list;
  // The resolver's exception reaches the caller with its own text, and the list keeps #1, which
  // was resolved before #9 failed.
  EXPECT_EQ(error_text([&] { impl::deserialize(resolver(), "Pi" + le(1) + "i" + le(9), list); }),
            "Instance #9 not found");
  EXPECT_EQ(list, refs{entities_[1]});

  nested_refs nested;
  EXPECT_EQ(error_text([&] {
              // The second inner list is opened before its record fails, so nested ends with one
              // full list and one empty one.
              impl::deserialize(resolver(), "T" + le(9) + "i" + le(1) + le(9) + "t" + le(5), nested);
            }),
            "Instance #5 not found");
  ASSERT_EQ(nested.size(), 2u);
  EXPECT_EQ(nested[0], refs{entities_[1]});
  EXPECT_TRUE(nested[1].empty());
}

// A decoder that finds a value of another kind gives false and leaves the caller's value.
template <typename T, typename Decode>
::testing::AssertionResult refuses(std::string const& value, T const& before, Decode decode) {
  // Starts from a known value, so a decoder that writes before refusing is caught.
  T out = before;
  if (decode(value, out)) return ::testing::AssertionFailure() << "decoded";
  if (!(out == before)) return ::testing::AssertionFailure() << "output changed";
  return ::testing::AssertionSuccess();
}

// A value of the decoder's own kind that breaks its layout throws this message and leaves
// the caller's value.
template <typename T, typename Decode>
::testing::AssertionResult malformed(std::string const& value, T const& before, Decode decode,
                                     std::string const& message) {
  T out = before;
  // The whole message is compared, so the tag letter and the numbers in it are part of the checked
  // format.
  std::string const thrown = error_text([&] { decode(value, out); });
  if (thrown != message) return ::testing::AssertionFailure() << "threw '" << thrown << "'";
  if (!(out == before)) return ::testing::AssertionFailure() << "output changed";
  return ::testing::AssertionSuccess();
}

struct decoding_case {
  char const* name;
  std::function<::testing::AssertionResult()> check;
};

TEST_F(serialization_test, values_of_another_kind_are_not_decoded) {
  add_entity(1);
  auto const resolved = resolving_decoder();
  boost::logic::tribool const unset(boost::logic::indeterminate);
  enumeration_reference const kilo(decl("IfcSIPrefix")->as_enumeration_type(), 5);
  std::size_t const unit_name = index_of("IfcSIUnitName");
  std::size_t const declaration_count = schema().declarations().size();
  express::base const point = entities_[1];

  // Each case is an empty value, a tag of another kind, or an enumeration index the schema cannot
  // answer. Those indexes are one past the declarations, -1, an entity's index, and item 30, past
  // IfcSIUnitName's items; all give false rather than throw.
  decoding_case const cases[] = {
      {"logical: empty value", [&] { return refuses(std::string(), unset, store); }},
      {"logical: boolean tag", [&] { return refuses(hex("44 01"), unset, store); }},
      {"binary: empty value", [&] { return refuses(std::string(), make_bits(2, {1}), store); }},
      {"binary: string tag", [&] { return refuses(std::string("G01"), make_bits(2, {1}), store); }},
      {"integer: real tag", [&] { return refuses("F" + le(5), 9L, plain); }},
      {"integer: empty value", [&] { return refuses(std::string(), 9L, plain); }},
      {"string: empty value", [&] { return refuses(std::string(), std::string("keep"), plain); }},
      {"string: list tag", [&] { return refuses(std::string("N"), std::string("keep"), plain); }},
      {"instance: list tag", [&] { return refuses("Pi" + le(1), point, resolved); }},
      {"instances: instance tag", [&] { return refuses("Ji" + le(1), refs{point}, resolved); }},
      {"integers: reals tag", [&] { return refuses("M" + le(1), std::vector<long>{7}, plain); }},
      {"enumeration: type index past the schema",
       [&] { return refuses("I" + le(declaration_count) + le(0), kilo, enums); }},
      {"enumeration: negative type index",
       [&] { return refuses("I" + le(static_cast<std::uint64_t>(-1)) + le(0), kilo, enums); }},
      {"enumeration: index of an entity", [&] { return refuses("I" + le(index_of("IfcWall")) + le(0), kilo, enums); }},
      {"enumeration: item index past the items", [&] { return refuses("I" + le(unit_name) + le(30), kilo, enums); }},
  };
  for (auto const& c : cases) EXPECT_TRUE(c.check()) << c.name;
  // No case reaches the resolver, not even "instance: list tag", whose list holds a well-formed
  // record.
  EXPECT_EQ(lookups_, 0);
}

// Every length, byte and number the format fixes is checked before anything is resolved.
TEST_F(serialization_test, malformed_values_throw_and_resolve_nothing) {
  add_entity(1);
  auto const resolved = resolving_decoder();
  boost::logic::tribool const unset(boost::logic::indeterminate);
  bits const seven = make_bits(2, {1});
  enumeration_reference const kilo(decl("IfcSIPrefix")->as_enumeration_type(), 5);
  std::size_t const unit_name = index_of("IfcSIUnitName");
  express::base const point = entities_[1];
  std::vector<std::string> const strings{"keep"};
  std::vector<std::vector<long>> const integer_lists{{1}};
  std::vector<std::vector<double>> const real_lists{{1.0}};
  std::string const m = "Malformed stored value (tag ";

  // Messages count the whole value, tag included. "C" plus seven bytes is 8 bytes instead of 9,
  // and an instance is tag, kind byte and eight-byte number, 10 bytes in all.
  decoding_case const cases[] = {
      {"logical: tag alone", [&] { return malformed(std::string("E"), unset, store, m + "E): 1 bytes instead of 2"); }},
      {"logical: byte 3", [&] { return malformed(hex("45 03"), unset, store, m + "E): logical byte 3"); }},
      {"logical: trailing byte", [&] { return malformed(hex("45 01 00"), unset, store, m + "E): 3 bytes instead of 2"); }},
      {"binary: a character other than 0 and 1",
       [&] { return malformed(std::string("H1x1"), seven, store, m + "H): a bit that is neither 0 nor 1"); }},
      {"integer: 7 bytes", [&] { return malformed("C" + le(5).substr(0, 7), 9L, plain, m + "C): 8 bytes instead of 9"); }},
      {"integer: 10 bytes", [&] { return malformed("C" + le(5) + "x", 9L, plain, m + "C): 10 bytes instead of 9"); }},
      {"boolean: byte 5", [&] { return malformed(hex("44 05"), true, plain, m + "D): boolean byte 5"); }},
      {"boolean: tag alone", [&] { return malformed(std::string("D"), true, plain, m + "D): 1 bytes instead of 2"); }},
      {"real: 3 bytes", [&] { return malformed("F" + le(5).substr(0, 2), 0.5, plain, m + "F): 3 bytes instead of 9"); }},
      {"enumeration: 16 bytes",
       [&] { return malformed(("I" + le(unit_name) + le(0)).substr(0, 16), kilo, enums, m + "I): 16 bytes instead of 17"); }},
      {"instance: kind byte x", [&] { return malformed("Jx" + le(1), point, resolved, m + "J): reference kind 'x'"); }},
      {"instance: short number",
       [&] { return malformed(("Ji" + le(1)).substr(0, 9), point, resolved, m + "J): 9 bytes instead of 10"); }},
      {"instance: number beyond 32 bits",
       [&] {
         // Numbers are stored in eight bytes but ids are 32-bit, so 2^32 + 1 = 4294967297 is
         // rejected before any lookup.
         return malformed("Ji" + le((1ULL << 32) + 1), point, resolved,
                          m + "J): reference to number 4294967297, outside the id range");
       }},
      {"integers: not whole",
       [&] {
         return malformed("L" + le(1) + "x", std::vector<long>{7}, plain,
                          m + "L): 9 bytes are not a whole number of 8-byte elements");
       }},
      {"reals: a 15-byte coordinate list",
       [&] {
         // Element counts leave the tag out: eight bytes plus six is 14, not a multiple of 8.
         return malformed("M" + le(1) + le(2).substr(0, 6), std::vector<double>{7}, plain,
                          m + "M): 14 bytes are not a whole number of 8-byte elements");
       }},
      {"strings: length runs past the end",
       [&] { return malformed("N" + le(5) + "ab", strings, plain, m + "N): a length field of 5 runs past the end"); }},
      {"strings: length field cut short",
       [&] { return malformed("N" + le(0).substr(0, 7), strings, plain, m + "N): a length field cut short"); }},
      {"strings: huge length",
       [&] {
         // The all-ones length is printed in full and is still reported as running past the end.
         return malformed("N" + le(~0ULL) + "ab", strings, plain,
                          m + "N): a length field of 18446744073709551615 runs past the end");
       }},
      {"strings: second length runs past the end",
       [&] { return malformed("N" + le(1) + "a" + le(2) + "b", strings, plain, m + "N): a length field of 2 runs past the end"); }},
      {"binaries: length runs past the end",
       [&] { return malformed("O" + le(4) + "01", std::vector<bits>{seven}, plain, m + "O): a length field of 4 runs past the end"); }},
      {"binaries: a character other than 0 and 1",
       [&] { return malformed("O" + le(2) + "12", std::vector<bits>{seven}, plain, m + "O): a bit that is neither 0 nor 1"); }},
      {"integer lists: length not whole",
       [&] {
         return malformed("R" + le(7) + "1234567", integer_lists, plain,
                          m + "R): 7 bytes are not a whole number of 8-byte elements");
       }},
      {"integer lists: length runs past the end",
       [&] { return malformed("R" + le(16) + le(1), integer_lists, plain, m + "R): a length field of 16 runs past the end"); }},
      {"real lists: length runs past the end",
       [&] { return malformed("S" + le(8) + "abcd", real_lists, plain, m + "S): a length field of 8 runs past the end"); }},
      {"instances: a 10-byte list with a bad kind byte",
       [&] { return malformed("Px" + le(1), refs{point}, resolved, m + "P): reference kind 'x'"); }},
      {"instances: count not whole",
       [&] {
         // A list of single references is a run of nine-byte records (kind byte + number), so 10
         // bytes leave one over.
         return malformed("Pi" + le(1) + "i", refs{point}, resolved,
                          m + "P): 10 bytes are not a whole number of 9-byte elements");
       }},
      {"instances: a bad record after good ones",
       [&] { return malformed("Pi" + le(1) + "x" + le(1) + "i" + le(1), refs{}, resolved, m + "P): reference kind 'x'"); }},
      {"instance lists: length 10",
       [&] {
         // Inner lengths are byte counts that must also cover whole records, and 10 is not a
         // multiple of 9.
         return malformed("T" + le(10) + "i" + le(1) + "x", nested_refs{}, resolved,
                          m + "T): 10 bytes are not a whole number of 9-byte elements");
       }},
      {"instance lists: 18 with 9 bytes behind",
       [&] { return malformed("T" + le(18) + "i" + le(1), nested_refs{}, resolved, m + "T): a length field of 18 runs past the end"); }},
      {"instance lists: length field cut short",
       [&] { return malformed("T" + le(9).substr(0, 3), nested_refs{}, resolved, m + "T): a length field cut short"); }},
      {"instance lists: a bad record in the second list",
       [&] {
         // A bad kind byte in the second list still throws while lookups_ stays 0, so the first
         // list's good record was never resolved: the whole value is checked first.
         return malformed("T" + le(9) + "i" + le(1) + le(18) + "i" + le(1) + "x" + le(1), nested_refs{}, resolved,
                          m + "T): reference kind 'x'");
       }},
  };
  for (auto const& c : cases) EXPECT_TRUE(c.check()) << c.name;
  EXPECT_EQ(lookups_, 0) << "a malformed value resolves nothing";
}

// The kind of a stored value, with the sizes of the fixed-size kinds checked.
TEST(stored_kind, fixed_sizes_are_checked) {
  // kind is the tag's distance from 'A' (A 0, C 2, G 6, J 9, T 19), and a tag outside A to T gives
  // -1.
  struct row {
    char const* name;
    std::string value;
    int kind;
    char const* error;
  } const rows[] = {
      {"empty value is null", "", 0, nullptr},
      {"null", "A", 0, nullptr},
      {"null with a trailing byte", "A\x05", 0, "Malformed stored value (tag A): 2 bytes instead of 1"},
      {"derived with a trailing byte", "Bx", 0, "Malformed stored value (tag B): 2 bytes instead of 1"},
      {"empty list with a trailing byte", "Kx", 0, "Malformed stored value (tag K): 2 bytes instead of 1"},
      {"integer", "C" + le(1), 2, nullptr},
      {"integer cut short", "C" + le(1).substr(0, 3), 0, "Malformed stored value (tag C): 4 bytes instead of 9"},
      {"instance", "Ji" + le(1), 9, nullptr},
      {"string of any length", "Gabc", 6, nullptr},
      {"list of lists of instances", "T", 19, nullptr},
      {"tag before A", "@", -1, nullptr},
      {"tag after T", "U", -1, nullptr},
  };
  // Only fixed-size tags are length-checked: a G value of any length passes, while A, B and K must
  // be the tag alone and C exactly nine bytes.
  for (auto const& r : rows) {
    if (r.error == nullptr) {
      EXPECT_EQ(impl::stored_kind(r.value), r.kind) << r.name;
    } else {
      EXPECT_EQ(error_text([&] { impl::stored_kind(r.value); }), r.error) << r.name;
    }
  }
}

// The decoders that take the storage resolve through its instance lookup.
class store_reference_decoding : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store lives inside a quorvane::file, whose storage variant holds the
    // rocks_db_file_storage alternative for this file type.
    dir_ = quorvane::test::make_temporary_directory("quorvane-kvrefs").string();
    model_ = std::make_unique<quorvane::file>(&schema(), quorvane::filetype::rocks_db,
                                              dir_ + "/store", quorvane::logger::root());
    store_ = &std::get<quorvane::impl::rocks_db_file_storage>(model_->storage);
  }
  void TearDown() override {
    // The model is destroyed before its directory is removed.
    model_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::string dir_;
  std::unique_ptr<quorvane::file> model_;
  quorvane::impl::rocks_db_file_storage* store_ = nullptr;
};

TEST_F(store_reference_decoding, resolves_stored_numbers_to_the_cached_instances) {
  express::base const p1 = store_->create(decl("IfcCartesianPoint"), 1);
  express::base const p2 = store_->create(decl("IfcCartesianPoint"), 2);
  // Created with -1 rather than a step number; references to it use its identity under kind 't'.
  express::base const label = store_->create(decl("IfcLabel"), -1);
  std::string const t = "t" + le(label.identity());

  express::base one;
  ASSERT_TRUE(impl::deserialize(store_, "Ji" + le(2), one));
  EXPECT_EQ(one, p2);
  refs list;
  ASSERT_TRUE(impl::deserialize(store_, "Pi" + le(1) + t, list));
  EXPECT_EQ(list, (refs{p1, label}));
  nested_refs nested;
  // Two nine-byte records, then an empty inner list.
  ASSERT_TRUE(impl::deserialize(store_, "T" + le(18) + "i" + le(2) + t + le(0), nested));
  EXPECT_EQ(nested, (nested_refs{{p2, label}, {}}));

  refs partial;
  EXPECT_EQ(error_text([&] { impl::deserialize(store_, "Pi" + le(1) + "i" + le(9), partial); }),
            "Instance #9 not found");
  // As with the test resolver, records resolved before the failure stay in the list.
  EXPECT_EQ(partial, refs{p1});
  // The kind byte selects the record: no type instance has number 1.
  refs wrong_kind;
  EXPECT_EQ(error_text([&] { impl::deserialize(store_, "Pt" + le(1), wrong_kind); }),
            "Instance #1 not found");
  EXPECT_TRUE(wrong_kind.empty());
}

TEST(store_reference_decoding_without_store, refuses_to_resolve) {
  refs list;
  // A null store throws as soon as a record has to be resolved.
  EXPECT_EQ(error_text([&] {
              impl::deserialize(static_cast<quorvane::impl::rocks_db_file_storage*>(nullptr),
                                "Pi" + le(1), list);
            }),
            "No model store to resolve references in");
  // A value with no records needs no store.
  EXPECT_TRUE(impl::deserialize(static_cast<quorvane::impl::rocks_db_file_storage*>(nullptr),
                                std::string("P"), list));
  EXPECT_TRUE(list.empty());
}

}  // namespace
