// A whole buffer read from a path gives back the bytes a read has passed: what the
// source frees and refuses afterwards, when the cursor lets it, and that a model read
// with the release is the model read without it, for files whose statements straddle
// the released huge pages.
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/model/file.h>
#include <quorvane/parse/model/in_memory_read.h>
#include <quorvane/parse/spf/byte_source.h>
#include <quorvane/parse/spf/file_reader.h>
#include <quorvane/parse/spf/spf_header.h>

#include "parse/model/model_text.h"
#include "scratch_files.h"
#include "support/expect_throw.h"
#include "support/memory_mapping.h"
#include "support/reading_roads.h"
#include "support/step_generator.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <limits>
#include <ostream>
#include <memory>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

namespace {

using quorvane::caller_fed_tag;
using quorvane::file_reader;
using quorvane::full_buffer_impl;
using quorvane::pushed_sequential_impl;
using quorvane::test::throws_exactly;
using quorvane_test::pattern_bytes;
using quorvane_test::scratch_dir;

// Releases move in whole multiples of this block size: every expected offset below is a multiple
// of huge.
constexpr std::size_t huge = quorvane::detail::mapped_block_bytes;
// The value next_release reports when no further release can happen, as for files under one huge
// page or caller-fed buffers.
constexpr std::size_t never = std::numeric_limits<std::size_t>::max();

// Bytes from `from` on are the file's; bytes below it are refused by every read.
void expect_released_below(full_buffer_impl const& buffer, std::string const& bytes, std::size_t from) {
  // size() keeps counting released bytes, so offsets stay those of the file and only the bytes
  // below `from` become unreadable.
  ASSERT_EQ(buffer.released(), from);
  ASSERT_EQ(buffer.size(), bytes.size());
  EXPECT_TRUE(std::string(buffer.data() + from, buffer.size() - from) == bytes.substr(from));
  // With nothing released there is no refused byte to probe.
  if (from == 0) return;
  // Each width is probed at the highest offset whose read lies wholly below `from`: get at from-1,
  // get_u32 at from-4 through from-1, get_u64 at from-8 through from-1.
  EXPECT_TRUE(throws_exactly<std::logic_error>([&] { buffer.get(from - 1); }, "get of released bytes"));
  EXPECT_TRUE(throws_exactly<std::logic_error>([&] { buffer.get_u32(from - 4); }, "get of released bytes"));
  EXPECT_TRUE(throws_exactly<std::logic_error>([&] { buffer.get_u64(from - 8); }, "get of released bytes"));
  // When everything up to the size is released, as after a release at the end, there is no first
  // kept byte to read.
  if (from < bytes.size()) {
    EXPECT_EQ(buffer.get(from), bytes[from]);
  }
}

// --- The source -------------------------------------------------------------------

struct release_case {
  char const* name;
  std::size_t file_bytes;
  // An offset smaller than an earlier one is allowed and must not shrink what is already released.
  std::vector<std::size_t> offsets;  // release_before calls, in order
  // The expected released() after all calls: the largest offset passed, rounded down to a multiple
  // of huge, or 0 when that offset lies past the end.
  std::size_t released;
  // The expected next_release() after all calls: one huge page above what is released, or never.
  std::size_t next_release;
};

class release_before_offset : public ::testing::TestWithParam<release_case> {};

TEST_P(release_before_offset, frees_whole_huge_pages_behind_it) {
  release_case const& c = GetParam();
  scratch_dir dir;
  std::string const bytes = pattern_bytes(c.file_bytes);
  full_buffer_impl buffer(dir.write("f.ifc", bytes));
  // Before any release the first border is the next candidate: for 3 * huge + 100 bytes that is
  // huge; below one huge page nothing can ever be released.
  EXPECT_EQ(buffer.next_release(), c.file_bytes >= huge ? huge : never);
  // Offsets are applied in the listed order, so later calls see what earlier ones already freed.
  for (std::size_t offset : c.offsets) buffer.release_before(offset);
  EXPECT_EQ(buffer.next_release(), c.next_release);
  expect_released_below(buffer, bytes, c.released);
}

// Traces: 2 * huge + 7 rounds down to 2 * huge and the next candidate becomes 3 * huge; the exact
// file size 3 * huge + 100 frees 3 * huge; one byte past the size frees nothing; 2 * huge + 5 then
// huge + 1 keeps 2 * huge.
INSTANTIATE_TEST_SUITE_P(
    full_buffer, release_before_offset,
    ::testing::Values(release_case{"before_the_first_huge_page_ends", 3 * huge + 100, {huge - 1}, 0, huge},
                      release_case{"at_a_huge_page", 3 * huge + 100, {2 * huge}, 2 * huge, 3 * huge},
                      release_case{"inside_a_huge_page", 3 * huge + 100, {2 * huge + 7}, 2 * huge, 3 * huge},
                      release_case{"at_the_end", 3 * huge + 100, {3 * huge + 100}, 3 * huge, 4 * huge},
                      release_case{"past_the_end", 3 * huge + 100, {3 * huge + 101}, 0, huge},
                      release_case{"step_by_step", 3 * huge + 100, {huge + 1, 2 * huge + 1, 3 * huge}, 3 * huge,
                                   4 * huge},
                      release_case{"an_earlier_offset_frees_nothing_more", 3 * huge + 100, {2 * huge + 5, huge + 1},
                                   2 * huge, 3 * huge},
                      release_case{"a_file_under_a_huge_page", huge - 1, {huge - 1}, 0, never},
                      release_case{"an_empty_file", 0, {0, 1}, 0, never}),
    [](::testing::TestParamInfo<release_case> const& info) { return std::string(info.param.name); });

// A buffer filled by its caller, whole or page by page, never releases, whatever offset it is
// told.
TEST(full_buffer_release, caller_fed_buffers_keep_everything) {
  std::string const bytes = pattern_bytes(2 * huge + 3);
  full_buffer_impl fed(bytes, caller_fed_tag{});
  full_buffer_impl grown{caller_fed_tag{}};
  // The pages are huge bytes and then huge + 3 bytes, so the grown buffer crosses a huge border
  // like the file-backed ones.
  grown.push_next_page(bytes.substr(0, huge));
  grown.push_next_page(bytes.substr(huge));
  // Both kinds must refuse nothing after the release and keep every byte readable.
  for (full_buffer_impl* buffer : {&fed, &grown}) {
    EXPECT_EQ(buffer->next_release(), never);
    buffer->release_before(2 * huge);
    expect_released_below(*buffer, bytes, 0);
  }
}

TEST(full_buffer_release, push_after_a_release_appends_and_keeps_the_front_released) {
  scratch_dir dir;
  std::string bytes = pattern_bytes(2 * huge + 10);
  full_buffer_impl buffer(dir.write("f.ifc", bytes));
  // huge + 1 rounds down, freeing exactly the first huge page.
  buffer.release_before(huge + 1);
  // The pushed bytes go to the end; the released front stays refused and the size grows by four.
  buffer.push_next_page("tail");
  bytes += "tail";
  expect_released_below(buffer, bytes, huge);
  // The size is now 2 * huge + 14, which rounds down to 2 * huge.
  buffer.release_before(buffer.size());
  expect_released_below(buffer, bytes, 2 * huge);
}

// The buffer asks for huge pages only when its reader says so; either way it holds the
// file. The request shows as the mapping's "hg" flag.
TEST(full_buffer_placement, huge_pages_only_when_asked) {
  // Without transparent huge pages the "hg" flag cannot show, so the check would say nothing.
  if (!quorvane::test::transparent_huge_pages_available()) GTEST_SKIP() << "no transparent huge pages here";
  struct row {
    char const* name;
    bool huge_pages;
  } const rows[] = {{"default_pages", false}, {"huge_pages", true}};
  scratch_dir dir;
  std::string const bytes = pattern_bytes(3 * huge + 5);
  std::string const path = dir.write("f.ifc", bytes);
  for (auto const& r : rows) {
    // Both rows open the same file; only the second argument differs.
    full_buffer_impl buffer(path, r.huge_pages);
    // The flag is looked up on the mapping that holds data(), once per row.
    EXPECT_EQ(quorvane::test::mapping_flags(buffer.data()).count("hg"), r.huge_pages ? 1u : 0u) << r.name;
    EXPECT_TRUE(std::string(buffer.data(), buffer.size()) == bytes) << r.name;
  }
}

#ifndef NDEBUG
// Debug builds turn a reader's fault (reading what it released) into a crash instead of
// zeros; release builds only refuse it through get and seek.
TEST(full_buffer_release_death, reading_released_memory_faults_in_debug_builds) {
  scratch_dir dir;
  full_buffer_impl buffer(dir.write("f.ifc", pattern_bytes(2 * huge)));
  // Frees the first huge page, so offsets 0 through huge - 1 are released.
  buffer.release_before(huge);
  EXPECT_DEATH(
      {
        char const volatile* p = buffer.data();
        (void)p[huge - 1];
      },
      "");
}
#endif

// --- The cursor -------------------------------------------------------------------

struct owner_case {
  char const* name;
  // Keeps a second cursor over the same source alive while release_behind runs.
  bool copy_the_cursor;
  // Keeps another shared_ptr to the buffer for the whole test.
  bool share_the_source;
  // Expected released() after release_behind: 2 * huge when the cursor is the sole owner, else 0.
  std::size_t released;
};

class release_behind_position : public ::testing::TestWithParam<owner_case> {};

TEST_P(release_behind_position, frees_only_for_the_sole_owner) {
  owner_case const& c = GetParam();
  scratch_dir dir;
  std::string const bytes = pattern_bytes(3 * huge);
  auto source = std::make_shared<full_buffer_impl>(dir.write("f.ifc", bytes));
  // Holding this pointer makes the cursor one of two owners, which is enough to keep
  // release_behind from freeing anything.
  std::shared_ptr<full_buffer_impl> other_owner = c.share_the_source ? source : nullptr;
  file_reader<full_buffer_impl> cursor(std::move(source));
  // Releasing behind 2 * huge + 3 rounds down to 2 * huge for the sole owner.
  cursor.seek(2 * huge + 3);
  {
    std::unique_ptr<file_reader<full_buffer_impl>> copy;
    // The copy lives only inside this block, so it is destroyed right after release_behind.
    if (c.copy_the_cursor) copy = std::make_unique<file_reader<full_buffer_impl>>(cursor);
    cursor.release_behind();
  }
  expect_released_below(cursor.source(), bytes, c.released);
  // Releasing does not move the cursor.
  EXPECT_EQ(cursor.tell(), 2 * huge + 3);
  EXPECT_EQ(cursor.peek(), bytes[2 * huge + 3]);
  if (c.released != 0) {
    // A seek below what is released throws and leaves the position where it was.
    EXPECT_TRUE(throws_exactly<std::logic_error>([&] { cursor.seek(c.released - 1); }, "seek into released bytes"));
    EXPECT_EQ(cursor.tell(), 2 * huge + 3);
  }
  // A seek exactly to the released offset is allowed, since that byte is still held.
  cursor.seek(c.released);
  EXPECT_EQ(cursor.peek(), bytes[c.released]);
}

INSTANTIATE_TEST_SUITE_P(file_reader, release_behind_position,
                         ::testing::Values(owner_case{"sole_owner", false, false, 2 * huge},
                                           owner_case{"a_copy_of_the_cursor_alive", true, false, 0},
                                           owner_case{"another_owner_of_the_source", false, true, 0}),
                         [](::testing::TestParamInfo<owner_case> const& info) { return std::string(info.param.name); });

TEST(file_reader_release, pushed_pages_are_not_released_by_the_hook) {
  std::string const bytes = pattern_bytes(3 * huge);
  // The pushed source is filled by the caller, so release_behind must leave its bytes even when
  // the cursor is its only owner.
  auto pushed = std::make_shared<pushed_sequential_impl>();
  pushed->push_next_page(bytes);
  file_reader<pushed_sequential_impl> cursor(pushed);
  // Dropping this pointer leaves the cursor as the sole owner.
  pushed.reset();
  cursor.seek(3 * huge);
  cursor.release_behind();
  // Reading byte 0 after release_behind proves the front is still there; dropped_bytes confirms
  // nothing was counted as freed.
  cursor.seek(0);
  EXPECT_EQ(cursor.peek(), bytes[0]);
  EXPECT_EQ(cursor.source().dropped_bytes(), 0u);
}

// --- The model --------------------------------------------------------------------

struct whole_read {
  quorvane::test::road_outcome outcome;
  // released() of the buffer taken after the read finished.
  std::size_t released = 0;
};

// The model's whole read of the file at path through a cursor of its own; with
// share_the_source another owner holds the buffer, so nothing is released. Status lines
// go to `status` when given.
whole_read read_whole(std::string const& path, bool share_the_source, std::ostream* status = nullptr) {
  namespace q = quorvane;
  q::logger log;
  log.output_format(q::logger::records);
  if (status != nullptr) log.set_output(status, nullptr);
  // The model is assembled step by step: storage, then header, then the read into that storage.
  q::file model(q::uninitialized_tag{}, log);
  model.storage.emplace<q::impl::in_memory_file_storage>(&model, log);
  model.header = std::make_unique<q::spf_header>(&model, &log);
  auto source = std::make_shared<full_buffer_impl>(path);
  // Held until the function returns, so the buffer has two owners throughout the read.
  std::shared_ptr<full_buffer_impl> const other_owner = share_the_source ? source : nullptr;
  // Lets the buffer be reached after the read without adding an owner; the reader still holds it,
  // so lock() does not yield null at the end.
  std::weak_ptr<full_buffer_impl> const watch = source;
  file_reader<full_buffer_impl> reader(std::move(source));
  auto& store = std::get<q::impl::in_memory_file_storage>(model.storage);
  q::impl::read_step_file(store, &reader, model.schema_, model.max_id, model.bypassed_types);
  // The status the read leaves in the storage is copied onto the model before the outcome is
  // recorded.
  model.status = store.status;
  whole_read out;
  out.released = watch.lock()->released();
  q::test::detail::note_outcome(model, log, out.outcome);
  return out;
}

// A step file holding the statements with a huge-page border in the middle of each
// (comments fill the space between them), then the trailer: every statement is read
// across a place the read may release behind.
std::string straddling(std::vector<std::string> const& statements) {
  std::string text = quorvane::test::step_header();
  for (std::string const& statement : statements) {
    // The next multiple of huge strictly above the current end: a size of 1000 gives huge, a size
    // of exactly 2 * huge gives 3 * huge.
    std::size_t const border = (text.size() / huge + 1) * huge;
    // Starting half the statement's length before the border puts its middle on the border.
    std::size_t const start = border - statement.size() / 2;
    if (start >= text.size() + 5) text += "/*" + std::string(start - text.size() - 5, '.') + "*/\n";
    text += statement + "\n";
  }
  return text + quorvane::test::step_trailer;
}

std::string generated_file() {
  quorvane::test::step_generator_options options;
  // Asks the generator for about three huge pages, so a whole read can release at least one.
  options.target_bytes = 3 * huge;
  std::string text;
  quorvane::test::step_generator(options).write(text);
  return text;
}

// Past the first thousand instances (where the read reports progress), a comment that
// carries the file over several huge pages, then instances that refer back: cheap to
// read, yet the read passes whole pages.
std::string padded_file() {
  std::string text = quorvane::test::step_header();
  // 1200 point instances, more than the thousand after which progress lines are written.
  for (int i = 1; i <= 1200; ++i) {
    text += "#" + std::to_string(i) + "=IFCCARTESIANPOINT((" + std::to_string(i) + ".,0.,0.));\n";
  }
  // The dots bring the text to 3 * huge before the closing marker, so the file ends at 3 * huge +
  // 5 plus the last instance and the trailer.
  text += "/*" + std::string(3 * huge - text.size(), '.') + "*/\n";
  // Refers back to points defined before the padding, whose bytes lie in pages the read may
  // already have released.
  text += "#1201=IFCPOLYLINE((#1,#600,#1200));\n";
  return text + quorvane::test::step_trailer;
}

struct model_case {
  char const* name;
  // Builds the whole file text each time it is called.
  std::string (*text)();
  char const* expected_message;  // a message the file must give; empty: none at all
};

class release_while_reading : public ::testing::TestWithParam<model_case> {};

TEST_P(release_while_reading, gives_the_model_of_a_read_that_keeps_the_buffer) {
  quorvane::test::test_schema();
  scratch_dir dir;
  std::string const text = GetParam().text();
  std::string const path = dir.write("m.ifc", text);
  // The reference: another owner holds the buffer, so nothing is released during this read.
  whole_read const kept = read_whole(path, true);
  // The same file read as sole owner, which may release behind the reader.
  whole_read const released = read_whole(path, false);
  // A third read of the same text and path through road::whole, compared against the reference as
  // well.
  quorvane::test::road_outcome const road = quorvane::test::read_by(quorvane::test::road::whole, text, path);

  EXPECT_EQ(kept.released, 0u);
  // The releasing read must actually free at least one huge page, or the comparison tests nothing.
  EXPECT_GE(released.released, huge);
  for (quorvane::test::road_outcome const* other : {&released.outcome, &road}) {
    EXPECT_EQ(other->status, kept.outcome.status);
    EXPECT_TRUE(quorvane::test::same_text(other->text, kept.outcome.text));
    EXPECT_EQ(other->thrown, kept.outcome.thrown);
    EXPECT_EQ(other->messages, kept.outcome.messages);
  }
  std::string const expected = GetParam().expected_message;
  if (expected.empty()) {
    EXPECT_EQ(kept.outcome.status, 0);
    // The streamed front() is evaluated only when the check fails, that is when messages is not
    // empty.
    EXPECT_TRUE(kept.outcome.messages.empty()) << kept.outcome.messages.front();
  } else {
    bool found = false;
    std::string logged;
    // found holds if any message contains the expected text; all messages are gathered for the
    // failure report.
    for (std::string const& m : kept.outcome.messages) {
      found = found || m.find(expected) != std::string::npos;
      logged += "\n" + m;
    }
    EXPECT_TRUE(found) << expected << " not among:" << logged;
  }
}

INSTANTIATE_TEST_SUITE_P(
    whole_read, release_while_reading,
    ::testing::Values(
        model_case{"generated_model", generated_file, ""},
        model_case{"forward_references",
                   [] {
                     // #1 and #5 refer to instances defined later in the file, each reference
                     // crossing a huge border.
                     return straddling({"#1=IFCPOLYLOOP((#2,#3,#4));", "#2=IFCCARTESIANPOINT((0.,0.,0.));",
                                        "#3=IFCCARTESIANPOINT((1.,0.,0.));", "#5=IFCPOLYLINE((#4,#2));",
                                        "#4=IFCCARTESIANPOINT((1.,1.,0.));"});
                   },
                   ""},
        model_case{"repeated_ids_and_global_ids",
                   [] {
                     // #1 is defined twice and #10 and #11 carry the same global id string.
                     return straddling({"#1=IFCCARTESIANPOINT((0.,0.,0.));", "#2=IFCPOLYLINE((#1,#1));",
                                        "#1=IFCCARTESIANPOINT((5.,5.,5.));",
                                        "#10=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,'Wall',$,$,$,$,'T',.STANDARD.);",
                                        "#11=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,'Twin',$,$,$,$,'T',.STANDARD.);"});
                   },
                   "Overwriting instance with name #1"},
        model_case{"stray_text_and_unknown_keywords",
                   [] {
                     return straddling({"#1=IFCCARTESIANPOINT((0.,0.,0.));", "123 .T. 'x';", "#2=IFCNOSUCHTHING(1,2);",
                                        "#3=IFCNOSUCHTHING(3);", "#4=IFCPOLYLINE((#1,#9));"});
                   },
                   "Unexpected token at offset"},
        model_case{"statements_after_the_data_section",
                   [] {
                     return straddling({"#1=IFCCARTESIANPOINT((0.,0.,0.));", "ENDSEC;",
                                        "#2=IFCCARTESIANPOINT((1.,1.,1.));", "#3=IFCPOLYLINE((#1,#2));"});
                   },
                   "Instance after the end of the data section"},
        model_case{"a_string_longer_than_a_huge_page",
                   [] {
                     // The string alone is longer than a huge page, so the statement spans more
                     // than one border.
                     return straddling({"#10=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,'" + std::string(huge + 99, 'w') +
                                            "',$,$,$,$,'T',.STANDARD.);",
                                        "#11=IFCCARTESIANPOINT((0.,0.,0.));"});
                   },
                   ""},
        model_case{"an_error_that_ends_the_read",
                   [] {
                     // The '@' inside #2 is the token the expected message names.
                     return straddling({"#1=IFCCARTESIANPOINT((0.,0.,0.));", "#2=IFCCARTESIANPOINT((1.,@,0.));",
                                        "#3=IFCCARTESIANPOINT((1.,1.,0.));"});
                   },
                   "token @ at offset"}),
    [](::testing::TestParamInfo<model_case> const& info) { return std::string(info.param.name); });

// A status stream that changes the file under the read at the first progress line
// ("#<id>", after the first thousand instances): the buffer then holds the whole file
// and the read has released nothing yet.
class changing_status : public std::streambuf {
 public:
  changing_status(std::string path, void (*change)(std::string const&)) : path_(std::move(path)), change_(change) {}

 protected:
  std::streamsize xsputn(char const* text, std::streamsize n) override {
    // Only the first write containing '#' triggers the change; later progress lines pass through
    // untouched.
    if (!changed_ && std::string(text, static_cast<std::size_t>(n)).find('#') != std::string::npos) {
      change_(path_);
      changed_ = true;
    }
    // Reporting every character as written keeps the stream from entering a failed state.
    return n;
  }
  // Single characters are accepted as well; not_eof keeps an end-of-file value from reading as a
  // failure.
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }

 private:
  std::string path_;
  void (*change_)(std::string const&);
  // Set after the first change so the file is changed once per read.
  bool changed_ = false;
};

struct change_case {
  char const* name;
  void (*change)(std::string const&);
};

class file_changed_while_read : public ::testing::TestWithParam<change_case> {};

// No released byte is ever read again from the file: a file cut or rewritten during the
// parse gives the model of the bytes read at the open, without a fault.
TEST_P(file_changed_while_read, reads_the_bytes_of_the_open) {
  quorvane::test::test_schema();
  scratch_dir dir;
  std::string const text = padded_file();
  std::string const path = dir.write("m.ifc", text);
  // The reference read of the unchanged file, releasing nothing.
  whole_read const intact = read_whole(path, true);
  changing_status changer(path, GetParam().change);
  std::ostream status(&changer);
  // Here the file is changed during the read, after the first progress line.
  whole_read const changed = read_whole(path, false, &status);

  // Confirms the change really ran during the read; otherwise the remaining checks would compare
  // two unchanged reads.
  EXPECT_NE(std::filesystem::file_size(path), text.size()) << "the file was not changed during the read";
  // At least two huge pages must have been released for the changed file to matter.
  EXPECT_GE(changed.released, 2 * huge);
  EXPECT_EQ(changed.outcome.status, 0);
  EXPECT_TRUE(quorvane::test::same_text(changed.outcome.text, intact.outcome.text));
  EXPECT_EQ(changed.outcome.messages, intact.outcome.messages);
}

INSTANTIATE_TEST_SUITE_P(
    whole_read, file_changed_while_read,
    ::testing::Values(change_case{"cut_to_nothing", [](std::string const& path) { std::filesystem::resize_file(path, 0); }},
                      change_case{"rewritten_shorter",
                                  [](std::string const& path) {
                                    // trunc empties the file before a short one-statement file is
                                    // written in its place.
                                    std::ofstream out(path, std::ios::binary | std::ios::trunc);
                                    out << quorvane::test::step_file("#1=IFCCARTESIANPOINT((9.,9.,9.));\n");
                                  }}),
    [](::testing::TestParamInfo<change_case> const& info) { return std::string(info.param.name); });

}  // namespace
