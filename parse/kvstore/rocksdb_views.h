// Views that present one key prefix of a model store's database as a container:
// rocksdb_set_view (the distinct numbers that start the keys under a prefix) and
// rocksdb_map_adapter (keys under a prefix mapped to decoded values). DefaultCodec encodes
// and decodes values, key_from_string turns key text back into keys.
//
// A view borrows the database and the write options of its store and keeps no data:
// every begin and find opens a database iterator, so what an iterator shows is the store
// at that moment. Iterators own their database iterators and must not outlive the store.
// An iteration that stops because RocksDB failed (a damaged block, an I/O error) throws
// quorvane::exception instead of ending early.
// The views take no locks; distinct iterators may be used from distinct threads.
// RocksDB's headers stay in the source file: these are explicitly instantiated there.
#ifndef QUORVANE_PARSE_KVSTORE_ROCKSDB_VIEWS_H
#define QUORVANE_PARSE_KVSTORE_ROCKSDB_VIEWS_H

#include <quorvane/parse/core/export.h>

#include <cstddef>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace rocksdb {
class DB;
class Iterator;
struct ReadOptions;
struct WriteOptions;
}  // namespace rocksdb

namespace quorvane {

// Own one RocksDB options object each without exposing RocksDB's headers; they convert
// to the options where a RocksDB call wants them.
class QUORVANE_PARSE_API rocksdb_write_options {
 public:
  rocksdb_write_options();
  ~rocksdb_write_options();
  rocksdb_write_options(rocksdb_write_options const&) = delete;
  rocksdb_write_options& operator=(rocksdb_write_options const&) = delete;

  operator rocksdb::WriteOptions const&() const;
  rocksdb::WriteOptions* operator->();
  rocksdb::WriteOptions const* operator->() const;

 private:
  std::unique_ptr<rocksdb::WriteOptions> options_;
};

class QUORVANE_PARSE_API rocksdb_read_options {
 public:
  rocksdb_read_options();
  ~rocksdb_read_options();
  rocksdb_read_options(rocksdb_read_options const&) = delete;
  rocksdb_read_options& operator=(rocksdb_read_options const&) = delete;

  operator rocksdb::ReadOptions const&() const;

 private:
  std::unique_ptr<rocksdb::ReadOptions> options_;
};

struct QUORVANE_PARSE_API rocksdb_iterator_deleter {
  void operator()(rocksdb::Iterator* it) const;
};
using rocksdb_iterator_ptr = std::unique_ptr<rocksdb::Iterator, rocksdb_iterator_deleter>;

// Value encodings: unsigned long as 8 little-endian bytes, a vector of unsigned as 4
// little-endian bytes per element (a partial trailing group is ignored), a string as its
// bytes. Decoding a number from fewer than 8 bytes throws quorvane::exception.
template <typename T>
struct QUORVANE_PARSE_API DefaultCodec {
  static std::string encode(T const& value);
  static T decode(std::string const& bytes);
};

template <>
QUORVANE_PARSE_API std::string DefaultCodec<unsigned long>::encode(unsigned long const& value);
template <>
QUORVANE_PARSE_API unsigned long DefaultCodec<unsigned long>::decode(std::string const& bytes);
template <>
QUORVANE_PARSE_API std::string DefaultCodec<std::vector<unsigned>>::encode(std::vector<unsigned> const& value);
template <>
QUORVANE_PARSE_API std::vector<unsigned> DefaultCodec<std::vector<unsigned>>::decode(std::string const& bytes);
template <>
QUORVANE_PARSE_API std::string DefaultCodec<std::string>::encode(std::string const& value);
template <>
QUORVANE_PARSE_API std::string DefaultCodec<std::string>::decode(std::string const& bytes);

// Key text (without prefix) back to a key. A string is itself; unsigned long is read as
// hexadecimal up to the first "|"; a tuple of three ints needs exactly three
// "|"-separated hexadecimal parts (std::runtime_error "Invalid tuple format"). A part
// that is no hexadecimal number throws std::invalid_argument, an overflow
// std::out_of_range.
template <typename K>
K key_from_string(std::string const& text);
template <>
QUORVANE_PARSE_API std::string key_from_string<std::string>(std::string const& text);
template <>
QUORVANE_PARSE_API unsigned long key_from_string<unsigned long>(std::string const& text);
template <>
QUORVANE_PARSE_API std::tuple<int, int, int> key_from_string<std::tuple<int, int, int>>(std::string const& text);

// Key text of a key: the string itself, or hex_key of each number ("|"-separated).
QUORVANE_PARSE_API std::string key_to_string(std::string const& key);
QUORVANE_PARSE_API std::string key_to_string(unsigned long key);
QUORVANE_PARSE_API std::string key_to_string(std::tuple<int, int, int> const& key);

// The set of numbers n for which keys prefix + hex_key(n) + "|" ... exist, in ascending
// order, each once however many keys it has.
template <typename T>
class QUORVANE_PARSE_API rocksdb_set_view {
 public:
  using key_type = T;

  class QUORVANE_PARSE_API iterator {
   public:
    iterator() = default;
    iterator(rocksdb::DB* db, std::string prefix, rocksdb_iterator_ptr it);
    // A copy re-seeks to the source's key; when that key has gone, the copy is the end.
    iterator(iterator const& o);
    iterator(iterator&&) noexcept;
    iterator& operator=(iterator const& o);
    iterator& operator=(iterator&&) noexcept;
    ~iterator();

    T operator*() const { return extract_current_value(); }
    // Moves to the next number; nothing on the end iterator.
    iterator& operator++();
    // End equals end; positioned iterators are equal on byte-equal keys.
    bool operator==(iterator const& o) const;
    bool operator!=(iterator const& o) const { return !(*this == o); }
    // The number of the current key. Throws std::invalid_argument / std::out_of_range
    // for a key whose number is no hexadecimal number, quorvane::exception "Instance key
    // #<n> is outside the id range" for one beyond 32 bits.
    T extract_current_value() const;

   private:
    rocksdb::DB* db_ = nullptr;
    std::string prefix_;
    rocksdb_iterator_ptr it_;
  };

  rocksdb_set_view(rocksdb::DB* db, std::string prefix, rocksdb::WriteOptions const* write_options);

  iterator begin() const;
  iterator end() const { return iterator(); }
  iterator find(T n) const;
  // Deletes every key of n; 1 when n was there, else 0.
  std::size_t erase(T n);

 private:
  rocksdb::DB* db_;
  std::string prefix_;
  rocksdb::WriteOptions const* write_options_;
};

extern template class rocksdb_set_view<unsigned long>;

// Entries prefix + key text of K, holding the Codec encoding of a V.
template <typename K, typename V, typename Codec>
class QUORVANE_PARSE_API rocksdb_map_adapter {
 public:
  using key_type = K;
  using mapped_type = V;
  using value_type = std::pair<K, V>;

  // An entry found by a point read: it holds the entry's key and decoded value, no
  // database iterator.
  class QUORVANE_PARSE_API iterator {
   public:
    iterator() = default;
    // Decodes the entry under `key` holding `bytes` (its decoding errors pass).
    iterator(rocksdb::DB* db, std::string prefix, std::string key, std::string const& bytes);
    // A copy reads the key again; when the entry has gone, the copy is the end.
    iterator(iterator const& o);
    iterator(iterator&&) noexcept;
    iterator& operator=(iterator const& o);
    iterator& operator=(iterator&&) noexcept;
    ~iterator();

    value_type const& operator*() const { return current_; }
    value_type const* operator->() const { return &current_; }
    // End equals end; entries are equal on byte-equal keys.
    bool operator==(iterator const& o) const;
    bool operator!=(iterator const& o) const { return !(*this == o); }

   private:
    rocksdb::DB* db_ = nullptr;
    std::string prefix_;
    std::string key_;
    bool positioned_ = false;
    value_type current_{};
  };

  rocksdb_map_adapter(rocksdb::DB* db, std::string prefix, rocksdb::WriteOptions const* write_options);

  // The exact key (one point read), or the end iterator.
  iterator find(K const& k) const;
  iterator end() const { return iterator(); }
  // Writes the entry only when the key is absent: (position, true); an existing entry
  // stays (position, false). A failed write throws quorvane::exception "Unable to write
  // to the model store at <path>: <status>", and a failed read other than an absent key
  // "Unable to read from the model store at <path>: <status>", as everywhere in the views.
  std::pair<iterator, bool> insert(value_type const& v);
  // Deletes the entry; 1 (also for an absent key).
  std::size_t erase(K const& k);
  std::size_t erase(iterator const& it) { return it == end() ? 0 : erase(it->first); }

 private:
  rocksdb::DB* db_;
  std::string prefix_;
  rocksdb::WriteOptions const* write_options_;
};

extern template class rocksdb_map_adapter<std::string, unsigned long, DefaultCodec<unsigned long>>;
extern template class rocksdb_map_adapter<unsigned long, std::string, DefaultCodec<std::string>>;
extern template class rocksdb_map_adapter<std::tuple<int, int, int>, std::vector<unsigned>,
                                          DefaultCodec<std::vector<unsigned>>>;

}  // namespace quorvane

#endif
