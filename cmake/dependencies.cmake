# Every dependency comes from a Debian package; nothing is downloaded.
find_package(Boost 1.81 REQUIRED)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(Threads REQUIRED)
# The package's static archive is not position independent: link the shared one.
find_package(RocksDB CONFIG QUIET)
if(TARGET RocksDB::rocksdb-shared)
  set(QUORVANE_ROCKSDB RocksDB::rocksdb-shared)
else()
  set(QUORVANE_ROCKSDB RocksDB::rocksdb)
endif()
if(NOT RocksDB_FOUND)
  find_library(ROCKSDB_LIBRARY rocksdb REQUIRED)
  find_path(ROCKSDB_INCLUDE_DIR rocksdb/db.h REQUIRED)
  add_library(RocksDB::rocksdb UNKNOWN IMPORTED)
  set_target_properties(RocksDB::rocksdb PROPERTIES
    IMPORTED_LOCATION "${ROCKSDB_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${ROCKSDB_INCLUDE_DIR}")
endif()
find_library(ZSTD_LIBRARY zstd REQUIRED)

# BOOST_DLL_USE_STD_FS is a usage requirement of quorvane_plugin (cmake/libraries.cmake),
# so that programs including its headers get it too.
