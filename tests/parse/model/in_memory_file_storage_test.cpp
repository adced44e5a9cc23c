/*
 * Checks the in-memory storage on its own: the sorting of its per-declaration lists, the hash of
 * its GlobalId keys, and that the instances it creates die with their file. The fixture builds a
 * storage around a logger and makes test-schema instances with one attribute slot. It keeps each
 * instance in `owned` so the handles the tests compare stay live.
 */
#include "support/test_schema.h"

#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/variant_array.h>
#include <quorvane/parse/model/file.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using quorvane::impl::in_memory_file_storage;

class store_test : public ::testing::Test {
 protected:
  // Members are built in declaration order, so `log` already exists when `store` is handed it.
  store_test() : store(nullptr, log) {}

  express::base make(char const* type, std::uint32_t id) {
    auto const* d = quorvane::test::test_schema().declaration_by_name(type);
    auto data = std::make_shared<quorvane::instance_data>(nullptr, d, id, quorvane::variant_array(1));
    // Kept here so the instance outlives the returned handle; the lifetime test below shows a
    // handle can expire once its file is gone.
    owned.push_back(data);
    return express::base(data);
  }

  quorvane::logger log;
  in_memory_file_storage store;
  std::vector<std::shared_ptr<quorvane::instance_data>> owned;
};

// Two id-7 instances sit at positions 1 and 3 and must come out as [1, first 7, second 7, 9]: the
// sort orders by id and keeps equal ids in their old order.
TEST_F(store_test, sorting_puts_lists_in_id_order_and_keeps_equal_ids_in_place) {
  auto const* loop = quorvane::test::test_schema().declaration_by_name("IfcLoop");
  auto first_seven = make("IfcLoop", 7);
  auto second_seven = make("IfcLoop", 7);
  store.type_lists[loop] = {make("IfcLoop", 9), first_seven, make("IfcLoop", 1), second_seven};
  store.sort_type_lists();
  auto const& list = store.type_lists[loop];
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].id(), 1u);
  EXPECT_EQ(list[1], first_seven);
  EXPECT_EQ(list[2], second_seven);
  EXPECT_EQ(list[3].id(), 9u);
}

TEST_F(store_test, ordered_list_keeps_its_storage) {
  auto const* loop = quorvane::test::test_schema().declaration_by_name("IfcLoop");
  store.type_lists[loop] = {make("IfcLoop", 1), make("IfcLoop", 2)};
  // An already-ordered list must keep its buffer, so sorting it may not replace or reallocate the
  // vector.
  auto const* before = store.type_lists[loop].data();
  store.sort_type_lists();
  EXPECT_EQ(store.type_lists[loop].data(), before);
}

TEST_F(store_test, guid_hash_matches_the_string_hash) {
  in_memory_file_storage::guid_key key;
  std::string const text = "0123456789abcdefABCDEF";
  std::copy(text.begin(), text.end(), key.begin());
  // The hash of the key filled with these 22 characters must equal the standard string hash of the
  // same text.
  EXPECT_EQ(in_memory_file_storage::guid_key_hash()(key), std::hash<std::string>()(text));
}

TEST(store_lifetime, destroying_the_store_releases_its_instances) {
  quorvane::logger log;
  express::base handle;
  {
    quorvane::file model(&quorvane::test::test_schema(), quorvane::filetype::spf, "", log);
    auto& store = std::get<in_memory_file_storage>(model.storage);
    // Created with id -1; the handle is live while the model is in scope and expired once the
    // model is destroyed.
    handle = store.create(quorvane::test::test_schema().declaration_by_name("IfcWall"), -1);
    EXPECT_FALSE(handle.expired());
  }
  EXPECT_TRUE(handle.expired());
}

}  // namespace
