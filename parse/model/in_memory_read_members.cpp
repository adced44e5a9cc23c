// The in-memory store's reading members: the attribute-list parser, the whole-file read
// and reference resolution, one instance per reader type.
#include <quorvane/parse/model/in_memory_file_storage.h>

#include <quorvane/parse/model/in_memory_read.h>
#include <quorvane/parse/spf/attribute_list_parser.h>

namespace quorvane {
namespace impl {

// Hands the lexer to parse_attribute_list with the store itself as the sink, so the typed values
// and inverse records the parse makes are added to this store; the lazy reads call it with an
// owner index of -1 for a top-level list and take back what they do not keep.
template <typename Lexer>
variant_array in_memory_file_storage::load_attributes(Lexer* lexer, std::optional<unsigned long> id,
                                                      declaration const* decl, entity const* context,
                                                      int owner_index) {
  return parse_attribute_list(*this, lexer, id, decl, context, owner_index);
}

// Does nothing beyond read_step_file: the member exists so that callers reach it through the
// store.
template <typename Reader>
void in_memory_file_storage::read_from_stream(Reader* reader, schema_definition const*& schema,
                                              unsigned int& max_id, std::set<std::string> const& bypassed_types) {
  read_step_file(*this, reader, schema, max_id, bypassed_types);
}

// The lazy reads call this with the instance's owning pointer, or with a pointer that owns nothing
// for an instance held only by a caller; `bypassed_ids` must already be sorted ascending, as
// index_lazily leaves it.
void in_memory_file_storage::resolve_instance_references(std::shared_ptr<instance_data> const& instance,
                                                         std::vector<unsigned int> const& bypassed_ids) {
  resolve_references_of(*this, instance, bypassed_ids);
}

// Explicit instances, one per reader source, so that callers need not see the template's
// definition.
template QUORVANE_PARSE_API variant_array in_memory_file_storage::load_attributes(
    spf_lexer<file_reader<full_buffer_impl>>*, std::optional<unsigned long>, declaration const*, entity const*, int);
template QUORVANE_PARSE_API variant_array in_memory_file_storage::load_attributes(
    spf_lexer<file_reader<paged_file_impl>>*, std::optional<unsigned long>, declaration const*, entity const*, int);
template QUORVANE_PARSE_API variant_array in_memory_file_storage::load_attributes(
    spf_lexer<file_reader<pushed_sequential_impl>>*, std::optional<unsigned long>, declaration const*,
    entity const*, int);

template QUORVANE_PARSE_API void in_memory_file_storage::read_from_stream(file_reader<full_buffer_impl>*,
                                                                          schema_definition const*&, unsigned int&,
                                                                          std::set<std::string> const&);
template QUORVANE_PARSE_API void in_memory_file_storage::read_from_stream(file_reader<paged_file_impl>*,
                                                                          schema_definition const*&, unsigned int&,
                                                                          std::set<std::string> const&);
template QUORVANE_PARSE_API void in_memory_file_storage::read_from_stream(file_reader<pushed_sequential_impl>*,
                                                                          schema_definition const*&, unsigned int&,
                                                                          std::set<std::string> const&);

}  // namespace impl
}  // namespace quorvane

