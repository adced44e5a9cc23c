#include "parse/kvstore/kvstore_test_support.h"
#include "parse/model/model_text.h"
#include "support/expect_throw.h"
#include "support/step_generator.h"
#include "support/temporary_directory.h"
#include "support/test_program_child.h"
#include "support/test_schema.h"
#include "support/without_file_privileges.h"

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/core/value_types.h>
#include <quorvane/parse/kvstore/rocks_db_file_storage.h>
#include <quorvane/parse/kvstore/store_creation.h>
#include <quorvane/parse/kvstore/store_format.h>
#include <quorvane/parse/model/file.h>
#include <quorvane/parse/spf/spf_header.h>

#include <gtest/gtest.h>

#include <rocksdb/db.h>
#include <rocksdb/env.h>
#include <rocksdb/file_system.h>
#include <rocksdb/perf_context.h>
#include <rocksdb/perf_level.h>

#include <boost/dynamic_bitset.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using quorvane::file;
using quorvane::filetype;
using quorvane::impl::rocks_db_file_storage;
using quorvane::test::decl;
using quorvane::test::error_text;

std::string le8(unsigned long v) {
  std::string out;
  for (int i = 0; i < 8; ++i, v >>= 8) out += static_cast<char>(v & 0xffu);
  return out;
}

class store_directory : public ::testing::Test {
 protected:

  // The database is used through its virtual interface only: the test program does not
  // link RocksDB itself.
  __attribute__((no_sanitize("vptr"))) static void merge(rocks_db_file_storage& s, std::string const& key,
                                                        std::string const& value) {
    ASSERT_TRUE(s.db_->Merge(s.write_options_, key, value).ok());
  }
  __attribute__((no_sanitize("vptr"))) static void put(rocks_db_file_storage& s, std::string const& key,
                                                      std::string const& value) {
    ASSERT_TRUE(s.db_->Put(s.write_options_, key, value).ok());
  }
  static std::string get(rocks_db_file_storage& s, std::string const& key) {
    std::string value;
    EXPECT_TRUE(s.read_value(key, value)) << key;
    return value;
  }
  static rocks_db_file_storage& store_of(file& model) { return std::get<rocks_db_file_storage>(model.storage); }
  // Every key and value of the store, in key order.
  __attribute__((no_sanitize("vptr"))) static std::map<std::string, std::string> contents(rocks_db_file_storage& s) {
    std::map<std::string, std::string> out;
    quorvane::rocksdb_iterator_ptr it(s.db_->NewIterator(s.read_options_));
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
      out.emplace(std::string(it->key().data(), it->key().size()), std::string(it->value().data(), it->value().size()));
    }
    EXPECT_TRUE(it->status().ok());
    return out;
  }

  std::string dir() const { return path.string(); }

  // The store's directory is not there yet; it lies in a scratch folder of the test's own.
  quorvane::test::temporary_directory scratch{"quorvane-store"};
  std::filesystem::path path = scratch.path() / "store";
  quorvane::logger log;
};

TEST_F(store_directory, missing_directory_is_created_read_write_and_refused_read_only) {
  {
    rocks_db_file_storage read_only(dir(), nullptr, true);
    EXPECT_EQ(read_only.db_, nullptr);
  }
  EXPECT_FALSE(std::filesystem::exists(path / "CURRENT"));
  {
    rocks_db_file_storage store(dir(), nullptr, false);
    ASSERT_NE(store.db_, nullptr);
    EXPECT_TRUE(store.write_options_->disableWAL);
    quorvane::schema_definition const* schema = nullptr;
    EXPECT_FALSE(store.read_schema(schema)) << "a new store records no schema";
  }
  EXPECT_TRUE(std::filesystem::exists(path / "CURRENT"));
  EXPECT_EQ(quorvane::guess_file_type(dir()), filetype::rocks_db);
}

TEST_F(store_directory, merges_concatenate_in_call_order_and_survive_reopening) {
  {
    rocks_db_file_storage store(dir(), nullptr, false);
    ASSERT_NE(store.db_, nullptr);
    merge(store, "t|a", "12345678");
    merge(store, "t|a", "ABCDEFGH");
    put(store, "v|b", "c");
    merge(store, "v|b", "d");
    EXPECT_EQ(get(store, "t|a"), "12345678ABCDEFGH");
  }
  // Writes skip the log: only the flush at close makes them durable.
  rocks_db_file_storage reopened(dir(), nullptr, true);
  ASSERT_NE(reopened.db_, nullptr);
  EXPECT_EQ(get(reopened, "t|a"), "12345678ABCDEFGH");
  EXPECT_EQ(get(reopened, "v|b"), "cd");
}

TEST_F(store_directory, schema_records_decide_the_schema) {
  quorvane::test::test_schema();
  auto const names = [](std::vector<std::string> const& list) {
    std::string out = "N";
    for (auto const& n : list) out += le8(n.size()) + n;
    return out;
  };
  struct row {
    char const* name;
    std::string value;
    bool accepted;
  } const rows[] = {
      {"tag alone", "N", false},
      {"two names", names({"IFC4", "IFC4"}), false},
      {"unknown schema", names({"NO_SUCH_SCHEMA"}), false},
      {"length past the end", "N" + le8(40) + "IFC4", false},
      {"other tag", "G" + le8(4) + "IFC4", false},
      {"lower case name", names({"ifc4"}), true},
  };
  rocks_db_file_storage store(dir(), nullptr, false);
  ASSERT_NE(store.db_, nullptr);
  for (auto const& r : rows) {
    put(store, quorvane::rocksdb_key::header_attribute("file_schema", 0), r.value);
    quorvane::schema_definition const* schema = nullptr;
    EXPECT_EQ(store.read_schema(schema), r.accepted) << r.name;
    EXPECT_EQ(schema, r.accepted ? &quorvane::test::test_schema() : nullptr) << r.name;
  }
}

TEST_F(store_directory, paths_are_recognised_by_their_current_file) {
  namespace fs = std::filesystem;
  fs::create_directories(path);
  auto make = [&](std::string const& name, char const* current) {
    fs::create_directories(path / name);
    if (current != nullptr) std::ofstream(path / name / "CURRENT") << current;
    return (path / name).string();
  };
  std::ofstream(path / "plain.ifc") << "ISO-10303-21;";
  fs::create_directories(path / "current_is_dir" / "CURRENT");
  struct row {
    char const* name;
    std::string target;
    filetype expected;
  } const rows[] = {
      {"missing path", (path / "nothing").string(), filetype::spf},
      {"regular file", (path / "plain.ifc").string(), filetype::spf},
      {"empty directory", make("empty", nullptr), filetype::unrecognized},
      {"CURRENT is a directory", (path / "current_is_dir").string(), filetype::unrecognized},
      {"empty CURRENT", make("blank", ""), filetype::unrecognized},
      {"no dash", make("nodash", "MANIFEST000001\n"), filetype::unrecognized},
      {"leading blank", make("indented", " MANIFEST-000001\n"), filetype::unrecognized},
      {"store", make("store", "MANIFEST-000005\nMANIFEST-000009\n"), filetype::rocks_db},
  };
  for (auto const& r : rows) EXPECT_EQ(quorvane::guess_file_type(r.target), r.expected) << r.name;
  fs::create_directory_symlink(path / "store", path / "link");
  EXPECT_EQ(quorvane::guess_file_type((path / "link").string()), filetype::rocks_db);
}

// ---- a model kept in a store ----

class model_store : public store_directory {
 protected:
  std::unique_ptr<file> create_model() {
    return std::make_unique<file>(&quorvane::test::test_schema(), filetype::rocks_db, dir(), log);
  }
  std::unique_ptr<file> reopen(bool read_only) {
    auto model = std::make_unique<file>(dir(), filetype::guess, read_only, log);
    EXPECT_EQ(model->status, 0);
    return model;
  }
  // What may come between two writes that name one id: nothing, a dropped identity cache,
  // or a reopening; the id must be known as taken after each.
  struct identity_row {
    char const* name;
    std::function<void(std::unique_ptr<file>&)> between;
  };
  std::vector<identity_row> identity_rows() {
    return {
        {"made by this fill", [](std::unique_ptr<file>&) {}},
        {"cache dropped", [](std::unique_ptr<file>& m) { store_of(*m).reset_identity_cache(); }},
        {"reopened",
         [this](std::unique_ptr<file>& m) {
           m.reset();
           m = reopen(false);
         }},
    };
  }
};

TEST_F(model_store, a_store_that_cannot_be_opened_is_reported) {
  std::filesystem::create_directories(path);
  std::ofstream(path / "CURRENT") << "MANIFEST-000001\n";
  file damaged(dir(), filetype::rocks_db, true, log);
  EXPECT_EQ(damaged.status, 1);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(damaged.storage));

  std::filesystem::remove_all(path);
  { rocks_db_file_storage empty(dir(), nullptr, false); }
  log.output_format(quorvane::logger::records);
  file schemaless(dir(), filetype::rocks_db, false, log);
  EXPECT_EQ(schemaless.status, 2) << "a store never finished is incomplete, not of an unsupported schema";
  EXPECT_FALSE(schemaless.instance_map.is_set());
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages().front().message,
            "The model store at " + dir() + " is incomplete: it holds no schema record");
}

// Every value kind written through the setters comes back from a reopened store.
TEST_F(model_store, every_value_kind_round_trips) {
  using bits = boost::dynamic_bitset<>;
  auto const* unit_enum = decl("IfcUnitEnum")->as_enumeration_type();
  struct row {
    char const* name;
    std::function<void(express::base&, express::base const&)> set;
    std::function<void(quorvane::attribute_value const&, express::base const&)> check;
    quorvane::argument_type kind;
  };
  std::vector<row> const rows = {
      {"null", [](auto& w, auto&) { w.set_attribute_value(3, quorvane::blank()); },
       [](auto const& v, auto&) { EXPECT_TRUE(v.isNull()); }, quorvane::argument_type_null},
      {"derived", [](auto& w, auto&) { w.set_attribute_value(3, quorvane::derived()); },
       [](auto const& v, auto&) { EXPECT_FALSE(v.isNull()); }, quorvane::argument_type_derived},
      {"integer", [](auto& w, auto&) { w.set_attribute_value(3, -42L); },
       [](auto const& v, auto&) { EXPECT_EQ(static_cast<long>(v), -42L); }, quorvane::argument_type_int},
      {"boolean", [](auto& w, auto&) { w.set_attribute_value(3, true); },
       [](auto const& v, auto&) {
         EXPECT_TRUE(static_cast<bool>(v));
         EXPECT_TRUE(static_cast<bool>(static_cast<boost::logic::tribool>(v)));
       },
       quorvane::argument_type_bool},
      {"logical", [](auto& w, auto&) { w.set_attribute_value(3, boost::logic::tribool(boost::logic::indeterminate)); },
       [](auto const& v, auto&) { EXPECT_TRUE(boost::logic::indeterminate(static_cast<boost::logic::tribool>(v))); },
       quorvane::argument_type_logical},
      {"real", [](auto& w, auto&) { w.set_attribute_value(3, 0.1); },
       [](auto const& v, auto&) { EXPECT_EQ(static_cast<double>(v), 0.1); }, quorvane::argument_type_double},
      {"string", [](auto& w, auto&) { w.set_attribute_value(3, std::string("a\0b", 3)); },
       [](auto const& v, auto&) { EXPECT_EQ(static_cast<std::string>(v), std::string("a\0b", 3)); },
       quorvane::argument_type_string},
      {"binary", [](auto& w, auto&) { w.set_attribute_value(3, bits(std::string("1011"))); },
       [](auto const& v, auto&) { EXPECT_EQ(static_cast<bits>(v), bits(std::string("1011"))); },
       quorvane::argument_type_binary},
      {"enumeration", [&](auto& w, auto&) { w.set_attribute_value(3, quorvane::enumeration_reference(unit_enum, 2)); },
       [&](auto const& v, auto&) {
         auto const e = static_cast<quorvane::enumeration_reference>(v);
         EXPECT_EQ(e.value(), quorvane::enumeration_reference(unit_enum, 2).value());
         EXPECT_EQ(static_cast<std::string>(v), e.value());
       },
       quorvane::argument_type_enumeration},
      {"instance", [](auto& w, auto& t) { w.set_attribute_value(3, t); },
       [](auto const& v, auto& t) { EXPECT_EQ(static_cast<express::base>(v).id(), t.id()); },
       quorvane::argument_type_entity_instance},
      {"integers", [](auto& w, auto&) { w.set_attribute_value(3, std::vector<long>{1, -2, 3}); },
       [](auto const& v, auto&) {
         EXPECT_EQ(static_cast<std::vector<long>>(v), (std::vector<long>{1, -2, 3}));
         EXPECT_EQ(v.size(), 3u);
       },
       quorvane::argument_type_aggregate_of_int},
      {"reals", [](auto& w, auto&) { w.set_attribute_value(3, std::vector<double>{0.5}); },
       [](auto const& v, auto&) { EXPECT_EQ(static_cast<std::vector<double>>(v), std::vector<double>{0.5}); },
       quorvane::argument_type_aggregate_of_double},
      {"strings", [](auto& w, auto&) { w.set_attribute_value(3, std::vector<std::string>{"ab", ""}); },
       [](auto const& v, auto&) { EXPECT_EQ(static_cast<std::vector<std::string>>(v), (std::vector<std::string>{"ab", ""})); },
       quorvane::argument_type_aggregate_of_string},
      {"binaries", [](auto& w, auto&) { w.set_attribute_value(3, std::vector<bits>{bits(std::string("001")), bits(std::string("10"))}); },
       [](auto const& v, auto&) {
         EXPECT_EQ(static_cast<std::vector<bits>>(v), (std::vector<bits>{bits(std::string("001")), bits(std::string("10"))}));
       },
       quorvane::argument_type_aggregate_of_binary},
      {"instances", [](auto& w, auto& t) { w.set_attribute_value(3, std::vector<express::base>{t, t}); },
       [](auto const& v, auto& t) {
         auto const list = static_cast<std::vector<express::base>>(v);
         ASSERT_EQ(list.size(), 2u);
         EXPECT_EQ(list[1], t);
       },
       quorvane::argument_type_aggregate_of_entity_instance},
      {"nested integers", [](auto& w, auto&) { w.set_attribute_value(3, std::vector<std::vector<long>>{{1}, {}, {2, 3}}); },
       [](auto const& v, auto&) {
         EXPECT_EQ(static_cast<std::vector<std::vector<long>>>(v), (std::vector<std::vector<long>>{{1}, {}, {2, 3}}));
       },
       quorvane::argument_type_aggregate_of_aggregate_of_int},
      {"nested reals", [](auto& w, auto&) { w.set_attribute_value(3, std::vector<std::vector<double>>{{1.5, 2.5}}); },
       [](auto const& v, auto&) {
         EXPECT_EQ(static_cast<std::vector<std::vector<double>>>(v), (std::vector<std::vector<double>>{{1.5, 2.5}}));
       },
       quorvane::argument_type_aggregate_of_aggregate_of_double},
      {"nested instances", [](auto& w, auto& t) { w.set_attribute_value(3, std::vector<std::vector<express::base>>{{t, t}, {}, {t}}); },
       [](auto const& v, auto& t) {
         auto const lists = static_cast<std::vector<std::vector<express::base>>>(v);
         ASSERT_EQ(lists.size(), 3u);
         EXPECT_EQ(lists[0].size(), 2u);
         EXPECT_TRUE(lists[1].empty());
         EXPECT_EQ(lists[2], std::vector<express::base>{t});
         EXPECT_EQ(v.size(), 3u);
       },
       quorvane::argument_type_aggregate_of_aggregate_of_entity_instance},
  };
  {
    auto model = create_model();
    express::base target = model->create(decl("IfcCartesianPoint"), 1000);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      express::base wall = model->create(decl("IfcWall"), static_cast<int>(i + 1));
      rows[i].set(wall, target);
    }
  }
  for (bool read_only : {false, true}) {
    auto model = reopen(read_only);
    express::base const target = model->instance_by_id(1000);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(rows[i].name);
      auto const value = model->instance_by_id(static_cast<int>(i + 1)).get_attribute_value(3);
      EXPECT_EQ(value.type(), rows[i].kind);
      rows[i].check(value, target);
    }
  }
}

TEST_F(model_store, a_copied_model_writes_back_the_same_step_text) {
  quorvane::test::step_generator_options options;
  options.target_instances = 1500;
  std::string text;
  quorvane::test::step_generator(options).write(text);
  quorvane::test::test_schema();  // the generated header names it: registered in process
  file memory(text.data(), static_cast<int>(text.size()), log);
  ASSERT_EQ(memory.status, 0);
  auto data_section = [](file const& model) {
    std::ostringstream out;
    out << model;
    std::string const all = out.str();
    return all.substr(all.find("DATA;"));
  };
  std::string const expected = data_section(memory);

  std::vector<std::uint32_t> ids;
  for (auto it = memory.instance_map.begin(); it != memory.instance_map.end(); ++it) ids.push_back((*it).first);
  std::sort(ids.begin(), ids.end());
  {
    auto stored = create_model();
    stored->rescale_length_measures = false;
    for (std::uint32_t id : ids) stored->add_entity(memory.instance_by_id(static_cast<int>(id)), static_cast<int>(id));
    EXPECT_EQ(data_section(*stored), expected);
  }
  auto reopened = reopen(true);
  EXPECT_EQ(data_section(*reopened), expected);
  std::ostringstream header;
  reopened->header->write(header);
  EXPECT_NE(header.str().find("FILE_SCHEMA(('IFC4'))"), std::string::npos) << header.str();

  // Type lists, GlobalIds and inverse lists answer as the in-memory model does.
  std::set<std::string> memory_types, stored_types;
  for (auto it = memory.types_begin(); it != memory.types_end(); ++it) memory_types.insert((*it)->name());
  for (auto it = reopened->types_begin(); it != reopened->types_end(); ++it) stored_types.insert((*it)->name());
  EXPECT_EQ(stored_types, memory_types);
  for (auto const& name : memory_types) {
    EXPECT_EQ(reopened->instances_by_type_excl_subtypes(name).size(), memory.instances_by_type_excl_subtypes(name).size())
        << name;
  }
  auto const walls = memory.instances_by_type("IfcWall");
  ASSERT_FALSE(walls.empty());
  std::string const guid = walls.back().get_attribute_value(0);
  EXPECT_EQ(reopened->instance_by_guid(guid).id(), walls.back().id());
  for (std::uint32_t id : {ids[3], ids[ids.size() / 2], ids.back()}) {
    auto sorted_ids = [](std::vector<express::base> v) {
      std::vector<std::uint32_t> out;
      for (auto const& b : v) out.push_back(b.id());
      std::sort(out.begin(), out.end());
      return out;
    };
    EXPECT_EQ(sorted_ids(reopened->instances_by_reference(static_cast<int>(id))),
              sorted_ids(memory.instances_by_reference(static_cast<int>(id))))
        << id;
  }
}

// The store's cache keeps every instance it made for as long as it is open, whatever
// the spread of their ids: the handles given out stay valid and find the same object,
// each value reads back exactly, an erased or discarded instance leaves the others in
// place, and closing expires them all while the store keeps every value.
TEST_F(model_store, made_instances_stay_cached_under_every_id_layout) {
  struct layout {
    char const* name;
    std::vector<int> ids;
  };
  auto run = [](int first, int count, int step) {
    std::vector<int> ids;
    for (int i = 0; i < count; ++i) ids.push_back(first + i * step);
    return ids;
  };
  auto joined = [](std::vector<int> a, std::vector<int> const& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<int> descending = run(1, 3000, 1);
  std::reverse(descending.begin(), descending.end());
  layout const layouts[] = {
      {"dense from one", run(1, 3000, 1)},
      {"dense, descending", descending},
      {"one in a thousand", run(7, 300, 1000)},
      {"far ids first, then dense", joined(run(2000000001, 3, 1), run(1, 3000, 1))},
      {"dense, then far ids", joined(run(1, 3000, 1), run(2147483000, 200, 3))},
  };
  for (auto const& l : layouts) {
    SCOPED_TRACE(l.name);
    std::filesystem::remove_all(path);
    auto model = create_model();
    auto const* point = decl("IfcCartesianPoint");
    auto coordinates = [](int id) { return std::vector<double>{id * 0.5, -id * 0.25, id + 0.125}; };
    std::map<int, express::base> made;
    for (int id : l.ids) {
      express::base instance = model->create(point, id);
      instance.set_attribute_value(0, coordinates(id));
      made.emplace(id, instance);
    }
    auto& store = store_of(*model);
    // A fill that is discarded leaves no instance behind, and takes none of the others.
    int const discarded_id = 2147483647;
    store.begin_batch();
    express::base discarded = model->create(point, discarded_id);
    store.discard_batch();
    EXPECT_TRUE(discarded.expired());
    EXPECT_FALSE(store.holds_entity(discarded_id));
    // One erased instance goes alone.
    int const erased_id = l.ids[l.ids.size() / 2];
    store.erase_instances({static_cast<unsigned>(erased_id)});
    EXPECT_TRUE(made.at(erased_id).expired());
    made.erase(erased_id);
    EXPECT_FALSE(store.holds_entity(static_cast<unsigned>(erased_id)));
    for (auto const& [id, handle] : made) {
      ASSERT_FALSE(handle.expired()) << id;
      express::base const found = model->instance_by_id(id);
      ASSERT_EQ(found.identity(), handle.identity()) << id << ": loaded anew instead of found in the cache";
      ASSERT_EQ(static_cast<std::vector<double>>(found.get_attribute_value(0)), coordinates(id)) << id;
    }
    model.reset();
    for (auto const& [id, handle] : made) ASSERT_TRUE(handle.expired()) << id;
    auto reopened = reopen(true);
    for (auto const& [id, handle] : made) {
      ASSERT_EQ(static_cast<std::vector<double>>(reopened->instance_by_id(id).get_attribute_value(0)), coordinates(id))
          << id;
    }
    EXPECT_THROW(reopened->instance_by_id(erased_id), quorvane::exception);
  }
}

// Every copy a copy into a store makes stays reachable through the handles it recorded,
// and those handles are the store's own instances, until the store closes.
TEST_F(model_store, the_handles_a_copy_records_stay_valid_until_the_store_closes) {
  quorvane::test::step_generator_options options;
  options.target_instances = 3000;
  std::string text;
  quorvane::test::step_generator(options).write(text);
  quorvane::test::test_schema();
  file memory(text.data(), static_cast<int>(text.size()), log);
  ASSERT_EQ(memory.status, 0);
  std::vector<express::base> returned;
  auto stored = create_model();
  for (auto it = memory.instance_map.begin(); it != memory.instance_map.end(); ++it) {
    returned.push_back(stored->add_entity(memory.instance_by_id(static_cast<int>((*it).first))));
  }
  ASSERT_GE(stored->copied_instances.size(), returned.size());
  std::size_t entities = 0;
  for (auto const& [source_identity, copy] : stored->copied_instances) {
    ASSERT_FALSE(copy.expired()) << source_identity;
    ASSERT_EQ(copy.file(), stored.get());
    if (copy.id() == 0) continue;
    ++entities;
    ASSERT_EQ(stored->instance_by_id(static_cast<int>(copy.id())), copy) << copy.id();
  }
  EXPECT_EQ(entities, returned.size());
  for (auto const& copy : returned) ASSERT_FALSE(copy.expired());
  stored.reset();
  for (auto const& copy : returned) ASSERT_TRUE(copy.expired());
}

TEST_F(model_store, deletion_unlinks_and_empties_type_lists) {
  auto model = create_model();
  express::base point = model->create(decl("IfcCartesianPoint"));
  point.set_attribute_value(0, std::vector<double>{1, 2, 3});
  express::base other = model->create(decl("IfcCartesianPoint"));
  express::base loop = model->create(decl("IfcPolyLoop"));
  loop.set_attribute_value(0, std::vector<express::base>{point, other, point});
  express::base wall = model->create(decl("IfcWall"));
  wall.set_attribute_value(0, std::string("0123456789abcdefghijkl"));
  EXPECT_EQ(model->instance_by_guid("0123456789abcdefghijkl"), wall);
  EXPECT_EQ(model->get_inverse(static_cast<int>(point.id()), decl("IfcPolyLoop"), 0).size(), 2u);

  int const point_id = static_cast<int>(point.id());
  model->remove_entity(point);
  EXPECT_TRUE(point.expired());
  EXPECT_EQ(loop.get_attribute_value(0).size(), 1u);
  EXPECT_TRUE(model->instances_by_reference(point_id).empty());
  EXPECT_EQ(error_text<quorvane::exception>([&] { model->instance_by_id(1); }), "Instance #1 not found");

  model->remove_entity(wall);
  EXPECT_EQ(error_text<quorvane::exception>([&] { model->instance_by_guid("0123456789abcdefghijkl"); }),
            "Instance with GlobalId '0123456789abcdefghijkl' not found");
  std::vector<std::string> names;
  for (auto it = model->types_begin(); it != model->types_end(); ++it) names.push_back((*it)->name());
  EXPECT_EQ(names, (std::vector<std::string>{"IfcCartesianPoint", "IfcPolyLoop"}))
      << "a declaration whose last instance went is no longer listed";
  EXPECT_EQ(model->instances_by_type_excl_subtypes("IfcWall").size(), 0u);
}

// An instance made and erased inside one open batch leaves no key behind: its keys are
// still in the batch, where a walk over the database does not see them. What else the
// batch made stays.
TEST_F(model_store, an_instance_erased_in_the_batch_that_made_it_leaves_nothing) {
  auto model = create_model();
  auto& store = store_of(*model);
  store.begin_batch();
  express::base kept = model->create(decl("IfcCartesianPoint"));
  kept.set_attribute_value(0, std::vector<double>{1, 2, 3});
  express::base erased = model->create(decl("IfcCartesianPoint"));
  erased.set_attribute_value(0, std::vector<double>{4, 5, 6});
  int const kept_id = static_cast<int>(kept.id());
  int const erased_id = static_cast<int>(erased.id());
  store.erase_instances({static_cast<unsigned>(erased_id)});
  store.commit_batch();
  EXPECT_FALSE(store.holds_entity(static_cast<unsigned>(erased_id)));
  model.reset();
  auto reopened = reopen(true);
  EXPECT_EQ(error_text<quorvane::exception>([&] { reopened->instance_by_id(erased_id); }),
            "Instance #" + std::to_string(erased_id) + " not found");
  EXPECT_EQ(static_cast<std::vector<double>>(reopened->instance_by_id(kept_id).get_attribute_value(0)),
            (std::vector<double>{1, 2, 3}));
}

// ---- deleting many instances ----

// A generated model in memory and the same model copied into a store under the same ids.
// Every deletion is asked of both alike, so that the store must hold what memory holds.
class store_deletion : public model_store {
 protected:
  // Fills the store, then closes and reopens it when asked: its data then lies in tables
  // rather than in the memtable.
  void fill(std::uint64_t instances, bool reopened) {
    quorvane::test::step_generator_options options;
    options.target_instances = instances;
    text.clear();
    quorvane::test::step_generator(options).write(text);
    fill_text(reopened);
  }
  // Walls #1 to #n, each with a Name, and the relationship #(n+1) listing every one.
  void fill_walls(int n, bool reopened) {
    std::string data;
    std::string members;
    for (int id = 1; id <= n; ++id) {
      data += "#" + std::to_string(id) + "=IFCWALL($,$,'w" + std::to_string(id) + "',$,$,$,$,$,$);\n";
      members += (id == 1 ? "#" : ",#") + std::to_string(id);
    }
    data += "#" + std::to_string(n + 1) + "=IFCRELDEFINESBYPROPERTIES('4O2Fr$t4X7Zf8NOew3FLOH',$,$,$,(" + members +
            "),$);\n";
    text = quorvane::test::step_file(data);
    fill_text(reopened);
  }
  void fill_text(bool reopened) {
    quorvane::test::test_schema();  // the header names it: registered in process
    memory = std::make_unique<file>(text.data(), static_cast<int>(text.size()), log);
    ASSERT_EQ(memory->status, 0);
    ids = quorvane::test::held_ids(*memory);
    guids.clear();
    for (auto const& entry : quorvane::test::global_ids(*memory)) guids.push_back(entry.first);
    stored.reset();
    std::filesystem::remove_all(path);
    stored = create_model();
    stored->rescale_length_measures = false;
    for (unsigned id : ids) stored->add_entity(memory->instance_by_id(static_cast<int>(id)), static_cast<int>(id));
    if (reopened) {
      stored.reset();
      stored = reopen(false);
    }
  }

  static void delete_from(file& model, std::vector<int> const& deleted, bool batched) {
    if (batched) model.batch();
    for (int id : deleted) model.remove_entity(model.instance_by_id(id));
    if (batched) model.unbatch();
  }

  // GlobalId to step id, through the model's lookup; absent when it finds none.
  std::map<std::string, unsigned> found_guids(file& model) const {
    std::map<std::string, unsigned> out;
    for (auto const& guid : guids) {
      try {
        out[guid] = model.instance_by_guid(guid).id();
      } catch (quorvane::exception const&) {
      }
    }
    return out;
  }

  void expect_store_holds_what_memory_holds() {
    EXPECT_TRUE(quorvane::test::same_text(quorvane::test::data_lines(*stored), quorvane::test::data_lines(*memory)));
    EXPECT_EQ(quorvane::test::held_ids(*stored), quorvane::test::held_ids(*memory));
    EXPECT_EQ(quorvane::test::type_lists(*stored), quorvane::test::type_lists(*memory));
    EXPECT_EQ(found_guids(*stored), found_guids(*memory));
    EXPECT_EQ(quorvane::test::inverse_answers(*stored, ids.back()), quorvane::test::inverse_answers(*memory, ids.back()));
  }

  std::string text;
  std::unique_ptr<file> memory;
  std::unique_ptr<file> stored;
  std::vector<unsigned> ids;
  std::vector<std::string> guids;
};

// Deleting one instance or a batch of them writes point deletions of the keys it finds,
// no range deletion: every later read of the store sorts all range deletions of its
// memtable again, so that deleting n instances one range at a time costs n squared.
TEST_F(store_deletion, a_store_holds_what_memory_holds_after_many_deletions) {
  auto every_second = [this](std::size_t first) {
    std::vector<int> out;
    for (std::size_t i = first; i < ids.size(); i += 2) out.push_back(static_cast<int>(ids[i]));
    return out;
  };
  // The deletions of each row, in rounds: a batch each, or one at a time.
  struct order {
    char const* name;
    std::function<std::vector<std::vector<int>>()> rounds;
  } const orders[] = {
      {"every instance in id order", [this] { return std::vector<std::vector<int>>{{ids.begin(), ids.end()}}; }},
      {"every instance in reverse", [this] { return std::vector<std::vector<int>>{{ids.rbegin(), ids.rend()}}; }},
      {"every second instance", [&] { return std::vector<std::vector<int>>{every_second(0)}; }},
      // The second round meets the deletions of the first beside the keys it deletes.
      {"every second instance, then the rest",
       [&] { return std::vector<std::vector<int>>{every_second(0), every_second(1)}; }},
      // Each loop after its first point: points other loops and polylines keep, and loops
      // that refer to points deleted before and after them.
      {"loops and their first points",
       [this] {
         std::vector<int> out;
         std::set<int> asked;
         for (express::base const& loop : memory->instances_by_type_excl_subtypes("IfcPolyLoop")) {
           std::vector<express::base> const points = loop.get_attribute_value(0);
           for (int id : {static_cast<int>(points.front().id()), static_cast<int>(loop.id())}) {
             if (asked.insert(id).second) out.push_back(id);
           }
         }
         return std::vector<std::vector<int>>{out};
       }},
  };
  for (auto const& o : orders) {
    for (bool batched : {false, true}) {
      for (bool reopened : {false, true}) {
        SCOPED_TRACE(std::string(o.name) + (batched ? ", in a batch" : ", one at a time") +
                     (reopened ? ", from a reopened store" : ", from the store as filled"));
        ASSERT_NO_FATAL_FAILURE(fill(240, reopened));
        for (std::vector<int> const& deleted : o.rounds()) {
          ASSERT_GT(deleted.size(), 20u);
          delete_from(*memory, deleted, batched);
          delete_from(*stored, deleted, batched);
        }
        EXPECT_EQ(kvstore_test::range_deletions(store_of(*stored)), 0u);
        expect_store_holds_what_memory_holds();
        stored.reset();
        stored = reopen(true);
        expect_store_holds_what_memory_holds();
      }
    }
  }
}

// What a batch reads of the store per deleted instance stays the same as the batch
// grows: each type list and each inverse list is read once for the whole batch, where it
// was read (and written back) once per instance it lost.
TEST_F(store_deletion, a_batch_reads_each_list_once) {
  auto bytes_read_per_deletion = [&](std::uint64_t instances) {
    fill(instances, true);
    if (::testing::Test::HasFatalFailure()) return 0.0;
    rocksdb::SetPerfLevel(rocksdb::PerfLevel::kEnableCount);
    rocksdb::get_perf_context()->Reset();
    delete_from(*stored, std::vector<int>(ids.begin(), ids.end()), true);
    rocksdb::PerfContext const* read = rocksdb::get_perf_context();
    double const bytes = static_cast<double>(read->get_read_bytes + read->iter_read_bytes);
    rocksdb::SetPerfLevel(rocksdb::PerfLevel::kDisable);
    EXPECT_EQ(quorvane::test::held_ids(*stored), std::vector<unsigned>());
    return bytes / static_cast<double>(ids.size());
  };
  double const small = bytes_read_per_deletion(250);
  double const large = bytes_read_per_deletion(1000);
  EXPECT_LT(large, 1.25 * small) << small << " bytes per deletion of 250, " << large << " of 1000";
}

// The usual shape of a model: one relationship listing every wall of a storey. A batch
// rewrites the relationship once for all its deleted members, where it was read and
// written back once per member.
TEST_F(store_deletion, a_batch_reads_a_list_naming_every_member_once) {
  auto bytes_read_per_deletion = [&](int walls) {
    fill_walls(walls, true);
    if (::testing::Test::HasFatalFailure()) return 0.0;
    std::vector<int> deleted(ids.begin(), ids.end() - 1);
    rocksdb::SetPerfLevel(rocksdb::PerfLevel::kEnableCount);
    rocksdb::get_perf_context()->Reset();
    delete_from(*stored, deleted, true);
    rocksdb::PerfContext const* read = rocksdb::get_perf_context();
    double const bytes = static_cast<double>(read->get_read_bytes + read->iter_read_bytes);
    rocksdb::SetPerfLevel(rocksdb::PerfLevel::kDisable);
    EXPECT_EQ(quorvane::test::held_ids(*stored), std::vector<unsigned>{ids.back()});
    EXPECT_EQ(quorvane::test::data_lines(*stored),
              "#" + std::to_string(ids.back()) + "=IFCRELDEFINESBYPROPERTIES('4O2Fr$t4X7Zf8NOew3FLOH',$,$,$,(),$);\n");
    return bytes / static_cast<double>(deleted.size());
  };
  double const small = bytes_read_per_deletion(250);
  double const large = bytes_read_per_deletion(1000);
  EXPECT_LT(large, 1.25 * small) << small << " bytes per deletion of 250, " << large << " of 1000";
}

// Looking up an id reads only that id's keys, however many deleted instances lie beside
// it: their keys stay as tombstones until a compaction, and a seek without a bound passes
// over every one of them up to the next live key.
TEST_F(store_deletion, lookups_stop_at_the_keys_of_their_own_id) {
  ASSERT_NO_FATAL_FAILURE(fill_walls(600, false));
  std::vector<int> deleted;
  for (int id = 101; id <= 500; ++id) deleted.push_back(id);
  delete_from(*stored, deleted, true);
  struct lookup {
    char const* name;
    int id;
    bool held;
  } const lookups[] = {
      {"first deleted", 101, false}, {"amid the deleted", 300, false}, {"last deleted", 500, false},
      {"before the deleted", 100, true}, {"after the deleted", 501, true}, {"first", 1, true},
      {"last wall", 600, true},         {"beyond every id", 602, false},  {"far beyond", 100000, false},
  };
  for (bool reopened : {false, true}) {
    if (reopened) {
      stored.reset();
      stored = reopen(false);
    }
    for (auto const& l : lookups) {
      SCOPED_TRACE(std::string(l.name) + (reopened ? ", reopened" : ", before the close"));
      rocksdb::SetPerfLevel(rocksdb::PerfLevel::kEnableCount);
      rocksdb::get_perf_context()->Reset();
      auto& id_set = store_of(*stored).id_set_;
      bool const in_map = id_set.find(static_cast<unsigned long>(l.id)) != id_set.end();
      std::string name;
      std::string failure;
      try {
        name = static_cast<std::string>(stored->instance_by_id(l.id).get_attribute_value(2));
      } catch (quorvane::exception const& e) {
        failure = e.what();
      }
      std::uint64_t const skipped = rocksdb::get_perf_context()->internal_delete_skipped_count;
      rocksdb::SetPerfLevel(rocksdb::PerfLevel::kDisable);
      EXPECT_EQ(in_map, l.held);
      if (l.held) {
        EXPECT_EQ(name, "w" + std::to_string(l.id));
        EXPECT_EQ(failure, "");
      } else {
        EXPECT_EQ(failure, "Instance #" + std::to_string(l.id) + " not found");
      }
      // Each of the two lookups may pass over the tombstones of its own id's keys, a
      // dozen at most; the 400 deleted walls beside it leave thousands.
      EXPECT_LE(skipped, 24u);
    }
  }
  // Lookups in turn with one reader, each bounded anew: every present wall reads whole.
  for (int id = 600; id >= 1; id -= 7) {
    bool const held = id <= 100 || id > 500;
    if (held) {
      EXPECT_EQ(static_cast<std::string>(stored->instance_by_id(id).get_attribute_value(2)), "w" + std::to_string(id));
    } else {
      EXPECT_THROW(stored->instance_by_id(id), quorvane::exception);
    }
  }
  EXPECT_EQ(quorvane::test::held_ids(*stored).size(), 201u);
}

TEST_F(model_store, ids_continue_and_type_instance_numbers_stay_unique_across_reopenings) {
  auto const* label = decl("IfcLabel");
  std::uint32_t first_number = 0;
  {
    auto model = create_model();
    model->create(decl("IfcWall"), 41);
    express::base value = model->create(label);
    EXPECT_EQ(value.id(), 0u);
    value.set_attribute_value(0, std::string("first"));
    first_number = value.identity();
    express::base property = model->create(decl("IfcPropertySingleValue"));
    EXPECT_EQ(property.id(), 42u);
    property.set_attribute_value(2, value);
  }
  {
    auto model = reopen(false);
    EXPECT_EQ(model->create(decl("IfcWall")).id(), 43u);
    express::base second = model->create(label);
    EXPECT_GT(second.identity(), first_number) << "a number the store already uses";
    second.set_attribute_value(0, std::string("second"));
  }
  auto model = reopen(true);
  express::base const held = model->instance_by_id(42).get_attribute_value(2);
  EXPECT_EQ(static_cast<std::string>(held.get_attribute_value(0)), "first");
}

// Openings for writing that write nothing, and their closes, leave the store's files as
// the first left them: no empty log file piles up for every later opening to recover.
TEST_F(model_store, openings_that_write_nothing_leave_no_file_behind) {
  quorvane::test::test_schema();
  {
    auto made = create_model();
    made->create(decl("IfcWall")).set_attribute_value(2, std::string("wall"));
  }
  // The store's files by kind: their numbers left out, which each opening advances.
  auto const files = [&] {
    std::map<std::string, int> kinds;
    for (auto const& entry : std::filesystem::directory_iterator(path)) {
      std::string kind;
      for (char const c : entry.path().filename().string()) {
        bool const digit = c >= '0' && c <= '9';
        if (!digit || kind.empty() || kind.back() != '#') kind += digit ? '#' : c;
      }
      ++kinds[kind];
    }
    return kinds;
  };
  struct row {
    char const* name;
    std::function<void(file&)> use;
  } const rows[] = {
      {"opened and closed", [](file&) {}},
      {"read through", [](file& m) { EXPECT_EQ(static_cast<std::string>(m.instance_by_id(1).get_attribute_value(2)), "wall"); }},
      {"in batch mode, nothing deleted", [](file& m) { m.batch(); }},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    r.use(*reopen(false));
    auto const after_first = files();
    EXPECT_EQ(after_first.at("#.log"), 1);
    for (int i = 0; i < 20; ++i) r.use(*reopen(false));
    EXPECT_EQ(files(), after_first);
  }
  EXPECT_EQ(static_cast<std::string>(reopen(true)->instance_by_id(1).get_attribute_value(2)), "wall");
}

TEST_F(model_store, a_read_only_store_refuses_writes_before_changing_anything) {
  {
    auto model = create_model();
    express::base wall = model->create(decl("IfcWall"));
    wall.set_attribute_value(0, std::string("0123456789abcdefghijkl"));
    wall.set_attribute_value(2, std::string("kept"));
  }
  {
    auto model = reopen(true);
    express::base wall = model->instance_by_id(1);
    EXPECT_EQ(error_text<quorvane::exception>([&] { model->create(decl("IfcWall")); }),
              "The model store is opened read-only");
    std::string const refused = "Unable to write to the model store at " + dir() + ": ";
    EXPECT_EQ(error_text<quorvane::exception>([&] { wall.set_attribute_value(2, std::string("lost")); }).rfind(refused, 0),
              0u);
    // A GlobalId and its index entries are written together, refused as a whole.
    EXPECT_EQ(error_text<quorvane::exception>([&] { wall.set_attribute_value(0, std::string("zzzzzzzzzzzzzzzzzzzzzz")); }),
              "The model store is opened read-only");
    // A deletion is refused before it changes anything, as a creation is.
    EXPECT_EQ(error_text<quorvane::exception>([&] { model->remove_entity(wall); }),
              "The model store is opened read-only");
  }
  auto model = reopen(true);
  EXPECT_EQ(static_cast<std::string>(model->instance_by_id(1).get_attribute_value(2)), "kept");
  EXPECT_EQ(model->instance_by_guid("0123456789abcdefghijkl").id(), 1u);
  EXPECT_EQ(static_cast<std::string>(model->instance_by_id(1).get_attribute_value(0)), "0123456789abcdefghijkl");
}

// A step model of every value kind the copy writes, without values of type declarations
// (those are numbered by process-wide identities, which differ between two fills).
std::string const every_kind_text = R"(ISO-10303-21;
HEADER;
FILE_DESCRIPTION(('ViewDefinition [CoordinationView]'),'2;1');
FILE_NAME('a.ifc','2024-01-01T00:00:00',('me'),('org'),'pre','sys','auth');
FILE_SCHEMA(('IFC4'));
ENDSEC;
DATA;
#1=IFCCARTESIANPOINT((0.,0.,0.));
#2=IFCCARTESIANPOINT((1.,0.,0.));
#3=IFCCARTESIANPOINT((1.,1.,0.5));
#4=IFCPOLYLOOP((#1,#2,#3));
#5=IFCPOLYLINE((#1,#2));
#6=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#5);
#7=IFCCOMPOSITECURVE((#6),.U.);
#8=IFCDIMENSIONALEXPONENTS(1,0,0,0,0,0,-1);
#9=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);
#10=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,'Wall',$,$,$,$,'T',.STANDARD.);
#11=IFCPROPERTYSINGLEVALUE('Width',$,$,#9);
#12=IFCPROPERTYSET('1O2Fr$t4X7Zf8NOew3FLOH',$,'Pset',$,(#11));
#13=IFCRELDEFINESBYPROPERTIES('3O2Fr$t4X7Zf8NOew3FLOH',$,$,$,(#10),#12);
#14=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,2.,3.)));
#15=IFCPIXELTEXTURE(.T.,.F.,$,$,('a','b'),2,1,3,("0FFAA00","0000000"));
#16=IFCDIRECTION((0.,1.));
#17=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,'Same GlobalId',$,$,$,$,$,$);
#18=IFCBLOBTEXTURE(.F.,.T.,'m',$,$,'PNG',"01");
ENDSEC;
END-ISO-10303-21;
)";

// What copying an instance does, through the per-attribute setters: plain values first,
// then references to the copies (which carry the source's ids).
void copy_through_setters(file& target, express::base const& source) {
  express::base copy = target.create(source.declaration(), static_cast<int>(source.id()));
  std::size_t const count = source.declaration()->as_entity()->attribute_count();
  for (std::size_t i = 0; i < count; ++i) {
    quorvane::attribute_value const v = source.get_attribute_value(i);
    switch (v.type()) {
      case quorvane::argument_type_derived: copy.set_attribute_value(i, quorvane::derived()); break;
      case quorvane::argument_type_int: copy.set_attribute_value(i, static_cast<long>(v)); break;
      case quorvane::argument_type_bool: copy.set_attribute_value(i, static_cast<bool>(v)); break;
      case quorvane::argument_type_logical: copy.set_attribute_value(i, static_cast<boost::logic::tribool>(v)); break;
      case quorvane::argument_type_double: copy.set_attribute_value(i, static_cast<double>(v)); break;
      case quorvane::argument_type_string: copy.set_attribute_value(i, static_cast<std::string>(v)); break;
      case quorvane::argument_type_binary: copy.set_attribute_value(i, static_cast<boost::dynamic_bitset<>>(v)); break;
      case quorvane::argument_type_enumeration:
        copy.set_attribute_value(i, static_cast<quorvane::enumeration_reference>(v));
        break;
      case quorvane::argument_type_aggregate_of_double:
        copy.set_attribute_value(i, static_cast<std::vector<double>>(v));
        break;
      case quorvane::argument_type_aggregate_of_string:
        copy.set_attribute_value(i, static_cast<std::vector<std::string>>(v));
        break;
      case quorvane::argument_type_aggregate_of_binary:
        copy.set_attribute_value(i, static_cast<std::vector<boost::dynamic_bitset<>>>(v));
        break;
      case quorvane::argument_type_aggregate_of_aggregate_of_double:
        copy.set_attribute_value(i, static_cast<std::vector<std::vector<double>>>(v));
        break;
      default:
        break;
    }
  }
  auto mapped = [&](express::base const& r) { return target.instance_by_id(static_cast<int>(r.id())); };
  for (std::size_t i = 0; i < count; ++i) {
    quorvane::attribute_value const v = source.get_attribute_value(i);
    if (v.type() == quorvane::argument_type_entity_instance) {
      copy.set_attribute_value(i, mapped(static_cast<express::base>(v)));
    } else if (v.type() == quorvane::argument_type_aggregate_of_entity_instance) {
      std::vector<express::base> list = v;
      for (auto& r : list) r = mapped(r);
      copy.set_attribute_value(i, list);
    }
  }
}

// A copy into a store goes in one batch per instance, and writes exactly what the setters
// would: every key and value but the header's (it carries the time of creation).
TEST_F(model_store, a_batched_copy_writes_what_the_setters_write) {
  quorvane::test::test_schema();
  log.output_format(quorvane::logger::records);
  std::string text = every_kind_text;
  file memory(text.data(), static_cast<int>(text.size()), log);
  ASSERT_EQ(memory.status, 0);
  std::string const setters_dir = dir() + "_setters";
  std::filesystem::remove_all(setters_dir);
  auto without_header = [](std::map<std::string, std::string> all) {
    for (auto it = all.begin(); it != all.end();) it = it->first.rfind("h|", 0) == 0 ? all.erase(it) : std::next(it);
    return all;
  };
  std::map<std::string, std::string> batched, through_setters;
  {
    auto stored = create_model();
    stored->rescale_length_measures = false;
    for (int id = 1; id <= 18; ++id) stored->add_entity(memory.instance_by_id(id), id);
    batched = without_header(contents(store_of(*stored)));
  }
  {
    file stored(&quorvane::test::test_schema(), filetype::rocks_db, setters_dir, log);
    for (int id = 1; id <= 18; ++id) copy_through_setters(stored, memory.instance_by_id(id));
    through_setters = without_header(contents(store_of(stored)));
  }
  std::filesystem::remove_all(setters_dir);
  EXPECT_GT(batched.size(), 90u);
  EXPECT_EQ(batched, through_setters);
  // Both reported the repeated GlobalId; the first wall keeps it.
  std::size_t duplicates = 0;
  for (auto const& m : log.messages()) duplicates += m.message == "Duplicate guid 2O2Fr$t4X7Zf8NOew3FLOH";
  EXPECT_EQ(duplicates, 2u);
  EXPECT_EQ(batched.at("g|2O2Fr$t4X7Zf8NOew3FLOH"), le8(10));
}

// An instance whose copy fails leaves nothing in the store: no record, no value, no entry
// in a type list or an inverse list, and no cached object.
TEST_F(model_store, a_copy_that_fails_leaves_nothing_of_the_instance) {
  quorvane::test::test_schema();
  std::string text = quorvane::test::step_file(
      "#1=IFCCARTESIANPOINT((0.,0.,0.));\n"
      "#2=IFCPOLYLOOP((#1,#2));\n");
  file memory(text.data(), static_cast<int>(text.size()), log);
  ASSERT_EQ(memory.status, 0);
  auto stored = create_model();
  auto const before = contents(store_of(*stored));
  // The loop refers to itself: its own copy is not there to map the reference to. The
  // point copied for it goes again with it.
  EXPECT_EQ(error_text<quorvane::exception>([&] { stored->add_entity(memory.instance_by_id(2), 2); }),
            "Unable to map instance to file");
  auto const after = contents(store_of(*stored));
  EXPECT_EQ(after, before);
  for (auto const& [key, value] : after) {
    EXPECT_NE(key.rfind("i|" + quorvane::hex_key(2), 0), 0u) << key;
    EXPECT_NE(key.rfind("v|", 0), 0u) << key;
  }
  EXPECT_EQ(error_text<quorvane::exception>([&] { stored->instance_by_id(2); }), "Instance #2 not found");
  EXPECT_EQ(error_text<quorvane::exception>([&] { stored->instance_by_id(1); }), "Instance #1 not found");
  EXPECT_TRUE(stored->instances_by_type_excl_subtypes("IfcPolyLoop").empty());
  EXPECT_TRUE(stored->instances_by_reference(1).empty());
}

// A copy with an explicit id refuses an id the store holds, whether every instance of the
// store was made by this fill or the store holds instances the fill did not make: reopened,
// or with its cached objects dropped.
TEST_F(model_store, a_copy_refuses_an_id_the_store_holds) {
  quorvane::test::test_schema();
  std::string text = quorvane::test::step_file(
      "#1=IFCCARTESIANPOINT((1.,2.,3.));\n"
      "#2=IFCDIRECTION((0.,1.));\n");
  file memory(text.data(), static_cast<int>(text.size()), log);
  ASSERT_EQ(memory.status, 0);
  auto const rows = identity_rows();
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove_all(path);
    auto stored = create_model();
    stored->add_entity(memory.instance_by_id(1), 7);
    r.between(stored);
    EXPECT_EQ(error_text<quorvane::exception>([&] { stored->add_entity(memory.instance_by_id(2), 7); }),
              "An instance with id 7 is already part of this file");
    EXPECT_EQ(stored->instance_by_id(7).declaration()->name(), "IfcCartesianPoint");
    EXPECT_EQ(stored->add_entity(memory.instance_by_id(2), 8).id(), 8u);
    EXPECT_EQ(stored->instance_by_id(8).declaration()->name(), "IfcDirection");
    EXPECT_EQ(stored->instances_by_type_excl_subtypes("IfcDirection").size(), 1u);
  }
}

// create with an explicit id refuses an id the store holds, and takes a free one below or
// above it, with the same rows as the copy above.
TEST_F(model_store, create_refuses_an_id_the_store_holds) {
  quorvane::test::test_schema();
  auto const rows = identity_rows();
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove_all(path);
    auto stored = create_model();
    quorvane::declaration const* point = stored->schema()->declaration_by_name("IfcCartesianPoint");
    quorvane::declaration const* direction = stored->schema()->declaration_by_name("IfcDirection");
    stored->create(point, 7).set_attribute_value(0, std::vector<double>{1., 2., 3.});
    r.between(stored);
    EXPECT_EQ(error_text<quorvane::exception>([&] { stored->create(direction, 7); }),
              "An instance with id 7 is already part of this file");
    EXPECT_EQ(stored->instance_by_id(7).declaration()->name(), "IfcCartesianPoint");
    EXPECT_EQ(stored->create(direction, 3).id(), 3u);
    EXPECT_EQ(stored->create(direction, 8).id(), 8u);
    EXPECT_EQ(stored->instances_by_type_excl_subtypes("IfcDirection").size(), 2u);
  }
}

// Files of a closed store, by kind.
std::vector<std::filesystem::path> files_named(std::filesystem::path const& dir, std::string const& start,
                                               std::string const& extension = "") {
  std::vector<std::filesystem::path> out;
  for (auto const& entry : std::filesystem::directory_iterator(dir)) {
    std::string const name = entry.path().filename().string();
    if (name.rfind(start, 0) == 0 && (extension.empty() || entry.path().extension() == extension)) {
      out.push_back(entry.path());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A store whose files were damaged does not open, whether its kind is given or guessed
// and whether it is opened to write or only to read: the status says so and the log says
// why in RocksDB's words; nothing is thrown and nothing is made anew.
TEST_F(model_store, damaged_store_files_fail_the_opening_with_rocksdb_text) {
  namespace fs = std::filesystem;
  auto truncate = [](fs::path const& file) { fs::resize_file(file, fs::file_size(file) / 2); };
  // Every data block of every table unreadable; the index and the footer intact.
  auto garble_data = [](fs::path const& d) {
    for (auto const& table : files_named(d, "", ".sst")) {
      std::fstream bytes(table, std::ios::in | std::ios::out | std::ios::binary);
      bytes.seekp(0);
      bytes << std::string(fs::file_size(table) / 3, 'x');
    }
  };
  struct row {
    char const* name;
    std::function<void(fs::path const&)> damage;
  } const rows[] = {
      {"CURRENT deleted", [](fs::path const& d) { fs::remove(d / "CURRENT"); }},
      {"CURRENT emptied", [](fs::path const& d) { fs::resize_file(d / "CURRENT", 0); }},
      {"CURRENT damaged", [](fs::path const& d) { std::ofstream(d / "CURRENT", std::ios::trunc) << "\x01\x02MANI\n"; }},
      {"MANIFEST deleted", [](fs::path const& d) { fs::remove(files_named(d, "MANIFEST-").back()); }},
      {"SST deleted", [](fs::path const& d) { fs::remove(files_named(d, "", ".sst").front()); }},
      {"SST truncated", [&](fs::path const& d) { truncate(files_named(d, "", ".sst").front()); }},
      {"data blocks garbled", garble_data},
  };
  struct mode {
    char const* name;
    filetype type;
    bool read_only;
  } const modes[] = {{"given, read-write", filetype::rocks_db, false},
                     {"given, read-only", filetype::rocks_db, true},
                     {"guessed, read-write", filetype::guess, false},
                     {"guessed, read-only", filetype::guess, true}};
  for (auto const& r : rows) {
    for (auto const& m : modes) {
      SCOPED_TRACE(std::string(r.name) + ", " + m.name);
      fs::remove_all(path);
      {
        auto model = create_model();
        for (int i = 0; i < 50; ++i) model->create(decl("IfcWall")).set_attribute_value(2, std::string("wall"));
      }
      r.damage(path);
      quorvane::logger damaged_log;
      damaged_log.output_format(quorvane::logger::records);
      std::unique_ptr<file> damaged;
      ASSERT_NO_THROW(damaged = std::make_unique<file>(dir(), m.type, m.read_only, damaged_log));
      EXPECT_EQ(damaged->status, 1);
      ASSERT_EQ(damaged_log.messages().size(), 1u);
      std::string const& text = damaged_log.messages().front().message;
      std::string const start = "Unable to open the model store at " + dir() + ": ";
      EXPECT_EQ(text.rfind(start, 0), 0u) << text;
      EXPECT_GT(text.size(), start.size() + 5) << text;
      EXPECT_EQ(std::string(damaged_log.messages().front().code), "SYS404");
      if (r.name == std::string("CURRENT deleted")) {
        EXPECT_FALSE(fs::exists(path / "CURRENT")) << "a damaged store is not made into a new one";
      }
    }
  }
}

// A copy into a store that fails leaves every key and value as it was: the records of the
// typed values it copied on the way go too.
TEST_F(model_store, a_failed_copy_leaves_every_key_as_it_was) {
  quorvane::test::test_schema();
  std::string text = quorvane::test::step_file(
      "#1=IFCPROPERTYSINGLEVALUE('Length',$,IFCLENGTHMEASURE(5.),$);\n"
      "#2=IFCPROPERTYSINGLEVALUE('Width',$,IFCLENGTHMEASURE(2.),$);\n"
      "#3=IFCPROPERTYSET('3pset000000000000000AA',$,$,$,(#1,#2));\n");
  file memory(text.data(), static_cast<int>(text.size()), log);
  ASSERT_EQ(memory.status, 0);
  auto stored = create_model();
  // Two ids left: both properties are copied before the set finds none.
  stored->create(decl("IfcWall"), 2147483645);
  auto const before = contents(store_of(*stored));
  EXPECT_EQ(error_text<quorvane::exception>([&] { stored->add_entity(memory.instance_by_id(3)); }),
            "No instance id left after #2147483647");
  EXPECT_EQ(contents(store_of(*stored)), before);
}

// Walls #1 to #3000 named "wall <id>", over enough blocks that the last ones are read
// from the disk when asked for, not from what the opening read.
void walls_for_unreadable(file& model) {
  for (int i = 0; i < 3000; ++i) {
    express::base wall = model.create(decl("IfcWall"));
    wall.set_attribute_value(2, "wall " + std::to_string(wall.id()));
  }
}

// A file system that fails when told to: once full, every write fails as on a full disk;
// once unreadable, every read of a table fails as on a bad disk. before_lock, when set,
// runs once, as an opening is about to take its lock; before_manifest once, as a
// manifest file is about to be made; before_identity and before_current once, as a
// temporary file is about to become IDENTITY or CURRENT. RocksDB calls it from its own
// threads. It locks as every store does.
class failing_file_system : public rocksdb::FileSystemWrapper {
 public:
  failing_file_system()
      : rocksdb::FileSystemWrapper(quorvane::impl::store_file_system(rocksdb::FileSystem::Default())) {}
  char const* Name() const override { return "failing_file_system"; }
  __attribute__((no_sanitize("vptr"))) rocksdb::IOStatus NewWritableFile(
      std::string const& name, rocksdb::FileOptions const& options, std::unique_ptr<rocksdb::FSWritableFile>* result,
      rocksdb::IODebugContext* debug) override {
    if (name.find("/MANIFEST-") != std::string::npos) {
      if (auto const hook = std::exchange(before_manifest, nullptr)) hook();
    }
    rocksdb::IOStatus status = target()->NewWritableFile(name, options, result, debug);
    if (status.ok()) *result = std::make_unique<writable>(std::move(*result), full);
    return status;
  }
  __attribute__((no_sanitize("vptr"))) rocksdb::IOStatus NewRandomAccessFile(
      std::string const& name, rocksdb::FileOptions const& options,
      std::unique_ptr<rocksdb::FSRandomAccessFile>* result, rocksdb::IODebugContext* debug) override {
    rocksdb::IOStatus status = target()->NewRandomAccessFile(name, options, result, debug);
    if (status.ok()) *result = std::make_unique<readable>(std::move(*result), unreadable);
    return status;
  }

  __attribute__((no_sanitize("vptr"))) rocksdb::IOStatus RenameFile(std::string const& from, std::string const& to,
                                                                     rocksdb::IOOptions const& options,
                                                                     rocksdb::IODebugContext* debug) override {
    auto const ends_with = [&to](std::string const& name) {
      return to.size() >= name.size() && to.compare(to.size() - name.size(), name.size(), name) == 0;
    };
    if (ends_with("/IDENTITY")) {
      if (auto const hook = std::exchange(before_identity, nullptr)) hook();
    }
    if (ends_with("/CURRENT")) {
      if (auto const hook = std::exchange(before_current, nullptr)) hook();
    }
    return target()->RenameFile(from, to, options, debug);
  }

  __attribute__((no_sanitize("vptr"))) rocksdb::IOStatus LockFile(std::string const& name,
                                                                   rocksdb::IOOptions const& options,
                                                                   rocksdb::FileLock** lock,
                                                                   rocksdb::IODebugContext* debug) override {
    if (auto const hook = std::exchange(before_lock, nullptr)) hook();
    return target()->LockFile(name, options, lock, debug);
  }

  std::atomic<bool> full{false};
  std::atomic<bool> unreadable{false};
  std::function<void()> before_lock;
  std::function<void()> before_manifest;
  std::function<void()> before_identity;
  std::function<void()> before_current;

 private:
  class writable : public rocksdb::FSWritableFileOwnerWrapper {
   public:
    writable(std::unique_ptr<rocksdb::FSWritableFile>&& file, std::atomic<bool> const& full)
        : rocksdb::FSWritableFileOwnerWrapper(std::move(file)), full_(full) {}
    __attribute__((no_sanitize("vptr"))) rocksdb::IOStatus Append(rocksdb::Slice const& data,
                                                                   rocksdb::IOOptions const& options,
                                                                   rocksdb::IODebugContext* debug) override {
      return full_ ? no_space() : target()->Append(data, options, debug);
    }
    __attribute__((no_sanitize("vptr"))) rocksdb::IOStatus Append(rocksdb::Slice const& data,
                                                                   rocksdb::IOOptions const& options,
                                                                   rocksdb::DataVerificationInfo const& info,
                                                                   rocksdb::IODebugContext* debug) override {
      return full_ ? no_space() : target()->Append(data, options, info, debug);
    }
    __attribute__((no_sanitize("vptr"))) rocksdb::IOStatus PositionedAppend(rocksdb::Slice const& data,
                                                                             std::uint64_t offset,
                                                                             rocksdb::IOOptions const& options,
                                                                             rocksdb::IODebugContext* debug) override {
      return full_ ? no_space() : target()->PositionedAppend(data, offset, options, debug);
    }
    __attribute__((no_sanitize("vptr"))) rocksdb::IOStatus PositionedAppend(
        rocksdb::Slice const& data, std::uint64_t offset, rocksdb::IOOptions const& options,
        rocksdb::DataVerificationInfo const& info, rocksdb::IODebugContext* debug) override {
      return full_ ? no_space() : target()->PositionedAppend(data, offset, options, info, debug);
    }
    // What was buffered before the disk filled cannot reach it either.
    __attribute__((no_sanitize("vptr"))) rocksdb::IOStatus Flush(rocksdb::IOOptions const& options,
                                                                  rocksdb::IODebugContext* debug) override {
      return full_ ? no_space() : target()->Flush(options, debug);
    }
    __attribute__((no_sanitize("vptr"))) rocksdb::IOStatus Sync(rocksdb::IOOptions const& options,
                                                                 rocksdb::IODebugContext* debug) override {
      return full_ ? no_space() : target()->Sync(options, debug);
    }
    __attribute__((no_sanitize("vptr"))) rocksdb::IOStatus Fsync(rocksdb::IOOptions const& options,
                                                                  rocksdb::IODebugContext* debug) override {
      return full_ ? no_space() : target()->Fsync(options, debug);
    }

   private:
    static rocksdb::IOStatus no_space() { return rocksdb::IOStatus::NoSpace("the disk is full"); }
    std::atomic<bool> const& full_;
  };

  class readable : public rocksdb::FSRandomAccessFileOwnerWrapper {
   public:
    readable(std::unique_ptr<rocksdb::FSRandomAccessFile>&& file, std::atomic<bool> const& unreadable)
        : rocksdb::FSRandomAccessFileOwnerWrapper(std::move(file)), unreadable_(unreadable) {}
    __attribute__((no_sanitize("vptr"))) rocksdb::IOStatus Read(std::uint64_t offset, std::size_t n,
                                                                 rocksdb::IOOptions const& options,
                                                                 rocksdb::Slice* result, char* scratch,
                                                                 rocksdb::IODebugContext* debug) const override {
      return unreadable_ ? bad_block() : target()->Read(offset, n, options, result, scratch, debug);
    }
    __attribute__((no_sanitize("vptr"))) rocksdb::IOStatus MultiRead(rocksdb::FSReadRequest* requests,
                                                                      std::size_t count,
                                                                      rocksdb::IOOptions const& options,
                                                                      rocksdb::IODebugContext* debug) override {
      if (!unreadable_) return target()->MultiRead(requests, count, options, debug);
      for (std::size_t i = 0; i < count; ++i) requests[i].status = bad_block();
      return rocksdb::IOStatus::OK();
    }

   private:
    static rocksdb::IOStatus bad_block() { return rocksdb::IOStatus::IOError("the block cannot be read"); }
    std::atomic<bool> const& unreadable_;
  };
};

// Writes that reach the disk only at close (they skip the write-ahead log) fail there on a
// full disk: an explicit close throws, the destructor logs, and neither hides the failure.
TEST_F(model_store, a_close_that_cannot_write_is_reported) {
  quorvane::test::test_schema();
  for (bool const explicit_close : {true, false}) {
    SCOPED_TRACE(explicit_close ? "explicit close" : "destructor");
    std::filesystem::remove_all(path);
    auto const disk = std::make_shared<failing_file_system>();
    std::unique_ptr<rocksdb::Env> const env = rocksdb::NewCompositeEnv(disk);
    quorvane::logger closing_log;
    closing_log.output_format(quorvane::logger::records);
    std::string const failure = "Unable to close the model store at " + dir() + ": ";
    {
      file model(quorvane::uninitialized_tag{}, closing_log);
      model.storage.emplace<rocks_db_file_storage>(dir(), &model, false, env.get());
      ASSERT_NE(store_of(model).db_, nullptr);
      for (int i = 0; i < 2000; ++i) model.create(decl("IfcWall")).set_attribute_value(2, std::string("wall"));
      disk->full = true;
      if (explicit_close) {
        std::string const text = error_text<quorvane::exception>([&] { model.close(); });
        EXPECT_EQ(text.rfind(failure, 0), 0u) << text;
        EXPECT_NE(text.find("the disk is full"), std::string::npos) << text;
        EXPECT_TRUE(std::holds_alternative<std::monostate>(model.storage));
        EXPECT_EQ(model.status, static_cast<int>(quorvane::load_status::uninitialized));
      }
    }
    if (explicit_close) {
      EXPECT_TRUE(closing_log.messages().empty()) << "reported once, to the caller";
    } else {
      ASSERT_EQ(closing_log.messages().size(), 1u);
      auto const& record = closing_log.messages().front();
      EXPECT_EQ(std::string(record.code), "SYS406");
      EXPECT_EQ(record.message.rfind(failure, 0), 0u) << record.message;
      EXPECT_NE(record.message.find("the disk is full"), std::string::npos) << record.message;
    }
  }
}

// A full disk ends no road of a store: RocksDB's own log is not written into the store,
// each road gives its error (an open through the log, the others by exception), and the
// store opens afterwards with what was durable before the disk filled.
TEST_F(model_store, a_full_disk_fails_each_road_with_an_error_and_keeps_what_was_durable) {
  quorvane::test::test_schema();
  std::size_t const budget = rocks_db_file_storage::memory_budget();
  auto const walls = [](file& model, int count, std::string const& name) {
    for (int i = 0; i < count; ++i) model.create(decl("IfcWall")).set_attribute_value(2, name);
  };
  struct row {
    char const* name;
    bool existing;  // a store of 30 walls, closed, is there before
    bool full_at_open;
    bool read_only;
    // Done with the store open once the disk is full; null when the open fails.
    std::function<void(file&)> action;
    // The start of the error (of why the open failed, when it did); empty when none.
    std::string failure;
  } const rows[] = {
      {"new store", false, true, false, nullptr, "IO error: "},
      {"read-write open", true, true, false, nullptr, "IO error: "},
      {"read-only open", true, true, true, [](file&) {}, ""},
      {"write", true, false, false, [&](file& m) { walls(m, 2000, "wall"); },
       "Unable to close the model store at " + dir() + ": "},
      {"write past the write buffers", true, false, false,
       [&](file& m) { walls(m, 20000, std::string(1000, 'w')); }, "Unable to write to the model store at " + dir() + ": "},
      {"batch deletion", true, false, false,
       [](file& m) {
         m.batch();
         for (int id = 1; id <= 10; ++id) m.remove_entity(m.instance_by_id(id));
         m.unbatch();
       },
       "Unable to close the model store at " + dir() + ": "},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove_all(path);
    if (r.existing) walls(*create_model(), 30, "wall");
    // Small write buffers: a long run of writes reaches the disk before the close.
    rocks_db_file_storage::set_memory_budget(0);
    auto const disk = std::make_shared<failing_file_system>();
    std::unique_ptr<rocksdb::Env> const env = rocksdb::NewCompositeEnv(disk);
    quorvane::logger full_log;
    full_log.output_format(quorvane::logger::records);
    std::string error;
    {
      file model(quorvane::uninitialized_tag{}, full_log);
      disk->full = r.full_at_open;
      auto& store = model.storage.emplace<rocks_db_file_storage>(dir(), &model, r.read_only, env.get());
      rocks_db_file_storage::set_memory_budget(budget);
      if (r.action) {
        ASSERT_NE(store.db_, nullptr);
        ASSERT_TRUE(store.read_schema(model.schema_));
        model.instance_map.point_at_view(&store.id_map_);
        model.guid_map.point_at_view(&store.guid_map_);
        disk->full = true;
        try {
          r.action(model);
          model.close();
        } catch (quorvane::exception const& e) {
          error = e.what();
        }
      } else {
        EXPECT_EQ(store.db_, nullptr);
        error = store.open_failure_;
      }
    }
    EXPECT_FALSE(std::filesystem::exists(path / "LOG")) << "RocksDB's log stays out of the store";
    if (r.failure.empty()) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_EQ(error.rfind(r.failure, 0), 0u) << error;
      EXPECT_NE(error.find("the disk is full"), std::string::npos) << error;
    }
    // The disk has room again.
    auto const again = r.existing ? reopen(true) : create_model();
    ASSERT_EQ(again->status, 0);
    EXPECT_EQ(again->instances_by_type("IfcWall").size(), r.existing ? 30u : 0u);
  }
  rocks_db_file_storage::set_memory_budget(budget);
}

// Close is what makes a store durable: the deletions recorded in batch mode are carried
// out first, by close and by the destructor alike. When they fail, the store still
// closes with everything else and close throws the deletion's error.
TEST_F(model_store, a_close_in_batch_mode_carries_out_the_recorded_deletions) {
  quorvane::test::test_schema();
  log.output_format(quorvane::logger::records);
  struct row {
    char const* name;
    bool explicit_close;
    // An id recorded for deletion that is gone before the close.
    bool gone_before_close;
  } const rows[] = {
      {"close", true, false},
      {"destructor", false, false},
      {"close after a recorded instance went", true, true},
      {"destructor after a recorded instance went", false, true},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove_all(path);
    log.clear();
    {
      auto model = create_model();
      std::vector<express::base> points;
      for (double x : {0.0, 1.0, 2.0}) {
        points.push_back(model->create(decl("IfcCartesianPoint")));
        points.back().set_attribute_value(0, std::vector<double>{x, 0, 0});
      }
      model->create(decl("IfcPolyline")).set_attribute_value(0, points);
      model->batch();
      model->remove_entity(points[1]);
      model->remove_entity(points[2]);
      if (r.gone_before_close) model->erase_instances_({3});
      if (r.explicit_close) {
        if (r.gone_before_close) {
          EXPECT_EQ(error_text<quorvane::exception>([&] { model->close(); }), "Instance #3 not found");
        } else {
          model->close();
        }
        EXPECT_TRUE(std::holds_alternative<std::monostate>(model->storage));
        EXPECT_FALSE(model->batch_mode);
        EXPECT_TRUE(model->batch_deletions.empty());
      }
    }
    std::vector<std::string> logged;
    for (auto const& m : log.messages()) logged.push_back(std::string(m.code) + " " + m.message);
    if (r.gone_before_close && !r.explicit_close) {
      EXPECT_EQ(logged, (std::vector<std::string>{"SYS406 Instance #3 not found"}));
    } else {
      EXPECT_TRUE(logged.empty());
    }
    auto const reopened = reopen(true);
    std::vector<express::base> const polylines = reopened->instances_by_type("IfcPolyline");
    ASSERT_EQ(polylines.size(), 1u);
    if (!r.gone_before_close) {
      std::vector<express::base> const left = polylines.front().get_attribute_value(0);
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(left.front().id(), 1u);
      EXPECT_EQ(reopened->instances_by_type("IfcCartesianPoint").size(), 1u);
    }
  }
}

// ---- creating a store while another opener does ----

// What an opener that lost reports: the model's error, and its SYS404 records.
std::string refusal(std::string const& error, quorvane::logger const& log) {
  std::string out = error;
  for (auto const& m : log.messages()) {
    if (std::string(m.code) == "SYS404") out += "|" + m.message;
  }
  return out;
}

// A model in a store created at path, with report "won"; null with the refusal when the
// store could not be opened. log keeps records and outlives the model.
std::unique_ptr<file> attempt_creation(std::string const& path, quorvane::logger& log, std::string& report) {
  try {
    auto model = std::make_unique<file>(&quorvane::test::test_schema(), filetype::rocks_db, path, log);
    report = "won";
    return model;
  } catch (quorvane::exception const& e) {
    report = refusal(e.what(), log);
    return nullptr;
  }
}

// Ten walls named after whoever made the store.
void fill(file& model, std::string const& name) {
  for (int i = 0; i < 10; ++i) model.create(decl("IfcWall")).set_attribute_value(2, name);
}

// The whole content of a file.
std::string bytes_of(std::filesystem::path const& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a creation in place writes before CURRENT, by file name, as it wrote it: LOCK,
// 000000.dbtmp (taken as it is about to become IDENTITY), IDENTITY, MANIFEST-000001 and
// 000001.dbtmp (taken as it is about to become CURRENT). Taken once from a real creation.
std::map<std::string, std::string> const& what_a_creation_writes() {
  static std::map<std::string, std::string> const written = [] {
    namespace fs = std::filesystem;
    quorvane::test::temporary_directory scratch("quorvane-creation");
    fs::path const at = scratch.path() / "store";
    fs::create_directory(at);
    auto const disk = std::make_shared<failing_file_system>();
    std::unique_ptr<rocksdb::Env> const env = rocksdb::NewCompositeEnv(disk);
    std::map<std::string, std::string> files;
    auto const take = [&] {
      for (auto const& entry : fs::directory_iterator(at)) files[entry.path().filename()] = bytes_of(entry.path());
    };
    disk->before_identity = take;
    disk->before_current = take;
    rocks_db_file_storage made(at.string(), nullptr, false, env.get());
    EXPECT_NE(made.db_, nullptr) << made.open_failure_;
    return files;
  }();
  return written;
}

class store_creation : public model_store {
 protected:
  // The store at `at` reopens with the ten walls `name` filled in and its CURRENT and
  // MANIFEST, and the directory holding it holds exactly `entries` (sorted).
  static void expect_whole(std::filesystem::path const& at, std::string const& name,
                           std::vector<std::string> const& entries) {
    namespace fs = std::filesystem;
    quorvane::logger reopen_log;
    file reopened(at.string(), filetype::guess, true, reopen_log);
    ASSERT_EQ(reopened.status, 0);
    std::vector<std::string> names;
    for (express::base const& wall : reopened.instances_by_type("IfcWall")) {
      names.push_back(wall.get_attribute_value(2));
    }
    EXPECT_EQ(names, std::vector<std::string>(10, name));
    EXPECT_TRUE(fs::is_regular_file(at / "CURRENT"));
    bool manifest = false;
    for (auto const& entry : fs::directory_iterator(at)) {
      manifest = manifest || entry.path().filename().string().rfind("MANIFEST-", 0) == 0;
    }
    EXPECT_TRUE(manifest);
    std::vector<std::string> held;
    for (auto const& entry : fs::directory_iterator(at.parent_path())) held.push_back(entry.path().filename());
    std::sort(held.begin(), held.end());
    EXPECT_EQ(held, entries);
  }
  // The loser was refused at the winner's lock: its error gives RocksDB's reason, and it
  // logged nothing of it.
  static void expect_refused_at_the_lock(std::string const& report, std::string const& at) {
    std::string const error = "Unable to open model store at " + at + ": IO error: ";
    EXPECT_EQ(report.rfind(error, 0), 0u) << report;
    EXPECT_EQ(std::count(report.begin(), report.end(), '|'), 0) << report;
    EXPECT_NE(report.find("LOCK"), std::string::npos) << report;
  }

  // Makes a store at `at` on this thread, which must win, and fills it with ten walls
  // named `name`.
  static void create_and_fill(std::filesystem::path const& at, std::string const& name) {
    quorvane::logger own_log;
    own_log.output_format(quorvane::logger::records);
    std::string report;
    std::unique_ptr<file> const model = attempt_creation(at.string(), own_log, report);
    EXPECT_EQ(report, "won");
    if (model) fill(*model, name);
  }

  // Which directory a path names, and what is the directory's own.
  struct directory_identity {
    dev_t device;
    ino_t inode;
    uid_t owner;
    gid_t group;
    mode_t mode;
  };
  static directory_identity identity_of(std::filesystem::path const& at) {
    struct stat held {};
    EXPECT_EQ(::stat(at.c_str(), &held), 0) << at;
    return {held.st_dev, held.st_ino, held.st_uid, held.st_gid, held.st_mode};
  }
  // `at` still names the directory `before` describes, with its owner and mode.
  static void expect_same_directory(directory_identity const& before, std::filesystem::path const& at) {
    directory_identity const now = identity_of(at);
    EXPECT_EQ(now.device, before.device) << "the file system of " << at;
    EXPECT_EQ(now.inode, before.inode) << "the directory " << at;
    EXPECT_EQ(now.owner, before.owner);
    EXPECT_EQ(now.group, before.group);
    EXPECT_EQ(now.mode, before.mode) << std::oct << now.mode << " against " << before.mode;
  }

  // Gives a directory an extended attribute and an ACL with a named user's entry, and
  // returns those the file system kept, by name, as they read back; says which it did
  // not keep.
  static std::map<std::string, std::string> mark(std::filesystem::path const& at) {
    std::map<std::string, std::string> kept;
    std::string const attribute = "kept";
    if (::setxattr(at.c_str(), "user.quorvane", attribute.data(), attribute.size(), 0) == 0) {
      kept["user.quorvane"] = mark_of(at, "user.quorvane");
    } else {
      std::cout << "The extended attribute is not checked: " << std::strerror(errno) << '\n';
    }
    // The kernel's form of an access ACL: version 2, then (tag, permissions, id) entries
    // in tag order: the owner, user 65533, the group, the mask, the others.
    std::string acl = le_bytes(2, 4);
    for (auto const& [tag, permissions, id] : {std::tuple<unsigned, unsigned, unsigned long>{0x01, 7, 0xffffffff},
                                              {0x02, 5, 65533},
                                              {0x04, 0, 0xffffffff},
                                              {0x10, 5, 0xffffffff},
                                              {0x20, 0, 0xffffffff}}) {
      acl += le_bytes(tag, 2) + le_bytes(permissions, 2) + le_bytes(id, 4);
    }
    if (::setxattr(at.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0) {
      kept["system.posix_acl_access"] = mark_of(at, "system.posix_acl_access");
    } else {
      std::cout << "The ACL is not checked: " << std::strerror(errno) << '\n';
    }
    return kept;
  }
  static std::string mark_of(std::filesystem::path const& at, std::string const& name) {
    char value[256];
    ssize_t const n = ::getxattr(at.c_str(), name.c_str(), value, sizeof value);
    return n < 0 ? std::string("(none: ") + std::strerror(errno) + ")" : std::string(value, static_cast<std::size_t>(n));
  }
  static std::string le_bytes(unsigned long v, int count) { return le8(v).substr(0, static_cast<std::size_t>(count)); }

  // What lies at the path before a round: nothing, an empty directory, a link to one,
  // nothing but a folder left beside it by a creation that died, an empty directory but
  // for the LOCK file a failed creation leaves, or a directory holding what a creation
  // killed before CURRENT left.
  enum class place { missing, empty_directory, link, leftover_beside, lock_left, killed_in_place };
  static constexpr place places[] = {place::missing,   place::empty_directory, place::link,
                                     place::leftover_beside, place::lock_left, place::killed_in_place};
  // Prepares `at` and returns what its directory holds once a store is made there.
  static std::vector<std::string> prepare(std::filesystem::path const& at, place p) {
    namespace fs = std::filesystem;
    fs::create_directories(at.parent_path());
    std::vector<std::string> entries{at.filename()};
    if (p == place::empty_directory || p == place::lock_left || p == place::killed_in_place) {
      fs::create_directory(at);
    }
    if (p == place::lock_left) std::ofstream(at / "LOCK").flush();
    if (p == place::killed_in_place) {
      for (char const* made : {"LOCK", "IDENTITY", "MANIFEST-000001", "000001.dbtmp"}) {
        std::ofstream(at / made, std::ios::binary) << what_a_creation_writes().at(made);
      }
    }
    if (p == place::link) {
      fs::create_directory(at.parent_path() / "target");
      fs::create_directory_symlink("target", at);
      entries.push_back("target");
    }
    if (p == place::leftover_beside) {
      std::string const leftover = "." + at.filename().string() + ".new-DIEDzz";
      fs::create_directory(at.parent_path() / leftover);
      std::ofstream(at.parent_path() / leftover / "CURRENT") << "MANIFEST-000001\n";
      entries.push_back(leftover);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  }
};

constexpr store_creation::place store_creation::places[];

// Counts arrivals; each waits until all have come.
class arrivals {
 public:
  explicit arrivals(int count) : left_(count) {}
  void arrive_and_wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (--left_ == 0) {
      all_.notify_all();
      return;
    }
    all_.wait(lock, [this] { return left_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_;
  int left_;
};

// Two threads create one store at once, round after round: exactly one makes it and
// keeps it open; the other is refused at its lock and removes nothing, neither of the
// store nor of anything else beside it.
TEST_F(store_creation, two_threads_creating_one_store_leave_it_whole) {
  quorvane::test::test_schema();
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::filesystem::path const at = scratch.path() / ("round" + std::to_string(round)) / "store";
    std::vector<std::string> const entries = prepare(at, places[round % std::size(places)]);
    arrivals started(2), attempted(2);
    std::string reports[2];
    auto opener = [&](int who) {
      quorvane::logger own_log;
      own_log.output_format(quorvane::logger::records);
      started.arrive_and_wait();
      std::unique_ptr<file> const model = attempt_creation(at.string(), own_log, reports[who]);
      // The winner holds the store until the other one has tried.
      attempted.arrive_and_wait();
      if (model) fill(*model, "thread " + std::to_string(who));
    };
    std::thread first(opener, 0), second(opener, 1);
    first.join();
    second.join();
    int const winner = reports[0] == "won" ? 0 : 1;
    ASSERT_EQ(reports[winner], "won") << reports[1 - winner];
    expect_refused_at_the_lock(reports[1 - winner], at.string());
    expect_whole(at, "thread " + std::to_string(winner), entries);
  }
}

// Stands in, while it lives, for a kernel or a file system that refuses locks of the open
// file description (EINVAL), as some do; the process's record locks work as ever. Counts
// the refusals.
class without_description_locks {
 public:
  without_description_locks() : replaced_(quorvane::impl::replace_record_lock(refuse)) {}
  ~without_description_locks() { quorvane::impl::replace_record_lock(replaced_); }
  without_description_locks(without_description_locks const&) = delete;
  without_description_locks& operator=(without_description_locks const&) = delete;

  static std::atomic<long>& refused() {
    static std::atomic<long> count{0};
    return count;
  }

 private:
  static int refuse(int descriptor, int command, struct flock* lock) {
    if (command == F_OFD_SETLK || command == F_OFD_SETLKW || command == F_OFD_GETLK) {
      ++refused();
      errno = EINVAL;
      return -1;
    }
    return ::fcntl(descriptor, command, lock);
  }

  quorvane::impl::record_lock_call const replaced_;
};

// With QUORVANE_TEST_WITHOUT_DESCRIPTION_LOCKS set, the whole program (its second
// processes too, which inherit the variable) runs as on such a kernel. Set up before the
// second processes' own environment.
class description_locks_refused_throughout : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv("QUORVANE_TEST_WITHOUT_DESCRIPTION_LOCKS") != nullptr) kernel_.emplace();
  }
  void TearDown() override { kernel_.reset(); }

 private:
  std::optional<without_description_locks> kernel_;
};

::testing::Environment* const description_locks =
    ::testing::AddGlobalTestEnvironment(new description_locks_refused_throughout);

// A second process of this test program, opening stores as the parent commands through
// a pipe. It says "ready" once started; "<path>" creates a store there, answered with
// "won" or the refusal; "fill" then lets the winner fill its store and close it,
// answered with "done". "chdir <directory>" makes the directory its current one ("ok").
// "stall <lock|identity|manifest|current> <path>" begins to create a store at path and
// stops for good, saying "stalled", as the creation is about to take its lock, write
// IDENTITY, make its manifest or write CURRENT;
// "stall hold <folder>" locks the LOCK in folder, as a creator does, and stops so. The
// parent then kills it. The end of the pipe ends the process.
class store_creator : public ::testing::Environment {
 public:
  void SetUp() override {
    char const* role = std::getenv("QUORVANE_TEST_STORE_CREATOR");
    if (role == nullptr) return;
    std::istringstream fields(role);
    int commands = -1, reports = -1;
    char colon = 0;
    std::string name;
    fields >> commands >> colon >> reports >> colon;
    std::getline(fields, name);
    quorvane::test::test_schema();
    if (!quorvane::test::write_line(reports, "ready")) _exit(1);
    std::string path, command;
    while (quorvane::test::read_line(commands, path)) {
      quorvane::logger own_log;
      own_log.output_format(quorvane::logger::records);
      if (path.rfind("chdir ", 0) == 0) {
        if (!quorvane::test::write_line(reports, ::chdir(path.c_str() + 6) == 0 ? "ok" : std::strerror(errno))) {
          _exit(5);
        }
        continue;
      }
      if (path.rfind("stall ", 0) == 0) stall(path.substr(6), own_log, commands, reports);
      std::string report;
      std::unique_ptr<file> model = attempt_creation(path, own_log, report);
      if (!quorvane::test::write_line(reports, report)) _exit(2);
      if (!quorvane::test::read_line(commands, command) || command != "fill") _exit(3);
      if (model) {
        fill(*model, name);
        model->close();
      }
      if (!quorvane::test::write_line(reports, "done")) _exit(4);
    }
    _exit(0);
  }

 private:
  // Never returns: the process waits to be killed halfway through a creation.
  [[noreturn]] static void stall(std::string const& point_and_path, quorvane::logger& log, int commands,
                                 int reports) {
    std::size_t const blank = point_and_path.find(' ');
    std::string const point = point_and_path.substr(0, blank);
    std::string const path = point_and_path.substr(blank + 1);
    auto const disk = std::make_shared<failing_file_system>();
    std::unique_ptr<rocksdb::Env> const env = rocksdb::NewCompositeEnv(disk);
    auto const wait_for_the_end = [commands, reports] {
      if (!quorvane::test::write_line(reports, "stalled")) _exit(6);
      std::string ignored;
      while (quorvane::test::read_line(commands, ignored)) {
      }
      _exit(7);
    };
    if (point == "hold" || point == "fork") {
      rocksdb::FileLock* lock = nullptr;
      if (!disk->LockFile(path + "/LOCK", rocksdb::IOOptions(), &lock, nullptr).ok()) _exit(9);
      // A child forked without exec, which lives on until the command pipe closes. The
      // holder says it stalled once the child has begun, its fork handlers run: until
      // then the child holds copies of the holder's descriptors.
      if (point == "fork") {
        int begun[2];
        if (::pipe(begun) != 0) _exit(11);
        pid_t const child = ::fork();
        if (child == 0) {
          char const mark = 'b';
          if (::write(begun[1], &mark, 1) != 1) _exit(1);
          std::string ignored;
          while (quorvane::test::read_line(commands, ignored)) {
          }
          _exit(0);
        }
        char mark = 0;
        if (child < 0 || ::read(begun[0], &mark, 1) != 1) _exit(12);
      }
      wait_for_the_end();
    }
    std::function<void()>* const hooks[] = {&disk->before_lock, &disk->before_identity, &disk->before_manifest,
                                            &disk->before_current};
    char const* const points[] = {"lock", "identity", "manifest", "current"};
    auto const at = std::find(std::begin(points), std::end(points), point);
    if (at == std::end(points)) _exit(10);
    *hooks[at - std::begin(points)] = wait_for_the_end;
    file model(quorvane::uninitialized_tag{}, log);
    model.storage.emplace<rocks_db_file_storage>(path, &model, false, env.get());
    _exit(8);
  }
};

::testing::Environment* const creator = ::testing::AddGlobalTestEnvironment(new store_creator);

class process_creation : public store_creation {
 protected:
  // One child of the two: the ends of its two pipes the parent keeps.
  struct child {
    pid_t pid = -1;
    int commands = -1;
    int reports = -1;
  };

  child start(std::string const& name) {
    int to_child[2], from_child[2];
    EXPECT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
    std::string const role = "QUORVANE_TEST_STORE_CREATOR=" + std::to_string(to_child[0]) + ":" +
                             std::to_string(from_child[1]) + ":" + name;
    child c;
    c.pid = quorvane::test::start_test_program_again(
        role, "--gtest_filter=process_creation.two_processes_creating_one_store_leave_it_whole",
        {to_child[0], from_child[1]});
    ::close(to_child[0]);
    ::close(from_child[1]);
    c.commands = to_child[1];
    c.reports = from_child[0];
    return c;
  }

  // Ends a child halfway through what it does.
  static void kill_child(child& c) {
    ::kill(c.pid, SIGKILL);
    ::close(c.commands);
    ::close(c.reports);
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child ended with " << status;
    c.pid = -1;
  }

  // Closing its command pipe ends a child.
  static void stop(child& c) {
    if (c.pid < 0) return;
    ::close(c.commands);
    std::string rest;
    while (quorvane::test::read_line(c.reports, rest)) {
    }
    ::close(c.reports);
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child ended with " << status;
    c.pid = -1;
  }

  void TearDown() override {
    for (auto& c : children) stop(c);
  }

  child children[2];
};

// Two processes create one store at once, round after round, each started once and
// waiting on its pipe, so that both begin each round together: exactly one makes the
// store, the other is refused at its lock and removes nothing.
TEST_F(process_creation, two_processes_creating_one_store_leave_it_whole) {
  quorvane::test::test_schema();
  children[0] = start("process 0");
  children[1] = start("process 1");
  for (auto& c : children) {
    std::string ready;
    ASSERT_TRUE(quorvane::test::read_line(c.reports, ready));
    ASSERT_EQ(ready, "ready");
  }
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::filesystem::path const at = scratch.path() / ("round" + std::to_string(round)) / "store";
    std::vector<std::string> const entries = prepare(at, places[round % std::size(places)]);
    for (auto& c : children) ASSERT_TRUE(quorvane::test::write_line(c.commands, at.string()));
    std::string reports[2];
    for (int who : {0, 1}) ASSERT_TRUE(quorvane::test::read_line(children[who].reports, reports[who]));
    for (auto& c : children) ASSERT_TRUE(quorvane::test::write_line(c.commands, "fill"));
    for (auto& c : children) {
      std::string done;
      ASSERT_TRUE(quorvane::test::read_line(c.reports, done));
      ASSERT_EQ(done, "done");
    }
    int const winner = reports[0] == "won" ? 0 : 1;
    ASSERT_EQ(reports[winner], "won") << reports[1 - winner];
    expect_refused_at_the_lock(reports[1 - winner], at.string());
    expect_whole(at, "process " + std::to_string(winner), entries);
  }
}

// A new store takes the place of what was at its path, not its access: an empty directory
// (or one a link names) keeps its mode, setgid bit included; where nothing was, the
// store's directory gets the mode any directory made there with mkdir gets.
TEST_F(store_creation, a_new_store_keeps_the_mode_of_its_place) {
  namespace fs = std::filesystem;
  quorvane::test::test_schema();
  struct row {
    char const* name;
    place at;
    fs::perms mode;  // of the empty directory, none where nothing is
  } const rows[] = {
      {"nothing there", place::missing, fs::perms::none},
      {"an empty directory for the owner and group", place::empty_directory,
       fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec},
      {"an empty directory whose files take its group", place::empty_directory,
       fs::perms::owner_all | fs::perms::group_all | fs::perms::set_gid},
      {"a link to an empty directory", place::link, fs::perms::owner_all | fs::perms::group_exec},
  };
  auto const octal = [](fs::perms p) {
    std::ostringstream text;
    text << std::oct << static_cast<unsigned>(p);
    return text.str();
  };
  int round = 0;
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    fs::path const at = scratch.path() / ("mode" + std::to_string(round++)) / "store";
    prepare(at, r.at);
    fs::path const held = r.at == place::link ? at.parent_path() / "target" : at;
    fs::perms expected = r.mode;
    if (r.at == place::missing) {
      fs::path const made = at.parent_path() / "made";
      ASSERT_EQ(::mkdir(made.c_str(), 0755), 0);
      expected = fs::status(made).permissions();
    } else {
      fs::permissions(held, r.mode);
    }
    { file created(&quorvane::test::test_schema(), filetype::rocks_db, at.string(), log); }
    EXPECT_EQ(octal(fs::status(held).permissions()), octal(expected));
    EXPECT_EQ(r.at == place::link, fs::is_symlink(at));
  }
}

// An opener that found nothing or an empty directory at the path, and fails to create its
// store only after another opener made one there and closed it, leaves that store as it
// is, in the directory that was there; with room on the disk it opens that store.
TEST_F(store_creation, a_creation_that_fails_after_another_made_the_store_leaves_it) {
  quorvane::test::test_schema();
  struct row {
    char const* name;
    place at;
    bool disk_fills;
  } const rows[] = {
      {"nothing there, the disk fills meanwhile", place::missing, true},
      {"nothing there, the disk keeps room", place::missing, false},
      {"an empty directory, the disk fills meanwhile", place::empty_directory, true},
      {"an empty directory, the disk keeps room", place::empty_directory, false},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove_all(path);
    prepare(path, r.at);
    std::optional<directory_identity> before;
    if (r.at == place::empty_directory) before = identity_of(path);
    auto const disk = std::make_shared<failing_file_system>();
    std::unique_ptr<rocksdb::Env> const env = rocksdb::NewCompositeEnv(disk);
    disk->before_lock = [&] {
      {
        file first(&quorvane::test::test_schema(), filetype::rocks_db, dir(), log);
        fill(first, "first");
      }
      disk->full = r.disk_fills;
    };
    quorvane::logger late_log;
    late_log.output_format(quorvane::logger::records);
    {
      file late(quorvane::uninitialized_tag{}, late_log);
      auto& store = late.storage.emplace<rocks_db_file_storage>(dir(), &late, false, env.get());
      EXPECT_FALSE(disk->before_lock) << "the other opener came";
      if (r.disk_fills) {
        EXPECT_EQ(store.db_, nullptr);
        EXPECT_NE(store.open_failure_.find("the disk is full"), std::string::npos) << store.open_failure_;
        EXPECT_EQ(refusal("", late_log), "") << "the owner reports it";
      } else {
        ASSERT_NE(store.db_, nullptr);
        ASSERT_TRUE(store.read_schema(late.schema_));
        late.instance_map.point_at_view(&store.id_map_);
        EXPECT_EQ(late.instances_by_type("IfcWall").size(), 10u);
      }
      disk->full = false;
    }
    expect_whole(path, "first", {"store"});
    if (before) expect_same_directory(*before, path);
  }
}

// What takes a missing place while the store is made beside it is never replaced: an
// empty directory takes the store in place and keeps what is its own, a file refuses it.
// No hidden folder is left either way.
TEST_F(store_creation, what_takes_the_place_meanwhile_is_never_replaced) {
  namespace fs = std::filesystem;
  struct row {
    char const* name;
    bool directory;  // else a file
  } const rows[] = {
      {"an empty directory", true},
      {"a file", false},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all(path);
    auto const disk = std::make_shared<failing_file_system>();
    std::unique_ptr<rocksdb::Env> const env = rocksdb::NewCompositeEnv(disk);
    std::optional<directory_identity> made;
    disk->before_manifest = [&] {
      if (r.directory) {
        fs::create_directory(path);
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        made = identity_of(path);
      } else {
        std::ofstream(path) << "ISO-10303-21;";
      }
    };
    {
      file late(quorvane::uninitialized_tag{}, log);
      auto& store = late.storage.emplace<rocks_db_file_storage>(dir(), &late, false, env.get());
      EXPECT_FALSE(disk->before_manifest) << "the place was taken meanwhile";
      EXPECT_EQ(store.db_ != nullptr, r.directory) << store.open_failure_;
      if (!r.directory) {
        EXPECT_NE(store.open_failure_.find("is not a directory"), std::string::npos) << store.open_failure_;
      }
    }
    std::vector<std::string> held;
    for (auto const& entry : fs::directory_iterator(scratch.path())) held.push_back(entry.path().filename());
    EXPECT_EQ(held, std::vector<std::string>{"store"});
    if (made) {
      expect_same_directory(*made, path);
      EXPECT_EQ(quorvane::guess_file_type(dir()), filetype::rocks_db);
    } else {
      std::ifstream kept(path);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "ISO-10303-21;");
    }
  }
}

// A creation in an empty directory that fails (the disk fills as it makes its manifest)
// removes what it made there but the lock file, also when another opener tried to make
// the store meanwhile and was refused at the lock; it leaves the directory to the next
// creation, which makes the store in it.
TEST_F(store_creation, a_failed_creation_leaves_the_empty_directory_to_the_next) {
  namespace fs = std::filesystem;
  quorvane::test::test_schema();
  struct row {
    char const* name;
    bool other_comes;
  } const rows[] = {
      {"alone", false},
      {"another opener tries meanwhile", true},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all(path);
    fs::create_directory(path);
    directory_identity const before = identity_of(path);
    auto const disk = std::make_shared<failing_file_system>();
    std::unique_ptr<rocksdb::Env> const env = rocksdb::NewCompositeEnv(disk);
    std::string other;
    disk->before_manifest = [&] {
      if (r.other_comes) {
        quorvane::logger other_log;
        other_log.output_format(quorvane::logger::records);
        EXPECT_EQ(attempt_creation(dir(), other_log, other), nullptr);
      }
      disk->full = true;
    };
    {
      file failed(quorvane::uninitialized_tag{}, log);
      auto& store = failed.storage.emplace<rocks_db_file_storage>(dir(), &failed, false, env.get());
      EXPECT_FALSE(disk->before_manifest) << "the creation came as far as its manifest";
      EXPECT_EQ(store.db_, nullptr);
      EXPECT_NE(store.open_failure_.find("the disk is full"), std::string::npos) << store.open_failure_;
    }
    if (r.other_comes) expect_refused_at_the_lock(other, dir());
    std::vector<std::string> left;
    for (auto const& entry : fs::directory_iterator(path)) left.push_back(entry.path().filename());
    EXPECT_TRUE(left.empty() || left == std::vector<std::string>{"LOCK"}) << left.size() << " entries left";
    create_and_fill(path, "next");
    expect_whole(path, "next", {"store"});
    expect_same_directory(before, path);
  }
}

// A store that cannot be made or opened says why in the error, after the words callers
// match, and logs nothing besides: the error is the report.
TEST_F(store_creation, a_refused_creation_says_why) {
  namespace fs = std::filesystem;
  quorvane::test::test_schema();
  fs::path const held = scratch.path() / "held";
  create_and_fill(held, "holder");
  file holder(held.string(), filetype::rocks_db, false, log);
  ASSERT_EQ(holder.status, 0);
  fs::path const plain = scratch.path() / "plain.ifc";
  std::ofstream(plain) << "ISO-10303-21;";
  struct row {
    char const* name;
    fs::path at;
    std::string error;  // all of it, or its start when `reason` is given
    char const* reason;  // in RocksDB's words, after the start
  } const rows[] = {
      {"nothing there, nor the folder to make it in", scratch.path() / "none" / "store",
       ": IO error: While making a folder for the new store beside it: No such file or directory", nullptr},
      {"another opener holds the store", held, ": IO error: ", "LOCK"},
      {"a file at the path", plain, ": IO error: ", "is not a directory"},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    quorvane::logger refused_log;
    refused_log.output_format(quorvane::logger::records);
    std::string const text = error_text<quorvane::exception>(
        [&] { file refused(&quorvane::test::test_schema(), filetype::rocks_db, r.at.string(), refused_log); });
    std::string const expected = "Unable to open model store at " + r.at.string() + r.error;
    if (r.reason == nullptr) {
      EXPECT_EQ(text, expected);
    } else {
      EXPECT_EQ(text.rfind(expected, 0), 0u) << text;
      EXPECT_NE(text.find(r.reason, expected.size()), std::string::npos) << text;
    }
    EXPECT_EQ(refusal("", refused_log), "");
  }
}

// An empty directory that a file system is mounted on takes the store on that file
// system, and stays the mount point it was.
TEST_F(store_creation, a_mount_point_takes_the_store_on_its_file_system) {
  quorvane::test::test_schema();
  std::filesystem::create_directory(path);
  if (::mount("quorvane-test", path.c_str(), "tmpfs", 0, nullptr) != 0) {
    GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << std::strerror(errno);
  }
  struct unmount {
    std::filesystem::path const& at;
    ~unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } const mounted{path};
  directory_identity const before = identity_of(path);
  create_and_fill(path, "root");
  expect_whole(path, "root", {"store"});
  expect_same_directory(before, path);
  EXPECT_EQ(identity_of(path / "CURRENT").device, before.device) << "the store is on the mounted file system";
}

// Wherever the path names an empty directory, the store is made in that directory, which
// stays the one it was, with its owner, mode, extended attribute and ACL, whoever makes
// the store (root in a user's directory, or a user who may write the directory but not
// its parent) and however the path names it ("." from inside it). Where nothing is, a long name leaves room for
// the hidden folder's. Each store reopens whole, and nothing else is left beside it.
TEST_F(process_creation, a_store_is_made_in_the_empty_directory_its_path_names) {
  namespace fs = std::filesystem;
  quorvane::test::test_schema();
  // The users need a way through the scratch directory.
  fs::permissions(scratch.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  uid_t const user = 65534, other_user = 65533;
  auto const owned = [](uid_t owner, mode_t mode) {
    return [=](fs::path const&, fs::path const& at) {
      ASSERT_EQ(::chown(at.c_str(), owner, owner), 0);
      ASSERT_EQ(::chmod(at.c_str(), mode), 0);
    };
  };
  enum class maker { this_thread, user, child_at_dot };
  struct row {
    char const* name;
    std::string store;
    bool missing;
    maker by;
    // Gives the parent and the place (unless missing) their owners and modes; only root
    // may give them to other users.
    std::function<void(fs::path const& parent, fs::path const& at)> access;
    bool marked;  // the directory gets an extended attribute and an ACL
  } const rows[] = {
      {"the user's directory in a parent the user may not write", "store", false, maker::user, owned(user, 0755),
       false},
      {"another user's 0777 directory in a sticky parent", "store", false, maker::user,
       [&](fs::path const& parent, fs::path const& at) {
         ASSERT_EQ(::chmod(parent.c_str(), 01777), 0);
         owned(other_user, 0777)(parent, at);
       },
       false},
      {"a name of 243 bytes", std::string(243, 'n'), false, maker::this_thread, nullptr, false},
      {"a name of 255 bytes", std::string(255, 'n'), false, maker::this_thread, nullptr, false},
      {"nothing at a name of 243 bytes", std::string(243, 'n'), true, maker::this_thread, nullptr, false},
      {"nothing at a name of 255 bytes", std::string(255, 'n'), true, maker::this_thread, nullptr, false},
      {"\".\" from inside the directory", "store", false, maker::child_at_dot, nullptr, false},
      {"root in a user's 0700 directory with an attribute and an ACL", "store", false, maker::this_thread,
       owned(user, 0700), true},
  };
  std::string needing_root;
  int round = 0;
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    if ((r.access || r.by == maker::user) && ::geteuid() != 0) {
      needing_root += std::string(needing_root.empty() ? "" : "; ") + r.name;
      continue;
    }
    fs::path const parent = scratch.path() / ("place" + std::to_string(round++));
    fs::create_directory(parent);
    fs::path const at = parent / r.store;
    if (!r.missing) fs::create_directory(at);
    if (r.access) r.access(parent, at);
    std::map<std::string, std::string> const marks = r.marked ? mark(at) : std::map<std::string, std::string>();
    std::optional<directory_identity> before;
    if (!r.missing) before = identity_of(at);
    std::string made_by = "this thread";
    if (r.by == maker::this_thread) create_and_fill(at, made_by);
    if (r.by == maker::user) {
      made_by = "user";
      quorvane::test::as_file_user(user, user, [&] { create_and_fill(at, made_by); });
    }
    if (r.by == maker::child_at_dot) {
      made_by = "process 0";
      children[0] = start(made_by);
      std::string line;
      ASSERT_TRUE(quorvane::test::read_line(children[0].reports, line));
      ASSERT_EQ(line, "ready");
      for (std::string const& command : {"chdir " + at.string(), std::string("."), std::string("fill")}) {
        ASSERT_TRUE(quorvane::test::write_line(children[0].commands, command));
        ASSERT_TRUE(quorvane::test::read_line(children[0].reports, line));
        EXPECT_EQ(line, command == "." ? "won" : command == "fill" ? "done" : "ok") << command;
      }
      stop(children[0]);
    }
    expect_whole(at, made_by, {r.store});
    if (before) expect_same_directory(*before, at);
    for (auto const& [name, value] : marks) EXPECT_EQ(mark_of(at, name), value) << name;
  }
  if (!needing_root.empty()) GTEST_SKIP() << "Only root may make directories of other users: " << needing_root;
}

// A creator killed halfway leaves its hidden folder beside the path. While the creator
// runs, the folder stays through other creations of the store; once it is gone, the next
// creation of that name removes the folder. A creator whose process id means nothing here
// (another process namespace; here a folder named after a process that has ended, whose
// lock a live process holds) is known by its lock.
TEST_F(process_creation, a_killed_creators_folder_goes_with_its_process) {
  namespace fs = std::filesystem;
  quorvane::test::test_schema();
  struct row {
    char const* name;
    char const* point;  // where the creator stops for good
  } const rows[] = {
      {"killed as it was about to take its lock", "lock"},
      {"killed as it was about to make its manifest", "manifest"},
      {"killed while it held the lock of a folder named after an ended process", "hold"},
  };
  int round = 0;
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    fs::path const at = scratch.path() / ("killed" + std::to_string(round++)) / "store";
    fs::create_directories(at.parent_path());
    child& creator = children[0];
    creator = start("process 0");
    std::string line;
    ASSERT_TRUE(quorvane::test::read_line(creator.reports, line));
    ASSERT_EQ(line, "ready");
    std::string leftover_start = ".store.new-" + std::to_string(creator.pid) + "-";
    std::string stalled_at = at.string();
    if (r.point == std::string("hold")) {
      pid_t const ended = ::fork();
      if (ended == 0) _exit(0);
      ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
      leftover_start = ".store.new-" + std::to_string(ended) + "-";
      stalled_at = (at.parent_path() / (leftover_start + "1")).string();
      fs::create_directory(stalled_at);
      std::ofstream(fs::path(stalled_at) / "MANIFEST-000001") << "what the creator wrote";
    }
    ASSERT_TRUE(quorvane::test::write_line(creator.commands, "stall " + std::string(r.point) + " " + stalled_at));
    ASSERT_TRUE(quorvane::test::read_line(creator.reports, line));
    ASSERT_EQ(line, "stalled");
    std::vector<std::string> leftovers;
    for (auto const& entry : fs::directory_iterator(at.parent_path())) {
      if (entry.path().filename().string().rfind(leftover_start, 0) == 0) leftovers.push_back(entry.path().filename());
    }
    ASSERT_EQ(leftovers.size(), 1u);
    create_and_fill(at, "while it runs");
    std::vector<std::string> entries{"store", leftovers.front()};
    std::sort(entries.begin(), entries.end());
    expect_whole(at, "while it runs", entries);
    kill_child(creator);
    fs::remove_all(at);
    create_and_fill(at, "once it is gone");
    expect_whole(at, "once it is gone", {"store"});
  }
}

// A child that a store's holder forked without exec shares the holder's open files, its
// lock file among them: the lock is let go all the same when the holder dies, and the
// next opener opens the store while that child still runs.
TEST_F(process_creation, a_stores_lock_goes_with_its_holder_not_with_a_forked_child) {
  quorvane::test::test_schema();
  std::filesystem::path const at = scratch.path() / "store";
  create_and_fill(at, "before");
  child& holder = children[0];
  holder = start("process 0");
  std::string line;
  ASSERT_TRUE(quorvane::test::read_line(holder.reports, line));
  ASSERT_EQ(line, "ready");
  ASSERT_TRUE(quorvane::test::write_line(holder.commands, "stall fork " + at.string()));
  ASSERT_TRUE(quorvane::test::read_line(holder.reports, line));
  ASSERT_EQ(line, "stalled");
  ASSERT_EQ(::kill(holder.pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(holder.pid, &status, 0), holder.pid);
  holder.pid = -1;
  quorvane::logger own_log;
  own_log.output_format(quorvane::logger::records);
  std::string report;
  std::unique_ptr<file> const model = attempt_creation(at.string(), own_log, report);
  // The forked child ends with the command pipe.
  ::close(holder.commands);
  ::close(holder.reports);
  EXPECT_EQ(report, "won");
}

// How many descriptors of this process are open on the file of that device and inode; -1
// when they cannot be listed. It neither allocates nor locks, as a child forked from a
// threaded process must not.
int descriptors_on(dev_t device, ino_t inode) {
  int const listing = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return -1;
  int count = 0;
  alignas(8) char entries[4096];
  for (ssize_t got; (got = ::getdents64(listing, entries, sizeof entries)) > 0;) {
    for (ssize_t at = 0; at < got;) {
      auto const* entry = reinterpret_cast<struct dirent64 const*>(entries + at);
      at += entry->d_reclen;
      int descriptor = 0;
      char const* digit = entry->d_name;
      if (*digit < '0' || *digit > '9') continue;
      for (; *digit >= '0' && *digit <= '9'; ++digit) descriptor = descriptor * 10 + (*digit - '0');
      struct stat opened {};
      if (descriptor != listing && ::fstat(descriptor, &opened) == 0 && opened.st_dev == device &&
          opened.st_ino == inode) {
        ++count;
      }
    }
  }
  ::close(listing);
  return count;
}

// A child forked without exec while another thread takes a store's lock inherits no
// descriptor of the LOCK file: one the fork handler does not know, copied between its
// opening and its locking, would hold the lock in the child after its parent let go of
// it or died (other openers refused as long as the child runs). Forks race a thread that
// takes the lock and lets go of it again and again; the child counts its descriptors of
// the file at once.
TEST_F(store_creation, a_fork_while_a_lock_is_taken_copies_no_descriptor_of_it) {
  namespace fs = std::filesystem;
  fs::create_directory(path);
  fs::path const lock = path / "LOCK";
  auto const disk = quorvane::impl::store_file_system(rocksdb::FileSystem::Default());
  auto const take_and_let_go = [&] {
    rocksdb::FileLock* held = nullptr;
    if (!disk->LockFile(lock.string(), rocksdb::IOOptions(), &held, nullptr).ok()) return false;
    return disk->UnlockFile(held, rocksdb::IOOptions(), nullptr).ok();
  };
  ASSERT_TRUE(take_and_let_go());
  struct stat file {};
  ASSERT_EQ(::stat(lock.c_str(), &file), 0);
  std::atomic<bool> done{false};
  std::atomic<long> taken{0};
  std::atomic<bool> failed{false};
  std::thread opener([&] {
    while (!done.load()) {
      if (!take_and_let_go()) {
        failed = true;
        return;
      }
      ++taken;
    }
  });
  while (taken.load() == 0 && !failed.load()) std::this_thread::yield();
  constexpr int forks = 100;
  int copied = 0;
  int unlisted = 0;
  for (int i = 0; i < forks && !failed.load(); ++i) {
    pid_t const child = ::fork();
    if (child == 0) {
      int const count = descriptors_on(file.st_dev, file.st_ino);
      _exit(count == 0 ? 0 : count > 0 ? 1 : 2);
    }
    int status = -1;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
      ADD_FAILURE() << "child " << i << " did not end by itself: " << status;
      break;
    }
    copied += WEXITSTATUS(status) == 1 ? 1 : 0;
    unlisted += WEXITSTATUS(status) == 2 ? 1 : 0;
  }
  done = true;
  opener.join();
  EXPECT_FALSE(failed.load()) << "the opener could not take the lock";
  EXPECT_EQ(unlisted, 0);
  EXPECT_EQ(copied, 0) << "children of " << forks << " forks held a descriptor of the lock file (the lock was taken "
                       << taken.load() << " times meanwhile)";
}

// What a directory holds, entry by entry (name, type, size), and when it last changed:
// equal snapshots mean nothing was made or removed in it meanwhile.
std::vector<std::string> snapshot(std::filesystem::path const& directory) {
  namespace fs = std::filesystem;
  std::vector<std::string> held;
  for (auto const& entry : fs::directory_iterator(directory)) {
    std::error_code ec;
    fs::file_status const status = entry.symlink_status();
    std::uintmax_t const size = status.type() == fs::file_type::regular ? entry.file_size(ec) : 0;
    held.push_back(entry.path().filename().string() + " " + std::to_string(static_cast<int>(status.type())) + " " +
                   std::to_string(size));
  }
  std::sort(held.begin(), held.end());
  struct stat changed {};
  EXPECT_EQ(::stat(directory.c_str(), &changed), 0) << directory;
  held.push_back("changed " + std::to_string(changed.st_mtim.tv_sec) + "." + std::to_string(changed.st_mtim.tv_nsec));
  return held;
}

// A directory that holds something but no store is refused, touched by nothing (no LOCK
// file either), and the refusal names what blocks the creation.
TEST_F(store_creation, a_refused_creation_leaves_the_directory_as_it_was) {
  namespace fs = std::filesystem;
  quorvane::test::test_schema();
  auto const files = [](std::vector<std::string> names) {
    return [names](fs::path const& at) {
      for (auto const& name : names) std::ofstream(at / name) << "kept";
    };
  };
  struct row {
    char const* name;
    std::function<void(fs::path const&)> fill;
    std::string reason;
  } const rows[] = {
      {"a file", files({"notes.txt"}), "it holds \"notes.txt\""},
      {"a hidden file", files({".hidden"}), "it holds \".hidden\""},
      {"an empty subdirectory", [](fs::path const& at) { fs::create_directory(at / "sub"); }, "it holds \"sub\""},
      {"a symbolic link", [](fs::path const& at) { fs::create_symlink("elsewhere", at / "link"); },
       "it holds \"link\""},
      {"a stray CURRENT", [](fs::path const& at) { std::ofstream(at / "CURRENT") << "MANIFEST-000001\n"; },
       "its CURRENT names no manifest there"},
      {"a LOCK and a stray CURRENT naming a directory",
       [](fs::path const& at) {
         std::ofstream(at / "CURRENT") << "MANIFEST-000001\n";
         fs::create_directory(at / "MANIFEST-000001");
       },
       "its CURRENT names no manifest there"},
      {"what a killed creation writes, and a file", files({"LOCK", "IDENTITY", "MANIFEST-000001", "notes.txt"}),
       "it holds \"notes.txt\""},
      {"a directory named as a killed creation's file",
       [](fs::path const& at) { fs::create_directory(at / "IDENTITY"); }, "it holds \"IDENTITY\""},
      {"a link named as a killed creation's file",
       [](fs::path const& at) { fs::create_symlink("elsewhere", at / "MANIFEST-000001"); },
       "it holds \"MANIFEST-000001\""},
      {"a later manifest", files({"LOCK", "IDENTITY", "MANIFEST-000004"}), "it holds \"MANIFEST-000004\""},
  };
  int round = 0;
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    fs::path const at = scratch.path() / ("refused" + std::to_string(round++)) / "store";
    fs::create_directories(at);
    r.fill(at);
    std::vector<std::string> const before = snapshot(at);
    quorvane::logger refused_log;
    refused_log.output_format(quorvane::logger::records);
    std::string const text = error_text<quorvane::exception>(
        [&] { file refused(&quorvane::test::test_schema(), filetype::rocks_db, at.string(), refused_log); });
    EXPECT_EQ(text, "Unable to open model store at " + at.string() +
                        ": Invalid argument: The directory is not empty and holds no store: " + r.reason);
    EXPECT_EQ(refusal("", refused_log), "");
    EXPECT_EQ(snapshot(at), before);
  }
}

// A directory that holds only files named as a creation's, but not as a creation in place
// writes them (each alone, as RocksDB writes it, and together as one creation leaves
// them at one step, its empty LOCK first), is the user's: refused, naming the file, and
// kept byte for byte. What a creation killed at any step leaves is cleared by the next,
// the file it was making when killed still empty too.
TEST_F(store_creation, only_what_a_creation_wrote_is_cleared) {
  namespace fs = std::filesystem;
  quorvane::test::test_schema();
  auto const& made = what_a_creation_writes();
  std::string const identity = made.at("IDENTITY");
  std::string const manifest = made.at("MANIFEST-000001");
  std::string const current = made.at("000001.dbtmp");
  ASSERT_EQ(made.at("000000.dbtmp"), identity);
  ASSERT_EQ(made.at("LOCK"), "");
  ASSERT_EQ(current, "MANIFEST-000001\n");
  std::string flipped = manifest;
  flipped.back() = static_cast<char>(flipped.back() ^ 1);
  using files = std::vector<std::pair<std::string, std::string>>;
  auto const writes = [](files const& written) {
    return [written](fs::path const& at) {
      for (auto const& [name, bytes] : written) std::ofstream(at / name, std::ios::binary) << bytes;
    };
  };
  auto const with = [&writes](files const& written, std::function<void(fs::path const&)> more) {
    return [more, fill = writes(written)](fs::path const& at) {
      fill(at);
      more(at);
    };
  };
  struct row {
    char const* name;
    std::function<void(fs::path const&)> fill;
    char const* held;  // the entry the refusal names; null where the store is made
  } const rows[] = {
      {"a user's IDENTITY alone", writes({{"IDENTITY", "my notes\n"}}), "IDENTITY"},
      {"a user's MANIFEST-000001 alone", writes({{"MANIFEST-000001", "my notes\n"}}), "MANIFEST-000001"},
      {"a user's 000000.dbtmp alone", writes({{"000000.dbtmp", "my notes\n"}}), "000000.dbtmp"},
      {"a user's 000001.dbtmp alone", writes({{"000001.dbtmp", "my notes\n"}}), "000001.dbtmp"},
      {"an identity without the lock a creation takes first", writes({{"IDENTITY", identity}}), "IDENTITY"},
      {"a temporary identity without the lock", writes({{"000000.dbtmp", identity}}), "000000.dbtmp"},
      {"a creation's files without the lock",
       writes({{"IDENTITY", identity}, {"MANIFEST-000001", manifest}, {"000001.dbtmp", current}}), "000001.dbtmp"},
      {"a user's LOCK that holds something", writes({{"LOCK", "my notes\n"}}), "LOCK"},
      {"a free LOCK and a user's IDENTITY", writes({{"LOCK", ""}, {"IDENTITY", "my notes\n"}}), "IDENTITY"},
      {"a free LOCK and an identity line", writes({{"LOCK", ""}, {"IDENTITY", identity + "\n"}}), "IDENTITY"},
      {"a free LOCK and a user's 000000.dbtmp", writes({{"LOCK", ""}, {"000000.dbtmp", "my notes\n"}}),
       "000000.dbtmp"},
      {"a free LOCK and a manifest of another checksum",
       writes({{"LOCK", ""}, {"IDENTITY", identity}, {"MANIFEST-000001", flipped}}), "MANIFEST-000001"},
      {"a free LOCK and a manifest with more after it",
       writes({{"LOCK", ""}, {"IDENTITY", identity}, {"MANIFEST-000001", manifest + "x"}}), "MANIFEST-000001"},
      {"a free LOCK and a user's 000001.dbtmp",
       writes({{"LOCK", ""}, {"IDENTITY", identity}, {"MANIFEST-000001", manifest}, {"000001.dbtmp", "MANIFEST-000002\n"}}),
       "000001.dbtmp"},
      {"a free LOCK and an empty IDENTITY", writes({{"LOCK", ""}, {"IDENTITY", ""}}), "IDENTITY"},
      {"an empty manifest with CURRENT's temporary file after it",
       writes({{"LOCK", ""}, {"IDENTITY", identity}, {"MANIFEST-000001", ""}, {"000001.dbtmp", current}}),
       "MANIFEST-000001"},
      {"an empty manifest and an empty 000001.dbtmp",
       writes({{"LOCK", ""}, {"IDENTITY", identity}, {"MANIFEST-000001", ""}, {"000001.dbtmp", ""}}),
       "MANIFEST-000001"},
      {"a free LOCK and a directory named IDENTITY",
       with({{"LOCK", ""}}, [](fs::path const& at) { fs::create_directory(at / "IDENTITY"); }), "IDENTITY"},
      {"a free LOCK and a link to a creation's manifest",
       with({{"LOCK", ""}, {"IDENTITY", identity}, {"manifest", manifest}},
            [](fs::path const& at) { fs::create_symlink("manifest", at / "MANIFEST-000001"); }),
       "MANIFEST-000001"},
      {"a free LOCK and a pipe named 000001.dbtmp",
       with({{"LOCK", ""}, {"IDENTITY", identity}, {"MANIFEST-000001", manifest}},
            [](fs::path const& at) { ASSERT_EQ(::mkfifo((at / "000001.dbtmp").c_str(), 0600), 0); }),
       "000001.dbtmp"},
      {"a manifest without the identity written before it", writes({{"LOCK", ""}, {"MANIFEST-000001", manifest}}),
       "MANIFEST-000001"},
      {"an identity beside its temporary file",
       writes({{"LOCK", ""}, {"000000.dbtmp", identity}, {"IDENTITY", identity}}), "IDENTITY"},
      {"CURRENT's temporary file without the manifest",
       writes({{"LOCK", ""}, {"IDENTITY", identity}, {"000001.dbtmp", current}}), "000001.dbtmp"},
      {"killed as it took its lock", writes({{"LOCK", ""}}), nullptr},
      {"killed before IDENTITY", writes({{"LOCK", ""}, {"000000.dbtmp", identity}}), nullptr},
      {"killed before its manifest", writes({{"LOCK", ""}, {"IDENTITY", identity}}), nullptr},
      // Each file is made empty, then written: a creation killed in between leaves it so.
      {"killed as it began its temporary identity", writes({{"LOCK", ""}, {"000000.dbtmp", ""}}), nullptr},
      {"killed as it began its manifest", writes({{"LOCK", ""}, {"IDENTITY", identity}, {"MANIFEST-000001", ""}}),
       nullptr},
      {"killed as it began CURRENT's temporary file",
       writes({{"LOCK", ""}, {"IDENTITY", identity}, {"MANIFEST-000001", manifest}, {"000001.dbtmp", ""}}), nullptr},
      {"killed after its manifest", writes({{"LOCK", ""}, {"IDENTITY", identity}, {"MANIFEST-000001", manifest}}),
       nullptr},
      {"killed before CURRENT",
       writes({{"LOCK", ""}, {"IDENTITY", identity}, {"MANIFEST-000001", manifest}, {"000001.dbtmp", current}}),
       nullptr},
  };
  int round = 0;
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    fs::path const at = scratch.path() / ("named" + std::to_string(round++)) / "store";
    fs::create_directories(at);
    r.fill(at);
    std::vector<std::string> const before = snapshot(at);
    std::map<std::string, std::string> kept;
    for (auto const& entry : fs::directory_iterator(at)) {
      if (entry.symlink_status().type() == fs::file_type::regular) kept[entry.path().filename()] = bytes_of(entry);
    }
    if (r.held == nullptr) {
      create_and_fill(at, "next");
      expect_whole(at, "next", {"store"});
      continue;
    }
    quorvane::logger refused_log;
    refused_log.output_format(quorvane::logger::records);
    std::string const text = error_text<quorvane::exception>(
        [&] { file refused(&quorvane::test::test_schema(), filetype::rocks_db, at.string(), refused_log); });
    EXPECT_EQ(text, "Unable to open model store at " + at.string() +
                        ": Invalid argument: The directory is not empty and holds no store: it holds \"" + r.held +
                        "\"");
    EXPECT_EQ(snapshot(at), before);
    for (auto const& [name, bytes] : kept) EXPECT_EQ(bytes_of(at / name), bytes) << name;
  }
}

// A creation killed in place before CURRENT leaves what it wrote, under its lock; while
// it runs, other creations are refused at its lock and clear nothing. Once it is gone,
// whatever was opened since, the next creation clears those files and makes the store in
// the directory that was there.
TEST_F(process_creation, a_creation_killed_in_place_is_cleared_by_the_next) {
  namespace fs = std::filesystem;
  quorvane::test::test_schema();
  struct row {
    char const* name;
    char const* point;  // where the creator stops for good
  } const rows[] = {
      {"killed as it was about to write IDENTITY", "identity"},
      {"killed as it was about to make its manifest", "manifest"},
      {"killed as it was about to write CURRENT", "current"},
  };
  std::set<std::string> const written_before_current{"LOCK", "IDENTITY", "000000.dbtmp", "MANIFEST-000001",
                                                     "000001.dbtmp"};
  int round = 0;
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    fs::path const at = scratch.path() / ("killed" + std::to_string(round++)) / "store";
    fs::create_directories(at);
    directory_identity const before = identity_of(at);
    child& creator = children[0];
    creator = start("process 0");
    std::string line;
    ASSERT_TRUE(quorvane::test::read_line(creator.reports, line));
    ASSERT_EQ(line, "ready");
    ASSERT_TRUE(quorvane::test::write_line(creator.commands, "stall " + std::string(r.point) + " " + at.string()));
    ASSERT_TRUE(quorvane::test::read_line(creator.reports, line));
    ASSERT_EQ(line, "stalled");
    std::vector<std::string> left;
    for (auto const& entry : fs::directory_iterator(at)) left.push_back(entry.path().filename());
    ASSERT_GT(left.size(), 1u) << "the creator wrote more than its lock";
    for (auto const& name : left) EXPECT_EQ(written_before_current.count(name), 1u) << name;
    std::vector<std::string> const written = snapshot(at);
    // Through the path and through a link to the directory, from this process.
    fs::path const link = at.parent_path() / "link";
    fs::create_directory_symlink("store", link);
    for (fs::path const& name : {at, link}) {
      quorvane::logger refused_log;
      refused_log.output_format(quorvane::logger::records);
      std::string report;
      EXPECT_EQ(attempt_creation(name.string(), refused_log, report), nullptr);
      expect_refused_at_the_lock(report, name.string());
    }
    EXPECT_EQ(snapshot(at), written);
    fs::remove(link);
    kill_child(creator);
    EXPECT_EQ(snapshot(at), written) << "what it wrote outlives it";
    {
      file read_only(at.string(), filetype::rocks_db, true, log);
      EXPECT_EQ(read_only.status, 1);
    }
    create_and_fill(at.parent_path() / "another", "another");
    EXPECT_EQ(snapshot(at), written) << "opening another store changes nothing here";
    create_and_fill(at, "next");
    std::vector<std::string> const entries{"another", "store"};
    expect_whole(at, "next", entries);
    expect_same_directory(before, at);
  }
}

// A creation in place that is still running in this process (another thread or a
// nested opening, by the same path or another name for the directory) holds its lock:
// what it wrote so far is never cleared, and it makes the store whole.
TEST_F(store_creation, a_live_creation_in_this_process_is_never_cleared) {
  namespace fs = std::filesystem;
  quorvane::test::test_schema();
  fs::create_directory(path);
  fs::path const link = scratch.path() / "link";
  fs::create_directory_symlink("store", link);
  auto const disk = std::make_shared<failing_file_system>();
  std::unique_ptr<rocksdb::Env> const env = rocksdb::NewCompositeEnv(disk);
  std::vector<std::string> reports;
  std::vector<std::string> written, after;
  disk->before_current = [&] {
    written = snapshot(path);
    for (fs::path const& name : {path, link, path / "."}) {
      std::thread other([&] {
        quorvane::logger other_log;
        other_log.output_format(quorvane::logger::records);
        std::string report;
        EXPECT_EQ(attempt_creation(name.string(), other_log, report), nullptr);
        reports.push_back(report);
      });
      other.join();
    }
    after = snapshot(path);
  };
  {
    file first(quorvane::uninitialized_tag{}, log);
    auto& store = first.storage.emplace<rocks_db_file_storage>(dir(), &first, false, env.get());
    EXPECT_FALSE(disk->before_current) << "the creation came as far as CURRENT";
    ASSERT_NE(store.db_, nullptr) << store.open_failure_;
  }
  ASSERT_EQ(reports.size(), 3u);
  for (auto const& report : reports) {
    EXPECT_NE(report.find(": IO error: lock hold by current process, acquire time "), std::string::npos) << report;
  }
  EXPECT_EQ(after, written);
  EXPECT_TRUE(std::any_of(written.begin(), written.end(),
                          [](std::string const& entry) { return entry.rfind("MANIFEST-000001 ", 0) == 0; }))
      << "the creation had made its manifest";
  create_and_fill(path, "reopened");
  expect_whole(path, "reopened", {"link", "store"});
}

// A creator killed while another finishes the store leaves its hidden folder beside the
// store; the next opening of the store for writing removes it once its process is gone
// (a read-only opening leaves it).
TEST_F(process_creation, a_killed_creators_folder_goes_with_the_next_opening_for_writing) {
  namespace fs = std::filesystem;
  quorvane::test::test_schema();
  for (char const* point : {"lock", "identity", "manifest", "current"}) {
    SCOPED_TRACE(point);
    fs::path const at = scratch.path() / (std::string("beside-") + point) / "store";
    fs::create_directories(at.parent_path());
    child& creator = children[0];
    creator = start("process 0");
    std::string line;
    ASSERT_TRUE(quorvane::test::read_line(creator.reports, line));
    ASSERT_EQ(line, "ready");
    ASSERT_TRUE(quorvane::test::write_line(creator.commands, "stall " + std::string(point) + " " + at.string()));
    ASSERT_TRUE(quorvane::test::read_line(creator.reports, line));
    ASSERT_EQ(line, "stalled");
    std::string const leftover = ".store.new-" + std::to_string(creator.pid) + "-1";
    ASSERT_TRUE(fs::is_directory(at.parent_path() / leftover));
    create_and_fill(at, "while it ran");
    std::vector<std::string> with_leftover{"store", leftover};
    std::sort(with_leftover.begin(), with_leftover.end());
    {
      file open_while_it_runs(at.string(), filetype::rocks_db, false, log);
      EXPECT_EQ(open_while_it_runs.status, 0);
    }
    expect_whole(at, "while it ran", with_leftover);
    kill_child(creator);
    {
      file read_only(at.string(), filetype::rocks_db, true, log);
      EXPECT_EQ(read_only.status, 0);
    }
    EXPECT_TRUE(fs::is_directory(at.parent_path() / leftover)) << "a read-only opening removes nothing";
    {
      file reopened(at.string(), filetype::rocks_db, false, log);
      EXPECT_EQ(reopened.status, 0);
    }
    expect_whole(at, "while it ran", {"store"});
  }
}

// The LOCK file is never reached through a symbolic link, on any road that locks a
// store: the opening is refused, saying so, and the file the link names is not made.
// A read-only opening does not lock.
TEST_F(store_creation, a_lock_that_is_a_symbolic_link_is_never_followed) {
  namespace fs = std::filesystem;
  quorvane::test::test_schema();
  fs::path const victim = scratch.path() / "victim";
  auto const link_lock = [&victim](fs::path const& directory) {
    fs::remove(directory / "LOCK");
    fs::create_symlink(victim, directory / "LOCK");
  };
  auto const store_with_linked_lock = [&](fs::path const& at) {
    create_and_fill(at, "linked");
    link_lock(at);
  };
  enum class refused_at { the_store, the_hidden_folder, nowhere };
  struct row {
    char const* name;
    std::function<void(fs::path const& at, failing_file_system& disk)> prepare;
    bool read_only;
    refused_at refusal;
  } const rows[] = {
      {"an empty directory's", [&](fs::path const& at, failing_file_system&) {
         fs::create_directory(at);
         link_lock(at);
       }, false, refused_at::the_store},
      {"what a killed creation left, with a linked LOCK", [&](fs::path const& at, failing_file_system&) {
         fs::create_directory(at);
         std::ofstream(at / "IDENTITY", std::ios::binary) << what_a_creation_writes().at("IDENTITY");
         link_lock(at);
       }, false, refused_at::the_store},
      {"a store's, opened for writing", [&](fs::path const& at, failing_file_system&) { store_with_linked_lock(at); },
       false, refused_at::the_store},
      {"a store's, opened read-only", [&](fs::path const& at, failing_file_system&) { store_with_linked_lock(at); },
       true, refused_at::nowhere},
      {"the hidden folder's", [&](fs::path const& at, failing_file_system& disk) {
         disk.before_lock = [&victim, at] {
           for (auto const& entry : fs::directory_iterator(at.parent_path())) {
             if (entry.path().filename().string().rfind(".store.new-", 0) == 0) {
               fs::create_symlink(victim, entry.path() / "LOCK");
             }
           }
         };
       }, false, refused_at::the_hidden_folder},
      {"a dead creator's folder's", [&](fs::path const& at, failing_file_system&) {
         pid_t const ended = ::fork();
         if (ended == 0) _exit(0);
         ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
         fs::path const folder = at.parent_path() / (".store.new-" + std::to_string(ended) + "-1");
         fs::create_directory(folder);
         link_lock(folder);
       }, false, refused_at::nowhere},
  };
  int round = 0;
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    fs::path const at = scratch.path() / ("linked" + std::to_string(round++)) / "store";
    fs::create_directories(at.parent_path());
    auto const disk = std::make_shared<failing_file_system>();
    std::unique_ptr<rocksdb::Env> const env = rocksdb::NewCompositeEnv(disk);
    r.prepare(at, *disk);
    {
      file opened(quorvane::uninitialized_tag{}, log);
      auto& store = opened.storage.emplace<rocks_db_file_storage>(at.string(), &opened, r.read_only, env.get());
      std::string const refusal = " is a symbolic link: a store's lock file is never followed";
      if (r.refusal == refused_at::nowhere) {
        EXPECT_NE(store.db_, nullptr) << store.open_failure_;
      } else if (r.refusal == refused_at::the_store) {
        EXPECT_EQ(store.db_, nullptr);
        EXPECT_EQ(store.open_failure_, "IO error: " + (at / "LOCK").string() + refusal);
      } else {
        EXPECT_EQ(store.db_, nullptr);
        std::string const start = "IO error: " + (at.parent_path() / ".store.new-").string();
        EXPECT_EQ(store.open_failure_.rfind(start, 0), 0u) << store.open_failure_;
        EXPECT_NE(store.open_failure_.find("/LOCK" + refusal), std::string::npos) << store.open_failure_;
      }
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(victim))) << "the link was followed";
  }
}

// A store this process holds is refused to another opening by any name for it (the
// path, a link, "<path>/."), and that refusal keeps the holder's lock, which another
// process still finds taken.
TEST_F(store_creation, a_store_held_in_this_process_is_refused_by_any_name) {
  namespace fs = std::filesystem;
  quorvane::test::test_schema();
  create_and_fill(path, "held");
  fs::create_directory_symlink("store", scratch.path() / "link");
  file holder(dir(), filetype::rocks_db, false, log);
  ASSERT_EQ(holder.status, 0);
  std::string const lock = (path / "LOCK").string();
  for (fs::path const& name : {path, scratch.path() / "link", path / "."}) {
    SCOPED_TRACE(name.string());
    {
      rocks_db_file_storage second(name.string(), nullptr, false);
      EXPECT_EQ(second.db_, nullptr);
      std::string const start = "IO error: lock hold by current process, acquire time ";
      std::string const end = ": " + (name / "LOCK").string() + ": No locks available";
      EXPECT_EQ(second.open_failure_.rfind(start, 0), 0u) << second.open_failure_;
      EXPECT_EQ(second.open_failure_.size() >= end.size() &&
                    second.open_failure_.compare(second.open_failure_.size() - end.size(), end.size(), end) == 0,
                true)
          << second.open_failure_;
    }
    EXPECT_TRUE(kvstore_test::locked_elsewhere(lock)) << "another process took the lock";
  }
}

// The descriptors this process has open.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd"); it != std::filesystem::directory_iterator();
       ++it) {
    ++count;
  }
  return count;
}

// An opening refused, again and again, on every road that can refuse one, leaves nothing
// open and nothing made: no descriptor, no hidden folder, no lock. A store this process
// holds stays held by its holder alone (another process finds it locked) and opens for
// writing once the holder lets go; a read-only opening beside the holder leaves nothing
// either.
TEST_F(store_creation, a_refusal_leaves_nothing_open) {
  namespace fs = std::filesystem;
  quorvane::test::test_schema();
  constexpr int attempts = 100;
  // What a row holds while its openings are refused, and lets go of when destroyed.
  using holding = std::shared_ptr<void>;
  auto const hold_store = [this](fs::path const& at) -> holding {
    create_and_fill(at, "held");
    auto holder = std::make_shared<file>(at.string(), filetype::rocks_db, false, log);
    EXPECT_EQ(holder->status, 0);
    return holder;
  };
  // The lock of an empty directory, held as a creation in place under way here holds it.
  auto const hold_creation = [](fs::path const& at) -> holding {
    fs::create_directory(at);
    auto const disk = quorvane::impl::store_file_system(rocksdb::FileSystem::Default());
    rocksdb::FileLock* lock = nullptr;
    EXPECT_TRUE(disk->LockFile((at / "LOCK").string(), rocksdb::IOOptions(), &lock, nullptr).ok());
    return holding(lock, [disk](void* held) {
      disk->UnlockFile(static_cast<rocksdb::FileLock*>(held), rocksdb::IOOptions(), nullptr).PermitUncheckedError();
    });
  };
  // A store's lock held by another process, until it is let go.
  auto const hold_elsewhere = [](fs::path const& at) -> holding {
    create_and_fill(at, "held");
    int to_child[2], from_child[2];
    EXPECT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
    std::string const lock = (at / "LOCK").string();
    pid_t const other = ::fork();
    if (other == 0) {
      // The parent's ends, so that the parent closing its own ends this process.
      ::close(to_child[1]);
      ::close(from_child[0]);
      int const descriptor = ::open(lock.c_str(), O_RDWR);
      struct flock whole {};
      whole.l_type = F_WRLCK;
      whole.l_whence = SEEK_SET;
      char const taken = descriptor >= 0 && ::fcntl(descriptor, F_SETLK, &whole) == 0 ? 'y' : 'n';
      char ignored;
      if (::write(from_child[1], &taken, 1) != 1 || ::read(to_child[0], &ignored, 1) < 0) _exit(1);
      _exit(0);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    char taken = 0;
    EXPECT_EQ(::read(from_child[0], &taken, 1), 1);
    EXPECT_EQ(taken, 'y');
    ::close(from_child[0]);
    int const commands = to_child[1];
    return holding(nullptr, [other, commands](void*) {
      ::close(commands);
      int status = -1;
      EXPECT_EQ(::waitpid(other, &status, 0), other);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    });
  };
  auto const nothing = [](fs::path const& at) -> holding {
    fs::create_directories(at.parent_path());
    return nullptr;
  };
  auto const link_lock = [](fs::path const& at) -> holding {
    create_and_fill(at, "linked");
    fs::remove(at / "LOCK");
    fs::create_symlink("elsewhere", at / "LOCK");
    return nullptr;
  };
  auto const not_a_store = [](fs::path const& at) -> holding {
    fs::create_directories(at);
    std::ofstream(at / "notes.txt") << "kept";
    return nullptr;
  };
  std::string const refused_here = "IO error: lock hold by current process, acquire time ";
  struct row {
    char const* name;
    std::function<holding(fs::path const&)> hold;
    char const* opened_as;  // a name for the store, relative to the place it is at
    bool read_only;
    bool hidden_lock_linked;  // the hidden folder of a creation beside gets a linked LOCK
    std::function<std::string(fs::path const& at)> refusal;  // the failure's start; empty: it opens
    bool opens_once_let_go;
    bool held_here;  // the store's lock is held in this process meanwhile
  } const rows[] = {
      {"a held store opened for writing by its path", hold_store, "store", false, false,
       [&](fs::path const&) { return refused_here; }, true, true},
      {"a held store opened for writing through a link", hold_store, "link", false, false,
       [&](fs::path const&) { return refused_here; }, true, true},
      {"a held store opened for writing as <path>/.", hold_store, "store/.", false, false,
       [&](fs::path const&) { return refused_here; }, true, true},
      {"a held store opened read-only", hold_store, "store", true, false, [](fs::path const&) { return ""; }, true,
       true},
      {"an empty directory a creation here holds", hold_creation, "store", false, false,
       [&](fs::path const&) { return refused_here; }, true, true},
      {"a store another process holds", hold_elsewhere, "store", false, false,
       [](fs::path const& at) {
         return "IO error: While lock file: " + (at / "LOCK").string() + ": Resource temporarily unavailable";
       },
       true, false},
      {"a hidden folder with a linked LOCK", nothing, "store", false, true,
       [](fs::path const& at) { return "IO error: " + (at.parent_path() / ".store.new-").string(); }, false, false},
      {"a store with a linked LOCK", link_lock, "store", false, false,
       [](fs::path const& at) {
         return "IO error: " + (at / "LOCK").string() + " is a symbolic link: a store's lock file is never followed";
       },
       false, false},
      {"a directory that holds no store", not_a_store, "store", false, false,
       [](fs::path const&) {
         return std::string("Invalid argument: The directory is not empty and holds no store: it holds \"notes.txt\"");
       },
       false, false},
  };
  int round = 0;
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    fs::path const place = scratch.path() / ("refused" + std::to_string(round++));
    fs::path const at = place / "store";
    fs::create_directories(place);
    fs::create_directory_symlink("store", place / "link");
    holding held = r.hold(at);
    fs::path const name = place / r.opened_as;
    auto const disk = std::make_shared<failing_file_system>();
    std::unique_ptr<rocksdb::Env> const env = rocksdb::NewCompositeEnv(disk);
    auto const attempt = [&] {
      if (r.hidden_lock_linked) {
        disk->before_lock = [place] {
          for (auto const& entry : fs::directory_iterator(place)) {
            if (entry.path().filename().string().rfind(".store.new-", 0) == 0) {
              fs::create_symlink("elsewhere", entry.path() / "LOCK");
            }
          }
        };
      }
      rocks_db_file_storage opened(name.string(), nullptr, r.read_only, env.get());
      std::string const start = r.refusal(name);
      if (start.empty()) {
        EXPECT_NE(opened.db_, nullptr) << opened.open_failure_;
      } else {
        EXPECT_EQ(opened.db_, nullptr);
        EXPECT_EQ(opened.open_failure_.substr(0, start.size()), start);
      }
    };
    // The first attempt may open what stays open for the process (RocksDB's own).
    attempt();
    std::size_t const descriptors = open_descriptors();
    // Names, kinds and sizes: a hidden folder made and removed changes the directory's time.
    auto const listing = [](fs::path const& directory) {
      std::vector<std::string> held = snapshot(directory);
      held.pop_back();
      return held;
    };
    std::vector<std::string> const beside = listing(place);
    for (int i = 0; i < attempts && !HasFailure(); ++i) attempt();
    EXPECT_EQ(open_descriptors(), descriptors) << "after " << attempts << " refusals";
    EXPECT_EQ(listing(place), beside);
    if (r.held_here) {
      EXPECT_TRUE(kvstore_test::locked_elsewhere(at / "LOCK")) << "the holder's lock was let go";
    }
    held.reset();
    if (r.opens_once_let_go) {
      rocks_db_file_storage reopened(name.string(), nullptr, false);
      EXPECT_NE(reopened.db_, nullptr) << reopened.open_failure_;
    }
  }
}

// Where the kernel or the file system refuses locks of the open file description, a store
// takes the process's record lock, RocksDB's own, instead: it is made and opened as
// ever, another process finds it locked, and one that holds it refuses an opening here.
// Refusals in this process, by any name and many times, keep no descriptor (closing one
// would let go of the process's lock), and neither they, a read-only opening beside the
// holder nor the creation in place that clears a killed creation's files let go of it.
// A child forked without exec holds no descriptor of the LOCK file. The holder lets go
// when it closes.
TEST_F(store_creation, without_description_locks_a_store_takes_the_process_lock) {
  namespace fs = std::filesystem;
  quorvane::test::test_schema();
  auto const& killed = what_a_creation_writes();
  without_description_locks const kernel;
  long const refused_before = kernel.refused();
  fs::path const lock = path / "LOCK";
  // A creation in place over what a creation killed after its manifest left, which it
  // judges and clears holding the lock.
  fs::create_directory(path);
  for (char const* made : {"LOCK", "IDENTITY", "MANIFEST-000001"}) {
    std::ofstream(path / made, std::ios::binary) << killed.at(made);
  }
  {
    auto const disk = std::make_shared<failing_file_system>();
    std::unique_ptr<rocksdb::Env> const env = rocksdb::NewCompositeEnv(disk);
    bool checked = false;
    disk->before_manifest = [&] {
      checked = true;
      EXPECT_TRUE(kvstore_test::locked_elsewhere(lock))
          << "the creation let go of its lock after judging what was there";
    };
    file made(quorvane::uninitialized_tag{}, log);
    auto& store = made.storage.emplace<rocks_db_file_storage>(dir(), &made, false, env.get());
    ASSERT_NE(store.db_, nullptr) << store.open_failure_;
    EXPECT_TRUE(checked) << "the creation came as far as its manifest";
  }
  EXPECT_GT(kernel.refused(), refused_before) << "the lock was asked of the open file description first";
  std::filesystem::remove_all(path);
  create_and_fill(path, "made");
  expect_whole(path, "made", {"store"});
  fs::create_directory_symlink("store", scratch.path() / "link");
  {
    file holder(dir(), filetype::rocks_db, false, log);
    ASSERT_EQ(holder.status, 0);
    EXPECT_TRUE(kvstore_test::locked_elsewhere(lock));
    auto const attempt = [](fs::path const& name) {
      rocks_db_file_storage second(name.string(), nullptr, false);
      EXPECT_EQ(second.db_, nullptr);
      std::string const start = "IO error: lock hold by current process, acquire time ";
      EXPECT_EQ(second.open_failure_.substr(0, start.size()), start);
    };
    for (fs::path const& name : {path, scratch.path() / "link", path / "."}) {
      SCOPED_TRACE(name.string());
      attempt(name);
      std::size_t const descriptors = open_descriptors();
      for (int i = 0; i < 1000 && !HasFailure(); ++i) attempt(name);
      EXPECT_EQ(open_descriptors(), descriptors) << "after 1000 refusals";
      EXPECT_TRUE(kvstore_test::locked_elsewhere(lock)) << "a refusal let go of the holder's lock";
    }
    {
      file reader(dir(), filetype::rocks_db, true, log);
      EXPECT_EQ(reader.status, 0);
    }
    EXPECT_TRUE(kvstore_test::locked_elsewhere(lock)) << "a read-only opening let go of the holder's lock";
    struct stat file {};
    ASSERT_EQ(::stat(lock.c_str(), &file), 0);
    pid_t const child = ::fork();
    if (child == 0) _exit(descriptors_on(file.st_dev, file.st_ino) == 0 ? 0 : 1);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child held a descriptor of the lock file";
  }
  EXPECT_FALSE(kvstore_test::locked_elsewhere(lock)) << "the holder did not let go";
}

// Everything under directory, each entry by its path below it: a regular file with its
// bytes (a long one with their count and a hash of them), anything else with its kind.
std::vector<std::string> contents_of(std::filesystem::path const& directory) {
  namespace fs = std::filesystem;
  std::vector<std::string> held;
  for (auto const& entry : fs::recursive_directory_iterator(directory)) {
    fs::file_type const type = entry.symlink_status().type();
    std::string const name = entry.path().lexically_relative(directory).string();
    if (type != fs::file_type::regular) {
      held.push_back(name + " (kind " + std::to_string(static_cast<int>(type)) + ")");
      continue;
    }
    std::string const bytes = bytes_of(entry.path());
    held.push_back(bytes.size() <= 64 ? name + " \"" + bytes + "\""
                                      : name + " (" + std::to_string(bytes.size()) + " bytes, hash " +
                                            std::to_string(std::hash<std::string>()(bytes)) + ")");
  }
  std::sort(held.begin(), held.end());
  return held;
}

// An opening that finds no store, for writing or for reading, fails and leaves the place
// as it found it, name for name and byte for byte, beside the path too: nothing at the
// path, an empty directory, a lone empty LOCK, or what a creation killed at any step
// before CURRENT left, which only a creation clears. An opening for writing makes no
// store there, and says so.
TEST_F(store_creation, an_opening_that_finds_no_store_leaves_the_place_as_it_was) {
  namespace fs = std::filesystem;
  quorvane::test::test_schema();
  auto const& made = what_a_creation_writes();
  std::string const identity = made.at("IDENTITY");
  std::string const manifest = made.at("MANIFEST-000001");
  std::string const current = made.at("000001.dbtmp");
  using files = std::vector<std::pair<std::string, std::string>>;
  std::string const unfinished = "the directory holds only what an unfinished creation wrote";
  struct state {
    char const* name;
    bool directory;
    files written;
    std::string why;  // what an opening for writing says
  } const states[] = {
      {"nothing", false, {}, "the path names nothing"},
      {"an empty directory", true, {}, "the directory is empty"},
      {"a lone empty LOCK", true, {{"LOCK", ""}}, unfinished},
      {"killed as it began its temporary identity", true, {{"LOCK", ""}, {"000000.dbtmp", ""}}, unfinished},
      {"killed before IDENTITY", true, {{"LOCK", ""}, {"000000.dbtmp", identity}}, unfinished},
      {"killed before its manifest", true, {{"LOCK", ""}, {"IDENTITY", identity}}, unfinished},
      {"killed as it began its manifest", true, {{"LOCK", ""}, {"IDENTITY", identity}, {"MANIFEST-000001", ""}},
       unfinished},
      {"killed after its manifest", true,
       {{"LOCK", ""}, {"IDENTITY", identity}, {"MANIFEST-000001", manifest}}, unfinished},
      {"killed as it began CURRENT's temporary file", true,
       {{"LOCK", ""}, {"IDENTITY", identity}, {"MANIFEST-000001", manifest}, {"000001.dbtmp", ""}}, unfinished},
      {"killed before CURRENT", true,
       {{"LOCK", ""}, {"IDENTITY", identity}, {"MANIFEST-000001", manifest}, {"000001.dbtmp", current}}, unfinished},
  };
  struct road {
    char const* name;
    filetype type;
    bool read_only;
  } const roads[] = {
      {"opened for writing", filetype::rocks_db, false},
      {"opened read-only", filetype::rocks_db, true},
      {"guessed, for writing", filetype::guess, false},
  };
  int round = 0;
  for (auto const& s : states) {
    for (auto const& r : roads) {
      SCOPED_TRACE(std::string(s.name) + ", " + r.name);
      fs::path const place = scratch.path() / ("place" + std::to_string(round++));
      fs::path const at = place / "store";
      fs::create_directories(s.directory ? at : place);
      for (auto const& [name, bytes] : s.written) std::ofstream(at / name, std::ios::binary) << bytes;
      std::vector<std::string> const before = contents_of(place);
      quorvane::logger own_log;
      own_log.output_format(quorvane::logger::records);
      {
        file opened(at.string(), r.type, r.read_only, own_log);
        EXPECT_EQ(opened.status, 1);
        EXPECT_TRUE(std::holds_alternative<std::monostate>(opened.storage));
      }
      if (r.type == filetype::rocks_db && !r.read_only) {
        ASSERT_EQ(own_log.messages().size(), 1u);
        EXPECT_EQ(own_log.messages().front().message,
                  "Unable to open the model store at " + at.string() + ": Invalid argument: No store is there: " + s.why);
      }
      EXPECT_EQ(contents_of(place), before);
    }
  }
}

// A creation that runs out of descriptors fails saying so and leaves nothing made, its
// hidden folder included, which is removed without a descriptor to list it with; once
// descriptors are free again, the store is made.
TEST_F(store_creation, a_creation_out_of_descriptors_leaves_nothing_made) {
  namespace fs = std::filesystem;
  quorvane::test::test_schema();
  struct row {
    char const* name;
    bool directory;  // an empty directory is there; else nothing is
  } const rows[] = {{"nothing there", false}, {"an empty directory", true}};
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  int round = 0;
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    fs::path const place = scratch.path() / ("exhausted" + std::to_string(round++));
    fs::path const at = place / "store";
    fs::create_directories(r.directory ? at : place);
    std::vector<std::string> const beside = snapshot(place);
    std::string failure;
    {
      struct rlimit few = before;
      few.rlim_cur = std::min<rlim_t>(before.rlim_cur, 4096);
      ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
      std::vector<int> taken;
      for (int descriptor; (descriptor = ::dup(0)) >= 0;) taken.push_back(descriptor);
      int const error = errno;
      {
        rocks_db_file_storage refused(at.string(), nullptr, false);
        failure = refused.open_failure_;
      }
      for (int descriptor : taken) ::close(descriptor);
      ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
      ASSERT_EQ(error, EMFILE);
    }
    EXPECT_NE(failure.find(": Too many open files"), std::string::npos) << failure;
    std::vector<std::string> after = snapshot(place);
    if (!r.directory) after.back() = beside.back();  // a hidden folder made and removed
    EXPECT_EQ(after, beside);
    if (r.directory) {
      EXPECT_TRUE(fs::is_empty(at));
    }
    create_and_fill(at, "next");
    expect_whole(at, "next", {"store"});
  }
}

// A declaration record that cannot be read may be there: asking whether its id is held
// fails as the store's other reads do, and create does not overwrite it.
TEST_F(model_store, an_unreadable_record_is_never_taken_for_a_free_id) {
  quorvane::test::test_schema();
  { walls_for_unreadable(*create_model()); }
  auto const disk = std::make_shared<failing_file_system>();
  std::unique_ptr<rocksdb::Env> const env = rocksdb::NewCompositeEnv(disk);
  file model(quorvane::uninitialized_tag{}, log);
  auto& store = model.storage.emplace<rocks_db_file_storage>(dir(), &model, false, env.get());
  ASSERT_NE(store.db_, nullptr);
  ASSERT_TRUE(store.read_schema(model.schema_));
  std::string const failure = "Unable to read from the model store at " + dir() + ": ";
  disk->unreadable = true;
  struct row {
    char const* name;
    std::function<void()> ask;
  } const rows[] = {
      {"holds_entity", [&] { store.holds_entity(2500); }},
      {"create with an explicit id", [&] { model.create(decl("IfcWall"), 2500); }},
      {"instance_by_id", [&] { model.instance_by_id(2500); }},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    std::string const text = error_text<quorvane::exception>(r.ask);
    EXPECT_EQ(text.rfind(failure, 0), 0u) << text;
    EXPECT_NE(text.find("the block cannot be read"), std::string::npos) << text;
  }
  disk->unreadable = false;
  EXPECT_TRUE(store.holds_entity(2500));
  EXPECT_EQ(static_cast<std::string>(model.instance_by_id(2500).get_attribute_value(2)), "wall 2500");
}

// A close that succeeds makes the writes durable and leaves the model without storage,
// ready to open a path again; a read-only store closes without writing.
TEST_F(model_store, a_close_makes_the_writes_durable) {
  quorvane::test::test_schema();
  log.output_format(quorvane::logger::records);
  auto model = create_model();
  for (int i = 0; i < 30; ++i) model->create(decl("IfcWall"));
  model->close();
  EXPECT_TRUE(std::holds_alternative<std::monostate>(model->storage));
  EXPECT_EQ(model->status, static_cast<int>(quorvane::load_status::uninitialized));
  EXPECT_TRUE(quorvane::test::throws_exactly<std::runtime_error>([&] { model->instance_by_id(1); },
                                                                 "Storage not initialized"));
  model->close();
  ASSERT_TRUE(model->initialize(dir(), filetype::guess, true));
  EXPECT_EQ(model->instances_by_type("IfcWall").size(), 30u);
  model->close();
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(model_store, a_store_held_by_another_opening_is_refused_with_rocksdb_text) {
  auto holder = create_model();
  quorvane::logger second_log;
  second_log.output_format(quorvane::logger::records);
  file second(dir(), filetype::rocks_db, false, second_log);
  EXPECT_EQ(second.status, 1);
  ASSERT_EQ(second_log.messages().size(), 1u);
  EXPECT_NE(second_log.messages().front().message.find("LOCK"), std::string::npos)
      << second_log.messages().front().message;
}

// One flipped byte in a data block: reading it ends with RocksDB's corruption report, never
// with an iteration that stops early or a value that reads as null.
TEST_F(model_store, a_damaged_block_ends_reads_with_an_error) {
  namespace fs = std::filesystem;
  {
    auto model = create_model();
    for (int i = 0; i < 3000; ++i) {
      model->create(decl("IfcCartesianPoint")).set_attribute_value(0, std::vector<double>{double(i), 0.5, 2.0 * i});
    }
  }
  // The largest table holds the points; its first third is data blocks.
  auto const tables = files_named(path, "", ".sst");
  fs::path const sst = *std::max_element(tables.begin(), tables.end(), [](fs::path const& a, fs::path const& b) {
    return fs::file_size(a) < fs::file_size(b);
  });
  {
    std::fstream bytes(sst, std::ios::in | std::ios::out | std::ios::binary);
    bytes.seekg(static_cast<std::streamoff>(fs::file_size(sst) / 3));
    char const c = static_cast<char>(bytes.get());
    bytes.seekp(static_cast<std::streamoff>(fs::file_size(sst) / 3));
    bytes.put(static_cast<char>(c ^ 0x5a));
  }
  auto model = reopen(true);
  std::string const failure = "Unable to read from the model store at " + dir() + ": Corruption: ";
  std::string const thrown = error_text<quorvane::exception>([&] {
    std::ostringstream out;
    out << *model;
  });
  EXPECT_EQ(thrown.rfind(failure, 0), 0u) << thrown;
  std::string const walked = error_text<quorvane::exception>([&] {
    for (auto it = model->instance_map.begin(); it != model->instance_map.end(); ++it) (*it).second.id();
  });
  EXPECT_EQ(walked.rfind(failure, 0), 0u) << walked;
}

// A number beyond 32 bits would alias the instance with its low 32 bits.
TEST_F(model_store, instance_keys_beyond_the_id_range_are_refused) {
  auto model = create_model();
  express::base one = model->create(decl("IfcWall"), 1);
  put(store_of(*model), quorvane::rocksdb_key::declaration_record(true, (1UL << 32) + 1),
      le8(static_cast<unsigned long>(decl("IfcWall")->schema_index())));
  EXPECT_EQ(error_text<quorvane::exception>([&] {
              for (auto it = model->instance_map.begin(); it != model->instance_map.end(); ++it) (*it).second.id();
            }),
            "Instance key #4294967297 is outside the id range");
  std::ostringstream out;
  EXPECT_EQ(error_text<quorvane::exception>([&] { out << *model; }), "Instance key #4294967297 is outside the id range");
}

// Stored values are outside input: each malformed one is refused or read as absent.
TEST_F(model_store, malformed_records_are_refused) {
  auto model = create_model();
  express::base wall = model->create(decl("IfcWall"), 5);
  auto& store = store_of(*model);
  auto const attribute = quorvane::rocksdb_key::attribute(true, 5, 3);

  // Damaged values of the kind read end the read; none reads as a default.
  struct row {
    char const* name;
    std::string value;
    std::function<void()> read;
    char const* message;
  } const rows[] = {
      {"integer cut short", "C\x01\x02", [&] { (void)static_cast<long>(wall.get_attribute_value(3)); },
       "Malformed stored value (tag C): 3 bytes instead of 9"},
      {"real of 3 bytes", "F\x01\x02", [&] { (void)static_cast<double>(wall.get_attribute_value(3)); },
       "Malformed stored value (tag F): 3 bytes instead of 9"},
      {"boolean byte 5", "D\x05", [&] { (void)static_cast<bool>(wall.get_attribute_value(3)); },
       "Malformed stored value (tag D): boolean byte 5"},
      {"instance number cut short", "Ji\x05", [&] { express::base b = wall.get_attribute_value(3); },
       "Malformed stored value (tag J): 3 bytes instead of 10"},
      {"15-byte coordinate list", "M" + le8(1) + "\x01\x02\x03\x04\x05\x06",
       [&] { (void)static_cast<std::vector<double>>(wall.get_attribute_value(3)); },
       "Malformed stored value (tag M): 14 bytes are not a whole number of 8-byte elements"},
      {"string length past the end", "N" + le8(50) + "ab",
       [&] { (void)static_cast<std::vector<std::string>>(wall.get_attribute_value(3)); },
       "Malformed stored value (tag N): a length field of 50 runs past the end"},
      {"10-byte reference list of an unknown kind", "Px" + le8(5),
       [&] { (void)static_cast<std::vector<express::base>>(wall.get_attribute_value(3)); },
       "Malformed stored value (tag P): reference kind 'x'"},
      {"null with a trailing byte", "A\x05", [&] { wall.get_attribute_value(3).isNull(); },
       "Malformed stored value (tag A): 2 bytes instead of 1"},
      {"kind of a malformed integer", "C\x01", [&] { wall.get_attribute_value(3).type(); },
       "Malformed stored value (tag C): 2 bytes instead of 9"},
      {"unknown tag", "z", [&] { wall.get_attribute_value(3).type(); }, "Unknown kind of stored value at index 3"},
  };
  for (auto const& r : rows) {
    put(store, attribute, r.value);
    EXPECT_EQ(error_text<quorvane::exception>(r.read), r.message) << r.name;
  }
  put(store, attribute, "I" + le8(100000) + le8(0));
  EXPECT_THROW((void)static_cast<quorvane::enumeration_reference>(wall.get_attribute_value(3)), quorvane::exception);

  put(store, "i|" + quorvane::hex_key(6) + "|_", "\x01\x02");
  EXPECT_EQ(error_text<quorvane::exception>([&] { model->instance_by_id(6); }),
            "Malformed declaration record of instance #6");
  put(store, "i|" + quorvane::hex_key(7) + "|_", le8(1u << 30));
  EXPECT_THROW(model->instance_by_id(7), quorvane::exception);
  put(store, "i|" + quorvane::hex_key(8) + "|_", le8(static_cast<unsigned long>(decl("IfcLabel")->schema_index())));
  EXPECT_EQ(error_text<std::runtime_error>([&] { model->instance_by_id(8); }), "Incorrect reference");

  put(store, "t|" + quorvane::hex_key(static_cast<unsigned long>(decl("IfcWall")->schema_index())),
      le8(5) + "\x01");
  EXPECT_THROW(model->instances_by_type_excl_subtypes("IfcWall"), quorvane::exception);
  put(store, "g|short", "\x05");
  EXPECT_THROW(model->instance_by_guid("short"), quorvane::exception);
}

// A value of a type declaration loaded from a store is numbered by identity, which can
// equal an entity's step id; references to it must not show as that entity's inverses.
TEST_F(model_store, references_to_type_values_stay_out_of_entity_inverses) {
  log.output_format(quorvane::logger::records);
  unsigned number = 0;
  {
    auto model = create_model();
    express::base label = model->create(decl("IfcLabel"));
    label.set_attribute_value(0, std::string("W-01"));
    number = static_cast<unsigned>(label.data()->number());
    model->create(decl("IfcWall"), static_cast<int>(number));
    express::base property = model->create(decl("IfcPropertySingleValue"));
    property.set_attribute_value("NominalValue", label);
    property.set_attribute_value("Name", std::string("Reference"));
  }
  auto model = reopen(false);
  express::entity property = model->instances_by_type("IfcPropertySingleValue").at(0).as<express::entity>();
  express::base const label = property.get_attribute_value(2);
  ASSERT_EQ(label.declaration()->name(), "IfcLabel");
  property.set_attribute_value("NominalValue", label);
  EXPECT_TRUE(model->instances_by_reference(static_cast<int>(number)).empty());
  EXPECT_TRUE(log.messages().empty()) << log.messages().front().message;
}

__attribute__((no_sanitize("vptr"))) void erase_key(rocks_db_file_storage& s, std::string const& key) {
  ASSERT_TRUE(s.db_->Delete(s.write_options_, key).ok());
}

// What a read of wall #1's Name finds: its text, "null", or the error that ends it.
std::string name_of_wall_one(file& model) {
  try {
    auto const value = model.instance_by_id(1).get_attribute_value(2);
    return value.isNull() ? std::string("null") : static_cast<std::string>(value);
  } catch (quorvane::exception const& e) {
    return e.what();
  }
}

// A reopened store reads an instance's values together and keeps them for the reads that
// follow; every kind of write through the store shows in the next read, also once other
// instances were read since (and the values kept anew).
TEST_F(model_store, reads_after_a_write_see_the_write) {
  struct write_case {
    char const* name;
    std::function<void(file&)> write;
    char const* expected;
  };
  auto const key = quorvane::rocksdb_key::attribute(true, 1, 2);
  write_case const cases[] = {
      {"setter", [](file& m) { m.instance_by_id(1).set_attribute_value(2, std::string("Renamed")); }, "Renamed"},
      {"put of another instance's value", [&](file& m) {
         put(store_of(m), key, get(store_of(m), quorvane::rocksdb_key::attribute(true, 2, 2)));
       }, "W2"},
      {"deletion of the key", [&](file& m) { erase_key(store_of(m), key); }, "null"},
      {"committed batch", [](file& m) {
         auto& s = std::get<rocks_db_file_storage>(m.storage);
         s.begin_batch();
         m.instance_by_id(1).set_attribute_value(2, std::string("Batched"));
         EXPECT_EQ(name_of_wall_one(m), "W1") << "reads do not see a batch still open";
         s.commit_batch();
       }, "Batched"},
      {"removal", [](file& m) { m.remove_entity(m.instance_by_id(1)); }, "Instance #1 not found"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(path);
    {
      auto model = create_model();
      for (int id = 1; id <= 3; ++id) {
        model->create(decl("IfcWall"), id).set_attribute_value(2, "W" + std::to_string(id));
      }
    }
    auto model = reopen(false);
    ASSERT_EQ(name_of_wall_one(*model), "W1");
    c.write(*model);
    EXPECT_EQ(name_of_wall_one(*model), c.expected);
    // Loading wall #3 reads its values with a fresh view of the store; wall #1's are read
    // again after it.
    EXPECT_EQ(static_cast<std::string>(model->instance_by_id(3).get_attribute_value(2)), "W3");
    EXPECT_EQ(name_of_wall_one(*model), c.expected);
    if (std::string(c.expected) != "Instance #1 not found") {
      EXPECT_EQ(model->instance_by_id(1).get_attribute_value(0).type(), quorvane::argument_type_null)
          << "a value never written reads as null";
    }
  }
}

// The type list's instances come back in list order whatever their numbers, the cached
// ones as the same objects; a faulty list or record fails with the first fault in list
// order.
TEST_F(model_store, a_type_list_reads_in_list_order_and_reports_its_first_fault) {
  struct list_case {
    char const* name;
    std::vector<unsigned long> list;
    std::vector<std::uint32_t> ids;
    char const* message;
  };
  list_case const cases[] = {
      {"descending", {9, 5, 3}, {9, 5, 3}, nullptr},
      {"twice listed", {5, 3, 5}, {5, 3, 5}, nullptr},
      {"missing records", {9, 7, 2}, {}, "Instance #7 not found"},
      {"number beyond 32 bits", {3, (1UL << 32) + 1, 2}, {}, "Instance key #4294967297 is outside the id range"},
      {"malformed record", {3, 4, 2}, {}, "Malformed declaration record of instance #4"},
  };
  std::string const list_key =
      quorvane::rocksdb_key::type_list(static_cast<unsigned long>(decl("IfcWall")->schema_index()));
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(path);
    {
      auto model = create_model();
      for (int id : {3, 5, 9}) model->create(decl("IfcWall"), id);
      put(store_of(*model), quorvane::rocksdb_key::declaration_record(true, 4), "\x01\x02");
      std::string list;
      for (unsigned long n : c.list) list += le8(n);
      put(store_of(*model), list_key, list);
    }
    auto model = reopen(true);
    if (c.message != nullptr) {
      EXPECT_EQ(error_text<quorvane::exception>([&] { model->instances_by_type_excl_subtypes("IfcWall"); }),
                c.message);
      continue;
    }
    express::base const held = model->instance_by_id(5);
    auto const walls = model->instances_by_type_excl_subtypes("IfcWall");
    std::vector<std::uint32_t> ids;
    for (auto const& wall : walls) {
      ids.push_back(wall.id());
      EXPECT_EQ(wall.declaration(), decl("IfcWall"));
      if (wall.id() == 5) {
        EXPECT_EQ(wall, held);
      }
    }
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(walls.front(), model->instance_by_id(static_cast<int>(c.ids.front())));
  }
}

}  // namespace
