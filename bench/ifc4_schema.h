// The benchmarks' IFC4 schema: every declaration of the published IFC4 ADD2 TC1 EXPRESS
// file that the reader uses (1,173 of them), built from the text the build generates
// from that file (bench/express_schema_text.cpp). Compiled into the benchmarks' IFC4
// schema plugin; a model of this schema reads as it would with a real IFC4 plugin.
// Not thread-safe while building; a built schema is read-only like any other.
#ifndef QUORVANE_BENCH_IFC4_SCHEMA_H
#define QUORVANE_BENCH_IFC4_SCHEMA_H

#include <quorvane/parse/core/schema.h>

#include <memory>
#include <string>

namespace quorvane {
namespace bench {

// A new copy of the IFC4 schema named `name`; the caller owns it, and it registers
// itself under that name. Throws std::runtime_error when the generated text is
// malformed.
std::unique_ptr<schema_definition> build_ifc4_schema(std::string const& name = "IFC4");

}  // namespace bench
}  // namespace quorvane

#endif
