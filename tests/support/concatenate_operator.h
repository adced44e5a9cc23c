// The merge operator of a bare database standing in for a store's: it appends operands,
// as the store's type and inverse lists grow.
#ifndef QUORVANE_TESTS_SUPPORT_CONCATENATE_OPERATOR_H
#define QUORVANE_TESTS_SUPPORT_CONCATENATE_OPERATOR_H

#include <rocksdb/merge_operator.h>
#include <rocksdb/slice.h>

#include <string>

namespace quorvane {
namespace test {

class concatenate : public rocksdb::AssociativeMergeOperator {
 public:
  const char* Name() const override { return "ConcatenateIdMergeOperator"; }
  bool Merge(rocksdb::Slice const&, rocksdb::Slice const* existing, rocksdb::Slice const& value, std::string* out,
             rocksdb::Logger*) const override {
    out->assign(existing != nullptr ? existing->ToString() : std::string());
    out->append(value.data(), value.size());
    return true;
  }
};

}  // namespace test
}  // namespace quorvane

#endif
