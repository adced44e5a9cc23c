// Helpers of the model tests: step texts around a data section, a temporary directory
// per test, opening a text fully or lazily, and reading a model back as step text.
#ifndef QUORVANE_TESTS_PARSE_MODEL_MODEL_TEXT_H
#define QUORVANE_TESTS_PARSE_MODEL_MODEL_TEXT_H

#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/model/file.h>

#include "support/test_schema.h"
#include "support/temporary_directory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane {
namespace test {

inline std::string step_header(std::string const& schemas = "('IFC4')") {
  return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('ViewDefinition [x]'),'2;1');\n"
         "FILE_NAME('a.ifc','2024-01-01T00:00:00',('me'),('org'),'pre','sys','auth');\n"
         "FILE_SCHEMA(" +
         schemas + ");\nENDSEC;\nDATA;\n";
}

inline std::string const step_trailer = "ENDSEC;\nEND-ISO-10303-21;\n";

inline std::string step_file(std::string const& data) { return step_header() + data + step_trailer; }

// A small model touching every value kind the test schema has: references, lists of
// references, typed values, enumerations, nested lists, binaries, derived values.
inline std::string const every_value_kind_data =
    "#1=IFCCARTESIANPOINT((0.,0.,0.));\n"
    "#2=IFCCARTESIANPOINT((1.,0.,0.));\n"
    "#3=IFCCARTESIANPOINT((1.,1.,0.5));\n"
    "#4=IFCPOLYLOOP((#1,#2,#3));\n"
    "#5=IFCPOLYLINE((#1,#2));\n"
    "#6=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#5);\n"
    "#7=IFCCOMPOSITECURVE((#6),.U.);\n"
    "#8=IFCDIMENSIONALEXPONENTS(1,0,0,0,0,0,0);\n"
    "#9=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n"
    "#10=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,'Wall',$,$,$,$,'T',.STANDARD.);\n"
    "#11=IFCPROPERTYSINGLEVALUE('Width',$,IFCLENGTHMEASURE(0.25),#9);\n"
    "#12=IFCPROPERTYSET('1O2Fr$t4X7Zf8NOew3FLOH',$,'Pset',$,(#11));\n"
    "#13=IFCRELDEFINESBYPROPERTIES('3O2Fr$t4X7Zf8NOew3FLOH',$,$,$,(#10),#12);\n"
    "#14=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,2.,3.)));\n"
    "#15=IFCPIXELTEXTURE(.T.,.F.,$,$,$,2,1,3,(\"0FFAA00\",\"0000000\"));\n"
    "#16=IFCDIRECTION((0.,1.));\n";

inline std::string step_text(file const& f) {
  std::ostringstream os;
  os << f;
  return os.str();
}

// The instance lines of a model's step text, "DATA;" and "ENDSEC;" excluded.
inline std::string data_lines(file const& f) {
  std::string const text = step_text(f);
  std::size_t const begin = text.find("DATA;\n");
  std::size_t const end = text.find("ENDSEC;", begin);
  if (begin == std::string::npos || end == std::string::npos) return text;
  return text.substr(begin + 6, end - begin - 6);
}

// Equal texts; on a difference only the place and the lines around it are shown.
inline ::testing::AssertionResult same_text(std::string const& a, std::string const& b) {
  if (a == b) return ::testing::AssertionSuccess();
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  std::size_t const from = i < 80 ? 0 : i - 80;
  return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size()
                                       << ", first difference at " << i << ":\n"
                                       << a.substr(from, 160) << "\n---\n" << b.substr(from, 160);
}

// Ids held, in ascending order.
inline std::vector<unsigned> held_ids(file const& f) {
  std::vector<unsigned> ids;
  for (auto it = f.instance_map.begin(); it != f.instance_map.end(); ++it) ids.push_back((*it).first);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The in-memory GlobalId index: text to step id.
inline std::map<std::string, unsigned> global_ids(file const& f) {
  std::map<std::string, unsigned> out;
  for (auto const& entry : std::get<impl::in_memory_file_storage>(f.storage).guid_index) {
    out[std::string(entry.first.data(), entry.first.size())] = entry.second.id();
  }
  return out;
}

inline std::map<std::string, std::vector<unsigned>> type_lists(file const& f) {
  std::map<std::string, std::vector<unsigned>> out;
  for (auto it = f.types_begin(); it != f.types_end(); ++it) {
    for (auto const& h : f.instances_by_type_excl_subtypes(*it)) out[(*it)->name()].push_back(h.id());
  }
  return out;
}

// Per probed id: the referrers with the attribute they refer through, sorted, and the
// distinct-referrer count.
inline std::map<unsigned, std::pair<std::vector<std::pair<unsigned, int>>, std::size_t>> inverse_answers(
    file& f,
                                                                                            unsigned up_to) {
  std::map<unsigned, std::pair<std::vector<std::pair<unsigned, int>>, std::size_t>> out;
  for (unsigned id = 1; id <= up_to; ++id) {
    auto const referrers = f.instances_by_reference(static_cast<int>(id));
    auto const indices = f.get_inverse_indices_by_id(static_cast<int>(id));
    if (referrers.size() != indices.size()) ADD_FAILURE() << "referrers and indices differ for #" << id;
    std::vector<std::pair<unsigned, int>> pairs;
    for (std::size_t i = 0; i < referrers.size() && i < indices.size(); ++i) {
      pairs.emplace_back(referrers[i].id(), indices[i]);
    }
    std::sort(pairs.begin(), pairs.end());
    std::size_t const total = f.get_total_inverses(static_cast<int>(id));
    if (!pairs.empty() || total != 0) out[id] = {pairs, total};
  }
  return out;
}

// A temporary directory for the running test and a logger that keeps its records.
struct model_fixture : ::testing::Test {
  model_fixture() {
    test_schema();
    log.output_format(logger::records);
    dir = make_temporary_directory("quorvane-model");
  }
  ~model_fixture() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  std::string write(std::string const& name, std::string const& text) const {
    std::string const path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // A model of the file at path, read in full or through the lazy index.
  std::unique_ptr<file> open(std::string const& path, bool lazily,
                             std::vector<std::string> const& bypassed = {}) {
    auto model = std::make_unique<file>(uninitialized_tag{}, log);
    model->load_lazily = lazily;
    for (auto const& name : bypassed) model->bypass_type(name);
    model->initialize(path, filetype::spf, false);
    return model;
  }
  std::unique_ptr<file> open_text(std::string const& data, bool lazily) {
    return open(write(lazily ? "lazy.ifc" : "full.ifc", step_file(data)), lazily);
  }

  std::vector<std::string> texts_at(int severity) const {
    std::vector<std::string> out;
    for (auto const& m : log.messages()) {
      if (m.severity == severity) out.push_back(m.message);
    }
    return out;
  }

  logger log;
  std::filesystem::path dir;
};

}  // namespace test
}  // namespace quorvane

#endif
