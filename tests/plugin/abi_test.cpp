/*
 * Checks that host_abi describes the build running the tests, and that validate_abi accepts a
 * record equal to the host's and refuses any other with a runtime_error naming the plugin and host
 * values. Each row of abi_cases starts from host_abi(true), applies one edit, and gives either the
 * expected message or nothing when the record must be accepted. The parameterized ValidateAbi
 * suite runs every row. compiler_name and compiler_version rebuild the compiler text from the
 * compiler's own macros, so the expected messages follow whichever compiler builds the tests.
 */
#include <gtest/gtest.h>
#include <quorvane/plugin/abi.h>

#include <cctype>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

using quorvane::plugin::abi_info;
using quorvane::plugin::host_abi;
using quorvane::plugin::validate_abi;

// What the compiler building these tests says of itself; the plugin library is built
// by the same compiler.
std::string compiler_name() {
#if defined(__clang__)
  return "clang";
#else
  return "gcc";
#endif
}

// Joins the major, minor and patch macros with dots; for example, 17, 0 and 6 give "17.0.6".
std::string compiler_version() {
#if defined(__clang__)
  return std::to_string(__clang_major__) + "." + std::to_string(__clang_minor__) + "." +
         std::to_string(__clang_patchlevel__);
#else
  return std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." +
         std::to_string(__GNUC_PATCHLEVEL__);
#endif
}

// Only safe_instance follows the argument; every other field is fixed by the build. Because of the
// pointer size checks, the test passes only on a 64-bit, non-debug build.
TEST(HostAbi, DescribesThisBuild) {
  for (bool safe : {true, false}) {
    // Tags any failure with the flag value the loop was on.
    SCOPED_TRACE(safe);
    abi_info const host = host_abi(safe);
    EXPECT_EQ(host.api, 2u);
    EXPECT_EQ(host.pointer_size, 8u);
    EXPECT_EQ(host.pointer_size, sizeof(void*));
    EXPECT_FALSE(host.debug);
    EXPECT_EQ(host.safe_instance, safe);
    EXPECT_EQ(host.compiler, compiler_name());
    EXPECT_EQ(host.compiler_version, compiler_version());
    EXPECT_FALSE(host.version.empty());
  }
}

// Host part of every refusal message: the host record is the same whatever the plugin says.
std::string refusal(std::string const& plugin_api, std::string const& plugin_compiler,
                    std::string const& plugin_pointer, std::string const& plugin_debug,
                    std::string const& plugin_safe) {
  // The host side is fixed at api 2, pointer size 8, debug 0 and safe instance 1, because
  // validate_abi compares against that host. The compiler is written as name, space, version, so a
  // plugin compiler of "msvc" shows as "msvc" followed by this build's version.
  std::string const host_compiler = compiler_name() + " " + compiler_version();
  return "Incompatible plugin ABI (plugin api " + plugin_api + ", host api 2) (plugin compiler " +
         plugin_compiler + ", host compiler " + host_compiler + ") (plugin pointer size " +
         plugin_pointer + ", host pointer size 8) (plugin debug " + plugin_debug +
         ", host debug 0) (plugin safe instance " + plugin_safe + ", host safe instance 1)";
}

// change edits a copy of the host record; a null message means validate_abi must not throw.
struct abi_case {
  char const* name;
  std::function<void(abi_info&)> change;
  // Empty when the record must be accepted.
  std::function<std::string()> message;
};

// The plugin-side compiler text when a case leaves both compiler fields unchanged.
std::string same_compiler() { return compiler_name() + " " + compiler_version(); }

// A differing version alone yields only the version group. Any other difference yields all five
// groups in a fixed order, with the version group appended when it differs too. A trailing space
// or ".0" is enough to refuse.
abi_case const abi_cases[] = {
    {"identical record is accepted", [](abi_info&) {}, nullptr},
    {"other layout version is refused naming both", [](abi_info& r) { r.version = "0.1.0"; },
     [] { return "Incompatible plugin ABI (plugin version 0.1.0, host version " +
                 std::string(QUORVANE_LAYOUT_VERSION) + ")"; }},
    {"empty layout version is refused", [](abi_info& r) { r.version.clear(); },
     [] { return "Incompatible plugin ABI (plugin version , host version " +
                 std::string(QUORVANE_LAYOUT_VERSION) + ")"; }},
    {"layout version compares byte for byte",
     [](abi_info& r) { r.version = std::string(QUORVANE_LAYOUT_VERSION) + ".0"; },
     [] { return "Incompatible plugin ABI (plugin version " + std::string(QUORVANE_LAYOUT_VERSION) +
                 ".0, host version " + std::string(QUORVANE_LAYOUT_VERSION) + ")"; }},
    {"older api is refused", [](abi_info& r) { r.api = 1; },
     [] { return refusal("1", same_compiler(), "8", "0", "1"); }},
    {"large api is written in decimal", [](abi_info& r) { r.api = 4294967295u; },
     [] { return refusal("4294967295", same_compiler(), "8", "0", "1"); }},
    {"unsafe instances are refused although a host built for them would match",
     [](abi_info& r) { r.safe_instance = false; },
     [] { return refusal("2", same_compiler(), "8", "0", "0"); }},
    {"debug build is refused", [](abi_info& r) { r.debug = true; },
     [] { return refusal("2", same_compiler(), "8", "1", "1"); }},
    {"pointer size is refused", [](abi_info& r) { r.pointer_size = 4; },
     [] { return refusal("2", same_compiler(), "4", "0", "1"); }},
    {"other compiler is refused", [](abi_info& r) { r.compiler = "msvc"; },
     [] { return refusal("2", "msvc " + compiler_version(), "8", "0", "1"); }},
    {"compiler name compares byte for byte",
     [](abi_info& r) { r.compiler = compiler_name() + " "; },
     [] { return refusal("2", compiler_name() + "  " + compiler_version(), "8", "0", "1"); }},
    {"compiler version compares byte for byte",
     [](abi_info& r) { r.compiler_version = compiler_version() + ".0"; },
     [] { return refusal("2", compiler_name() + " " + compiler_version() + ".0", "8", "0", "1"); }},
    {"every group is written whatever differs",
     [](abi_info& r) {
       // Every compared field differs at once; the message still keeps its group order and shows
       // each plugin value.
       r.api = 3;
       r.compiler = "clang";
       r.compiler_version = "1.2.3";
       r.pointer_size = 16;
       r.debug = true;
       r.safe_instance = false;
     },
     [] { return refusal("3", "clang 1.2.3", "16", "1", "0"); }},
    {"another layout follows the other differences",
     [](abi_info& r) {
       // With api and version both off, the full refusal comes first and the version group is
       // appended after it.
       r.api = 1;
       r.version = "0.1.0";
     },
     [] { return refusal("1", same_compiler(), "8", "0", "1") + " (plugin version 0.1.0, host version " +
                 QUORVANE_LAYOUT_VERSION + ")"; }},
};

class ValidateAbi : public ::testing::TestWithParam<abi_case> {};

TEST_P(ValidateAbi, ComparesEveryField) {
  // Starting from the host record leaves every untouched field equal to what validate_abi expects.
  abi_info record = host_abi(true);
  GetParam().change(record);
  // Acceptance rows stop here so that the throw checks below never run for them.
  if (!GetParam().message) {
    EXPECT_NO_THROW(validate_abi(record));
    return;
  }
  try {
    validate_abi(record);
    FAIL() << "record was accepted";
  } catch (std::runtime_error const& e) {
    // The whole text is compared, so any change in wording, spacing or group order fails.
    EXPECT_EQ(std::string(e.what()), GetParam().message());
  }
}

INSTANTIATE_TEST_SUITE_P(Records, ValidateAbi, ::testing::ValuesIn(abi_cases),
                         [](::testing::TestParamInfo<abi_case> const& info) {
                           // gtest parameter names allow only letters, digits and underscores.
                           // Every other byte becomes '_', so "older api is refused" becomes
                           // "older_api_is_refused". The cast keeps std::isalnum away from
                           // negative char values.
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
