// The calls a store's file systems pass by name (calls_by_name), held against RocksDB's
// FileSystem as the build's RocksDB declares it: a call there that names a file and that
// the list misses would reach the file of an anchored store by the path it was handed,
// where the store may no longer be, without a word. Both lists are read from the headers
// themselves, so that neither can drift from what is compiled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

// Calls of RocksDB's FileSystem that take a name and that the store's file systems leave
// to the file system beneath as they are, each with why.
std::map<std::string, std::string> const calls_left_as_given = {
    {"GetAbsolutePath",
     "turns a name into an absolute one and reaches no file by it; RocksDB keeps the answer as the store's "
     "name, which stays the path as given"},
};

std::string file_text(std::string const& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// text without its comments; string and character literals are kept whole.
std::string without_comments(std::string const& text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    char const c = text[at];
    if (c == '"' || c == '\'') {
      std::size_t end = at + 1;
      while (end < text.size() && text[end] != c) end += text[end] == '\\' ? 2 : 1;
      end = std::min(end + 1, text.size());
      out.append(text, at, end - at);
      at = end;
    } else if (text.compare(at, 2, "//") == 0) {
      at = text.find('\n', at);
      if (at == std::string::npos) at = text.size();
    } else if (text.compare(at, 2, "/*") == 0) {
      std::size_t const end = text.find("*/", at + 2);
      at = end == std::string::npos ? text.size() : end + 2;
      out += ' ';
    } else {
      out += c;
      ++at;
    }
  }
  return out;
}

// The declarations of the class that opens with head, at its own level: what the bodies
// of its inline functions hold is left out, so that a call inside one is no declaration.
// Empty where head is not in text.
std::string class_level(std::string const& text, std::string const& head) {
  std::size_t const start = text.find(head);
  if (start == std::string::npos) return {};
  std::string out;
  int depth = 0;
  for (std::size_t at = text.find('{', start); at < text.size(); ++at) {
    char const c = text[at];
    if (c == '{') {
      if (depth == 1) out += "{}";
      ++depth;
    } else if (c == '}') {
      if (--depth == 0) break;
    } else if (depth == 1) {
      out += c;
    }
  }
  return out;
}

// Each member function declared at the class's level, with its parameters (a default
// argument may hold one pair of parentheses), whether it is declared `virtual` and
// whether `override`.
struct member {
  std::string name;
  std::string parameters;
};
template <typename Take>
void each_member(std::string const& level, Take const& take) {
  static std::regex const declaration(R"((\w+)\s*\(((?:[^()]|\([^()]*\))*)\)\s*(const\s*)?(override)?)");
  for (auto it = std::sregex_iterator(level.begin(), level.end(), declaration); it != std::sregex_iterator(); ++it) {
    std::smatch const& found = *it;
    std::size_t const statement = level.find_last_of(";{}", static_cast<std::size_t>(found.position(0)));
    std::string const before = level.substr(statement == std::string::npos ? 0 : statement + 1,
                                            static_cast<std::size_t>(found.position(0)) -
                                                (statement == std::string::npos ? 0 : statement + 1));
    take(member{found[1].str(), found[2].str()}, std::regex_search(before, std::regex(R"(\bvirtual\b)")),
         found[4].matched);
  }
}

// A parameter that is a name: a string taken by constant reference.
bool takes_a_name(std::string const& parameters) {
  static std::regex const name(R"((const\s+std::string\s*&)|(std::string\s+const\s*&))");
  return std::regex_search(parameters, name);
}

TEST(anchored_file_system, every_call_of_the_file_system_that_takes_a_name_is_passed_by_name) {
  std::string const rocksdb_level =
      class_level(without_comments(file_text(QUORVANE_TEST_ROCKSDB_FILE_SYSTEM_HEADER)), "class FileSystem :");
  std::string const ours_level =
      class_level(without_comments(file_text(QUORVANE_TEST_ANCHORED_FILE_SYSTEM_HEADER)), "class calls_by_name :");
  ASSERT_FALSE(rocksdb_level.empty()) << "no class FileSystem in " << QUORVANE_TEST_ROCKSDB_FILE_SYSTEM_HEADER;
  ASSERT_FALSE(ours_level.empty()) << "no class calls_by_name in " << QUORVANE_TEST_ANCHORED_FILE_SYSTEM_HEADER;

  std::set<std::string> by_name;
  each_member(rocksdb_level, [&](member const& m, bool is_virtual, bool) {
    if (is_virtual && takes_a_name(m.parameters)) by_name.insert(m.name);
  });
  std::set<std::string> passed;
  each_member(ours_level, [&](member const& m, bool, bool overrides) {
    if (overrides) passed.insert(m.name);
  });

  // Every call the list passes is one RocksDB's header declares as taking a name: the
  // reading of both headers sees what the compiler sees.
  ASSERT_FALSE(passed.empty());
  for (std::string const& name : passed) {
    EXPECT_EQ(by_name.count(name), 1u) << name << " is passed by name, but RocksDB's FileSystem declares no "
                                       << name << " that takes one: the header was misread";
  }
  for (std::string const& name : by_name) {
    if (passed.count(name) != 0 || calls_left_as_given.count(name) != 0) continue;
    ADD_FAILURE() << "RocksDB's FileSystem::" << name
                  << " takes a name, and calls_by_name does not pass it: an anchored store's file would be "
                     "reached by the path it was handed";
  }
  for (auto const& [name, why] : calls_left_as_given) {
    EXPECT_EQ(passed.count(name), 0u) << name << " is passed by name and left as given at once";
    EXPECT_EQ(by_name.count(name), 1u) << name << " is left as given (" << why
                                       << "), but RocksDB's FileSystem takes no name there any more";
  }
}

}  // namespace
