/*
 * Presents RocksDB key ranges as container-like views. rocksdb_set_view treats the keys under a
 * prefix as member numbers, and folds the several keys that share one number into one element.
 * rocksdb_map_adapter maps one key (prefix plus key_to_string) to one value encoded by a codec.
 * Keys are hex text written by hex_key and parsed back by key_from_string, and values go through
 * DefaultCodec. Iterators hold their own RocksDB iterator or key, so copying one re-reads the
 * store, and a copy whose key is gone becomes end. Any failure other than an absent key throws
 * store_failure through rocksdb_status.
 */
#include <quorvane/parse/kvstore/rocksdb_views.h>

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/kvstore/prefix_scan.h>
#include <quorvane/parse/kvstore/rocksdb_status.h>
#include <quorvane/parse/kvstore/store_format.h>

#include <rocksdb/db.h>
#include <rocksdb/iterator.h>
#include <rocksdb/options.h>
#include <rocksdb/write_batch.h>

#include <cstring>
#include <stdexcept>

namespace quorvane {
namespace {

using rocksdb_status::valid;

// The comparison is byte-wise, so a key equal to the prefix counts as starting with it, and an
// empty prefix matches every key.
bool starts_with(rocksdb::Slice const& key, std::string const& prefix) {
  return key.size() >= prefix.size() && std::memcmp(key.data(), prefix.data(), prefix.size()) == 0;
}

// Opens a fresh iterator over the whole database with default read options, owned so that
// rocksdb_iterator_deleter frees it.
QUORVANE_ROCKSDB_CALL rocksdb_iterator_ptr open_iterator(rocksdb::DB* db) {
  return rocksdb_iterator_ptr(db->NewIterator(rocksdb::ReadOptions()));
}

// The value under key; false when absent.
QUORVANE_ROCKSDB_CALL bool read_exact(rocksdb::DB* db, std::string const& key, std::string& value) {
  // A null store or an empty key reads as absent and never reaches RocksDB.
  if (db == nullptr || key.empty()) return false;
  return rocksdb_status::found(db, db->Get(rocksdb::ReadOptions(), key, &value));
}

// The database iterator positioned exactly on key, or null.
QUORVANE_ROCKSDB_CALL rocksdb_iterator_ptr seek_exact(rocksdb::DB* db, std::string const& key) {
  if (db == nullptr || key.empty()) return nullptr;
  auto it = open_iterator(db);
  it->Seek(key);
  // Seek lands on the first key not less than key, so the iterator is kept only when it sits
  // exactly on key; otherwise null is returned.
  if (valid(db, *it) && it->key() == rocksdb::Slice(key)) return it;
  return nullptr;
}

QUORVANE_ROCKSDB_CALL std::string current_key(rocksdb::Iterator const& it) { return it.key().ToString(); }

// Text of a set-view key between the prefix and the next "|".
std::string number_text(std::string const& key, std::size_t prefix_size) {
  // For key "i|00000000000000a3|0000000000000002" and prefix_size 2 this yields
  // "00000000000000a3"; with no later "|" the rest of the key is taken.
  auto const end = key.find('|', prefix_size);
  return key.substr(prefix_size, end == std::string::npos ? std::string::npos : end - prefix_size);
}

}  // namespace

// The RocksDB option structs are held behind unique_ptr so the header need not define them.
rocksdb_write_options::rocksdb_write_options() : options_(std::make_unique<rocksdb::WriteOptions>()) {}
rocksdb_write_options::~rocksdb_write_options() = default;
rocksdb_write_options::operator rocksdb::WriteOptions const&() const { return *options_; }
rocksdb::WriteOptions* rocksdb_write_options::operator->() { return options_.get(); }
rocksdb::WriteOptions const* rocksdb_write_options::operator->() const { return options_.get(); }

rocksdb_read_options::rocksdb_read_options() : options_(std::make_unique<rocksdb::ReadOptions>()) {}
rocksdb_read_options::~rocksdb_read_options() = default;
rocksdb_read_options::operator rocksdb::ReadOptions const&() const { return *options_; }

QUORVANE_ROCKSDB_CALL void rocksdb_iterator_deleter::operator()(rocksdb::Iterator* it) const { delete it; }

template <>
std::string DefaultCodec<unsigned long>::encode(unsigned long const& value) {
  return ::impl::le_u64(value);
}
template <>
unsigned long DefaultCodec<unsigned long>::decode(std::string const& bytes) {
  // Fewer than 8 bytes throws before read_le reads store_format::number_bytes bytes from the
  // start.
  if (bytes.size() < 8) {
    throw exception("Stored number of " + std::to_string(bytes.size()) + " bytes is shorter than 8 bytes");
  }
  return ::impl::read_le(bytes.data(), store_format::number_bytes);
}
template <>
std::string DefaultCodec<std::vector<unsigned>>::encode(std::vector<unsigned> const& value) {
  std::string out;
  // Each element is written by append_le in store_format::inverse_entry_bytes bytes, one after
  // another, with no count or separator.
  out.reserve(value.size() * store_format::inverse_entry_bytes);
  for (unsigned v : value) ::impl::append_le(out, v, store_format::inverse_entry_bytes);
  return out;
}
template <>
std::vector<unsigned> DefaultCodec<std::vector<unsigned>>::decode(std::string const& bytes) {
  std::size_t const width = store_format::inverse_entry_bytes;
  // The count is bytes.size() divided by the width, so a trailing remainder shorter than one entry
  // is dropped, and empty bytes give an empty vector.
  std::vector<unsigned> out(bytes.size() / width);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<unsigned>(::impl::read_le(bytes.data() + width * i, width));
  }
  return out;
}
template <>
std::string DefaultCodec<std::string>::encode(std::string const& value) {
  return value;
}
template <>
std::string DefaultCodec<std::string>::decode(std::string const& bytes) {
  return bytes;
}


template <>
QUORVANE_PARSE_API std::string key_from_string<std::string>(std::string const& text) {
  return text;
}
template <>
QUORVANE_PARSE_API unsigned long key_from_string<unsigned long>(std::string const& text) {
  // Reads hex digits up to the first "|". std::stoull throws invalid_argument when there are none
  // (empty text included) and out_of_range past 64 bits.
  return std::stoull(number_text(text, 0), nullptr, 16);
}
template <>
QUORVANE_PARSE_API std::tuple<int, int, int> key_from_string<std::tuple<int, int, int>>(std::string const& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // A trailing "|" adds no empty part, because the loop stops once start reaches the end.
  while (start < text.size()) {
    auto const bar = text.find('|', start);
    if (bar == std::string::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, bar - start));
    start = bar + 1;
  }
  // Exactly three fields are required, so "a|b" or an empty string throws.
  if (parts.size() != 3) throw std::runtime_error("Invalid tuple format");
  // Each field is read as an unsigned 64-bit hex number and narrowed to int, so
  // "ffffffffffffffff", written for -1, comes back as -1.
  auto part = [&](std::size_t i) { return static_cast<int>(std::stoull(parts[i], nullptr, 16)); };
  return std::make_tuple(part(0), part(1), part(2));
}

std::string key_to_string(std::string const& key) { return key; }
std::string key_to_string(unsigned long key) { return hex_key(key); }
std::string key_to_string(std::tuple<int, int, int> const& key) {
  // Sign-extends through long: (1, -1, 2) becomes
  // "0000000000000001|ffffffffffffffff|0000000000000002", which key_from_string reads back
  // unchanged.
  auto widen = [](int v) { return static_cast<unsigned long>(static_cast<long>(v)); };
  return hex_key(widen(std::get<0>(key))) + "|" + hex_key(widen(std::get<1>(key))) + "|" +
         hex_key(widen(std::get<2>(key)));
}

// ---- rocksdb_set_view ----

template <typename T>
rocksdb_set_view<T>::iterator::iterator(rocksdb::DB* db, std::string prefix, rocksdb_iterator_ptr it)
    : db_(db), prefix_(std::move(prefix)), it_(std::move(it)) {
  // An iterator without a RocksDB iterator is end, and clearing its prefix makes every end
  // iterator alike.
  if (!it_) prefix_.clear();
}

template <typename T>
QUORVANE_ROCKSDB_CALL rocksdb_set_view<T>::iterator::iterator(iterator const& o) : db_(o.db_) {
  // RocksDB iterators cannot be copied, so the copy seeks its own iterator to the source's current
  // key; if that key has been deleted meanwhile, the copy is end.
  if (o.it_) {
    it_ = seek_exact(o.db_, current_key(*o.it_));
    if (it_) prefix_ = o.prefix_;
  }
}

template <typename T>
rocksdb_set_view<T>::iterator::iterator(iterator&&) noexcept = default;

template <typename T>
typename rocksdb_set_view<T>::iterator& rocksdb_set_view<T>::iterator::operator=(iterator const& o) {
  if (this != &o) *this = iterator(o);
  return *this;
}

template <typename T>
typename rocksdb_set_view<T>::iterator& rocksdb_set_view<T>::iterator::operator=(iterator&&) noexcept = default;

template <typename T>
rocksdb_set_view<T>::iterator::~iterator() = default;

template <typename T>
QUORVANE_ROCKSDB_CALL T rocksdb_set_view<T>::iterator::extract_current_value() const {
  // The number is the hex text between the view's prefix and the next "|"; std::stoull throws when
  // that text is not hex.
  unsigned long long const number = std::stoull(number_text(current_key(*it_), prefix_.size()), nullptr, 16);
  // Instances are numbered in 32 bits: a wider key would alias the instance with its low
  // 32 bits.
  if (number > store_format::largest_number) {
    throw exception("Instance key #" + std::to_string(number) + " is outside the id range");
  }
  return static_cast<T>(number);
}

template <typename T>
QUORVANE_ROCKSDB_CALL typename rocksdb_set_view<T>::iterator& rocksdb_set_view<T>::iterator::operator++() {
  if (!it_) return *this;
  // Compared as text, so that a key whose number does not parse cannot stop the walk.
  std::string const current = number_text(current_key(*it_), prefix_.size());
  // A number may own several adjacent keys, one per field after its "|". The walk passes every key
  // whose number text equals the current one, so each number is visited once.
  while (valid(db_, *it_) && starts_with(it_->key(), prefix_) &&
         number_text(current_key(*it_), prefix_.size()) == current) {
    it_->Next();
  }
  // Leaving the prefix or the database turns this into end; valid has already thrown if the walk
  // stopped on a read failure.
  if (!valid(db_, *it_) || !starts_with(it_->key(), prefix_)) {
    it_.reset();
    prefix_.clear();
  }
  return *this;
}

template <typename T>
QUORVANE_ROCKSDB_CALL bool rocksdb_set_view<T>::iterator::operator==(iterator const& o) const {
  // Two end iterators are equal; an end iterator and a positioned one are not.
  if (!it_ || !o.it_) return !it_ && !o.it_;
  return it_->key() == o.it_->key();
}

template <typename T>
rocksdb_set_view<T>::rocksdb_set_view(rocksdb::DB* db, std::string prefix, rocksdb::WriteOptions const* write_options)
    : db_(db), prefix_(std::move(prefix)), write_options_(write_options) {}

template <typename T>
QUORVANE_ROCKSDB_CALL typename rocksdb_set_view<T>::iterator rocksdb_set_view<T>::begin() const {
  if (db_ == nullptr) return end();
  auto it = open_iterator(db_);
  it->Seek(prefix_);
  // No key under the prefix gives end at once.
  if (!valid(db_, *it) || !starts_with(it->key(), prefix_)) return end();
  return iterator(db_, prefix_, std::move(it));
}

template <typename T>
QUORVANE_ROCKSDB_CALL typename rocksdb_set_view<T>::iterator rocksdb_set_view<T>::find(T n) const {
  if (db_ == nullptr) return end();
  std::string const start = prefix_ + hex_key(static_cast<unsigned long>(n)) + "|";
  // Looked for within the number's own keys: an unbounded seek for a deleted number
  // would pass over the tombstones of every deleted key up to the next live one. The
  // iterator handed out walks the whole prefix, from the key found.
  impl::prefix_scan probe(db_, start);
  if (!probe.valid()) return end();
  // A fresh unbounded iterator is placed on the first key of number n, so it can walk past it
  // through the rest of the prefix.
  auto it = seek_exact(db_, probe.key().ToString());
  if (!it) return end();
  return iterator(db_, prefix_, std::move(it));
}

template <typename T>
QUORVANE_ROCKSDB_CALL std::size_t rocksdb_set_view<T>::erase(T n) {
  // When find gives end, including for a null store, the store is left untouched and 0 is
  // reported.
  if (find(n) == end()) return 0;
  rocksdb::WriteBatch batch;
  // Every key of the number goes into one batch, so all are removed in a single write, and a
  // failed write throws.
  impl::delete_keys_under(db_, prefix_ + hex_key(static_cast<unsigned long>(n)) + store_format::separator, batch);
  rocksdb_status::check_write(db_, db_->Write(*write_options_, &batch));
  // Counts as one element removed, however many keys the number had.
  return 1;
}

// The member definitions live only in this file, so other files can link only these
// instantiations.
template class rocksdb_set_view<unsigned long>;

// ---- rocksdb_map_adapter ----

template <typename K, typename V, typename Codec>
rocksdb_map_adapter<K, V, Codec>::iterator::iterator(rocksdb::DB* db, std::string prefix, std::string key,
                                                     std::string const& bytes)
    : db_(db), prefix_(std::move(prefix)), key_(std::move(key)), positioned_(true) {
  // Parses the key text after the prefix and decodes the value once; the iterator keeps this pair
  // as a snapshot.
  current_.first = key_from_string<K>(key_.substr(prefix_.size()));
  current_.second = Codec::decode(bytes);
}

template <typename K, typename V, typename Codec>
rocksdb_map_adapter<K, V, Codec>::iterator::iterator(iterator const& o) : db_(o.db_) {
  std::string bytes;
  // Copying re-reads the key, so the copy is end if the key has been erased. The copy keeps the
  // source's decoded pair, not the bytes just read.
  if (o.positioned_ && read_exact(o.db_, o.key_, bytes)) {
    prefix_ = o.prefix_;
    key_ = o.key_;
    positioned_ = true;
    current_ = o.current_;
  }
}

template <typename K, typename V, typename Codec>
rocksdb_map_adapter<K, V, Codec>::iterator::iterator(iterator&&) noexcept = default;

template <typename K, typename V, typename Codec>
typename rocksdb_map_adapter<K, V, Codec>::iterator& rocksdb_map_adapter<K, V, Codec>::iterator::operator=(
    iterator const& o) {
  if (this != &o) *this = iterator(o);
  return *this;
}

template <typename K, typename V, typename Codec>
typename rocksdb_map_adapter<K, V, Codec>::iterator& rocksdb_map_adapter<K, V, Codec>::iterator::operator=(
    iterator&&) noexcept = default;

template <typename K, typename V, typename Codec>
rocksdb_map_adapter<K, V, Codec>::iterator::~iterator() = default;

template <typename K, typename V, typename Codec>
bool rocksdb_map_adapter<K, V, Codec>::iterator::operator==(iterator const& o) const {
  if (!positioned_ || !o.positioned_) return !positioned_ && !o.positioned_;
  return key_ == o.key_;
}

template <typename K, typename V, typename Codec>
rocksdb_map_adapter<K, V, Codec>::rocksdb_map_adapter(rocksdb::DB* db, std::string prefix,
                                                      rocksdb::WriteOptions const* write_options)
    : db_(db), prefix_(std::move(prefix)), write_options_(write_options) {}

template <typename K, typename V, typename Codec>
typename rocksdb_map_adapter<K, V, Codec>::iterator rocksdb_map_adapter<K, V, Codec>::find(K const& k) const {
  // The full RocksDB key is the view's prefix followed by key_to_string of k.
  std::string key = prefix_ + key_to_string(k);
  std::string bytes;
  // A null store or an absent key gives end.
  if (!read_exact(db_, key, bytes)) return end();
  return iterator(db_, prefix_, std::move(key), bytes);
}

template <typename K, typename V, typename Codec>
QUORVANE_ROCKSDB_CALL std::pair<typename rocksdb_map_adapter<K, V, Codec>::iterator, bool>
rocksdb_map_adapter<K, V, Codec>::insert(value_type const& v) {
  if (db_ == nullptr) return {end(), false};
  std::string key = prefix_ + key_to_string(v.first);
  std::string existing;
  // As with std::map::insert, an existing key is not overwritten: the iterator shows the stored
  // value and false is returned.
  if (read_exact(db_, key, existing)) return {iterator(db_, prefix_, std::move(key), existing), false};
  std::string const bytes = Codec::encode(v.second);
  // A failed Put throws store_failure; on success the iterator shows the value just written.
  rocksdb_status::check_write(db_, db_->Put(*write_options_, key, bytes));
  return {iterator(db_, prefix_, std::move(key), bytes), true};
}

template <typename K, typename V, typename Codec>
QUORVANE_ROCKSDB_CALL std::size_t rocksdb_map_adapter<K, V, Codec>::erase(K const& k) {
  if (db_ == nullptr) return 0;
  // RocksDB's Delete succeeds whether or not the key existed, so 1 is returned either way; only a
  // null store gives 0.
  rocksdb_status::check_write(db_, db_->Delete(*write_options_, prefix_ + key_to_string(k)));
  return 1;
}

// Only these three combinations are compiled: text to number, number to text, and three-int tuple
// to a list of unsigned numbers.
template class rocksdb_map_adapter<std::string, unsigned long, DefaultCodec<unsigned long>>;
template class rocksdb_map_adapter<unsigned long, std::string, DefaultCodec<std::string>>;
template class
    rocksdb_map_adapter<std::tuple<int, int, int>, std::vector<unsigned>, DefaultCodec<std::vector<unsigned>>>;

}  // namespace quorvane
