/*
 * Tests that the STEP writer of a `file` model turns instances and the header into exact
 * ISO-10303-21 text. The value kinds covered are reals, binaries, enumerations, logicals, escaped
 * strings, aggregates, derived and unset slots. The `writer_test` fixture builds an empty model
 * over the test schema, and `text_of` renders one instance through `to_string`. Round-trip tests
 * write a model, parse the text back through the buffer constructor and require the same bytes
 * again. `reference_real` is an independent oracle for the REAL form. Other tests check error
 * paths: bad enumeration indexes, deleted instances, models without storage or schema, and typed
 * values nested past the 256-parenthesis limit.
 */
#include "support/expect_throw.h"
#include "support/temporary_directory.h"
#include "support/test_schema.h"

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/header_section_classes.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/value_types.h>
#include <quorvane/parse/core/variant_array.h>
#include <quorvane/parse/model/file.h>
#include <quorvane/parse/model/version.h>
#include <quorvane/parse/spf/spf_header.h>

#include <gtest/gtest.h>

#include <boost/dynamic_bitset.hpp>
#include <boost/logic/tribool.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

namespace {

using quorvane::file;
using quorvane::filetype;
using quorvane::test::decl;

class writer_test : public ::testing::Test {
 protected:
  // `log` is declared before `model`, so it is constructed first and is already valid when passed
  // to `model`'s constructor; swapping the two declarations would hand `model` an unconstructed
  // logger.
  writer_test() : model(&quorvane::test::test_schema(), filetype::spf, "", log) {}

  // Renders a single instance without the trailing `;` and newline that whole-model output adds;
  // `upper` chooses the upper-case form with escaped strings, and `false` gives schema spelling
  // with raw strings.
  std::string text_of(express::base const& b, bool upper = true) {
    std::ostringstream os;
    b.to_string(os, upper);
    return os.str();
  }

  quorvane::logger log;
  file model;
};

// Every value kind in one model, with the header, as the exact step text it writes.
TEST_F(writer_test, whole_model_with_every_value_kind) {
  // Changes made through `fn` appear in the written `FILE_NAME`, as the expected text below shows.
  auto fn = model.header->file_name();
  fn.setname("walls.ifc");
  fn.settime_stamp("2026-03-01T09:05:07");
  // The apostrophe is written doubled, as `'it''s'`.
  fn.setauthor({"Ann", "it's"});

  // Instances without an explicit id are numbered in creation order from 1.
  auto point = model.create(decl("IfcCartesianPoint"));  // #1
  point.set_attribute_value(0, std::vector<double>{0.0, 1.5, -2.0});

  auto polyline = model.create(decl("IfcPolyline"));  // #2
  polyline.set_attribute_value(0, std::vector<express::base>{point, point});

  auto segment = model.create(decl("IfcCompositeCurveSegment"));  // #3
  auto const* transition = decl("IfcTransitionCode")->as_enumeration_type();
  // Enumeration index 1 of this type is written as `.CONTINUOUS.` in the expected text.
  segment.set_attribute_value(0, quorvane::enumeration_reference(transition, 1));
  segment.set_attribute_value(1, true);
  segment.set_attribute_value(2, polyline);

  auto curve = model.create(decl("IfcCompositeCurve"));  // #4
  curve.set_attribute_value(0, std::vector<express::base>{segment});
  // An indeterminate tribool is written as the logical `.U.`.
  curve.set_attribute_value(1, boost::logic::tribool(boost::logic::indeterminate));

  // An explicit id of 10 leaves a gap; the next numbered instance becomes #11.
  auto wall = model.create(decl("IfcWall"), 10);  // #10
  wall.set_attribute_value(0, std::string("0123456789abcdefABCDEF"));
  wall.set_attribute_value(2, std::string("Wall 'A'"));
  // The UTF-8 bytes of é are written as the `\X2\00E9\X0\` escape.
  wall.set_attribute_value(3, std::string("caf\xc3\xa9"));
  wall.set_attribute_value(8, quorvane::enumeration_reference(decl("IfcWallTypeEnum")->as_enumeration_type(), 6));

  // A typed value is written inline as `IFCLABEL('x')` and takes no #id, which is why the property
  // below is #11 and not #12.
  auto label = model.create(decl("IfcLabel"));  // typed value, no id
  label.set_attribute_value(0, std::string("x"));
  auto property = model.create(decl("IfcPropertySingleValue"));  // #11
  property.set_attribute_value(0, std::string("Width"));
  property.set_attribute_value(2, label);

  auto texture = model.create(decl("IfcPixelTexture"));  // #12
  texture.set_attribute_value(0, false);
  texture.set_attribute_value(1, true);
  texture.set_attribute_value(4, std::vector<std::string>{"a", "b'c"});
  texture.set_attribute_value(5, 2L);
  texture.set_attribute_value(6, -3L);
  texture.set_attribute_value(7, 100000L);
  // Three bits with value 5 are written as "15": the first digit counts the unused high bits of
  // the padded hex digit (4 - 3 = 1), then hex 5 follows. The empty bitset next to it is written
  // as "0".
  boost::dynamic_bitset<unsigned long> bits(3, 5ul);  // 101
  texture.set_attribute_value(8, std::vector<boost::dynamic_bitset<unsigned long>>{bits, {}});

  auto blob = model.create(decl("IfcBlobTexture"));  // #13
  blob.set_attribute_value(5, std::string("PNG"));
  blob.set_attribute_value(6, boost::dynamic_bitset<unsigned long>(4, 0xBul));
  // Attributes are set out of order here, but they are written in index order.
  blob.set_attribute_value(2, std::vector<long>{1, -2});
  blob.set_attribute_value(3, std::vector<std::vector<long>>{{1, 2}, {}});
  blob.set_attribute_value(4, std::vector<std::vector<express::base>>{{point}, {polyline, point}});

  auto list = model.create(decl("IfcCartesianPointList3D"));  // #14
  // 100000.0 becomes `1.E+05` and 1e-5 becomes `1.E-05`, while 0.1 and 1/3 stay in fixed form.
  list.set_attribute_value(0, std::vector<std::vector<double>>{{0.1, 100000.0}, {1e-5, 1.0 / 3}});

  auto unit = model.create(decl("IfcSIUnit"));  // #15: derived Dimensions, list kinds
  // Raw `set` stores the empty-list kinds directly; both are written as `()`. Position 0 is
  // written as `*` even though it was never set, because the schema marks it derived.
  unit.data()->attributes()->set(1, quorvane::empty_aggregate{});
  unit.data()->attributes()->set(2, quorvane::empty_aggregate_of_aggregate{});
  unit.set_attribute_value(3, quorvane::derived{});

  std::ostringstream os;
  os << model;

  // The same producer string fills the preprocessor-version and originating-system fields of
  // `FILE_NAME`.
  std::string const producer = std::string("Quorvane ") + QUORVANE_VERSION;
  // `FILE_DESCRIPTION` and `FILE_SCHEMA` are not set by the test; they come from the model's
  // defaults.
  std::string const expected =
      "ISO-10303-21;\n"
      "HEADER;\n"
      "FILE_DESCRIPTION(('ViewDefinition [CoordinationView]'),'2;1');\n"
      "FILE_NAME('walls.ifc','2026-03-01T09:05:07',('Ann','it''s'),(''),'" + producer + "','" + producer +
      "','');\n"
      "FILE_SCHEMA(('IFC4'));\n"
      "ENDSEC;\n"
      "DATA;\n"
      "#1=IFCCARTESIANPOINT((0.,1.5,-2.));\n"
      "#2=IFCPOLYLINE((#1,#1));\n"
      "#3=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#2);\n"
      "#4=IFCCOMPOSITECURVE((#3),.U.);\n"
      "#10=IFCWALL('0123456789abcdefABCDEF',$,'Wall ''A''','caf\\X2\\00E9\\X0\\',$,$,$,$,.STANDARD.);\n"
      "#11=IFCPROPERTYSINGLEVALUE('Width',$,IFCLABEL('x'),$);\n"
      "#12=IFCPIXELTEXTURE(.F.,.T.,$,$,('a','b''c'),2,-3,100000,(\"15\",\"0\"));\n"
      "#13=IFCBLOBTEXTURE($,$,(1,-2),((1,2),()),((#1),(#2,#1)),'PNG',\"0B\");\n"
      "#14=IFCCARTESIANPOINTLIST3D(((0.1,1.E+05),(1.E-05,0.3333333333333333)));\n"
      "#15=IFCSIUNIT(*,(),(),*);\n"
      "ENDSEC;\n"
      "END-ISO-10303-21;\n";
  EXPECT_EQ(os.str(), expected);
}

// Values that fit their declared types read back into a model that writes the same text.
TEST_F(writer_test, schema_conforming_text_reads_back_to_the_same_text) {
  model.header->file_name().settime_stamp("2026-03-01T09:05:07");
  auto point = model.create(decl("IfcCartesianPoint"));
  // 1e-7 and 123456789.25 force the scientific form and a long fixed form through the parser.
  point.set_attribute_value(0, std::vector<double>{0.0, 1e-7, 123456789.25});
  auto line = model.create(decl("IfcPolyline"));
  line.set_attribute_value(0, std::vector<express::base>{point, point});
  auto wall = model.create(decl("IfcWall"), 7);
  wall.set_attribute_value(0, std::string("0123456789abcdefABCDEF"));
  wall.set_attribute_value(2, std::string("caf\xc3\xa9 'A'"));
  wall.set_attribute_value(8, quorvane::enumeration_reference(decl("IfcWallTypeEnum")->as_enumeration_type(), 6));
  auto length = model.create(decl("IfcLengthMeasure"));
  length.set_attribute_value(0, 2.5);
  auto property = model.create(decl("IfcPropertySingleValue"));
  property.set_attribute_value(0, std::string("Width"));
  property.set_attribute_value(2, length);
  auto texture = model.create(decl("IfcPixelTexture"));
  texture.set_attribute_value(0, true);
  texture.set_attribute_value(1, false);
  texture.set_attribute_value(4, std::vector<std::string>{"a", "b"});
  texture.set_attribute_value(5, 2L);
  texture.set_attribute_value(6, 1L);
  texture.set_attribute_value(7, 3L);
  texture.set_attribute_value(8, std::vector<boost::dynamic_bitset<unsigned long>>{
                                     boost::dynamic_bitset<unsigned long>(std::string("101")),
                                     boost::dynamic_bitset<unsigned long>(std::string("11110000"))});
  auto list = model.create(decl("IfcCartesianPointList3D"));
  list.set_attribute_value(0, std::vector<std::vector<double>>{{0, 0, 0}, {1, 2, 3.5}});
  auto curve = model.create(decl("IfcCompositeCurve"));
  curve.set_attribute_value(1, boost::logic::tribool(false));
  model.create(decl("IfcSIUnit"));

  std::ostringstream os;
  os << model;
  std::string text = os.str();
  // The buffer constructor takes a mutable `char*`; `&text[0]` provides one. `status` 0 means the
  // parse succeeded, and `ASSERT` stops the test before rewriting a failed parse.
  file reread(&text[0], static_cast<int>(text.size()), log);
  ASSERT_EQ(reread.status, 0);
  std::ostringstream again;
  again << reread;
  // Byte equality shows that the parser reads back every form the writer used here.
  EXPECT_EQ(again.str(), text);
}

TEST_F(writer_test, lower_case_form_keeps_schema_spelling_and_raw_strings) {
  auto label = model.create(decl("IfcLabel"));
  label.set_attribute_value(0, std::string("it's"));
  auto property = model.create(decl("IfcPropertySingleValue"));
  property.set_attribute_value(0, std::string("it's"));
  property.set_attribute_value(2, label);
  // The lower-case form keeps the schema's mixed-case names and leaves the quote inside strings
  // undoubled. The upper-case form doubles it.
  EXPECT_EQ(text_of(property, false), "#1=IfcPropertySingleValue('it's',$,IfcLabel('it's'),$)");
  EXPECT_EQ(text_of(property, true), "#1=IFCPROPERTYSINGLEVALUE('it''s',$,IFCLABEL('it''s'),$)");
}

TEST_F(writer_test, unset_attributes_and_derived_positions) {
  // Each unset attribute is written as `$`.
  EXPECT_EQ(text_of(model.create(decl("IfcCompositeCurveSegment"))), "#1=IFCCOMPOSITECURVESEGMENT($,$,$)");
  // Position 0 of this entity is derived, so it is written as `*` even when unset.
  EXPECT_EQ(text_of(model.create(decl("IfcSIUnit"))), "#2=IFCSIUNIT(*,$,$,$)");
  EXPECT_EQ(text_of(model.create(decl("IfcOwnerHistory"))), "#3=IFCOWNERHISTORY()");
}

TEST_F(writer_test, writes_only_the_slots_an_array_holds) {
  auto segment = model.create(decl("IfcCompositeCurveSegment"));
  // A two-slot array replaces the three slots seen above; the writer emits only the slots the
  // array holds.
  segment.data()->attributes() = quorvane::variant_array(2);
  EXPECT_EQ(text_of(segment), "#1=IFCCOMPOSITECURVESEGMENT($,$)");
}

struct real_case {
  char const* name;
  double value;
  char const* text;
};

class real_form_test : public writer_test, public ::testing::WithParamInterface<real_case> {};

TEST_P(real_form_test, shortest_exact_text) {
  auto measure = model.create(decl("IfcLengthMeasure"));
  measure.set_attribute_value(0, GetParam().value);
  EXPECT_EQ(text_of(measure), std::string("IFCLENGTHMEASURE(") + GetParam().text + ")");
}

INSTANTIATE_TEST_SUITE_P(
    values, real_form_test,
    ::testing::Values(real_case{"hundred_thousand", 100000, "1.E+05"}, real_case{"ten_thousand", 10000, "10000."},
                      real_case{"hundred", 100, "100."}, real_case{"one", 1, "1."}, real_case{"zero", 0, "0."},
                      real_case{"negative_zero", -0.0, "-0."}, real_case{"half", 0.5, "0.5"},
                      real_case{"tenth", 0.1, "0.1"}, real_case{"negative", -2.5, "-2.5"},
                      real_case{"thousandth", 0.001, "0.001"}, real_case{"ten_thousandth", 0.0001, "1.E-04"},
                      real_case{"small_two_digits", 0.00015, "0.00015"},
                      real_case{"smaller_two_digits", 0.000015, "1.5E-05"},
                      real_case{"one_and_a_half_million", 1500000, "1500000."},
                      real_case{"fifteen_million", 15000000, "1.5E+07"}, real_case{"six_digits", 123456, "123456."},
                      real_case{"ten_billion", 1e10, "1.E+10"}, real_case{"third", 1.0 / 3, "0.3333333333333333"},
                      real_case{"sum", 0.1 + 0.2, "0.30000000000000004"},
                      real_case{"largest", std::numeric_limits<double>::max(), "1.7976931348623157E+308"},
                      real_case{"smallest_subnormal", 5e-324, "5.E-324"}),
    [](auto const& info) { return std::string(info.param.name); });

// The REAL form computed the slow, literal way: every precision from 0 with the C
// library's formatting and read-back.
std::string reference_real(double x) {
  // Builds the expected REAL text by brute force, independently of the writer's code.
  char buffer[64];
  int precision = 0;
  for (; precision <= 16; ++precision) {
    // `%.*e` with precision p prints p + 1 significant digits. The first p whose text reads back
    // to exactly `x` is the shortest; 17 significant digits (p = 16) always round-trip a double.
    std::snprintf(buffer, sizeof buffer, "%.*e", precision, x);
    if (std::strtod(buffer, nullptr) == x) break;
  }
  precision = std::min(precision, 16);
  std::snprintf(buffer, sizeof buffer, "%.*e", precision, x);
  std::string text = buffer;
  auto e = text.find('e');
  // Reads the decimal exponent after the `e`; for example, "1.5e+07" gives 7.
  int exponent = e == std::string::npos ? 0 : std::atoi(text.c_str() + e + 1);
  int k = exponent - precision;
  int lower = precision == 0 ? -3 : -precision - 4;
  int upper = precision == 0 ? 4 : 5;
  if (k >= lower && k <= upper) {
    // `precision - exponent` fraction digits keep exactly the same significant digits. For 0.00015
    // (p = 1, E = -4) that is 5 digits, giving "0.00015". For 1500000 it is clamped to 0, giving
    // "1500000".
    std::snprintf(buffer, sizeof buffer, "%.*f", std::max(0, precision - exponent), x);
    text = buffer;
  }
  // `snprintf` prints a lower-case `e`; the result uses `E` followed by the sign and at least two
  // exponent digits, for example `1.E+05` or `5.E-324`.
  e = text.find_first_of("eE");
  std::string mantissa = text.substr(0, e);
  // Every REAL form carries a dot, so "1" becomes "1." and "1e+05" becomes "1.E+05".
  if (mantissa.find('.') == std::string::npos) mantissa += '.';
  return e == std::string::npos ? mantissa : mantissa + "E" + text.substr(e + 1);
}

TEST_F(writer_test, reals_match_the_literal_search_over_all_magnitudes) {
  auto measure = model.create(decl("IfcLengthMeasure"));
  // A fixed seed makes any failing value reproducible; stopping after five mismatches keeps the
  // failure output short.
  std::mt19937_64 rng(12345);
  std::uniform_int_distribution<std::uint64_t> bits;
  std::uniform_int_distribution<int> digits(1, 17);
  std::uniform_int_distribution<int> exponents(-30, 30);
  int mismatches = 0;
  for (int i = 0; i < 20000 && mismatches < 5; ++i) {
    double x;
    if (i % 2 == 0) {
      // Any finite bit pattern: subnormals, huge and tiny values.
      std::uint64_t b = bits(rng);
      // Reinterprets 64 random bits as a double. NaN and infinities are skipped, and skipped
      // iterations still count toward the 20000.
      std::memcpy(&x, &b, sizeof x);
      if (!std::isfinite(x)) continue;
    } else {
      // Short decimals near the switch between the two forms, with rounding carries.
      int n = digits(rng);
      // Builds a short decimal: "0." plus up to n digits of a fraction in [0, 1), then an exponent
      // from -30 to 30. The result is parsed back into a double.
      double mantissa = static_cast<double>(bits(rng) % 100000000000000000ull) / 1e17;
      x = std::stod(std::to_string(mantissa).substr(0, static_cast<std::size_t>(n) + 2) + "e" +
                    std::to_string(exponents(rng)));
    }
    measure.set_attribute_value(0, x);
    std::string expected = "IFCLENGTHMEASURE(" + reference_real(x) + ")";
    std::string actual = text_of(measure);
    if (actual != expected) {
      ++mismatches;
      ADD_FAILURE() << "value " << x << ": " << actual << " instead of " << expected;
    }
  }
  // Fixed edge values: rounding carries such as 9.96, values next to the fixed/scientific switch
  // such as 99999.5 and 0.00099999, and two large values that differ only in their last digits.
  for (double x : {9.5, 9.96, 99999.5, 0.00099999, 9.999999999999999e22, 1e23, 0.3, 2.5e-5}) {
    measure.set_attribute_value(0, x);
    EXPECT_EQ(text_of(measure), "IFCLENGTHMEASURE(" + reference_real(x) + ")");
  }
}

struct binary_form_case {
  char const* name;
  // `dynamic_bitset`'s string constructor treats the leftmost character as the highest bit.
  char const* bits;  // highest bit first
  char const* text;
};

class binary_form_test : public writer_test, public ::testing::WithParamInterface<binary_form_case> {};

TEST_P(binary_form_test, unused_bit_count_then_hex_digits) {
  auto value = model.create(decl("IfcBinary"));
  value.set_attribute_value(0, boost::dynamic_bitset<unsigned long>(std::string(GetParam().bits)));
  EXPECT_EQ(text_of(value), std::string("IFCBINARY(\"") + GetParam().text + "\")");
}

// "100000001" has 9 bits, so it pads to three hex digits (12 bits). That leaves 3 unused bits, so
// the text is "3" followed by hex 101.
INSTANTIATE_TEST_SUITE_P(values, binary_form_test,
                         ::testing::Values(binary_form_case{"four_bits", "1011", "0B"},
                                           binary_form_case{"three_bits", "101", "15"},
                                           binary_form_case{"one_bit", "1", "31"}, binary_form_case{"empty", "", "0"},
                                           binary_form_case{"nine_bits", "100000001", "3101"}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(writer_test, enumeration_index_past_the_items_is_reported) {
  auto wall = model.create(decl("IfcWall"));
  // IfcWallTypeEnum has no item at index 99; the error is raised while writing, not while setting.
  wall.set_attribute_value(8, quorvane::enumeration_reference(decl("IfcWallTypeEnum")->as_enumeration_type(), 99));
  std::ostringstream os;
  try {
    wall.to_string(os, true);
    FAIL() << "nothing thrown";
  } catch (quorvane::exception const& e) {
    EXPECT_STREQ(e.what(), "Unable to find keyword in schema for index 99");
  }
}

TEST_F(writer_test, stream_keeps_the_classic_locale) {
  std::ostringstream os;
  // The stream locale is replaced with one that holds a new `numpunct` facet; the locale owns and
  // releases the facet. Such a combined locale has the name `*`, so the name check passes only if
  // the writer imbued the classic locale itself.
  os.imbue(std::locale(std::locale::classic(), new std::numpunct<char>()));
  auto wall = model.create(decl("IfcDimensionalExponents"));
  wall.set_attribute_value(0, 1234567L);
  wall.to_string(os, true);
  EXPECT_EQ(os.getloc().name(), std::locale::classic().name());
  EXPECT_EQ(os.str(), "#1=IFCDIMENSIONALEXPONENTS(1234567,$,$,$,$,$,$)");
}

TEST_F(writer_test, empty_model_writes_header_then_trailer) {
  // An empty model still writes the full header, followed by an empty DATA section and the
  // trailer.
  model.header->file_name().settime_stamp("t");
  std::ostringstream os;
  os << model;
  std::string text = os.str();
  std::string const tail = "DATA;\nENDSEC;\nEND-ISO-10303-21;\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST_F(writer_test, deleted_instance_reports_the_handle_error) {
  // `gone` outlives `other`. Once the inner scope destroys `other`, its handle refers to a deleted
  // instance, and writing it throws `std::runtime_error`.
  express::base gone;
  {
    file other(&quorvane::test::test_schema(), filetype::spf, "", log);
    gone = other.create(decl("IfcWall"));
  }
  std::ostringstream os;
  try {
    gone.to_string(os, true);
    FAIL() << "nothing thrown";
  } catch (std::runtime_error const& e) {
    EXPECT_STREQ(e.what(), "Trying to access deleted instance reference");
  }
}

// A model with nothing it could write is refused before the first byte, whichever road
// left it so: a header alone would read as a valid empty model.
TEST(writer_without_storage, a_model_with_nothing_to_write_is_refused) {
  quorvane::test::temporary_directory dir("quorvane-writer");
  // A valid one-instance STEP file, used by the rows that first read a model and then lose it.
  std::string const step = quorvane::test::write_file(
      dir.path(), "a.ifc",
      "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('','',(''),(''),'','','');\n"
      "FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n#1=IFCWALL($,$,$,$,$,$,$,$,$);\nENDSEC;\nEND-ISO-10303-21;\n")
                               .string();
  // Never created, so each attempt to open it fails.
  std::string const missing = (dir.path() / "missing.ifc").string();
  // A store whose schema record names a schema nobody serves.
  std::string const unknown_schema = (dir.path() / "unknown").string();
  {
    quorvane::logger log;
    // The store is created for the test schema. The header then names an unknown schema, and the
    // store is closed when the scope ends.
    file made(&quorvane::test::test_schema(), filetype::rocks_db, unknown_schema, log);
    made.create(decl("IfcWall"));
    made.header->file_schema().setschema_identifiers(std::vector<std::string>{"NO_SUCH_SCHEMA"});
  }
  std::string const unfinished = (dir.path() / "unfinished").string();
  { quorvane::impl::rocks_db_file_storage made(unfinished, nullptr, false); }

  std::string const no_storage = "Storage not initialized";
  std::string const no_schema = "No schema loaded";
  struct row {
    char const* name;
    std::function<std::unique_ptr<file>(quorvane::logger&)> make;
    std::string message;  // of std::runtime_error for no_storage, else quorvane::exception
  } const rows[] = {
      {"never opened", [](auto& log) { return std::make_unique<file>(quorvane::uninitialized_tag{}, log); },
       no_storage},
      {"read, then closed",
       [&](auto& log) {
         auto m = std::make_unique<file>(step, filetype::spf, false, log);
         m->close();
         return m;
       },
       no_storage},
      {"made for a schema, then closed",
       [](auto& log) {
         auto m = std::make_unique<file>(&quorvane::test::test_schema(), filetype::spf, "", log);
         m->close();
         return m;
       },
       no_storage},
      {"opening a missing file", [&](auto& log) { return std::make_unique<file>(missing, filetype::spf, false, log); },
       no_storage},
      {"opening a missing file after a model was read",
       [&](auto& log) {
         auto m = std::make_unique<file>(step, filetype::spf, false, log);
         m->initialize(missing, filetype::spf);
         return m;
       },
       no_storage},
      {"opening a missing file lazily",
       [&](auto& log) {
         auto m = std::make_unique<file>(quorvane::uninitialized_tag{}, log);
         // Set before `initialize` so that the failed open takes the lazy-loading path.
         m->load_lazily = true;
         m->initialize(missing, filetype::spf);
         return m;
       },
       no_storage},
      {"opening a directory that is no store",
       [&](auto& log) { return std::make_unique<file>(dir.path().string(), filetype::guess, false, log); },
       no_storage},
      {"a store without a schema record",
       [&](auto& log) { return std::make_unique<file>(unfinished, filetype::rocks_db, false, log); }, no_schema},
      {"a store of a schema nobody serves",
       [&](auto& log) { return std::make_unique<file>(unknown_schema, filetype::rocks_db, false, log); }, no_schema},
      {"a stream that holds no step text",
       [](auto& log) {
         std::istringstream in("not a step file");
         // 15 is the length of "not a step file".
         return std::make_unique<file>(in, 15, log);
       },
       no_schema},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    quorvane::logger log;
    auto model = r.make(log);
    EXPECT_NE(model->status, 0);
    std::ostringstream os;
    if (r.message == no_storage) {
      EXPECT_TRUE(quorvane::test::throws_exactly<std::runtime_error>([&] { os << *model; }, r.message));
    } else {
      EXPECT_TRUE(quorvane::test::throws_exactly<quorvane::exception>([&] { os << *model; }, r.message));
    }
    EXPECT_EQ(os.str(), "");
  }
}

}  // namespace

namespace {

// Typed values inside typed values, `depth` of them, the innermost holding 'x'.
express::base nested_labels(file& model, std::size_t depth) {
  // For depth 1 this returns a label holding 'x'. Each further level wraps the previous one in a
  // new IfcLabel through raw `set`, so depth 3 writes `IFCLABEL(IFCLABEL(IFCLABEL('x')))`. A depth
  // of 0 behaves like 1 here, but `nested_label_text(0)` gives a different text.
  express::base inner = model.create(decl("IfcLabel"));
  inner.set_attribute_value(0, std::string("x"));
  for (std::size_t i = 1; i < depth; ++i) {
    express::base outer = model.create(decl("IfcLabel"));
    outer.data()->attributes()->set(0, inner);
    inner = outer;
  }
  return inner;
}

// The expected text for `nested_labels` at the same depth: `depth` openings, 'x', then `depth`
// closings.
std::string nested_label_text(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "IFCLABEL(";
  return text + "'x'" + std::string(depth, ')');
}

struct nesting_case {
  char const* name;
  std::size_t depth;
  // The message expected when the property or blob instance is refused.
  std::string property_refusal;  // empty when the instance is written
  std::string blob_refusal;
};

class writer_nesting : public writer_test, public ::testing::WithParamInterface<nesting_case> {};

// A model built by hand may nest typed values deeper than a reader takes (256 open
// parentheses, the instance's own included): such an instance is refused when written,
// in an attribute and inside lists of references, at any depth without a call stack per
// level. What is written reads back.
TEST_P(writer_nesting, typed_values_are_written_as_deep_as_they_read_back) {
  nesting_case const& c = GetParam();
  auto point = model.create(decl("IfcCartesianPoint"));  // #1
  point.set_attribute_value(0, std::vector<double>{1.0, 2.0});
  auto property = model.create(decl("IfcPropertySingleValue"));  // #2
  property.set_attribute_value(0, std::string("P"));
  // Raw `set` bypasses the value checks of `set_attribute_value`, which is how a depth the reader
  // would reject gets into the model.
  property.data()->attributes()->set(2, nested_labels(model, c.depth));
  auto blob = model.create(decl("IfcBlobTexture"));  // #3
  blob.data()->attributes()->set(
      4, std::vector<std::vector<express::base>>{{point}, {nested_labels(model, c.depth), point}});
  // In the blob, the list of lists (attribute 4) adds two parentheses before the labels, and the
  // plain list (attribute 0) adds one.
  blob.data()->attributes()->set(0, std::vector<express::base>{nested_labels(model, c.depth), point});

  std::string const label = nested_label_text(c.depth);
  if (c.property_refusal.empty()) {
    EXPECT_EQ(text_of(property), "#2=IFCPROPERTYSINGLEVALUE('P',$," + label + ",$)");
  } else {
    EXPECT_TRUE(quorvane::test::throws_exactly<quorvane::exception>([&] { text_of(property); }, c.property_refusal));
  }
  if (c.blob_refusal.empty()) {
    EXPECT_EQ(text_of(blob), "#3=IFCBLOBTEXTURE((" + label + ",#1),$,$,$,((#1),(" + label + ",#1)),$,$)");
  } else {
    EXPECT_TRUE(quorvane::test::throws_exactly<quorvane::exception>([&] { text_of(blob); }, c.blob_refusal));
  }
  // Writing the whole model fails with the first refusal, checking the property (#2) before the
  // blob (#3).
  std::string const refusal = !c.property_refusal.empty() ? c.property_refusal : c.blob_refusal;
  std::ostringstream os;
  if (!refusal.empty()) {
    EXPECT_TRUE(quorvane::test::throws_exactly<quorvane::exception>([&] { os << model; }, refusal));
    return;
  }
  os << model;
  std::string const text = os.str();
  EXPECT_NE(text.find("#2=IFCPROPERTYSINGLEVALUE('P',$," + label + ",$);\n"), std::string::npos);
  quorvane::logger read_log;
  // The `records` format keeps messages so the test can require that none were logged.
  read_log.output_format(quorvane::logger::records);
  file again(const_cast<char*>(text.data()), static_cast<int>(text.size()), read_log);
  EXPECT_EQ(again.status, 0);
  // gtest evaluates the streamed message only on failure, so `front()` is called only when the
  // list is non-empty.
  EXPECT_TRUE(read_log.messages().empty()) << read_log.messages().front().message;
  std::ostringstream back;
  back << again;
  // Only the text from `DATA;` on is compared; that is where the nested values are.
  EXPECT_EQ(back.str().substr(back.str().find("DATA;")), text.substr(text.find("DATA;")));
}

// 256 is the limit on open parentheses, counting the instance's own.
std::string const instance_2_refused = "Instance #2 nests deeper than 256 levels and is not written";
std::string const instance_3_refused = "Instance #3 nests deeper than 256 levels and is not written";

// The property needs depth + 1 parentheses, so 255 is written and 256 is refused. The blob's list
// of lists needs depth + 3, so 253 is written and 254 is refused.
INSTANTIATE_TEST_SUITE_P(
    depths, writer_nesting,
    ::testing::Values(nesting_case{"one", 1, "", ""}, nesting_case{"three", 3, "", ""},
                      nesting_case{"at_the_limit_everywhere", 253, "", ""},
                      nesting_case{"past_the_limit_in_a_list_of_lists", 254, "", instance_3_refused},
                      nesting_case{"at_the_limit_in_an_attribute", 255, "", instance_3_refused},
                      nesting_case{"past_the_limit_everywhere", 256, instance_2_refused, instance_3_refused},
                      nesting_case{"hundred_thousand", 100000, instance_2_refused, instance_3_refused}),
    [](auto const& info) { return std::string(info.param.name); });

// A typed value written alone is refused in the same way.
TEST_F(writer_test, typed_value_written_alone_is_refused_past_the_limit) {
  // Alone, a typed value has no instance parenthesis: 256 labels use exactly 256 openings and are
  // written, while 257 are refused.
  EXPECT_EQ(text_of(nested_labels(model, 256)), nested_label_text(256));
  EXPECT_TRUE(quorvane::test::throws_exactly<quorvane::exception>(
      [&] { text_of(nested_labels(model, 257)); }, "Value nests deeper than 256 levels and is not written"));
}

}  // namespace
