// Replays the corpora of the road-comparing fuzz targets (seeds and every input that
// once failed) through the entry the targets use, so a fixed fault stays fixed.
#include "fuzz/roads_fuzz_entry.h"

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
using quorvane::fuzz::road_pair;

// One replayed input. It holds the road pair that its corpus directory tests, that directory's
// name, and the file name inside it. The test rebuilds the file's path from the last two.
struct corpus_input {
  road_pair pair;
  std::string corpus;  // directory beside the step target's corpus
  std::string file;
};

// Collects every regular file of the four road corpora, each tagged with the pair it replays.
// Within a corpus the files are sorted by name, so test order and names are the same in every run.
// A missing corpus directory makes directory_iterator throw while the suite is being instantiated.
std::vector<corpus_input> corpus_inputs() {
  std::vector<corpus_input> inputs;
  // The road corpora sit beside the step target's corpus, so their root is that directory's
  // parent.
  fs::path const fuzz_dir = fs::path(QUORVANE_FUZZ_CORPUS_DIR).parent_path();
  for (auto const& [pair, corpus] : {std::pair{road_pair::pushed_against_block, "corpus_pushed"},
                                     std::pair{road_pair::small_pages_against_whole, "corpus_paged"},
                                     std::pair{road_pair::lazy_against_full, "corpus_lazy"},
                                     std::pair{road_pair::fed_pages_against_block, "corpus_fed"}}) {
    std::vector<std::string> files;
    for (auto const& entry : fs::directory_iterator(fuzz_dir / corpus)) {
      if (entry.is_regular_file()) files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    for (auto const& f : files) inputs.push_back({pair, corpus, f});
  }
  return inputs;
}

class roads_fuzz_corpus : public ::testing::TestWithParam<corpus_input> {};

TEST_P(roads_fuzz_corpus, roads_agree) {
  corpus_input const& input = GetParam();
  // This must be the same root that corpus_inputs listed, or the file will not be found.
  fs::path const path = fs::path(QUORVANE_FUZZ_CORPUS_DIR).parent_path() / input.corpus / input.file;
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::string const bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An empty string means both roads agreed; otherwise check_roads's message is printed with the
  // failure.
  EXPECT_EQ(quorvane::fuzz::check_roads(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size(),
                                        input.pair),
            "");
}

INSTANTIATE_TEST_SUITE_P(corpora, roads_fuzz_corpus, ::testing::ValuesIn(corpus_inputs()),
                         [](::testing::TestParamInfo<corpus_input> const& info) {
                           // Each name joins corpus and file, so equal file names in two corpora
                           // stay distinct. Every character that is not a letter or digit becomes
                           // '_', because gtest names allow only these. For example, "corpus_fed"
                           // and "a-1.bin" give "corpus_fed_a_1_bin".
                           std::string name = info.param.corpus + "_" + info.param.file;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
