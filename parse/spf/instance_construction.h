// What the instance streamer makes of what it reads: one shared instance from a parsed
// attribute list, the bypass bits of skipped entity types with all their subtypes, the
// streamer's own header when it reads without a model, and the fixed token sequence of
// a header section with the message for a wrong token at each step, and where header
// readers log what their schema lookups say about plugins.
//
// Ownership: made instances pass to the caller; the model and declarations are
// borrowed. Threads: the only shared state is the process-wide identity counter of
// instance_data (one atomic step per instance), so streamers on several threads may
// make instances at once; bit sets and headers belong to their streamer's thread.
#ifndef QUORVANE_PARSE_SPF_INSTANCE_CONSTRUCTION_H
#define QUORVANE_PARSE_SPF_INSTANCE_CONSTRUCTION_H

#include <quorvane/parse/core/export.h>
#include <quorvane/parse/core/variant_array.h>
#include <quorvane/parse/spf/spf_lexer.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

class declaration;
class entity;
class file;
class instance_data;
class logger;
class schema_definition;
class spf_header;

// Wraps a parsed attribute array into a new instance made in one allocation: the model,
// the declaration, the next identity, and the step id (cut to 32 bits) only when the
// declaration is an entity and an id is given, else 0. Then marks the positions the
// entity declares derived. The in-memory store's load_instance calls it after parsing,
// so a failed parse takes no identity.
QUORVANE_PARSE_API std::shared_ptr<instance_data> make_parsed_instance(
    file* model, std::optional<unsigned long> id, declaration const* decl,
    variant_array&& attributes);

// Sets the bit of the entity's schema index and, depth first in list order, those of
// all its subtypes. Throws std::out_of_range for an index the bits do not cover.
QUORVANE_PARSE_API void mark_bypassed(std::vector<bool>& bits, entity const* bypassed);

// Makes one cleared bit per declaration of the schema (none without a schema), then
// marks every bypassed declaration that is an entity.
QUORVANE_PARSE_API void materialize_bypass_bits(std::vector<bool>& bits,
                                                schema_definition const* schema,
                                                std::vector<declaration const*> const& bypassed);

// The warning for a type name given to bypass that the schema does not declare: "Type
// <name> not bypassed: " and the schema lookup's failure text.
QUORVANE_PARSE_API std::string unknown_bypass_name_message(std::string const& name,
                                                           std::string const& lookup_failure);

// The streamer's own header, made for no model with the streamer's logger on first need.
QUORVANE_PARSE_API spf_header* ensure_own_header(std::unique_ptr<spf_header>& own,
                                                 quorvane::logger* log);

// The header section's token sequence: "ISO-10303-21" ";" "HEADER" ";"
// "FILE_DESCRIPTION" "(" ";" "FILE_NAME" "(" ";" "FILE_SCHEMA" "(" ";". The entity
// keywords are the upper-case names of the header section schema's entities.
constexpr std::size_t header_step_count = 13;

// The keyword a step expects; null for the ";" and "(" steps and past the last step.
QUORVANE_PARSE_API std::string const* header_step_keyword(std::size_t step);
// The header entity whose attribute list follows the "(" of steps 5, 8 and 11; null for
// the other steps.
QUORVANE_PARSE_API entity const* header_step_entity(std::size_t step);
// "Expected " followed by the step's keyword, ";" or "(". Throws std::out_of_range past
// the last step.
QUORVANE_PARSE_API std::string header_step_message(std::size_t step);
// Throws quorvane::exception with header_step_message(step) unless the token is the one
// the step expects; keywords must match byte for byte (case counts). A keyword that
// holds a NUL byte is named in the message: ", found " text " at offset " offset.
QUORVANE_PARSE_API void check_header_token(std::size_t step, spf_token const& token);
// Hands the instance read at an entity step ("(" of steps 5, 8, 11) to the header's
// setter for that entity. Throws std::out_of_range for any other step.
QUORVANE_PARSE_API void store_header_instance(spf_header& header, std::size_t step,
                                              std::shared_ptr<instance_data> const& instance);

// While alive, the header readers of this thread log what their schema lookups say about
// plugins (files passed over, copies given up) on `log` instead of their own logger. The
// registry says each of those once per change, so a reader whose log may be dropped (the
// lazy opening's attempt, read again in full when it falls back) must not be the only
// one told. Scopes nest; the innermost holds.
class plugin_lookup_log_scope {
 public:
  explicit plugin_lookup_log_scope(logger& log);
  ~plugin_lookup_log_scope();
  plugin_lookup_log_scope(plugin_lookup_log_scope const&) = delete;
  plugin_lookup_log_scope& operator=(plugin_lookup_log_scope const&) = delete;

  // The log of the innermost scope on this thread, or `reader_log` outside every scope.
  static logger& log_for(logger& reader_log);

 private:
  logger* previous_;
};

}  // namespace quorvane

#endif
