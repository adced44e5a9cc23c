/*
 * Turns what the streamer parsed into model objects and drives the header section's fixed token
 * sequence. make_parsed_instance wraps an attribute array into a shared instance, in bulk memory
 * while a bulk cursor is active. mark_bypassed and materialize_bypass_bits expand skipped entity
 * types into one bit per schema declaration, subtypes included. header_sequence gives the token
 * kind each of the 13 header steps expects; check_header_token tests a token against it, and
 * store_header_instance files the instance read after the "(" of steps 5, 8 and 11. A thread-local
 * pointer, set and restored by plugin_lookup_log_scope, redirects plugin lookup messages.
 */
#include <quorvane/parse/spf/instance_construction.h>

#include <quorvane/parse/core/bulk_allocation_cursor.h>
#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/header_section_classes.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/spf/spf_header.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace quorvane {

std::shared_ptr<instance_data> make_parsed_instance(file* model, std::optional<unsigned long> id,
                                                    declaration const* decl,
                                                    variant_array&& attributes) {
  entity const* const ent = decl != nullptr ? decl->as_entity() : nullptr;
  // Without an entity declaration or an id the step id is 0; a larger id keeps its low 32 bits, so
  // 4294967301 becomes 5.
  std::uint32_t const step_id = ent != nullptr && id ? static_cast<std::uint32_t>(*id) : 0;
  // As make_instance_data, with the bump inlined: every instance a read makes comes here.
  auto instance = bulk_detail::active()
                      ? std::allocate_shared<instance_data>(bulk_detail::cursor_allocator<instance_data>(), model,
                                                            decl, step_id, std::move(attributes))
                      : std::make_shared<instance_data>(model, decl, step_id, std::move(attributes));
  // Entities that declare no derived positions skip this pass entirely.
  if (ent != nullptr && !ent->derived_positions().empty()) instance->populate_derived_();
  return instance;
}

void mark_bypassed(std::vector<bool>& bits, entity const* bypassed) {
  bits.at(static_cast<std::size_t>(bypassed->schema_index())) = true;
  // A subtype reached through several bypassed supertypes is visited once per path; setting a bit
  // again changes nothing.
  for (entity const* subtype : bypassed->subtypes()) {
    mark_bypassed(bits, subtype);
  }
}

void materialize_bypass_bits(std::vector<bool>& bits, schema_definition const* schema,
                             std::vector<declaration const*> const& bypassed) {
  // Sized before the null check, so a call without a schema leaves an empty vector rather than the
  // bits of an earlier schema.
  bits.assign(schema != nullptr ? schema->declarations().size() : 0, false);
  if (schema == nullptr) {
    return;
  }
  for (declaration const* decl : bypassed) {
    // Bypassed declarations that are not entities are ignored without a warning.
    if (entity const* e = decl->as_entity()) {
      mark_bypassed(bits, e);
    }
  }
}

std::string unknown_bypass_name_message(std::string const& name, std::string const& lookup_failure) {
  return "Type " + name + " not bypassed: " + lookup_failure;
}

spf_header* ensure_own_header(std::unique_ptr<spf_header>& own, quorvane::logger* log) {
  if (!own) {
    own = std::make_unique<spf_header>(nullptr, log);
  }
  return own.get();
}

namespace {

enum class expected_token : std::uint8_t { keyword, semicolon, open_parenthesis };

// The "(" entries sit at steps 5, 8 and 11, the only steps header_step_entity and
// store_header_instance accept; each keyword at step 4, 7 or 10 comes right before one.
constexpr expected_token header_sequence[header_step_count] = {
    expected_token::keyword,          expected_token::semicolon,
    expected_token::keyword,          expected_token::semicolon,
    expected_token::keyword,          expected_token::open_parenthesis,
    expected_token::semicolon,        expected_token::keyword,
    expected_token::open_parenthesis, expected_token::semicolon,
    expected_token::keyword,          expected_token::open_parenthesis,
    expected_token::semicolon};

void check_step(std::size_t step) {
  if (step >= header_step_count) {
    throw std::out_of_range("header step " + std::to_string(step) + " is past the last step");
  }
}

}  // namespace

entity const* header_step_entity(std::size_t step) {
  // The schema may be rebuilt between files, so its entities are asked for every time.
  if (step != 5 && step != 8 && step != 11) {
    return nullptr;
  }
  // Called only for its effect before the Class() accessors; its result is not kept.
  Header_section_schema::get_schema();
  switch (step) {
    case 5:
      return &Header_section_schema::file_description::Class();
    case 8:
      return &Header_section_schema::file_name::Class();
    case 11:
      return &Header_section_schema::file_schema::Class();
    default:
      return nullptr;
  }
}

std::string const* header_step_keyword(std::size_t step) {
  static std::string const iso = "ISO-10303-21";
  static std::string const header = "HEADER";
  switch (step) {
    case 0:
      return &iso;
    case 2:
      return &header;
    case 4:
    case 7:
    case 10:
      // The entity named by the "(" step that follows the keyword.
      return &header_step_entity(step + 1)->upper_name();
    default:
      return nullptr;
  }
}

std::string header_step_message(std::size_t step) {
  check_step(step);
  switch (header_sequence[step]) {
    case expected_token::keyword:
      // Every keyword entry of header_sequence (steps 0, 2, 4, 7 and 10) has a keyword, so this
      // dereference never meets null.
      return "Expected " + *header_step_keyword(step);
    case expected_token::semicolon:
      return "Expected ;";
    case expected_token::open_parenthesis:
    default:
      return "Expected (";
  }
}

void check_header_token(std::size_t step, spf_token const& token) {
  check_step(step);
  bool fits = false;
  switch (header_sequence[step]) {
    case expected_token::keyword: {
      std::string const& keyword = *header_step_keyword(step);
      // Length first, then raw bytes: "header" at step 2 fails because case is compared too.
      fits = token.kind == spf_token_kind::keyword && token.text != nullptr &&
             token.text->size() == keyword.size() &&
             std::memcmp(token.text->data(), keyword.data(), keyword.size()) == 0;
      break;
    }
    case expected_token::semicolon:
      // Only a single-character token counts; a ';' inside any other kind of token does not.
      fits = token.kind == spf_token_kind::single_character && token.character == ';';
      break;
    case expected_token::open_parenthesis:
      fits = token.kind == spf_token_kind::single_character && token.character == '(';
      break;
  }
  if (fits) return;
  // A NUL byte is seen in no editor: a keyword holding one looks like the one expected,
  // so it is named, with where it stands.
  if (token.kind == spf_token_kind::keyword && token.text != nullptr &&
      token.text->find('\0') != std::string::npos) {
    throw exception(header_step_message(step) + ", found " + *token.text + " at offset " +
                    std::to_string(token.offset));
  }
  throw exception(header_step_message(step));
}

void store_header_instance(spf_header& header, std::size_t step,
                           std::shared_ptr<instance_data> const& instance) {
  switch (step) {
    case 5:
      header.set_file_description(instance);
      return;
    case 8:
      header.set_file_name(instance);
      return;
    case 11:
      header.set_file_schema(instance);
      return;
    default:
      throw std::out_of_range("header step " + std::to_string(step) +
                              " reads no header entity");
  }
}

namespace {
// One innermost scope per thread; null means no scope is open, so log_for falls back to the
// reader's own logger.
thread_local logger* plugin_lookup_log = nullptr;
}  // namespace

// Keeping the previous pointer makes scopes nest: with A open and then B, log_for answers B until
// B ends, then A again.
plugin_lookup_log_scope::plugin_lookup_log_scope(logger& log) : previous_(plugin_lookup_log) {
  plugin_lookup_log = &log;
}

plugin_lookup_log_scope::~plugin_lookup_log_scope() { plugin_lookup_log = previous_; }

logger& plugin_lookup_log_scope::log_for(logger& reader_log) {
  return plugin_lookup_log != nullptr ? *plugin_lookup_log : reader_log;
}

}  // namespace quorvane
