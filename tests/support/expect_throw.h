// Checks on what a call throws, for tests that assert the exact message of an error.
// Header-only; stateless.
#ifndef QUORVANE_TESTS_SUPPORT_EXPECT_THROW_H
#define QUORVANE_TESTS_SUPPORT_EXPECT_THROW_H

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <typeinfo>

namespace quorvane {
namespace test {

// Success when `call` throws exactly E (not a subclass) with exactly `message`; a
// failure naming what happened instead (another type, another message, nothing thrown).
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
  } catch (std::exception const& e) {
    return ::testing::AssertionFailure() << "threw another type " << typeid(e).name() << ": "
                                         << e.what();
  }
  return ::testing::AssertionFailure() << "nothing thrown, expected \"" << message << "\"";
}

// The message of the E (or subclass of E) that `call` throws; "no exception" when it
// returns. Exceptions of other types pass through.
template <typename E = std::exception, typename F>
std::string error_text(F&& call) {
  try {
    call();
  } catch (E const& e) {
    return e.what();
  }
  return "no exception";
}

}  // namespace test
}  // namespace quorvane

#endif
