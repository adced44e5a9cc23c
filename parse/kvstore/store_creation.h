// How a model store comes into being when it is opened for writing and none is there yet.
//
// An existing empty directory takes the store in place, so that it keeps what is its
// own (owner, mode, ACLs, extended attributes, a file system mounted on it). Where
// nothing is, the store is made in a hidden folder beside the path,
// ".<name>.new-<pid>-<n>", and moved into place once whole. Either way the store's own
// lock (the LOCK file RocksDB locks) is held from before anything is made until the
// creation is settled, and is what decides between two creators: a creation that fails
// removes what it made only while it holds that lock, and one that finds the lock held
// by another opener makes and removes nothing. A hidden folder whose process is gone and
// whose lock nobody holds (a creator killed mid-way) is removed by the next creation of
// the same name.
//
// Internal to the store's sources (it includes RocksDB's headers). Stateless apart from a
// process-wide counter that numbers the hidden folders; safe from several threads.
#ifndef QUORVANE_PARSE_KVSTORE_STORE_CREATION_H
#define QUORVANE_PARSE_KVSTORE_STORE_CREATION_H

#include <rocksdb/options.h>
#include <rocksdb/status.h>

#include <string>

namespace quorvane {
namespace impl {

// Makes a new, empty store at path (closed again) when path is missing or is an empty
// directory, one whose only entry is a LOCK file counting as empty; does nothing where
// anything else is. OK also when another opener's store took the place first: the
// caller then opens what is there, as it does any existing store. A failure's status
// says why (RocksDB's text, or which step of the creation failed and the system's
// reason). options are those the store will be opened with; their env is how the file
// system is reached.
rocksdb::Status create_store_if_missing(rocksdb::Options const& options, std::string const& path);

}  // namespace impl
}  // namespace quorvane

#endif
