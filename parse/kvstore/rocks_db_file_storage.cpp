#include <quorvane/parse/kvstore/rocks_db_file_storage.h>

#include <quorvane/parse/core/instance_data.h>

#include <rocksdb/cache.h>
#include <rocksdb/convenience.h>
#include <rocksdb/db.h>
#include <rocksdb/merge_operator.h>
#include <rocksdb/table.h>

#include <algorithm>

namespace quorvane {
namespace impl {
namespace {

// Type lists and inverse lists grow by appending operands; the operator knows nothing of
// their entry widths.
class ConcatenateIdMergeOperator : public rocksdb::AssociativeMergeOperator {
 public:
  ~ConcatenateIdMergeOperator() override = default;
  const char* Name() const override { return "ConcatenateIdMergeOperator"; }
  bool FullMergeV2(MergeOperationInput const& in, MergeOperationOutput* out) const override {
    out->new_value.clear();
    if (in.existing_value != nullptr) out->new_value.assign(in.existing_value->data(), in.existing_value->size());
    for (auto const& operand : in.operand_list) out->new_value.append(operand.data(), operand.size());
    return true;
  }
  // Operands are never combined on their own: they wait for a full merge.
  bool Merge(rocksdb::Slice const&, rocksdb::Slice const*, rocksdb::Slice const&, std::string*,
             rocksdb::Logger*) const override {
    return false;
  }
};

// A failed open leaves db_ null; the status and its message are dropped.
void open_database(rocks_db_file_storage& storage, std::string const& path, bool read_only) {
  rocksdb::Options options;
  options.create_if_missing = true;
  options.merge_operator = std::make_shared<ConcatenateIdMergeOperator>();
  auto const supported = rocksdb::GetSupportedCompressions();
  options.compression = std::find(supported.begin(), supported.end(), rocksdb::kZSTD) != supported.end()
                            ? rocksdb::kZSTD
                            : rocksdb::kNoCompression;
  rocksdb::LRUCacheOptions cache_options;
  cache_options.capacity = std::size_t(1) << 30;
  cache_options.num_shard_bits = -1;
  rocksdb::BlockBasedTableOptions table_options;
  table_options.block_cache = rocksdb::NewLRUCache(cache_options);
  options.table_factory.reset(rocksdb::NewBlockBasedTableFactory(table_options));

  rocksdb::DB* db = nullptr;
  rocksdb::Status const status = read_only ? rocksdb::DB::OpenForReadOnly(options, path, &db, false)
                                           : rocksdb::DB::Open(options, path, &db);
  if (status.ok()) {
    storage.db_ = db;
  } else {
    delete db;
    storage.db_ = nullptr;
  }
}

}  // namespace

rocks_db_file_storage::rocks_db_file_storage(std::string const& path, quorvane::file* owner, bool read_only)
    : file_(owner), read_only_(read_only) {
  open_database(*this, path, read_only);
  write_options_.disableWAL = true;
}

rocks_db_file_storage::~rocks_db_file_storage() {
  if (db_ == nullptr) return;
  if (!read_only_) {
    rocksdb::FlushOptions flush;
    flush.wait = true;
    flush.allow_write_stall = true;
    db_->Flush(flush).PermitUncheckedError();
    db_->CompactRange(rocksdb::CompactRangeOptions(), nullptr, nullptr).PermitUncheckedError();
  }
  db_->Close().PermitUncheckedError();
  instance_cache_.clear();
  type_instance_cache_.clear();
  delete db_;
}

}  // namespace impl
}  // namespace quorvane

#include <quorvane/parse/model/file.h>

#include <filesystem>
#include <fstream>

namespace quorvane {

filetype guess_file_type(std::string const& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(fs::path(path), ec) || ec) return filetype::spf;
  fs::path current = fs::path(path) / "CURRENT";
  if (!fs::is_regular_file(current, ec) || ec) return filetype::unrecognized;
  std::ifstream in(current);
  if (!in) return filetype::unrecognized;
  std::string line;
  if (!std::getline(in, line)) return filetype::unrecognized;
  return line.rfind("MANIFEST-", 0) == 0 ? filetype::rocks_db : filetype::unrecognized;
}

}  // namespace quorvane
