// One plugin source built in several variants by compile definitions, so the plugin
// manager can be shown real libraries with good, bad and missing records:
//   QUORVANE_TP_KIND, QUORVANE_TP_ID, QUORVANE_TP_SCHEMA, QUORVANE_TP_FORMAT  metadata
//   QUORVANE_TP_API, QUORVANE_TP_SAFE_INSTANCE, QUORVANE_TP_VERSION,
//   QUORVANE_TP_COMPILER                                   record fields
//   QUORVANE_TP_OMIT_ABI, QUORVANE_TP_OMIT_METADATA        leave a symbol out
//   QUORVANE_TP_NULL_ABI, QUORVANE_TP_NULL_METADATA        export a null function pointer
//   QUORVANE_TP_ABI_IS_FUNCTION, QUORVANE_TP_METADATA_IS_FUNCTION
//                                                          export a function under the name
//   QUORVANE_TP_THROW_IN_ABI, QUORVANE_TP_THROW_IN_METADATA  the function throws
//   QUORVANE_TP_PADDED_RECORDS   both records are larger objects that begin with the
//                                pointer, as a sanitizer's redzones make them
//   QUORVANE_TP_SMALL_METADATA   the metadata symbol is a variable smaller than a pointer
//   QUORVANE_TP_SMALL_METADATA_PADDED  the same variable, whose symbol counts 32 bytes as
//                                a sanitizer that counts its guard bytes reports it (needs
//                                -fno-toplevel-reorder, so the size below comes last)
//   QUORVANE_TP_METADATA_IS_TEXT the metadata symbol is a 16-byte character array
//   QUORVANE_TP_ABI_HOLDS_DATA   the interface symbol holds the address of data
//   QUORVANE_TP_ABI_OF_LIBRARY   the interface record is what the plugin library it was
//                                linked against exports as host_abi, as plugins built
//                                against earlier releases made it
// The record is assembled here from the compiler's own macros, independently of the
// host library, as a separately built plugin would.
#include <quorvane/plugin/abi.h>
#include <quorvane/plugin/export.h>
#include <quorvane/plugin/metadata.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#ifndef QUORVANE_TP_KIND
#define QUORVANE_TP_KIND 2
#endif
#ifndef QUORVANE_TP_ID
#define QUORVANE_TP_ID "kernel_valid"
#endif
#ifndef QUORVANE_TP_SCHEMA
#define QUORVANE_TP_SCHEMA ""
#endif
#ifndef QUORVANE_TP_FORMAT
#define QUORVANE_TP_FORMAT ""
#endif
#ifndef QUORVANE_TP_API
#define QUORVANE_TP_API 2
#endif
#ifndef QUORVANE_TP_SAFE_INSTANCE
#define QUORVANE_TP_SAFE_INSTANCE true
#endif
#ifndef QUORVANE_TP_VERSION
#define QUORVANE_TP_VERSION QUORVANE_LAYOUT_VERSION
#endif

#ifdef QUORVANE_TP_ABI_OF_LIBRARY
// Bound by the loader to the first library that defines it.
quorvane::plugin::abi_info library_host_abi(bool safe_instance) __asm__(
    "_ZN8quorvane6plugin8host_abiEb");
#endif

namespace {

using quorvane::plugin::abi_info;
using quorvane::plugin::metadata;

[[maybe_unused]] abi_info plugin_abi() {
#ifdef QUORVANE_TP_THROW_IN_ABI
  throw std::domain_error("test plugin: interface record unavailable");
#endif
#ifdef QUORVANE_TP_ABI_OF_LIBRARY
  return library_host_abi(true);
#endif
  abi_info info;
  info.api = QUORVANE_TP_API;
  info.pointer_size = sizeof(void*);
  info.debug = false;
  info.safe_instance = QUORVANE_TP_SAFE_INSTANCE;
#if defined(QUORVANE_TP_COMPILER)
  info.compiler = QUORVANE_TP_COMPILER;
  info.compiler_version = "1.0.0";
#elif defined(__clang__)
  info.compiler = "clang";
  info.compiler_version = std::to_string(__clang_major__) + "." + std::to_string(__clang_minor__) +
                          "." + std::to_string(__clang_patchlevel__);
#else
  info.compiler = "gcc";
  info.compiler_version = std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." +
                          std::to_string(__GNUC_PATCHLEVEL__);
#endif
  info.version = QUORVANE_TP_VERSION;
  return info;
}

[[maybe_unused]] metadata plugin_metadata() {
#if defined(QUORVANE_TP_THROW_IN_METADATA) || defined(QUORVANE_TP_OMIT_ABI)
  // Without an interface record the host must never get this far.
  throw std::length_error("test plugin: metadata unavailable");
#endif
  return metadata{QUORVANE_TP_KIND, QUORVANE_TP_ID, QUORVANE_TP_SCHEMA, QUORVANE_TP_FORMAT};
}

}  // namespace

#ifdef QUORVANE_TP_PADDED_RECORDS
template <typename Function>
struct padded_record {
  Function function;
  char redzone[24];
};
#endif

namespace {
[[maybe_unused]] char const not_code[16] = "no code at all";
}  // namespace

// Two variants export a function returning a record under the C name on purpose, as an
// author who got the protocol wrong would: the host must refuse them, and clang's warning
// about the C linkage of such a function is expected there.
#if defined(__clang__) && (defined(QUORVANE_TP_ABI_IS_FUNCTION) || defined(QUORVANE_TP_METADATA_IS_FUNCTION))
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif

// Clang writes file-scope asm before its variables, whose own .size then wins: without
// a sanitizer that pads the variable itself, the padded one is defined in asm whole.
#if defined(QUORVANE_TP_SMALL_METADATA_PADDED) && defined(__clang__)
#if !__has_feature(address_sanitizer)
#define QUORVANE_TP_PADDED_IN_ASM 1
#endif
#endif

extern "C" {

#ifndef QUORVANE_TP_OMIT_ABI
#if defined(QUORVANE_TP_ABI_HOLDS_DATA)
QUORVANE_PLUGIN_API quorvane::plugin::abi_function quorvane_plugin_abi_v2 =
    reinterpret_cast<quorvane::plugin::abi_function>(reinterpret_cast<std::uintptr_t>(not_code));
#elif defined(QUORVANE_TP_PADDED_RECORDS)
QUORVANE_PLUGIN_API padded_record<quorvane::plugin::abi_function> quorvane_plugin_abi_v2 = {
    &plugin_abi, {}};
#elif defined(QUORVANE_TP_ABI_IS_FUNCTION)
// What a plugin author gets by exporting the function itself instead of a pointer to it.
QUORVANE_PLUGIN_API abi_info quorvane_plugin_abi_v2() { return plugin_abi(); }
#elif defined(QUORVANE_TP_NULL_ABI)
QUORVANE_PLUGIN_API quorvane::plugin::abi_function quorvane_plugin_abi_v2 = nullptr;
#else
QUORVANE_PLUGIN_API quorvane::plugin::abi_function quorvane_plugin_abi_v2 = &plugin_abi;
#endif
#endif

#ifndef QUORVANE_TP_OMIT_METADATA
#if defined(QUORVANE_TP_PADDED_IN_ASM)
// Defined in the asm below.
#elif defined(QUORVANE_TP_PADDED_RECORDS)
QUORVANE_PLUGIN_API padded_record<quorvane::plugin::metadata_function> quorvane_plugin_metadata_v1 =
    {&plugin_metadata, {}};
#elif defined(QUORVANE_TP_SMALL_METADATA) || defined(QUORVANE_TP_SMALL_METADATA_PADDED)
QUORVANE_PLUGIN_API std::uint32_t quorvane_plugin_metadata_v1 = 1;
#elif defined(QUORVANE_TP_METADATA_IS_TEXT)
QUORVANE_PLUGIN_API char quorvane_plugin_metadata_v1[16] = "not a function";
#elif defined(QUORVANE_TP_METADATA_IS_FUNCTION)
QUORVANE_PLUGIN_API metadata quorvane_plugin_metadata_v1() { return plugin_metadata(); }
#elif defined(QUORVANE_TP_NULL_METADATA)
QUORVANE_PLUGIN_API quorvane::plugin::metadata_function quorvane_plugin_metadata_v1 = nullptr;
#else
QUORVANE_PLUGIN_API quorvane::plugin::metadata_function quorvane_plugin_metadata_v1 =
    &plugin_metadata;
#endif
#endif

}  // extern "C"

#if defined(QUORVANE_TP_PADDED_IN_ASM)
// The four bytes of the value, then the rest of the 32 the symbol counts.
asm(".pushsection .data\n"
    ".globl quorvane_plugin_metadata_v1\n"
    ".type quorvane_plugin_metadata_v1, @object\n"
    ".size quorvane_plugin_metadata_v1, 32\n"
    ".balign 8\n"
    "quorvane_plugin_metadata_v1:\n"
    ".long 1\n"
    ".zero 28\n"
    ".popsection");
#elif defined(QUORVANE_TP_SMALL_METADATA_PADDED)
asm(".size quorvane_plugin_metadata_v1, 32");
#endif
