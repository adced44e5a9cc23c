/*
 * Tests the accumulator that builds one list value for an attribute from parsed members. The tests
 * cover which stored kind a list literal settles on, which members are rejected and with which
 * logged message, and how empty and nested lists are handled. They also cover whether references
 * are written into the slot or queued for later resolution, and how scratch vectors are reused
 * without leaving spare capacity in stored lists. list_driver plays the attribute-list parser and
 * feeds accumulators member by member. slot_text and pending_text render stored slots and queued
 * references as short strings that table rows compare against. Further tests cover the helpers
 * that find an attribute's expected aggregate type and that warn when an attribute count does not
 * match.
 */
#include "support/test_schema.h"

#include <quorvane/parse/core/bulk_allocator.h>
#include <quorvane/parse/core/header_section_classes.h>
#include <quorvane/parse/core/header_section_schema.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/core/variant_array.h>
#include <quorvane/parse/model/id_table.h>
#include <quorvane/parse/spf/aggregate_accumulator.h>

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using quorvane::aggregate_accumulator;
using quorvane::aggregation_type;
using quorvane::logger;
using quorvane::pending_reference;
using quorvane::reference_value;

// Member kinds as the messages name them, the names attribute values print.
std::string const string_name = "string";
// These names appear inside the expected messages, both as the rejected member and as the list's
// settled element kind.
std::string const long_list_name = "aggregate of int";
std::string const reference_name = "instance";
std::string const reference_list_name = "aggregate of instance";

// Builds the message logged when a member's kind does not fit the kind the list has settled on. It
// carries no code, so rows expect it after a bare "|".
std::string inconsistent(std::string const& member, std::string const& element) {
  return "Inconsistent aggregate valuation while attempting to append " + member +
         " to an aggregate of " + element;
}
// Rows expect this message under code UNS031, once for each rejected member.
std::string unsupported(std::string const& member) {
  return "Aggregates of " + member + " are not supported in the Quorvane parser";
}
// Logged without a code when an empty nested list is appended to a flat list.
std::string const empty_nested_error =
    "Inconsistent aggregate valuation while attempting to append an empty nested aggregate";

// Kept messages as "CODE|text" ("|text" without a code), each at error severity.
std::vector<std::string> messages(logger const& log, int severity = logger::error) {
  std::vector<std::string> out;
  for (auto const& m : log.messages()) {
    out.push_back(std::string(m.code) + "|" + m.message);
    // Every kept message must have the given severity and no instance attached; a failing check
    // reports the message text.
    EXPECT_EQ(m.severity, severity) << m.message;
    EXPECT_TRUE(m.instance.empty()) << m.message;
  }
  return out;
}

// Drives accumulators over a list literal as the attribute-list parser does: one
// accumulator per "(", members appended in order, "$" skipped, an empty list settled
// with its expected type, then handed to the enclosing list. Members: integers, reals,
// 'strings', b0101 (binary digits), #n (reference), @ (a handle of `typed`), *, .T.,
// .F., .U. and other .WORDS. (enumeration items).
class list_driver {
 public:
  // typed is the handle that '@' appends. scratch, when given, is passed to every accumulator the
  // driver creates, so member vectors are reused across reads.
  list_driver(logger& log, express::base typed, quorvane::aggregate_scratch* scratch = nullptr)
      : log_(log), typed_(std::move(typed)), scratch_(scratch) {}

  // read resets the position, so one driver can read several texts in turn.
  aggregate_accumulator read(std::string const& text, aggregation_type const* expected) {
    text_ = text;
    pos_ = 0;
    expect('(');
    aggregate_accumulator top = list(expected);
    // Only the outermost list is settled here; list() returns an unsettled accumulator. With a
    // null expected type the value stays blank and is stored as a null slot, as the row
    // empty_list_without_expected_type shows.
    if (top.count == 0) top.set_empty(expected);
    return top;
  }

 private:
  void expect(char c) {
    // Throws logic_error for malformed test text, which is a fault in the table rather than in the
    // accumulator.
    if (pos_ >= text_.size() || text_[pos_] != c) throw std::logic_error("bad test text " + text_);
    ++pos_;
  }

  aggregate_accumulator list(aggregation_type const* expected) {
    aggregate_accumulator acc(log_, scratch_);
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == ')') {
        ++pos_;
        return acc;
      }
      // A skipped '$' adds nothing and does not count, so (1,$,3) stores [1,3].
      if (c == ',' || c == '$') {
        ++pos_;
        continue;
      }
      if (c == '(') {
        ++pos_;
        // An inner list is read against the element type of the expected type, unwrapped through
        // defined types. This lets ((),(1.5)), read against a list of lists of a measure type,
        // settle its empty inner list as reals.
        aggregation_type const* inner_expected =
            expected != nullptr ? quorvane::resolve_aggregation_type(expected->element_type())
                                : nullptr;
        aggregate_accumulator inner = list(inner_expected);
        if (inner.count == 0) inner.set_empty(inner_expected);
        // An inner list that stays blank after settling goes through append_empty_aggregate, not
        // append_to. The rows untyped_empty_inner_list_* show that such a list adds nothing to the
        // stored result.
        if (inner.count == 0 && std::holds_alternative<quorvane::blank>(inner.value)) {
          acc.append_empty_aggregate();
        } else {
          // append_to consumes the inner accumulator and hands its settled value to the outer one.
          std::move(inner).append_to(acc);
        }
        continue;
      }
      member(acc);
    }
    // Reaching the end of the text without ')' means the test text is unbalanced.
    throw std::logic_error("unclosed test text " + text_);
  }

  std::string word() {
    // A member runs up to the next ',' or ')', so test members must not contain either character.
    std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != ')') ++pos_;
    return text_.substr(start, pos_ - start);
  }

  void member(aggregate_accumulator& acc) {
    std::string w = word();
    // The '.' checks come before the number test so that .T. is not read as a real. A member
    // counts as a real only if it contains '.', 'e' or 'E': 2.5 appends a double, while -4 falls
    // through to stol and appends a long.
    if (w == "*") {
      acc.append(quorvane::derived{});
    } else if (w == "@") {
      acc.append(reference_value(typed_));
    } else if (w == ".T." || w == ".F.") {
      acc.append(w == ".T.");
    } else if (w == ".U.") {
      acc.append(boost::logic::tribool(boost::logic::indeterminate));
    } else if (w.front() == '.') {
      // Any other dotted word appends an enumeration reference with no type and index 0, which is
      // enough to exercise the rejection of enumeration members.
      acc.append(quorvane::enumeration_reference(nullptr, 0));
    } else if (w.front() == '\'') {
      // The surrounding quotes are stripped, so 'a' appends the string a.
      acc.append(w.substr(1, w.size() - 2));
    } else if (w.front() == 'b') {
      acc.append(boost::dynamic_bitset<>(w.substr(1)));
    } else if (w.front() == '#') {
      // #n becomes an unresolved instance reference with id n and offset 0.
      acc.append(reference_value(quorvane::instance_reference{
          static_cast<std::uint32_t>(std::stoul(w.substr(1))), 0}));
    } else if (w.find_first_of(".eE") != std::string::npos) {
      acc.append(std::stod(w));
    } else {
      acc.append(std::stol(w));
    }
  }

  // Held by reference, so the driver must not outlive the test's logger.
  logger& log_;
  express::base typed_;
  quorvane::aggregate_scratch* scratch_ = nullptr;
  std::string text_;
  std::size_t pos_ = 0;
};

// Slot text: kind number, ":" and the value; "0" for null.
template <typename T>
void put(std::ostream& os, T const& v) {
  os << v;
}
void put(std::ostream& os, std::string const& v) { os << v; }
void put(std::ostream& os, boost::dynamic_bitset<> const& v) { os << v; }
// An unresolved reference prints as #id, and a handle prints as h followed by its identity. This
// lets rows name the '@' handle through typed->identity().
void put(std::ostream& os, reference_value const& v) {
  if (auto const* r = std::get_if<quorvane::instance_reference>(&v)) {
    os << "#" << r->id;
  } else {
    os << "h" << std::get<express::base>(v).identity();
  }
}
template <typename T>
void put(std::ostream& os, std::vector<T> const& v) {
  os << "[";
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) os << ",";
    put(os, v[i]);
  }
  os << "]";
}

// kind is the index of the stored alternative. Only the alternatives the tests produce are
// rendered, and any other prints ":?". Index 0 (null) prints alone as "0", and a list 1,2,3 of
// integers prints as "11:[1,2,3]".
std::string slot_text(quorvane::variant_array const& a, std::size_t i) {
  std::ostringstream os;
  int kind = a.index(i);
  os << kind;
  switch (kind) {
    case 0: return os.str();
    // A single handle prints its identity, as put does for handles inside reference lists.
    case 9: os << ":h" << a.get<express::base>(i).identity(); break;
    case 11: os << ":"; put(os, a.get<std::vector<long>>(i)); break;
    case 12: os << ":"; put(os, a.get<std::vector<double>>(i)); break;
    case 13: os << ":"; put(os, a.get<std::vector<std::string>>(i)); break;
    case 14: os << ":"; put(os, a.get<std::vector<boost::dynamic_bitset<>>>(i)); break;
    case 17: os << ":"; put(os, a.get<std::vector<std::vector<long>>>(i)); break;
    case 18: os << ":"; put(os, a.get<std::vector<std::vector<double>>>(i)); break;
    case 20: os << ":#" << a.get<quorvane::instance_reference>(i).id; break;
    case 21: os << ":"; put(os, a.get<std::vector<reference_value>>(i)); break;
    case 22: os << ":"; put(os, a.get<std::vector<std::vector<reference_value>>>(i)); break;
    default: os << ":?";
  }
  return os.str();
}

// Renders a queued reference as instance id / attribute index / alternative index of the queued
// value, then the value. For example, instance 7, attribute 1 and a flat reference list give
// "7/1/1:[#4,#5]".
std::string pending_text(pending_reference const& p) {
  std::ostringstream os;
  // The attribute index is printed through int so that it appears as a number whatever its integer
  // type.
  os << p.first.id << "/" << int(p.first.index) << "/" << p.second.index() << ":";
  std::visit([&](auto const& v) { put(os, v); }, p.second);
  return os.str();
}

// Declared list types used as the expected types of lists.
struct declared_types {
  declared_types() {
    // Hand-built types are adopted by owned and freed with this object. Types taken from the test
    // schema stay owned by the schema.
    auto own = [this](quorvane::parameter_type* t) {
      owned.emplace_back(t);
      return static_cast<aggregation_type const*>(t->as_aggregation_type());
    };
    auto simple = [](int t) { return new quorvane::simple_type(t); };
    // Every hand-built type is a list whose element may itself be a list, giving the list-of-lists
    // cases.
    auto list_of = [](quorvane::parameter_type const* e) {
      return new aggregation_type(aggregation_type::list_type, 0, -1, e);
    };
    using st = quorvane::simple_type;
    integers = own(list_of(simple(st::integer_type)));
    reals = own(list_of(simple(st::real_type)));
    booleans = own(list_of(simple(st::boolean_type)));
    logicals = own(list_of(simple(st::logical_type)));
    integer_lists = own(list_of(list_of(simple(st::integer_type))));
    real_lists = own(list_of(list_of(simple(st::real_type))));
    string_lists = own(list_of(list_of(simple(st::string_type))));
    auto const& schema = quorvane::test::test_schema();
    // Resolves attribute i of a schema entity to its aggregation type through any defined types.
    // at throws if the entity has fewer attributes.
    auto attribute_type = [&](char const* entity, std::size_t i) {
      return quorvane::resolve_aggregation_type(
          schema.declaration_by_name(entity)->as_entity()->all_attributes().at(i)->type());
    };
    strings = attribute_type("IfcSurfaceTexture", 4);        // LIST OF IfcIdentifier
    binaries = attribute_type("IfcPixelTexture", 8);         // LIST OF IfcBinary
    entities = attribute_type("IfcRelDefinesByProperties", 4);  // SET OF IfcObjectDefinition
    measure_lists = attribute_type("IfcCartesianPointList3D", 0);  // LIST OF LIST OF IfcLengthMeasure
    // The enumeration and select lists are built by hand around named types taken from the schema.
    enumerations =
        own(list_of(new quorvane::named_type(schema.declaration_by_name("IfcWallTypeEnum"))));
    selects = own(list_of(new quorvane::named_type(schema.declaration_by_name("IfcValue"))));
  }

  std::vector<std::unique_ptr<quorvane::parameter_type>> owned;
  aggregation_type const* integers;
  aggregation_type const* reals;
  aggregation_type const* booleans;
  aggregation_type const* logicals;
  aggregation_type const* integer_lists;
  aggregation_type const* real_lists;
  aggregation_type const* string_lists;
  aggregation_type const* strings;
  aggregation_type const* binaries;
  aggregation_type const* entities;
  aggregation_type const* measure_lists;
  aggregation_type const* enumerations;
  aggregation_type const* selects;
};

declared_types const& types() {
  // Built once on first use and kept for the whole run, so the pointers rows take from it stay
  // valid between tests.
  static declared_types const t;
  return t;
}

class accumulator : public ::testing::Test {
 protected:
  accumulator() {
    // The logger keeps records, the form messages() reads back as code, severity and text.
    log.output_format(logger::records);
    // typed is an instance of a declared type with one attribute; its handle is what '@' appends.
    typed = std::make_shared<quorvane::instance_data>(
        nullptr, quorvane::test::test_schema().declaration_by_name("IfcLabel"), 0,
        quorvane::variant_array(1));
  }

  // Reads `text` as attribute 1 of instance #7 with the references written in place.
  std::string stored(std::string const& text, aggregation_type const* expected) {
    quorvane::variant_array attributes(3);
    list_driver driver(log, typed);
    // A slot override of -1 keeps index 1. Instance id 7, no sink and in_place true write
    // references into the slot instead of queuing them. The neighbouring slots must stay null,
    // which shows a store touches only its own index.
    std::move(driver.read(text, expected)).store(attributes, 1, -1, 7ul, nullptr, true);
    EXPECT_EQ(attributes.index(0), 0);
    EXPECT_EQ(attributes.index(2), 0);
    return slot_text(attributes, 1);
  }

  logger log;
  std::shared_ptr<quorvane::instance_data> typed;
};

struct list_case {
  char const* name;
  char const* text;
  // A member pointer into declared_types, dereferenced against types() for each row.
  aggregation_type const* declared_types::*expected;  // null: no expected type
  std::string slot;
  std::vector<std::string> logged;
};

// Integers and reals together settle on reals wherever the real comes, so (1,2.5) and (2.5,1) both
// store kind 12 with every member as a double. Any other kind mismatch logs an inconsistency,
// drops the member and keeps the list settled so far. Unsupported member kinds are dropped under
// UNS031. An empty list takes its kind from the expected type, or stays null when that type has no
// storable list kind.
TEST_F(accumulator, list_literals_settle_their_kind_and_store_it) {
  std::string const typed_text = "h" + std::to_string(typed->identity());
  auto rows = std::vector<list_case>{
      {"integers", "(1,2,3)", nullptr, "11:[1,2,3]", {}},
      {"negative_integers", "(-4,0)", nullptr, "11:[-4,0]", {}},
      {"reals", "(1.5,2.5)", nullptr, "12:[1.5,2.5]", {}},
      {"integer_then_real_promotes", "(1,2.5)", nullptr, "12:[1,2.5]", {}},
      {"real_then_integer_converts", "(2.5,1)", nullptr, "12:[2.5,1]", {}},
      {"promotion_keeps_order", "(3,4,0.5,6)", nullptr, "12:[3,4,0.5,6]", {}},
      {"strings", "('a','b')", nullptr, "13:[a,b]", {}},
      {"binaries", "(b0101,b1)", nullptr, "14:[0101,1]", {}},
      {"references", "(#1,#2)", nullptr, "21:[#1,#2]", {}},
      {"typed_values_are_references", "(@,#3)", nullptr, "21:[" + typed_text + ",#3]", {}},
      {"null_members_are_skipped", "(1,$,3)", nullptr, "11:[1,3]", {}},
      {"real_lists", "((1,2),(3.5))", nullptr, "18:[[1,2],[3.5]]", {}},
      {"real_list_first", "((3.5),(1,2))", nullptr, "18:[[3.5],[1,2]]", {}},
      {"integer_lists", "((1,2),(3))", nullptr, "17:[[1,2],[3]]", {}},
      {"reference_lists", "((#1),(#2,#3))", nullptr, "22:[[#1],[#2,#3]]", {}},
      {"string_after_integer", "(1,'a')", nullptr, "11:[1]", {"|" + inconsistent(string_name, "int")}},
      {"integer_after_string", "('a',1)", nullptr, "13:[a]", {"|" + inconsistent("int", string_name)}},
      {"binary_after_string", "('a',b1)", nullptr, "13:[a]",
       {"|" + inconsistent("binary", string_name)}},
      {"reference_after_real", "(1.5,#2)", nullptr, "12:[1.5]", {"|" + inconsistent(reference_name, "real")}},
      {"list_after_integer", "(1,(2))", nullptr, "11:[1]", {"|" + inconsistent(long_list_name, "int")}},
      {"integer_after_list", "((1),2)", nullptr, "17:[[1]]", {"|" + inconsistent("int", long_list_name)}},
      {"reference_list_after_integer_list", "((1),(#2))", nullptr, "17:[[1]]",
       {"|" + inconsistent(reference_list_name, long_list_name)}},
      {"derived", "(*)", nullptr, "0", {"UNS031|" + unsupported("derived")}},
      {"booleans_each_logged", "(.T.,.F.)", nullptr, "0", {"UNS031|" + unsupported("bool"), "UNS031|" + unsupported("bool")}},
      {"unknown_logical", "(.U.)", nullptr, "0", {"UNS031|" + unsupported("logical")}},
      {"enumeration_items", "(.SHEAR.)", nullptr, "0",
       {"UNS031|" + unsupported("enumeration")}},
      {"rejected_member_keeps_list", "(1,*,2)", nullptr, "11:[1,2]",
       {"UNS031|" + unsupported("derived")}},
      {"string_lists", "(('a'))", nullptr, "0",
       {"UNS031|" + unsupported("aggregate of string")}},
      {"binary_lists", "((b1))", nullptr, "0",
       {"UNS031|" + unsupported("aggregate of binary")}},
      {"three_levels_of_integers", "(((1)))", nullptr, "0", {"UNS031|" + unsupported("aggregate of aggregate of int")}},
      {"three_levels_of_reals", "(((1.5)))", nullptr, "0", {"UNS031|" + unsupported("aggregate of aggregate of real")}},
      {"three_levels_of_references", "(((#1)))", nullptr, "0",
       {"UNS031|" + unsupported("aggregate of aggregate of instance")}},
      {"empty_list_of_reals", "()", &declared_types::reals, "12:[]", {}},
      {"empty_list_of_integers", "()", &declared_types::integers, "11:[]", {}},
      {"empty_list_of_strings", "()", &declared_types::strings, "13:[]", {}},
      {"empty_list_of_binaries", "()", &declared_types::binaries, "14:[]", {}},
      {"empty_list_of_entities", "()", &declared_types::entities, "21:[]", {}},
      {"empty_list_of_selects", "()", &declared_types::selects, "21:[]", {}},
      {"empty_list_of_integer_lists", "()", &declared_types::integer_lists, "17:[]", {}},
      {"empty_list_of_real_lists", "()", &declared_types::real_lists, "18:[]", {}},
      {"one_empty_real_list", "(())", &declared_types::real_lists, "18:[[]]", {}},
      {"empty_inner_list_through_a_defined_type", "((),(1.5))", &declared_types::measure_lists,
       "18:[[],[1.5]]", {}},
      {"empty_inner_list_last", "((1,2),())", &declared_types::integer_lists, "17:[[1,2],[]]", {}},
      {"empty_list_without_expected_type", "()", nullptr, "0", {}},
      {"empty_list_of_booleans", "()", &declared_types::booleans, "0", {}},
      {"empty_list_of_logicals", "()", &declared_types::logicals, "0", {}},
      {"empty_list_of_enumerations", "()", &declared_types::enumerations, "0", {}},
      {"empty_list_of_string_lists", "()", &declared_types::string_lists, "0", {}},
      {"untyped_empty_inner_list_adds_nothing", "((),(1,2))", nullptr, "17:[[1,2]]", {}},
      {"untyped_empty_inner_list_last", "((1,2),())", nullptr, "17:[[1,2]]", {}},
      {"rejected_members_only", "(*,*)", &declared_types::reals, "0",
       {"UNS031|" + unsupported("derived"),
        "UNS031|" + unsupported("derived")}},
  };
  for (auto const& row : rows) {
    SCOPED_TRACE(row.name);
    // Cleared per row so each row is compared only with its own messages.
    log.clear();
    // Rows without an expected type pass null, the same case a parser meets when no declaration is
    // known.
    aggregation_type const* expected = row.expected ? types().*(row.expected) : nullptr;
    EXPECT_EQ(stored(row.text, expected), row.slot);
    EXPECT_EQ(messages(log), row.logged);
  }
}

// Member vectors are reused from list to list through a scratch set: a short list read
// after a long one must hold only its own members, and what is stored keeps no spare
// capacity in the model. Without a scratch set every list has a vector of its own.
TEST_F(accumulator, stored_lists_hold_exactly_their_members) {
  quorvane::aggregate_scratch scratch;
  for (quorvane::aggregate_scratch* shared : {&scratch, static_cast<quorvane::aggregate_scratch*>(nullptr)}) {
    SCOPED_TRACE(shared != nullptr ? "shared scratch" : "no scratch");
    // Sizes alternate between long and short, so a reused vector that still held earlier members
    // would show up in the comparison. 300 grows past every earlier size.
    for (int n : {40, 1, 17, 3, 16, 2, 300, 5}) {
      SCOPED_TRACE(n);
      std::string reals = "(";
      std::string integers = "(";
      std::string references = "(";
      std::vector<double> expected_reals;
      std::vector<long> expected_integers;
      for (int i = 0; i < n; ++i) {
        char const* comma = i == 0 ? "" : ",";
        reals += comma + std::to_string(i) + ".5";
        // Integers are offset by n times 1000, so members left from a list of another length never
        // match; n=3 gives 3000, 3001, 3002.
        integers += comma + std::to_string(n * 1000 + i);
        references += comma + std::string("#") + std::to_string(i + 1);
        expected_reals.push_back(i + 0.5);
        expected_integers.push_back(n * 1000 + i);
      }
      quorvane::variant_array attributes(3);
      list_driver driver(log, typed, shared);
      // All three lists are read by the same driver in turn, so with a shared scratch set each
      // read follows the previous one's release.
      std::move(driver.read(reals + ")", nullptr)).store(attributes, 0, -1, 7ul, nullptr, true);
      std::move(driver.read(integers + ")", nullptr)).store(attributes, 1, -1, 7ul, nullptr, true);
      std::move(driver.read(references + ")", nullptr)).store(attributes, 2, -1, 7ul, nullptr, true);
      auto const& stored_reals = attributes.get<std::vector<double>>(0);
      auto const& stored_integers = attributes.get<std::vector<long>>(1);
      auto const& stored_references = attributes.get<std::vector<reference_value>>(2);
      EXPECT_EQ(stored_reals, expected_reals);
      EXPECT_EQ(stored_integers, expected_integers);
      ASSERT_EQ(stored_references.size(), static_cast<std::size_t>(n));
      EXPECT_EQ(std::get<quorvane::instance_reference>(stored_references.back()).id, static_cast<std::uint32_t>(n));
      // Capacity must equal size both with and without a scratch set.
      EXPECT_EQ(stored_reals.capacity(), stored_reals.size());
      EXPECT_EQ(stored_integers.capacity(), stored_integers.size());
      EXPECT_EQ(stored_references.capacity(), stored_references.size());
    }
  }
  // Vectors with slack went back to the set for the next lists.
  EXPECT_FALSE(scratch.reals.empty());
  EXPECT_FALSE(scratch.integers.empty());
  EXPECT_FALSE(scratch.references.empty());
}

// While a read packs values, lists are copied out of the scratch vectors, which then
// serve the next lists: each stored list holds exactly its own members, also a list too
// long to be packed and a reference list whose resolution gave up halfway.
TEST_F(accumulator, lists_stored_during_a_read_hold_exactly_their_members) {
  // known maps ids 1 to 3 to instances; store_resolved replaces each reference with the handle
  // stored under its id.
  quorvane::impl::id_table<std::shared_ptr<quorvane::instance_data>> known;
  for (std::uint32_t id = 1; id <= 3; ++id) known[id] = std::make_shared<quorvane::instance_data>(nullptr, nullptr, id);
  auto handle_of = [&](std::uint32_t id) { return express::base(known.at(id)); };
  // The allocation scope stays open for the whole test, so every store below happens while a read
  // packs values.
  quorvane::bulk_allocation_scope scope;
  quorvane::aggregate_scratch scratch;
  list_driver driver(log, typed, &scratch);
  struct reference_row {
    char const* name;
    char const* text;
    bool resolved;
    std::vector<std::uint32_t> ids;
  } const reference_rows[] = {
      {"all_known", "(#1,#2,#3)", true, {1, 2, 3}},
      {"unknown_member", "(#2,#9,#1)", false, {}},
      {"short_after_a_failed_one", "(#3)", true, {3}},
      {"repeated_members", "(#2,#2,#1,#2)", true, {2, 2, 1, 2}},
  };
  // Rows run in order through one driver and one scratch set. The row after the failed one is
  // shorter and must still resolve to just its own member.
  for (auto const& r : reference_rows) {
    quorvane::variant_array attributes(1);
    // store_resolved returns false as soon as an id is not in known (here #9), and the slot is
    // left null.
    bool const resolved = std::move(driver.read(r.text, nullptr)).store_resolved(attributes, 0, known);
    ASSERT_EQ(resolved, r.resolved) << r.name;
    if (!resolved) {
      EXPECT_EQ(attributes.index(0), 0) << r.name << ": the slot stays null for the caller";
      continue;
    }
    std::vector<express::base> expected;
    for (std::uint32_t id : r.ids) expected.push_back(handle_of(id));
    EXPECT_EQ(attributes.get<std::vector<express::base>>(0), expected) << r.name;
  }
  // The limit is derived from max_request and sizeof(double); longest_packed + 10 gives one list
  // past it, which must still be stored exactly.
  std::size_t const longest_packed = quorvane::bulk_allocation::max_request / sizeof(double) - 3;
  for (std::size_t n : {std::size_t(40), std::size_t(1), std::size_t(17), longest_packed + 10, std::size_t(2)}) {
    std::string reals = "(";
    std::string integers = "(";
    std::vector<double> expected_reals;
    std::vector<long> expected_integers;
    for (std::size_t i = 0; i < n; ++i) {
      char const* comma = i == 0 ? "" : ",";
      reals += comma + std::to_string(i) + ".25";
      integers += comma + std::to_string(n * 100 + i);
      expected_reals.push_back(static_cast<double>(i) + 0.25);
      expected_integers.push_back(static_cast<long>(n * 100 + i));
    }
    quorvane::variant_array attributes(2);
    std::move(driver.read(reals + ")", nullptr)).store(attributes, 0, -1, 7ul, nullptr, true);
    std::move(driver.read(integers + ")", nullptr)).store(attributes, 1, -1, 7ul, nullptr, true);
    auto const& stored_reals = attributes.get<std::vector<double>>(0);
    auto const& stored_integers = attributes.get<std::vector<long>>(1);
    EXPECT_EQ(stored_reals, expected_reals) << n;
    EXPECT_EQ(stored_integers, expected_integers) << n;
    // Capacity equal to n means neither packed nor unpacked lists keep slack from the scratch
    // vectors.
    EXPECT_EQ(stored_reals.capacity(), n);
    EXPECT_EQ(stored_integers.capacity(), n);
  }
  EXPECT_FALSE(scratch.reals.empty()) << "the scratch vectors went back for the next lists";
  EXPECT_FALSE(scratch.integers.empty());
}

// Rejected members still raise count, so read() does not settle (*,*) as an empty list of reals.
// The value stays blank (alternative 0) and is stored as null, as the rejected_members_only row
// shows.
TEST_F(accumulator, rejected_members_count_so_the_list_is_not_settled_empty) {
  list_driver driver(log, typed);
  aggregate_accumulator acc = driver.read("(*,*)", types().reals);
  EXPECT_EQ(acc.count, 2u);
  EXPECT_EQ(acc.value.index(), 0u);
}

// Empty nested lists seen before any member wait in pending_empty. The first list appended turns
// them into empty inner lists ahead of itself, here {{},{},{1}}, and count covers all three
// without logging anything.
TEST_F(accumulator, empty_nested_lists_before_the_first_list_become_empty_inner_lists) {
  aggregate_accumulator acc(log);
  acc.append_empty_aggregate();
  acc.append_empty_aggregate();
  EXPECT_EQ(acc.pending_empty, 2u);
  acc.append(std::vector<long>{1});
  EXPECT_EQ(acc.value, aggregate_accumulator::value_type(std::vector<std::vector<long>>{{}, {}, {1}}));
  EXPECT_EQ(acc.pending_empty, 0u);
  EXPECT_EQ(acc.count, 3u);
  EXPECT_TRUE(log.messages().empty());
}

// An empty nested list followed by a scalar: the scalar settles the list's kind, and the rows give
// alternatives 1 to 5 by kind. The pending empty list is dropped with a VAL014 message, yet count
// still includes both appends.
TEST_F(accumulator, scalar_after_empty_nested_list_logs_and_drops_it) {
  struct row {
    char const* name;
    void (*append)(aggregate_accumulator&);
    std::string member;
    std::size_t alternative;
  };
  row const rows[] = {
      {"integer", [](aggregate_accumulator& a) { a.append(5L); }, "int", 1},
      {"real", [](aggregate_accumulator& a) { a.append(0.5); }, "real", 2},
      {"string", [](aggregate_accumulator& a) { a.append(std::string("s")); }, string_name, 3},
      {"binary", [](aggregate_accumulator& a) { a.append(boost::dynamic_bitset<>(std::string("1"))); },
       "binary", 4},
      {"reference", [](aggregate_accumulator& a) { a.append(reference_value(quorvane::instance_reference{9, 0})); },
       reference_name, 5},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    log.clear();
    aggregate_accumulator acc(log);
    acc.append_empty_aggregate();
    r.append(acc);
    EXPECT_EQ(acc.value.index(), r.alternative);
    EXPECT_EQ(acc.pending_empty, 0u);
    EXPECT_EQ(acc.count, 2u);
    EXPECT_EQ(messages(log), std::vector<std::string>{
                                 "VAL014|Inconsistent aggregate valuation while attempting to append " +
                                 r.member + " after an empty nested aggregate"});
  }
  // Outside the table: the stored value holds only the scalar 5, so the dropped empty list left no
  // member behind.
  aggregate_accumulator acc(log);
  acc.append_empty_aggregate();
  acc.append(5L);
  EXPECT_EQ(acc.value, aggregate_accumulator::value_type(std::vector<long>{5}));
}

// A flat list cannot take an empty nested list: its value is unchanged and an uncoded message is
// logged. A list of lists gains an empty inner list at its end, for example {{1}} becomes
// {{1},{}}. In both cases count reaches 2.
TEST_F(accumulator, empty_nested_list_joins_only_lists_of_lists) {
  using value_type = aggregate_accumulator::value_type;
  quorvane::instance_reference const r1{1, 0};
  struct row {
    char const* name;
    value_type first;
    value_type after;  // blank: unchanged and logged
  };
  row const rows[] = {
      {"integers", std::vector<long>{1}, quorvane::blank{}},
      {"reals", std::vector<double>{1.5}, quorvane::blank{}},
      {"strings", std::vector<std::string>{"x"}, quorvane::blank{}},
      {"binaries", std::vector<boost::dynamic_bitset<>>{boost::dynamic_bitset<>(2)}, quorvane::blank{}},
      {"references", std::vector<reference_value>{r1}, quorvane::blank{}},
      {"integer_lists", std::vector<long>{1}, std::vector<std::vector<long>>{{1}, {}}},
      {"real_lists", std::vector<double>{1.5}, std::vector<std::vector<double>>{{1.5}, {}}},
      {"reference_lists", std::vector<reference_value>{r1},
       std::vector<std::vector<reference_value>>{{r1}, {}}},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    log.clear();
    aggregate_accumulator acc(log);
    // Rows with a non-blank expected result are the lists of lists.
    bool const nested = r.after.index() != 0;
    // A flat list is filled member by member; a list of lists gets the list whole.
    std::visit(
        [&](auto const& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same<V, std::vector<long>>::value ||
                        std::is_same<V, std::vector<double>>::value ||
                        std::is_same<V, std::vector<reference_value>>::value) {
            if (nested) {
              acc.append(v);
              return;
            }
          }
          if constexpr (!std::is_same<V, quorvane::blank>::value) {
            for (auto const& m : v) acc.append(m);
          }
        },
        r.first);
    // Copied before the append, to show that a refused empty list leaves the value untouched.
    value_type const before = acc.value;
    acc.append_empty_aggregate();
    EXPECT_EQ(acc.count, 2u);
    if (nested) {
      EXPECT_EQ(acc.value, r.after);
      EXPECT_TRUE(log.messages().empty());
    } else {
      EXPECT_EQ(acc.value, before);
      EXPECT_EQ(before.index(), r.first.index());
      EXPECT_EQ(messages(log), std::vector<std::string>{"|" + empty_nested_error});
    }
  }
}

TEST_F(accumulator, element_type_name_follows_the_alternative) {
  // element_type_name names the kind the list has settled on and is empty while the value is
  // blank. After a real joins an integer list, it names real, following the promotion.
  aggregate_accumulator acc(log);
  EXPECT_EQ(acc.element_type_name(), "");
  acc.append(1L);
  EXPECT_EQ(acc.element_type_name(), "int");
  acc.append(0.5);
  EXPECT_EQ(acc.element_type_name(), "real");
  aggregate_accumulator lists(log);
  lists.append(std::vector<double>{1.0});
  EXPECT_EQ(lists.element_type_name(), "aggregate of real");
  aggregate_accumulator refs(log);
  refs.append(reference_value(quorvane::instance_reference{1, 0}));
  EXPECT_EQ(refs.element_type_name(), "instance");
  aggregate_accumulator reference_lists(log);
  reference_lists.append(std::vector<reference_value>{reference_value(quorvane::instance_reference{1, 0})});
  EXPECT_EQ(reference_lists.element_type_name(), "aggregate of instance");
}

// Where references end up: in the slot, on the pending list, or nowhere.
struct reference_case {
  char const* name;
  bool in_place;
  bool with_sink;
  // Without an id, nothing is stored or queued (rows in_place_without_id and no_id).
  std::optional<unsigned long> id;
  // -1 keeps the attribute index; any other value replaces that index in queued entries, for
  // example 2 gives "7/2/1".
  int slot_override;
  char const* slot;
  std::vector<std::string> queued;
};

// Only in-place stores with an id write references into the slot. Queued stores leave the slot
// null and push the instance id, attribute index and list onto the sink, and without a sink or an
// id the references go nowhere. The id is cut to its low 32 bits, so 0x100000007 queues as 7.
TEST_F(accumulator, references_go_into_the_slot_or_onto_the_pending_list) {
  std::vector<reference_case> const rows = {
      {"in_place", true, true, 7ul, -1, "21:[#4,#5]", {}},
      {"in_place_without_id", true, true, std::nullopt, -1, "0", {}},
      {"queued", false, true, 7ul, -1, "0", {"7/1/1:[#4,#5]"}},
      {"queued_under_override", false, true, 7ul, 2, "0", {"7/2/1:[#4,#5]"}},
      {"queued_id_cut_to_32_bits", false, true, 0x100000007ul, -1, "0", {"7/1/1:[#4,#5]"}},
      {"no_sink", false, false, 7ul, -1, "0", {}},
      {"no_id", false, true, std::nullopt, -1, "0", {}},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<pending_reference> sink;
    quorvane::variant_array attributes(3);
    list_driver driver(log, typed);
    std::move(driver.read("(#4,#5)", nullptr))
        .store(attributes, 1, r.slot_override, r.id, r.with_sink ? &sink : nullptr, r.in_place);
    EXPECT_EQ(slot_text(attributes, 1), r.slot);
    std::vector<std::string> queued;
    for (auto const& p : sink) queued.push_back(pending_text(p));
    EXPECT_EQ(queued, r.queued);
  }
}

TEST_F(accumulator, reference_lists_and_single_references_use_their_own_kinds) {
  std::vector<pending_reference> sink;
  quorvane::variant_array attributes(3);
  list_driver driver(log, typed);
  // A list of reference lists queues as alternative 2, while a single reference queues as
  // alternative 0.
  std::move(driver.read("((#1),(#2,#3))", nullptr)).store(attributes, 0, -1, 9ul, &sink, false);
  quorvane::store_reference(quorvane::instance_reference{6, 40}, attributes, 2, -1, 9ul, &sink, false);
  ASSERT_EQ(sink.size(), 2u);
  EXPECT_EQ(pending_text(sink[0]), "9/0/2:[[#1],[#2,#3]]");
  EXPECT_EQ(pending_text(sink[1]), "9/2/0:#6");

  // An empty list of entities is a list of references too.
  std::move(driver.read("()", types().entities)).store(attributes, 1, -1, 9ul, &sink, false);
  ASSERT_EQ(sink.size(), 3u);
  EXPECT_EQ(pending_text(sink[2]), "9/1/1:[]");
  // Dropped so that the size check below counts only what the in-place stores add.
  sink.pop_back();

  std::move(driver.read("((#1),(#2,#3))", nullptr)).store(attributes, 0, -1, 9ul, &sink, true);
  quorvane::store_reference(quorvane::instance_reference{6, 40}, attributes, 2, -1, 9ul, &sink, true);
  quorvane::store_reference(reference_value(express::base(typed)), attributes, 1, -1, 9ul, &sink, true);
  // In-place stores queue nothing, so the sink still holds only the two entries queued earlier.
  EXPECT_EQ(sink.size(), 2u);
  EXPECT_EQ(slot_text(attributes, 0), "22:[[#1],[#2,#3]]");
  EXPECT_EQ(slot_text(attributes, 2), "20:#6");
  // An in-place single reference keeps its offset as well as its id.
  EXPECT_EQ(attributes.get<quorvane::instance_reference>(2).offset, 40u);
  // A handle is stored as a handle of its own kind rather than as a reference to resolve.
  EXPECT_EQ(slot_text(attributes, 1), "9:h" + std::to_string(typed->identity()));
}

// Positions without a slot throw out_of_range before anything is written or queued, so the sink
// stays empty. A slot override is checked against a limit of 255 instead of the array size, so 300
// fails even though index 0 is valid.
TEST_F(accumulator, positions_without_a_slot_are_refused_before_anything_is_queued) {
  struct row {
    char const* name;
    char const* text;
    bool in_place;
    std::size_t index;
    int slot_override;
    char const* error;
  };
  row const rows[] = {
      {"integers", "(1)", false, 3, -1, "Index 3 is out of range for storage of size 3"},
      {"references_in_place", "(#1)", true, 3, -1, "Index 3 is out of range for storage of size 3"},
      {"references_queued", "(#1)", false, 3, -1, "Index 3 is out of range for storage of size 3"},
      {"references_queued_at_256", "(#1)", false, 256, -1, "Index 256 is out of range for storage of size 3"},
      {"reference_lists_queued", "((#1))", false, 5, -1, "Index 5 is out of range for storage of size 3"},
      {"override_without_8_bits", "(#1)", false, 0, 300, "Index 300 is out of range for storage of size 255"},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<pending_reference> sink;
    quorvane::variant_array attributes(3);
    list_driver driver(log, typed);
    aggregate_accumulator acc = driver.read(r.text, nullptr);
    try {
      std::move(acc).store(attributes, r.index, r.slot_override, 7ul, &sink, r.in_place);
      // Reaching this line means store accepted a position it should have refused.
      ADD_FAILURE() << "nothing thrown";
    } catch (std::out_of_range const& e) {
      EXPECT_EQ(std::string(e.what()), r.error);
    }
    EXPECT_TRUE(sink.empty());
  }
  std::vector<pending_reference> sink;
  quorvane::variant_array attributes(3);
  // store_reference refuses the same position whether it would queue or write in place.
  EXPECT_THROW(quorvane::store_reference(quorvane::instance_reference{1, 0}, attributes, 3, -1, 7ul,
                                         &sink, false),
               std::out_of_range);
  EXPECT_THROW(quorvane::store_reference(quorvane::instance_reference{1, 0}, attributes, 3, -1, 7ul,
                                         &sink, true),
               std::out_of_range);
  EXPECT_TRUE(sink.empty());
}

// expected_attribute_type gives an entity attribute's type by index, a defined type's underlying
// type at index 0, and an enumeration's own named type at index 0. Any other index, a select and a
// null declaration give null. unwrap_type_declarations follows defined types to their underlying
// type but returns enumeration and simple types unchanged.
TEST(aggregate_types, expected_types_unwrap_defined_types) {
  auto const& schema = quorvane::test::test_schema();
  auto const* point_list = schema.declaration_by_name("IfcCartesianPointList3D")->as_entity();
  auto const& attributes = point_list->all_attributes();
  auto const* measure = schema.declaration_by_name("IfcPositiveLengthMeasure");
  auto const* label = schema.declaration_by_name("IfcLabel");
  auto const* wall_type = schema.declaration_by_name("IfcWallTypeEnum");

  quorvane::named_type own_type(wall_type);
  quorvane::named_type measure_name(measure);
  quorvane::simple_type real(quorvane::simple_type::real_type);
  // LIST OF REAL hidden behind a defined type of a defined type.
  quorvane::type_declaration inner("InnerList", 0,
                                   new aggregation_type(aggregation_type::list_type, 1, 2,
                                                        new quorvane::simple_type(quorvane::simple_type::real_type)));
  // The outer declaration names the inner one, so resolve_aggregation_type must unwrap two defined
  // types to reach the list. A defined type over a measure holds no list and resolves to null.
  quorvane::type_declaration outer("OuterList", 1, new quorvane::named_type(&inner));
  quorvane::named_type outer_name(&outer);

  EXPECT_EQ(quorvane::expected_attribute_type(point_list, &attributes, nullptr, 0), attributes[0]->type());
  EXPECT_EQ(quorvane::expected_attribute_type(point_list, &attributes, nullptr, 1), nullptr);
  EXPECT_EQ(quorvane::expected_attribute_type(label, nullptr, nullptr, 0),
            label->as_type_declaration()->underlying_type());
  EXPECT_EQ(quorvane::expected_attribute_type(label, nullptr, nullptr, 1), nullptr);
  EXPECT_EQ(quorvane::expected_attribute_type(wall_type, nullptr, &own_type, 0), &own_type);
  EXPECT_EQ(quorvane::expected_attribute_type(schema.declaration_by_name("IfcValue"), nullptr, &own_type, 0),
            nullptr);
  EXPECT_EQ(quorvane::expected_attribute_type(nullptr, nullptr, &own_type, 0), nullptr);

  EXPECT_EQ(quorvane::unwrap_type_declarations(nullptr), nullptr);
  EXPECT_EQ(quorvane::unwrap_type_declarations(&measure_name)->as_simple_type()->data_type(),
            quorvane::simple_type::real_type);
  EXPECT_EQ(quorvane::unwrap_type_declarations(&own_type), &own_type);
  EXPECT_EQ(quorvane::unwrap_type_declarations(&real), &real);
  EXPECT_EQ(quorvane::resolve_aggregation_type(&outer_name), inner.underlying_type());
  EXPECT_EQ(quorvane::resolve_aggregation_type(&measure_name), nullptr);
  EXPECT_EQ(quorvane::resolve_aggregation_type(nullptr), nullptr);
}

// check_attribute_count warns only on a mismatch. Header entities use VAL015 with their name and
// ignore the id. Instances use VAL016 and name the id only when has_id is set. A null declaration
// logs nothing.
TEST(attribute_count, mismatches_are_warned_with_their_code) {
  auto const& schema = quorvane::test::test_schema();
  // Called before Class() is used, so the header schema is set up first.
  Header_section_schema::get_schema();
  quorvane::declaration const* file_name = &Header_section_schema::file_name::Class();
  quorvane::declaration const* point = schema.declaration_by_name("IfcCartesianPoint");
  struct row {
    char const* name;
    quorvane::declaration const* decl;
    unsigned long id;
    bool has_id;
    std::size_t expected;
    std::size_t found;
    std::vector<std::string> logged;
  };
  row const rows[] = {
      {"header_entity_short", file_name, 0, false, 7, 6,
       {"VAL015|Expected 7 attribute values, found 6 for header entity file_name"}},
      {"header_entity_ignores_id", file_name, 3, true, 7, 8,
       {"VAL015|Expected 7 attribute values, found 8 for header entity file_name"}},
      {"instance_with_id", point, 5, true, 3, 4, {"VAL016|Expected 3 attribute values, found 4 for instance #5"}},
      {"instance_without_id", point, 5, false, 1, 0, {"VAL016|Expected 1 attribute values, found 0"}},
      {"equal_counts", point, 5, true, 1, 1, {}},
      {"no_declaration", nullptr, 5, true, 1, 4, {}},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    // A fresh logger for each row, and these messages are checked at warning severity rather than
    // error.
    logger log;
    log.output_format(logger::records);
    quorvane::check_attribute_count(r.decl, r.id, r.has_id, r.expected, r.found, log);
    EXPECT_EQ(messages(log, logger::warning), r.logged);
  }
}

}  // namespace
