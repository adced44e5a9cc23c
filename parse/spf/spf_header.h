// The header section of one step file: its FILE_DESCRIPTION, FILE_NAME and FILE_SCHEMA
// instances of the built-in header section schema.
//
// Ownership: shares the three instances (a streamer that parsed them may hold them too);
// borrows its model and logger. Where the instances keep their values is decided when the
// header makes them: in memory, unless the model lives in a key-value store, in which case
// every read and write goes to the store. Threads: one at a time, like its model.
#ifndef QUORVANE_PARSE_SPF_SPF_HEADER_H
#define QUORVANE_PARSE_SPF_SPF_HEADER_H

#include <quorvane/parse/core/export.h>
#include <quorvane/parse/core/header_section_classes.h>

#include <iosfwd>
#include <memory>

namespace quorvane {

class file;
class instance_data;
class logger;

class QUORVANE_PARSE_API spf_header {
 public:
  // Makes the three header instances for `owner` (null for a streamer's own header) with
  // every attribute null. A null logger means logger::root().
  spf_header(file* owner, quorvane::logger* logger);
  ~spf_header();
  spf_header(spf_header const&) = delete;
  spf_header& operator=(spf_header const&) = delete;

  // Changes the owner only; existing header instances keep their model.
  void owner_file(file* owner) { file_ = owner; }

  // Weak handles on the held instances; empty when the member is empty.
  Header_section_schema::file_description file_description() const;
  Header_section_schema::file_name file_name() const;
  Header_section_schema::file_schema file_schema() const;

  // Replace the held instance; the declaration and model are not checked.
  void set_file_description(std::shared_ptr<instance_data> const& instance);
  void set_file_name(std::shared_ptr<instance_data> const& instance);
  void set_file_schema(std::shared_ptr<instance_data> const& instance);

  // "ISO-10303-21;", "HEADER;", the three instances, "ENDSEC;", "DATA;", one per line.
  // An empty member throws "Trying to access deleted instance reference" mid-way.
  std::ostream& write(std::ostream& os) const;

  // Copies the other header's values into this one through the attribute setters; empty
  // lists and instance values are not copied.
  void assign(spf_header const& other);

 private:
  std::shared_ptr<instance_data> make_instance_(quorvane::entity const& decl) const;

  file* file_;
  quorvane::logger* logger_;
  std::shared_ptr<instance_data> file_description_;
  std::shared_ptr<instance_data> file_name_;
  std::shared_ptr<instance_data> file_schema_;
};

}  // namespace quorvane

#endif
