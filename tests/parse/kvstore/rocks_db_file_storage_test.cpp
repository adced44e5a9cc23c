#include <quorvane/parse/kvstore/rocks_db_file_storage.h>

#include <gtest/gtest.h>

#include <rocksdb/db.h>

#include <filesystem>
#include <string>

namespace {

using quorvane::impl::rocks_db_file_storage;

class store_directory : public ::testing::Test {
 protected:
  void SetUp() override {
    path = std::filesystem::temp_directory_path() /
           ("quorvane_store_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(path);
  }
  void TearDown() override { std::filesystem::remove_all(path); }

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
  __attribute__((no_sanitize("vptr"))) static std::string get(rocks_db_file_storage& s, std::string const& key) {
    std::string value;
    EXPECT_TRUE(s.db_->Get(s.read_options_, key, &value).ok());
    return value;
  }

  std::filesystem::path path;
};

TEST_F(store_directory, missing_directory_is_created_read_write_and_refused_read_only) {
  {
    rocks_db_file_storage read_only(path.string(), nullptr, true);
    EXPECT_EQ(read_only.db_, nullptr);
  }
  EXPECT_FALSE(std::filesystem::exists(path / "CURRENT"));
  {
    rocks_db_file_storage store(path.string(), nullptr, false);
    ASSERT_NE(store.db_, nullptr);
    EXPECT_TRUE(store.write_options_.disableWAL);
  }
  EXPECT_TRUE(std::filesystem::exists(path / "CURRENT"));
}

TEST_F(store_directory, merges_concatenate_in_call_order_and_survive_reopening) {
  {
    rocks_db_file_storage store(path.string(), nullptr, false);
    ASSERT_NE(store.db_, nullptr);
    merge(store, "t|a", "12345678");
    merge(store, "t|a", "ABCDEFGH");
    put(store, "v|b", "c");
    merge(store, "v|b", "d");
    EXPECT_EQ(get(store, "t|a"), "12345678ABCDEFGH");
  }
  // Writes skip the log: only the flush at close makes them durable.
  rocks_db_file_storage reopened(path.string(), nullptr, true);
  ASSERT_NE(reopened.db_, nullptr);
  EXPECT_EQ(get(reopened, "t|a"), "12345678ABCDEFGH");
  EXPECT_EQ(get(reopened, "v|b"), "cd");
}

}  // namespace
