#include <quorvane/parse/kvstore/serialization.h>

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/kvstore/rocks_db_file_storage.h>
#include <quorvane/parse/model/file.h>

#include "kvstore_test_support.h"
#include "support/test_schema.h"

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

std::size_t index_of(char const* name) {
  return static_cast<std::size_t>(decl(name)->schema_index());
}

bits make_bits(std::size_t size, std::vector<std::size_t> const& set) {
  bits b(size);
  for (std::size_t p : set) b.set(p);
  return b;
}

// Instances of a store-less model, standing in for the store's instance cache: the
// resolver hands out their handles and counts its calls.
class serialization_test : public ::testing::Test {
 protected:
  express::base make(char const* type, std::uint32_t id) {
    instances_.push_back(std::make_shared<instance_data>(nullptr, decl(type), id));
    return express::base(instances_.back());
  }
  void add_entity(std::uint32_t id) { entities_[id] = make("IfcCartesianPoint", id); }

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

  std::vector<std::shared_ptr<instance_data>> instances_;
  std::map<unsigned long, express::base> entities_;
  std::map<unsigned long, express::base> types_;
  int lookups_ = 0;
};

template <typename T>
std::string encoded(T const& value) {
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
  std::uint32_t const label_identity = label.identity();
  express::base const loose_point = make("IfcCartesianPoint", 0);
  express::base const p1 = make("IfcCartesianPoint", 1);
  express::base const p2 = make("IfcCartesianPoint", 2);
  enumeration_reference const metre(decl("IfcSIUnitName")->as_enumeration_type(), 15);
  quorvane::enumeration_type const unnumbered("IfcLoose", -1, {"A"});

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
  EXPECT_EQ(encoded(std::vector<std::string>{"ab", ""}).size(), 19u);
  EXPECT_EQ(encoded(std::vector<bits>{make_bits(3, {0}), make_bits(2, {1})}).size(), 22u);
  EXPECT_EQ(encoded(nested_refs{{p1, p2}, {}}).size(), 35u);
}

TEST_F(serialization_test, encoding_a_dead_reference_throws) {
  express::base dead = make("IfcCartesianPoint", 3);
  instances_.clear();
  std::string out;
  std::string const message = "Trying to access deleted instance reference";
  EXPECT_EQ(error_text([&] { impl::serialize(out, dead); }), message);
  EXPECT_EQ(error_text([&] { impl::serialize(out, express::base()); }), message);
  EXPECT_EQ(error_text([&] { impl::serialize(out, refs{dead}); }), message);
  EXPECT_EQ(error_text([&] { impl::serialize(out, nested_refs{{dead}}); }), message);
  EXPECT_EQ(error_text([&] { impl::serialize(out, enumeration_reference()); }),
            "Enumeration value without a type cannot be stored");
}

template <typename T, typename Decode>
T decoded(std::string const& value, Decode decode) {
  T out{};
  EXPECT_TRUE(decode(value, out)) << "decoding " << value;
  return out;
}

TEST_F(serialization_test, decodes_what_it_encodes) {
  auto plain = [](std::string const& v, auto& out) { return impl::deserialize(v, out); };
  auto store = [](std::string const& v, auto& out) {
    return impl::deserialize(static_cast<quorvane::impl::rocks_db_file_storage*>(nullptr), v, out);
  };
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
  EXPECT_EQ(decoded<std::vector<std::vector<long>>>("R", plain).size(), 0u);

  EXPECT_TRUE(indeterminate(decoded<boost::logic::tribool>(hex("45 02"), store)));
  EXPECT_TRUE(decoded<boost::logic::tribool>(hex("45 01"), store) == true);
  EXPECT_TRUE(decoded<boost::logic::tribool>(hex("45 00"), store) == false);
  EXPECT_EQ(decoded<bits>("H001", store), make_bits(3, {0}));
  EXPECT_EQ(decoded<bits>("H", store), bits());
  // Only "1" sets a bit.
  EXPECT_EQ(decoded<bits>("H1x1", store), make_bits(3, {0, 2}));

  enumeration_reference const metre(decl("IfcSIUnitName")->as_enumeration_type(), 15);
  enumeration_reference read;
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
  ASSERT_TRUE(impl::deserialize(resolver(), "Pi" + le(2) + "t" + le(40) + "i" + le(1), list));
  EXPECT_EQ(list, (refs{entities_[2], types_[40], entities_[1]}));

  refs appended{entities_[1]};
  ASSERT_TRUE(impl::deserialize(resolver(), "Pi" + le(2), appended));
  EXPECT_EQ(appended, (refs{entities_[1], entities_[2]}));

  refs from_empty;
  EXPECT_TRUE(impl::deserialize(resolver(), "", from_empty));
  EXPECT_TRUE(from_empty.empty());

  nested_refs nested;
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
  EXPECT_EQ(error_text([&] { impl::deserialize(resolver(), "Pi" + le(1) + "i" + le(9), list); }),
            "Instance #9 not found");
  EXPECT_EQ(list, refs{entities_[1]});

  nested_refs nested;
  EXPECT_EQ(error_text([&] {
              impl::deserialize(resolver(), "T" + le(9) + "i" + le(1) + le(9) + "t" + le(5), nested);
            }),
            "Instance #5 not found");
  ASSERT_EQ(nested.size(), 2u);
  EXPECT_EQ(nested[0], refs{entities_[1]});
  EXPECT_TRUE(nested[1].empty());
}

// Unknown kind bytes stop decoding; records decoded before stay, as with the lookup errors.
TEST_F(serialization_test, unknown_reference_kind_keeps_the_records_before_it) {
  add_entity(1);
  refs list;
  EXPECT_FALSE(impl::deserialize(resolver(), "Pi" + le(1) + "x" + le(1) + "i" + le(1), list));
  EXPECT_EQ(list, refs{entities_[1]});

  nested_refs nested;
  EXPECT_FALSE(impl::deserialize(resolver(), "T" + le(9) + "i" + le(1) + le(18) + "i" + le(1) + "x" + le(1), nested));
  EXPECT_EQ(nested, (nested_refs{{entities_[1]}, {entities_[1]}}));
}

// A decoder that refuses leaves a caller's value as it was.
template <typename T, typename Decode>
::testing::AssertionResult refuses(std::string const& value, T const& before, Decode decode) {
  T out = before;
  if (decode(value, out)) return ::testing::AssertionFailure() << "decoded";
  if (!(out == before)) return ::testing::AssertionFailure() << "output changed";
  return ::testing::AssertionSuccess();
}

struct malformed_case {
  char const* name;
  std::function<::testing::AssertionResult()> check;
};

TEST_F(serialization_test, malformed_values_read_as_not_found) {
  add_entity(1);
  auto plain = [](std::string const& v, auto& out) { return impl::deserialize(v, out); };
  auto store = [](std::string const& v, auto& out) {
    return impl::deserialize(static_cast<quorvane::impl::rocks_db_file_storage*>(nullptr), v, out);
  };
  auto enums = [](std::string const& v, enumeration_reference& out) {
    return impl::deserialize(schema(), v, out);
  };
  auto resolved = [this](std::string const& v, auto& out) {
    return impl::deserialize(resolver(), v, out);
  };
  boost::logic::tribool const unset(boost::logic::indeterminate);
  bits const seven = make_bits(2, {1});
  enumeration_reference const kilo(decl("IfcSIPrefix")->as_enumeration_type(), 5);
  std::size_t const unit_name = index_of("IfcSIUnitName");
  std::size_t const declaration_count = schema().declarations().size();
  express::base const point = entities_[1];
  std::vector<std::string> const strings{"keep"};
  std::vector<std::vector<long>> const integer_lists{{1}};
  std::vector<std::vector<double>> const real_lists{{1.0}};

  malformed_case const cases[] = {
      {"logical: empty value", [&] { return refuses(std::string(), unset, store); }},
      {"logical: tag alone", [&] { return refuses(std::string("E"), unset, store); }},
      {"logical: byte 3", [&] { return refuses(hex("45 03"), unset, store); }},
      {"logical: trailing byte", [&] { return refuses(hex("45 01 00"), unset, store); }},
      {"logical: boolean tag", [&] { return refuses(hex("44 01"), unset, store); }},
      {"binary: empty value", [&] { return refuses(std::string(), seven, store); }},
      {"binary: string tag", [&] { return refuses(std::string("G01"), seven, store); }},
      {"integer: 7 bytes", [&] { return refuses("C" + le(5).substr(0, 7), 9L, plain); }},
      {"integer: 9 bytes", [&] { return refuses("C" + le(5) + "x", 9L, plain); }},
      {"integer: real tag", [&] { return refuses("F" + le(5), 9L, plain); }},
      {"integer: empty value", [&] { return refuses(std::string(), 9L, plain); }},
      {"boolean: byte 2", [&] { return refuses(hex("44 02"), true, plain); }},
      {"boolean: tag alone", [&] { return refuses(std::string("D"), true, plain); }},
      {"real: 7 bytes", [&] { return refuses("F" + le(5).substr(0, 7), 0.5, plain); }},
      {"string: empty value", [&] { return refuses(std::string(), std::string("keep"), plain); }},
      {"string: list tag", [&] { return refuses(std::string("N"), std::string("keep"), plain); }},
      {"enumeration: 16 bytes", [&] { return refuses(("I" + le(unit_name) + le(0)).substr(0, 16), kilo, enums); }},
      {"enumeration: type index past the schema",
       [&] { return refuses("I" + le(declaration_count) + le(0), kilo, enums); }},
      {"enumeration: negative type index",
       [&] { return refuses("I" + le(static_cast<std::uint64_t>(-1)) + le(0), kilo, enums); }},
      {"enumeration: index of an entity",
       [&] { return refuses("I" + le(index_of("IfcWall")) + le(0), kilo, enums); }},
      {"enumeration: item index past the items",
       [&] { return refuses("I" + le(unit_name) + le(30), kilo, enums); }},
      {"instance: kind byte x", [&] { return refuses("Jx" + le(1), point, resolved); }},
      {"instance: short number", [&] { return refuses(("Ji" + le(1)).substr(0, 9), point, resolved); }},
      {"instance: list tag", [&] { return refuses("Pi" + le(1), point, resolved); }},
      {"integers: not whole", [&] { return refuses("L" + le(1) + "x", std::vector<long>{7}, plain); }},
      {"reals: not whole", [&] { return refuses("M" + le(1).substr(0, 4), std::vector<double>{7}, plain); }},
      {"strings: length runs past the end", [&] { return refuses("N" + le(5) + "ab", strings, plain); }},
      {"strings: length field cut short", [&] { return refuses("N" + le(0).substr(0, 7), strings, plain); }},
      {"strings: huge length", [&] { return refuses("N" + le(~0ULL) + "ab", strings, plain); }},
      {"strings: second length runs past the end",
       [&] { return refuses("N" + le(1) + "a" + le(2) + "b", strings, plain); }},
      {"binaries: length runs past the end",
       [&] { return refuses("O" + le(4) + "01", std::vector<bits>{seven}, plain); }},
      {"integer lists: length not whole",
       [&] { return refuses("R" + le(7) + "1234567", integer_lists, plain); }},
      {"integer lists: length runs past the end",
       [&] { return refuses("R" + le(16) + le(1), integer_lists, plain); }},
      {"real lists: length runs past the end",
       [&] { return refuses("S" + le(8) + "abcd", real_lists, plain); }},
      {"instances: count not whole", [&] { return refuses("Pi" + le(1) + "i", refs{point}, resolved); }},
      {"instance lists: length 10", [&] { return refuses("T" + le(10) + "i" + le(1) + "x", nested_refs{}, resolved); }},
      {"instance lists: 18 with 9 bytes behind",
       [&] { return refuses("T" + le(18) + "i" + le(1), nested_refs{}, resolved); }},
      {"instance lists: length field cut short",
       [&] { return refuses("T" + le(9).substr(0, 3), nested_refs{}, resolved); }},
  };
  for (auto const& c : cases) {
    EXPECT_TRUE(c.check()) << c.name;
  }
  // Refused values are never resolved.
  EXPECT_EQ(lookups_, 0);
}

// The decoders that take the storage resolve through its instance lookup.
class store_reference_decoding : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quorvane-kvrefs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    model_ = std::make_unique<quorvane::file>(&schema(), quorvane::filetype::rocks_db,
                                              dir_ + "/store", quorvane::logger::root());
    store_ = &std::get<quorvane::impl::rocks_db_file_storage>(model_->storage);
  }
  void TearDown() override {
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
  express::base const label = store_->create(decl("IfcLabel"), -1);
  std::string const t = "t" + le(label.identity());

  express::base one;
  ASSERT_TRUE(impl::deserialize(store_, "Ji" + le(2), one));
  EXPECT_EQ(one, p2);
  refs list;
  ASSERT_TRUE(impl::deserialize(store_, "Pi" + le(1) + t, list));
  EXPECT_EQ(list, (refs{p1, label}));
  nested_refs nested;
  ASSERT_TRUE(impl::deserialize(store_, "T" + le(18) + "i" + le(2) + t + le(0), nested));
  EXPECT_EQ(nested, (nested_refs{{p2, label}, {}}));

  refs partial;
  EXPECT_EQ(error_text([&] { impl::deserialize(store_, "Pi" + le(1) + "i" + le(9), partial); }),
            "Instance #9 not found");
  EXPECT_EQ(partial, refs{p1});
  // The kind byte selects the record: no type instance has number 1.
  refs wrong_kind;
  EXPECT_EQ(error_text([&] { impl::deserialize(store_, "Pt" + le(1), wrong_kind); }),
            "Instance #1 not found");
  EXPECT_TRUE(wrong_kind.empty());
}

TEST(store_reference_decoding_without_store, refuses_to_resolve) {
  refs list;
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
