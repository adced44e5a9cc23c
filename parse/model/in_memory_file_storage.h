// The in-memory instance store of a model: owns every instance through shared pointers
// and indexes them by step id, by declaration, by GlobalId and by inverse reference.
// Everything outside the store reaches instances through weak express::base handles.
//
// Owned by value by its model (quorvane::file), or embedded as scratch store in an
// instance streamer; it borrows the model and the logger. The store is neither copied
// nor moved once the model's views point into it. Not thread-safe: even queries may
// change it (first inverse sort, lazy parsing), so one thread at a time uses it.
#ifndef QUORVANE_PARSE_MODEL_IN_MEMORY_FILE_STORAGE_H
#define QUORVANE_PARSE_MODEL_IN_MEMORY_FILE_STORAGE_H

#include <quorvane/parse/core/export.h>
#include <quorvane/parse/core/express.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/core/value_types.h>
#include <quorvane/parse/core/variant_array.h>
#include <quorvane/parse/model/id_table.h>
#include <quorvane/parse/model/inverse_index.h>
#include <quorvane/parse/model/type_list.h>
#include <quorvane/parse/model/variant_map.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace quorvane {

class declaration;
class entity;
class file;
class instance_data;
class logger;
class schema_definition;
template <typename Reader>
class spf_lexer;
namespace impl {
class in_memory_file_storage;
}

// The step reader's attribute-list parser and instance maker, which the store's loading
// members call.
template <typename Reader>
variant_array parse_attribute_list(impl::in_memory_file_storage& store, spf_lexer<Reader>* lexer,
                                   std::optional<unsigned long> id, declaration const* decl,
                                   entity const* context, int owner_index);
QUORVANE_PARSE_API std::shared_ptr<instance_data> make_parsed_instance(file* model, std::optional<unsigned long> id,
                                                                      declaration const* decl,
                                                                      variant_array&& attributes);

namespace impl {

class QUORVANE_PARSE_API in_memory_file_storage {
 public:
  using guid_key = std::array<char, 22>;
  // Hashes the 22 bytes as the standard string hash hashes the same characters.
  struct QUORVANE_PARSE_API guid_key_hash {
    std::size_t operator()(guid_key const& k) const;
  };
  using guid_index_type = std::unordered_map<guid_key, express::base, guid_key_hash>;
  using id_map_type = id_table<std::shared_ptr<instance_data>>;
  using identity_map_type = std::unordered_map<unsigned int, std::shared_ptr<instance_data>>;
  using handle_maker = std::function<express::base(std::shared_ptr<instance_data> const&)>;
  using instance_view_type = map_transformer<id_map_type, handle_maker>;
  // For each declaration, its own instances (subtypes have lists of their own).
  using type_lists_type = type_list_map;

  // A reference read while parsing: by step id, or the handle of an instance already made.
  using reference_value = std::variant<instance_reference, express::base>;
  using pending_reference =
      std::pair<mutable_attribute_value,
                std::variant<reference_value, std::vector<reference_value>,
                             std::vector<std::vector<reference_value>>>>;

  in_memory_file_storage(quorvane::file* owner, quorvane::logger& logger);
  ~in_memory_file_storage();
  in_memory_file_storage(in_memory_file_storage const&) = delete;
  in_memory_file_storage& operator=(in_memory_file_storage const&) = delete;

  // Puts every per-type list in ascending step-id order (stable); a list already in order
  // is only walked.
  void sort_type_lists();
  // Puts the named declarations' lists in ascending step-id order (stable) without
  // walking the others: for readers that saw which lists received ids out of order.
  // Declarations without a list, and repeats, are passed over.
  void sort_type_lists(std::vector<declaration const*> const& unordered);

  // Makes a new instance with every attribute null (derived positions marked). id -1
  // takes the model's next id; instances of type declarations get step id 0. Throws
  // std::runtime_error "Requires and entity or type declaration" for other declarations,
  // and quorvane::exception when the id is already held by another instance.
  express::base create(declaration const* decl, int id);
  // Throws quorvane::exception "Instance #<id> not found".
  express::base instance_by_id(int id) const;
  // Enters an entity instance in its declaration's list, keeping the list in id order.
  void add_type_ref(express::base const& instance);

  static bool id_after(std::uint32_t id, express::base const& b);
  static bool id_before(express::base const& b, std::uint32_t id);

  // Adds one inverse record unless record_inverses is off. The entity must not be null.
  // Inline: a read adds one per reference.
  void register_inverse(unsigned int referencing_id, entity const* referencing_entity,
                        int referenced_id, int attribute_index) {
    if (!record_inverses) return;
    inverses.add(static_cast<unsigned int>(referenced_id), referencing_id,
                 static_cast<unsigned short>(referencing_entity->schema_index()), attribute_index);
  }
  // Removes one matching inverse record; nothing happens when none matches.
  void unregister_inverse(unsigned int referencing_id, entity const* referencing_entity,
                          express::base const& referenced, int attribute_index);
  // Removes every inverse record naming the deleted instance on either side.
  void process_deletion_inverse(express::base const& deleted);
  // The same, except that where references were dropped the deleted id is appended to
  // `referencing_later` instead of being looked for among all records at once: a batch
  // then looks for all of its ids in one pass (remove_referencing_all).
  void process_deletion_inverse(express::base const& deleted, std::vector<unsigned int>& referencing_later);
  // Removes every inverse record whose referencing id is one of `ids`, in one pass.
  void remove_referencing_all(std::vector<unsigned int> ids);

  // Parses the attribute list at the lexer's position into a new array with one slot per
  // attribute; the lexer stands after the list. Throws what the attribute-list parser
  // throws (invalid tokens, structural errors, reading past the data).
  template <typename Lexer>
  variant_array load_attributes(Lexer* lexer, std::optional<unsigned long> id, declaration const* decl,
                                entity const* context, int owner_index);
  // Parses an attribute list and makes the instance for this store's model; parse errors
  // propagate and nothing is made.
  template <typename Reader>
  std::shared_ptr<instance_data> load_instance(spf_lexer<Reader>* lexer, std::optional<unsigned long> id,
                                               declaration const* decl, entity const* context,
                                               int owner_index) {
    return make_parsed_instance(file, id, decl, load_attributes(lexer, id, decl, context, owner_index));
  }

  // Reads a whole step file from the cursor into this empty store: fills `schema` and
  // raises `max_id`; the outcome is `status`.
  template <typename Reader>
  void read_from_stream(Reader* reader, schema_definition const*& schema, unsigned int& max_id,
                        std::set<std::string> const& bypassed_types);
  // Replaces the unresolved references in the instance's attributes by handles; ids of
  // bypassed instances (ascending) are dropped without a message.
  void resolve_instance_references(std::shared_ptr<instance_data> const& instance,
                                   std::vector<unsigned int> const& bypassed_ids);

  // Indexes the step file at path without parsing attribute lists: every instance is
  // made without values and parsed on first access (materialize). Sets `schema` to the
  // header's schema and raises max_id. False for an empty file, a header without a usable
  // schema, or a scan that gave up (a notice is logged); the caller then reads in full.
  // Throws quorvane::exception for a schema without "IfcRoot" and what the byte source
  // throws (a missing file, reading past the end).
  bool index_lazily(std::string const& path, schema_definition const*& schema, unsigned int& max_id,
                    std::set<std::string> const& bypassed_types);
  // Parses a lazily indexed instance on first access and resolves its references. An
  // instance without a recorded offset is left unchanged. Throws std::out_of_range "seek
  // out of range" for an offset past the file, what the attribute-list parser throws and
  // std::bad_alloc (the instance then stays without values, and nothing the read logged
  // is kept: its next read logs it).
  void materialize(instance_data* instance);
  // Parses every lazily indexed instance not parsed yet, for readers on several threads,
  // which must not parse on first access (they would share the one file reader). What
  // the parse of an instance logs is held until that instance is first read
  // (release_held_records), so the log gets what parsing on demand would give it: the
  // store's logger as it was when the records were held. Returns how many instances could
  // not be parsed: they stay unparsed and what their parse logged is dropped; their first
  // read parses and logs again. With every instance parsed it changes nothing, so it may
  // be called while threads release what an earlier call held (a second pool over the
  // model); otherwise the model is not fully read and one thread at a time uses it.
  std::size_t materialize_all();
  // Logs what materialize_all held for this instance, on its first call for it; nothing
  // for any other instance. May be called from several threads at once, and while
  // materialize_all finds nothing to parse. Called on every read of a parsed instance
  // while any store holds records, so a miss costs a comparison.
  void release_held_records(instance_data const& instance);
  // How many stores of the process hold records of instances read ahead: while none
  // does, a read of a parsed instance does not look for them.
  static std::atomic<std::size_t> holding_stores;

  // Removes one handle on the instance from its declaration's list, dropping a list that
  // becomes empty; nothing happens when the instance is not listed.
  void remove_type_ref(express::base const& instance);
  // remove_type_ref for each of the instances (a repeat removes one more handle), with
  // one pass over each list concerned: lists keep their order.
  void remove_type_refs(std::vector<express::base> const& instances);
  // Drops the store's ownership of each id's instance, in the given order; ids not held
  // are passed over.
  void erase_instances(std::vector<unsigned int> const& ids);
  // The largest step id held; 0 when the store holds none.
  unsigned int largest_id() const;

  std::vector<std::shared_ptr<instance_data>> idless_instances;
  quorvane::logger* logger;
  quorvane::file* file;
  schema_definition const* schema = nullptr;
  std::vector<pending_reference>* pending_references = nullptr;
  bool references_in_place = false;
  // While a file is read with references in place: the table of the instances read so
  // far. A reference to one of them is stored as its handle at once (whole lists only
  // when every member is known); the others wait as ids, and the parse sets
  // `unresolved_in_place` when it leaves one.
  id_map_type const* known_instances = nullptr;
  bool unresolved_in_place = false;
  bool load_on_demand = false;
  bool record_inverses = true;
  // Set once a reference was dropped while resolving (unknown or bypassed id): its
  // inverse record then outlives the attribute that held it, so deleting the referrer
  // has to look for its records among all of them.
  bool references_dropped = false;
  std::unique_ptr<void, void (*)(void*)> lazy_reader;
  std::vector<unsigned int> bypassed_ids;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> lazy_offsets;
  id_map_type instances_by_id;
  identity_map_type type_instances_by_identity;
  type_lists_type type_lists;
  inverse_index inverses;
  guid_index_type guid_index;
  instance_view_type instance_view;
  int status = 0;

 private:
  // What an instance's parse logged while materialize_all read it ahead, and the logger
  // that was the store's then, where it goes when released.
  struct held_record {
    quorvane::logger* to;
    std::unique_ptr<quorvane::logger> records;  // null once logged
  };
  // By instance identity (unique among the instances a model holds, unlike an address).
  std::unordered_map<std::uint32_t, held_record> held_records_;
  // Takes the records of `holding` into the above.
  void hold(std::vector<std::pair<std::uint32_t, held_record>>& holding);
  // Whether the instance of identity held_first_ + i (counted round the 32-bit circle the
  // identity counter wraps on) still has records to log, over the shortest arc that holds
  // every identity still to log (held_span_ of them): a read of any other instance is told
  // so by one comparison, with no lookup. The store counts in holding_stores from its
  // first records held (held_pending_ set) to its end.
  std::uint32_t held_first_ = 0;
  std::uint32_t held_span_ = 0;
  std::unique_ptr<std::atomic<bool>[]> held_pending_;
};

}  // namespace impl

// The GlobalId map's in-memory form is keyed by exactly 22 characters: any other text is
// never found and never inserted.
template <>
struct QUORVANE_PARSE_API map_access<impl::in_memory_file_storage::guid_index_type> {
  using container = impl::in_memory_file_storage::guid_index_type;
  using key_type = std::string;
  using iterator = container::iterator;
  using value_type = std::pair<key_type const, express::base>;

  static iterator begin(container& c);
  static iterator end(container& c);
  static iterator find(container& c, key_type const& k);
  static std::pair<iterator, bool> insert(container& c, value_type const& v);
  static std::size_t erase(container& c, key_type const& k);
  static std::size_t erase(container& c, iterator const& it);
  static value_type get(iterator const& it);
};

// The in-memory inverse index is reached only through the store, never through the view.
template <>
struct map_access<impl::inverse_index> {
  using key_type = std::tuple<int, int, int>;
  using iterator = std::monostate;
};

}  // namespace quorvane

#endif
