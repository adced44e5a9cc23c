#include <quorvane/parse/core/exception.h>

#include <quorvane/parse/core/message_text.h>

#include <boost/lexical_cast.hpp>

namespace quorvane {

// what() hands out the message as a C string, which a NUL byte (from a token of the text
// read) would end early.
exception::exception(std::string const& message) : message_(without_nul(message)) {}
exception::~exception() noexcept = default;
char const* exception::what() const noexcept { return message_.c_str(); }

namespace {
// lexical_cast follows the global locale's grouping, as the messages require.
std::string offset_text(std::size_t offset) { return boost::lexical_cast<std::string>(offset); }
}  // namespace

invalid_token_exception::invalid_token_exception(std::size_t offset, char c)
    : exception("Unexpected '" + std::string(1, c) + "' at offset " + offset_text(offset)) {}

invalid_token_exception::invalid_token_exception(std::size_t offset, std::string const& token,
                                                 std::string const& expected)
    : exception("token " + token + " at offset " + offset_text(offset) + " invalid " + expected) {}

invalid_token_exception::~invalid_token_exception() noexcept = default;

attribute_out_of_range_exception::attribute_out_of_range_exception(std::string const& message)
    : exception(message) {}
attribute_out_of_range_exception::~attribute_out_of_range_exception() noexcept = default;

}  // namespace quorvane
