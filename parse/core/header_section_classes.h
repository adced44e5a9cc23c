// Typed handles on the instances of the header section schema: the three header entities
// (FILE_DESCRIPTION, FILE_NAME, FILE_SCHEMA) and its two defined types. Each has the
// state of an express::base, a weak reference that never keeps its instance alive; the
// getters and setters read and write by attribute position and pass on the errors of
// attribute access (deleted instance, other stored kind).
//
// Class() is valid only while the header section schema is built: call
// Header_section_schema::get_schema() first. Threads: as for any handle.
#ifndef QUORVANE_PARSE_CORE_HEADER_SECTION_CLASSES_H
#define QUORVANE_PARSE_CORE_HEADER_SECTION_CLASSES_H

#include <quorvane/parse/core/export.h>
#include <quorvane/parse/core/express.h>
#include <quorvane/parse/core/header_section_schema.h>

#include <string>
#include <vector>

namespace Header_section_schema {

class QUORVANE_PARSE_API file_description : public express::entity {
 public:
  using express::entity::entity;
  file_description() = default;

  static quorvane::entity const& Class();

  std::vector<std::string> description() const;
  void setdescription(std::vector<std::string> const& v);
  std::string implementation_level() const;
  void setimplementation_level(std::string const& v);
  file_description initialize(std::vector<std::string> description, std::string implementation_level);
};

class QUORVANE_PARSE_API file_name : public express::entity {
 public:
  using express::entity::entity;
  file_name() = default;

  static quorvane::entity const& Class();

  std::string name() const;
  void setname(std::string const& v);
  std::string time_stamp() const;
  void settime_stamp(std::string const& v);
  std::vector<std::string> author() const;
  void setauthor(std::vector<std::string> const& v);
  std::vector<std::string> organization() const;
  void setorganization(std::vector<std::string> const& v);
  std::string preprocessor_version() const;
  void setpreprocessor_version(std::string const& v);
  std::string originating_system() const;
  void setoriginating_system(std::string const& v);
  std::string authorization() const;
  void setauthorization(std::string const& v);
  file_name initialize(std::string name, std::string time_stamp, std::vector<std::string> author,
                       std::vector<std::string> organization, std::string preprocessor_version,
                       std::string originating_system, std::string authorization);
};

class QUORVANE_PARSE_API file_schema : public express::entity {
 public:
  using express::entity::entity;
  file_schema() = default;

  static quorvane::entity const& Class();

  std::vector<std::string> schema_identifiers() const;
  void setschema_identifiers(std::vector<std::string> const& v);
  file_schema initialize(std::vector<std::string> schema_identifiers);
};

// Handles on instances of the defined types; the wrapped value is attribute 0.
class QUORVANE_PARSE_API schema_name : public express::base {
 public:
  using express::base::base;
  schema_name() = default;

  static quorvane::type_declaration const& Class();

  schema_name initialize(std::string value);
  operator std::string() const;
};

class QUORVANE_PARSE_API time_stamp_text : public express::base {
 public:
  using express::base::base;
  time_stamp_text() = default;

  static quorvane::type_declaration const& Class();

  time_stamp_text initialize(std::string value);
  operator std::string() const;
};

}  // namespace Header_section_schema

#endif
