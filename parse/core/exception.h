// The parse library's own errors: quorvane::exception and the two classes derived
// from it. Thrown by value, caught by reference; the message is fixed at construction,
// a NUL byte in it written as "\x00" so that what() holds all of it.
// Misuse of standard facilities keeps the standard exception types.
#ifndef QUORVANE_PARSE_CORE_EXCEPTION_H
#define QUORVANE_PARSE_CORE_EXCEPTION_H

#include <quorvane/parse/core/export.h>

#include <cstddef>
#include <exception>
#include <string>

namespace quorvane {

class QUORVANE_PARSE_API exception : public std::exception {
 public:
  explicit exception(std::string const& message);
  ~exception() noexcept override;
  char const* what() const noexcept override;

 private:
  std::string message_;
};

// A character or token of step text that the grammar does not allow where it stands.
class QUORVANE_PARSE_API invalid_token_exception : public exception {
 public:
  // "Unexpected '<c>' at offset <offset>"
  invalid_token_exception(std::size_t offset, char c);
  // "token <token> at offset <offset> invalid <expected>"
  invalid_token_exception(std::size_t offset, std::string const& token,
                          std::string const& expected);
  ~invalid_token_exception() noexcept override;
};

// Declared for callers; the library itself never throws it.
class QUORVANE_PARSE_API attribute_out_of_range_exception : public exception {
 public:
  explicit attribute_out_of_range_exception(std::string const& message = "Attribute index out of range");
  ~attribute_out_of_range_exception() noexcept override;
};

}  // namespace quorvane

#endif
