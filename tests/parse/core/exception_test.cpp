/*
 * Checks the text invalid_token_exception builds for a single character and for a token with an
 * expectation, that it is caught as quorvane::exception, and that its offset follows the global
 * locale's digit grouping.
 */
#include <quorvane/parse/core/exception.h>

#include <gtest/gtest.h>

#include <locale>

namespace {

struct token_case {
  char const* name;
  quorvane::invalid_token_exception error;
  char const* message;
};

TEST(exception, messages) {
  token_case const cases[] = {
      {"character_at_zero", {0, ';'}, "Unexpected ';' at offset 0"},
      {"character_at_offset", {120, 'Q'}, "Unexpected 'Q' at offset 120"},
      {"token_with_expectation", {42, "#0", "instance name"}, "token #0 at offset 42 invalid instance name"},
      {"empty_token_keeps_two_blanks", {7, "", "keyword"}, "token  at offset 7 invalid keyword"},
  };
  for (auto const& c : cases) {
    EXPECT_STREQ(c.error.what(), c.message) << c.name;
  }
}

TEST(exception, derived_caught_through_base) {
  try {
    throw quorvane::invalid_token_exception(3, 'x');
  } catch (quorvane::exception const& e) {
    EXPECT_STREQ(e.what(), "Unexpected 'x' at offset 3");
    return;
  }
  FAIL() << "not caught as quorvane::exception";
}

struct dot_grouping : std::numpunct<char> {
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

TEST(exception, offset_follows_global_locale_grouping) {
  // The locale takes ownership of the facet made with new. The old global locale comes back before
  // what() is read, so the grouped offset shows the message was built at construction, not on each
  // what() call.
  std::locale previous = std::locale::global(std::locale(std::locale::classic(), new dot_grouping));
  quorvane::invalid_token_exception e(12345, 'a');
  std::locale::global(previous);
  EXPECT_STREQ(e.what(), "Unexpected 'a' at offset 12.345");
}

}  // namespace
