// Asserts that a call throws exactly the exception type E (not a subclass) with the
// given message.
#ifndef QUORVANE_TESTS_PARSE_SPF_EXPECT_ERROR_H
#define QUORVANE_TESTS_PARSE_SPF_EXPECT_ERROR_H

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

namespace quorvane_test {

template <typename E, typename F>
::testing::AssertionResult throws_exactly(F&& call, std::string const& message) {
  try {
    call();
  } catch (E const& e) {
    if (typeid(e) != typeid(E)) {
      return ::testing::AssertionFailure() << "threw " << typeid(e).name() << " instead of "
                                           << typeid(E).name() << ": " << e.what();
    }
    if (message != e.what()) {
      return ::testing::AssertionFailure() << "message \"" << e.what() << "\" instead of \""
                                           << message << "\"";
    }
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "nothing thrown, expected \"" << message << "\"";
}

}  // namespace quorvane_test

#endif
