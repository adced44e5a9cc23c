// Replays every input kept in corpus/ (seeds and every input that once failed) through
// the same entry the fuzz target uses, so a fixed fault stays fixed.
#include "fuzz/step_fuzz_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The corpus is found through __FILE__, relative to this source file, so the test reads it from
// the source tree wherever the binary runs.
fs::path corpus_dir() { return fs::path(__FILE__).parent_path() / "corpus"; }

// Only regular files are kept. They are sorted by name, so instantiation order and test names are
// stable from run to run.
std::vector<std::string> corpus_files() {
  std::vector<std::string> files;
  for (auto const& entry : fs::directory_iterator(corpus_dir())) {
    if (entry.is_regular_file()) files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class step_fuzz_corpus : public ::testing::TestWithParam<std::string> {};

TEST_P(step_fuzz_corpus, input_is_handled_soundly) {
  std::ifstream in(corpus_dir() / GetParam(), std::ios::binary);
  ASSERT_TRUE(in) << GetParam();
  std::string const bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An empty result means check_step_input judged the input handled soundly; any other string is
  // its report and is shown in the failure.
  EXPECT_EQ(quorvane::fuzz::check_step_input(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size()), "");
}

INSTANTIATE_TEST_SUITE_P(corpus, step_fuzz_corpus, ::testing::ValuesIn(corpus_files()),
                         [](::testing::TestParamInfo<std::string> const& info) {
                           // Each file becomes one test named after it. Characters gtest does not
                           // allow in names become '_', so "crash-01.ifc" is named "crash_01_ifc".
                           std::string name = info.param;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
