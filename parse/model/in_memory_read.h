// Reading a whole step file into an empty in-memory store, and the resolution of the
// references the parser left unresolved. The store's read_from_stream and
// resolve_instance_references members are these functions.
//
// read_step_file drives an instance streamer over the caller's cursor: the header goes
// into the model's header object, every data-section instance into the store's id
// table, per-type lists and GlobalId index; the streamer's inverse records, typed-value
// instances and pending references move into the store; references are resolved when
// the read ended with status 0. The outcome is the store's status (load_status numbers).
//
// Ownership: the cursor and its source stay the caller's; the store keeps neither.
// Threads: runs on the caller's thread and changes the store without locks.
#ifndef QUORVANE_PARSE_MODEL_IN_MEMORY_READ_H
#define QUORVANE_PARSE_MODEL_IN_MEMORY_READ_H

#include <quorvane/parse/core/export.h>
#include <quorvane/parse/spf/file_reader.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quorvane {

class instance_data;
class schema_definition;

namespace impl {

class in_memory_file_storage;

// Fills `schema` with the file's schema (null when none) and raises max_id to the highest
// step id read. Throws only what the store's own bookkeeping throws (allocation).
template <typename Reader>
void read_step_file(in_memory_file_storage& store, Reader* reader, schema_definition const*& schema,
                    unsigned int& max_id, std::set<std::string> const& bypassed_types);

// Replaces the unresolved kinds 20 to 22 in the instance's attributes by handles:
// unknown ids are logged and become null or are left out of their list; ids of bypassed
// instances (sorted ascending) are dropped silently. Instances without attributes in
// memory are left alone.
QUORVANE_PARSE_API void resolve_references_of(in_memory_file_storage& store,
                                              std::shared_ptr<instance_data> const& instance,
                                              std::vector<unsigned int> const& bypassed_ids);

extern template QUORVANE_PARSE_API void read_step_file(in_memory_file_storage&,
                                                       file_reader<full_buffer_impl>*,
                                                       schema_definition const*&, unsigned int&,
                                                       std::set<std::string> const&);
extern template QUORVANE_PARSE_API void read_step_file(in_memory_file_storage&,
                                                       file_reader<paged_file_impl>*,
                                                       schema_definition const*&, unsigned int&,
                                                       std::set<std::string> const&);
extern template QUORVANE_PARSE_API void read_step_file(in_memory_file_storage&,
                                                       file_reader<pushed_sequential_impl>*,
                                                       schema_definition const*&, unsigned int&,
                                                       std::set<std::string> const&);

}  // namespace impl
}  // namespace quorvane

#endif
