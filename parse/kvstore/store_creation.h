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
// whose lock nobody holds (a creator killed mid-way) is removed by the next opening for
// writing of the same name. A directory that holds only what a creation writes before
// CURRENT, each file as it writes it (the one it was making may still be empty; its lock
// file among them), and whose lock nobody holds, is a creation killed in place: the next
// creation clears it. A directory that holds anything else but no store, a user's file
// that merely has the name of one of those files too, is refused untouched.
//
// Internal to the store's sources (it includes RocksDB's headers). Stateless apart from a
// process-wide counter that numbers the hidden folders; safe from several threads.
#ifndef QUORVANE_PARSE_KVSTORE_STORE_CREATION_H
#define QUORVANE_PARSE_KVSTORE_STORE_CREATION_H

#include <quorvane/parse/kvstore/store_locks.h>

#include <rocksdb/options.h>
#include <rocksdb/status.h>

#include <string>

namespace quorvane {
namespace impl {

// Makes a new, empty store at path (closed again) when path is missing, is an empty
// directory, or holds only what a creation killed before CURRENT left, as it wrote it
// (cleared first); a lone empty LOCK file counts as such. OK without making anything where a store is (and
// then removes the hidden folders of creators that died beside it) or where path is no
// directory, for RocksDB to judge; also when another opener's store took the place
// first: the caller then opens what is there, as it does any existing store. A
// directory that holds anything else but no store is refused, untouched: "Invalid
// argument: The directory is not empty and holds no store: it holds \"<entry>\"" (or
// ": its CURRENT names no manifest there"). A failure's status says why (RocksDB's text,
// or which step of the creation failed and the system's reason). options are those the
// store will be opened with; their env (one of store_env) is how the file system is
// reached.
rocksdb::Status create_store_if_missing(rocksdb::Options const& options, std::string const& path);

// As create_store_if_missing, but for an opening that makes no store: where none is yet
// (path missing, an empty directory, or one that holds only what a creation writes before
// CURRENT) nothing is made, cleared, locked or removed, and the status says so: "Invalid
// argument: No store is there: " and "the path names nothing", "the directory is empty"
// or "the directory holds only what an unfinished creation wrote".
rocksdb::Status find_store(rocksdb::Options const& options, std::string const& path);

}  // namespace impl
}  // namespace quorvane

#endif
