// The layout of every class and enumeration that a set of headers defines, as a program
// that includes them sees it: read from the debugging information clang++ writes for a
// translation unit that includes the headers, with every type emitted whether the unit
// uses it or not. A class's row holds its size, alignment and how it is passed, then in
// declaration order each base, the vtable pointer, each data member with its offset,
// size and type, and each virtual function with its vtable slot: what a program compiled
// against the headers reads and calls at fixed places.
#ifndef QUORVANE_TESTS_INSTALL_LAYOUT_TABLE_H
#define QUORVANE_TESTS_INSTALL_LAYOUT_TABLE_H

#include <map>
#include <string>
#include <vector>

namespace quorvane {
namespace layout {

// Qualified name -> row: a first line with the kind, size and alignment, then a line per
// base, member or virtual function.
using table = std::map<std::string, std::vector<std::string>>;

// The arguments that make clang++ write the debugging information of every type a
// translation unit defines, complete, as LLVM assembly on its standard output.
extern char const compiler_arguments[];

// A text as one word of a shell command.
std::string shell_word(std::string const& text);

// Runs `compiler compiler_arguments arguments` (`arguments` as shell words) and returns
// what it writes on its standard output. Throws std::runtime_error naming the command
// when it fails.
std::string run_compiler(std::string const& compiler, std::string const& arguments);

// The rows of the types defined in files whose path starts with `header_root`, read from
// the LLVM assembly that run_compiler returns.
table read_assembly(std::string const& assembly, std::string const& header_root);

// The table as text, one row after the other, each line of a row after the first
// indented by two spaces; read_table reads it back. Lines starting with '#' are comments.
std::string write_table(table const& rows);
table read_table(std::string const& text);

// One message per type whose row differs from `listed`, that has no row there, or whose
// row there is no longer laid out, naming the type and the lines that differ ("- " as
// listed, "+ " as now).
std::vector<std::string> changes(table const& listed, table const& now,
                                 std::string const& version);

}  // namespace layout
}  // namespace quorvane

#endif
