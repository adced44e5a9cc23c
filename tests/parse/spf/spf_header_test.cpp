/*
 * Tests spf_header, which holds the FILE_DESCRIPTION, FILE_NAME and FILE_SCHEMA instances,
 * together with the generated header schema classes. The tests cover what write produces for unset
 * and set values, typed handles reading back their setters, how assign copies between headers,
 * handle expiry when an instance is replaced, and failure when a member is null. Headers are built
 * with or without a model and logger, and the schema is checked to build on its first use.
 */
#include "support/test_schema.h"

#include <quorvane/parse/core/header_section_classes.h>
#include <quorvane/parse/core/header_section_schema.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/variant_array.h>
#include <quorvane/parse/model/file.h>
#include <quorvane/parse/spf/spf_header.h>

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using quorvane::spf_header;

// Renders a header through write so that tests can compare whole outputs.
std::string written(spf_header const& h) {
  std::ostringstream os;
  h.write(os);
  return os.str();
}

TEST(spf_header, unfilled_header_without_model_writes_null_attributes) {
  quorvane::logger log;
  spf_header h(nullptr, &log);
  // Every unset attribute is written as $, and the text ends with "DATA;", opening the data
  // section straight after the header.
  EXPECT_EQ(written(h),
            "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION($,$);\nFILE_NAME($,$,$,$,$,$,$);\nFILE_SCHEMA($);\n"
            "ENDSEC;\nDATA;\n");
  EXPECT_EQ(h.file_name().id(), 0u);
  EXPECT_EQ(h.file_name().declaration(), &Header_section_schema::file_name::Class());
}

TEST(spf_header, typed_handles_read_back_what_their_setters_wrote) {
  spf_header h(nullptr, nullptr);
  // The time stamp is stored and returned as given, without being checked as a date.
  auto fn = h.file_name().initialize("a.ifc", "2026-01-01T00:00:00", {"me"}, {"org"}, "pre", "sys", "auth");
  EXPECT_EQ(fn.name(), "a.ifc");
  EXPECT_EQ(h.file_name().time_stamp(), "2026-01-01T00:00:00");
  EXPECT_EQ(h.file_name().author(), std::vector<std::string>{"me"});
  EXPECT_EQ(h.file_name().organization(), std::vector<std::string>{"org"});
  EXPECT_EQ(h.file_name().preprocessor_version(), "pre");
  EXPECT_EQ(h.file_name().originating_system(), "sys");
  EXPECT_EQ(h.file_name().authorization(), "auth");
  h.file_description().initialize({"d"}, "2;1");
  EXPECT_EQ(h.file_description().description(), std::vector<std::string>{"d"});
  EXPECT_EQ(h.file_description().implementation_level(), "2;1");
  h.file_schema().initialize({});
  EXPECT_TRUE(h.file_schema().schema_identifiers().empty());
}

// source is filled with every value in its constructor; target stays unfilled.
class header_assign : public ::testing::Test {
 protected:
  header_assign() : source(nullptr, nullptr), target(nullptr, nullptr) {
    source.file_description().initialize({"desc"}, "2;1");
    source.file_name().initialize("src", "ts", {"author"}, {"org"}, "pre", "sys", "auth");
    source.file_schema().initialize({"IFC4"});
  }
  spf_header source;
  spf_header target;
};

TEST_F(header_assign, copies_every_value) {
  target.assign(source);
  EXPECT_EQ(written(target), written(source));
}

TEST_F(header_assign, from_itself_changes_nothing) {
  std::string before = written(source);
  // Assigning from itself must keep every value rather than clearing the target before copying.
  source.assign(source);
  EXPECT_EQ(written(source), before);
}

TEST_F(header_assign, empty_list_leaves_the_target_value) {
  target.file_name().setauthor({"kept"});
  // Attribute 2 is the author list, the third argument of initialize. An empty aggregate in the
  // source keeps the target's author, while the other attributes are still copied, as the name
  // check shows.
  source.file_name().data()->attributes()->set(2, quorvane::empty_aggregate{});
  target.assign(source);
  EXPECT_EQ(target.file_name().author(), std::vector<std::string>{"kept"});
  EXPECT_EQ(target.file_name().name(), "src");
}

TEST(spf_header, replaced_instance_expires_handles_nobody_else_owns) {
  spf_header h(nullptr, nullptr);
  auto old_handle = h.file_name();
  auto replacement = std::make_shared<quorvane::instance_data>(
      nullptr, &Header_section_schema::file_name::Class(), 0, quorvane::variant_array(7));
  h.set_file_name(replacement);
  // The header was the only owner of the old instance, so its handle expires once the instance is
  // replaced.
  EXPECT_TRUE(old_handle.expired());
  EXPECT_FALSE(h.file_name().expired());
}

TEST(spf_header, empty_member_fails_while_writing) {
  spf_header h(nullptr, nullptr);
  h.set_file_name(nullptr);
  std::ostringstream os;
  try {
    h.write(os);
    FAIL() << "nothing thrown";
  } catch (std::runtime_error const& e) {
    EXPECT_STREQ(e.what(), "Trying to access deleted instance reference");
  }
  // Output written before the failing member stays in the stream, so the FILE_DESCRIPTION line is
  // present while nothing from FILE_NAME on is written.
  EXPECT_EQ(os.str(), "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION($,$);\n");
}

TEST(spf_header, owner_change_keeps_the_instances_model) {
  quorvane::logger log;
  quorvane::file model(&quorvane::test::test_schema(), quorvane::filetype::spf, "", log);
  spf_header h(&model, &log);
  // Clearing the owner must not detach the instances from the model they were created in.
  h.owner_file(nullptr);
  EXPECT_EQ(h.file_name().file(), &model);
}

TEST(spf_header, model_without_storage_gets_readable_header_instances) {
  quorvane::logger log;
  quorvane::file model(quorvane::uninitialized_tag{}, log);
  spf_header h(&model, &log);
  h.file_name().setname("n");
  EXPECT_EQ(h.file_name().name(), "n");
}

}  // namespace

namespace {

TEST(header_classes, class_builds_the_schema_when_asked_first) {
  // After clear_schema, the first Class() call must rebuild the schema, and lookup by the
  // upper-case name must return that same declaration.
  Header_section_schema::clear_schema();
  auto const& fn = Header_section_schema::file_name::Class();
  EXPECT_EQ(fn.name(), "file_name");
  EXPECT_EQ(&fn, Header_section_schema::get_schema().declaration_by_name("FILE_NAME"));
  EXPECT_EQ(Header_section_schema::time_stamp_text::Class().name(), "time_stamp_text");
}

TEST(header_classes, defined_type_handles_wrap_attribute_zero) {
  Header_section_schema::get_schema();
  // A defined-type handle keeps its value in attribute 0, so a one-slot array is enough.
  auto data = std::make_shared<quorvane::instance_data>(
      nullptr, &Header_section_schema::schema_name::Class(), 0, quorvane::variant_array(1));
  Header_section_schema::schema_name name(data);
  EXPECT_EQ(static_cast<std::string>(name.initialize("IFC4")), "IFC4");
}

}  // namespace
