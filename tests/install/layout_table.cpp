/*
 * Builds and compares tables of how the classes and enumerations of installed headers are laid
 * out. A compiler is run to emit LLVM assembly with full debugging information, and the reader
 * parses that assembly's numbered metadata nodes. Each defined, named record or enumeration from a
 * file under the header root becomes a row keyed by its qualified name. A row's first line gives
 * kind, size and alignment, and further lines list bases, vtable pointer, fields and virtual
 * functions. Tables are written to text and read back, and changes walks a listed table against a
 * fresh one by name, reporting rows that are gone, new or altered, each with a line diff.
 */
#include "layout_table.h"

#include <cxxabi.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace quorvane {
namespace layout {

// Full debugging information (-fstandalone-debug: a class's definition even where its
// vtable is emitted elsewhere) of every type declared, used or not, which also makes the
// compiler lay out each class and its vtable.
char const compiler_arguments[] =
    "-std=c++17 -g -fstandalone-debug -fno-eliminate-unused-debug-types -S -emit-llvm -o -";

// Single-quotes the text for a POSIX shell; each quote inside becomes '\'' (close, escaped quote,
// reopen), so a'b becomes 'a'\''b'.
std::string shell_word(std::string const& text) {
  std::string word = "'";
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

std::string run_compiler(std::string const& compiler, std::string const& arguments) {
  // Only the compiler path is quoted here; the arguments go into the command as given.
  std::string const command = shell_word(compiler) + " " + compiler_arguments + " " + arguments;
  // pclose as deleter closes the pipe if reading throws; release before the explicit pclose below
  // keeps it from being closed twice.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string output;
  char buffer[1 << 16];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) output.append(buffer, got);
  // pclose returns the command's wait status; anything other than 0 counts as failure.
  int const status = ::pclose(pipe.release());
  if (status != 0) {
    throw std::runtime_error(command + " failed (status " + std::to_string(status) + ")");
  }
  return output;
}

namespace {

using std::string_view;

// A decimal number's value, `otherwise` when the text is none.
long integer(string_view text, long otherwise) {
  // from_chars leaves value alone when the text does not start with digits, so empty text gives
  // otherwise; text after the digits is ignored, e.g. 12) gives 12.
  long value = otherwise;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// The node `!N` names; -1 for anything else (null).
long reference(string_view text) {
  // !42 gives 42, while null, a lone ! or !{ give -1.
  return text.size() > 1 && text[0] == '!' ? integer(text.substr(1), -1) : -1;
}

// One metadata node of the assembly: `!N = [distinct] !Kind(key: value, ...)` or a tuple
// `!N = !{!a, null, ...}`.
struct node {
  // Stays false for numbers never defined in the assembly, which find then treats as absent.
  bool defined = false;
  string_view kind;  // empty for a tuple
  std::vector<std::pair<string_view, string_view>> fields;
  std::vector<long> items;  // a tuple's references; -1 for null

  // First field with the key; an empty view when absent, which number turns into 0 and ref into
  // -1.
  string_view field(string_view key) const {
    for (auto const& f : fields) {
      if (f.first == key) return f.second;
    }
    return {};
  }
  long number(string_view key) const { return integer(field(key), 0); }
  // The node a field refers to; -1 when it is absent or null.
  long ref(string_view key) const { return reference(field(key)); }
  // Splits a flag list such as DIFlagPublic | DIFlagFwdDecl at each ' | ' and compares whole
  // names, so a name that only prefixes another does not match.
  bool flag(string_view key, string_view name) const {
    string_view value = field(key);
    while (!value.empty()) {
      std::size_t const bar = value.find(" | ");
      if (value.substr(0, bar) == name) return true;
      if (bar == string_view::npos) break;
      value.remove_prefix(bar + 3);
    }
    return false;
  }
};

// A quoted string's text: `\XX` is the byte of hexadecimal XX.
std::string unquote(string_view value) {
  // Values without quotes come back unchanged.
  if (value.size() < 2 || value.front() != '"') return std::string(value);
  value = value.substr(1, value.size() - 2);
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // An escape needs two characters after the backslash, e.g. \41 yields A; with fewer left the
    // backslash stays as text.
    if (value[i] == '\\' && i + 2 < value.size()) {
      text += static_cast<char>(std::strtol(std::string(value.substr(i + 1, 2)).c_str(), nullptr, 16));
      i += 2;
    } else {
      text += value[i];
    }
  }
  return text;
}

class assembly_reader {
 public:
  // Parses line by line; a last line without a newline is still parsed.
  assembly_reader(string_view assembly, std::string header_root) : root_(std::move(header_root)) {
    while (!assembly.empty()) {
      std::size_t const end = assembly.find('\n');
      parse_line(assembly.substr(0, end));
      if (end == string_view::npos) break;
      assembly.remove_prefix(end + 1);
    }
  }

  table rows() {
    table result;
    for (std::size_t id = 0; id < nodes_.size(); ++id) {
      node const& n = nodes_[id];
      // Forward declarations are skipped so only full definitions, with size and members, give
      // rows.
      if (n.kind != "DICompositeType" || n.flag("flags", "DIFlagFwdDecl")) continue;
      string_view const tag = n.field("tag");
      bool const record = tag == "DW_TAG_structure_type" || tag == "DW_TAG_class_type" ||
                          tag == "DW_TAG_union_type";
      if (!record && tag != "DW_TAG_enumeration_type") continue;
      // Skips unnamed types, types from files outside the header root, and classes local to a
      // function.
      if (n.field("name").empty() || !in_headers(n.ref("file")) || local(n.ref("scope"))) continue;
      std::vector<std::string> row{record ? record_line(static_cast<long>(id), n) : enumeration_line(n)};
      if (record) member_lines(n, 0, "", row);
      result.emplace(qualified_name(static_cast<long>(id)), std::move(row));
    }
    return result;
  }

 private:
  void parse_line(string_view line) {
    // Only lines of the form !<digit>... = define nodes; every other assembly line is ignored.
    if (line.size() < 2 || line[0] != '!' || line[1] < '0' || line[1] > '9') return;
    std::size_t const equals = line.find(" = ");
    if (equals == string_view::npos) return;
    long const id = integer(line.substr(1, equals - 1), -1);
    if (id < 0) return;
    string_view rest = line.substr(equals + 3);
    // The distinct marker is dropped; the node's content follows it unchanged.
    if (rest.substr(0, 9) == "distinct ") rest.remove_prefix(9);
    node n;
    if (rest.substr(0, 2) == "!{") {
      // Strips !{ and the closing } before splitting the references.
      rest = rest.substr(2, rest.size() - 3);
      for (string_view item : split(rest)) n.items.push_back(reference(item));
    } else if (rest.substr(0, 3) == "!DI") {
      std::size_t const open = rest.find('(');
      if (open == string_view::npos || rest.back() != ')') return;
      // The kind drops the leading !, e.g. DICompositeType.
      n.kind = rest.substr(1, open - 1);
      for (string_view field : split(rest.substr(open + 1, rest.size() - open - 2))) {
        std::size_t const colon = field.find(": ");
        // A field splits at its first ': ', so a value holding colons stays whole; parts without
        // one are dropped.
        if (colon != string_view::npos) n.fields.emplace_back(field.substr(0, colon), field.substr(colon + 2));
      }
    } else {
      return;
    }
    n.defined = true;
    // Grows the list to the highest number seen; numbers in between stay undefined.
    if (nodes_.size() <= static_cast<std::size_t>(id)) nodes_.resize(static_cast<std::size_t>(id) + 1);
    nodes_[static_cast<std::size_t>(id)] = std::move(n);
  }

  // The comma-separated parts of a list, commas inside quotes or brackets left alone.
  static std::vector<string_view> split(string_view list) {
    std::vector<string_view> parts;
    int depth = 0;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
      char const c = list[i];
      if (c == '"') quoted = !quoted;
      if (quoted) continue;
      if (c == '(' || c == '{') ++depth;
      if (c == ')' || c == '}') --depth;
      // Only top-level commas split, so in a: !{!1, !2}, b: 3 the list gives two parts.
      if (c == ',' && depth == 0) {
        parts.push_back(trimmed(list.substr(start, i - start)));
        start = i + 1;
      }
    }
    // The last part has no comma after it; an empty list gives no parts.
    if (start < list.size()) parts.push_back(trimmed(list.substr(start)));
    return parts;
  }

  static string_view trimmed(string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
  }

  node const* find(long id) const {
    // Null (-1), out-of-range and undefined numbers all give nullptr, so callers can follow
    // references without their own checks.
    if (id < 0 || static_cast<std::size_t>(id) >= nodes_.size()) return nullptr;
    node const& n = nodes_[static_cast<std::size_t>(id)];
    return n.defined ? &n : nullptr;
  }

  bool in_headers(long file) const {
    node const* f = find(file);
    if (f == nullptr) return false;
    std::string path = unquote(f->field("filename"));
    // A relative filename is joined to its directory so the prefix test below sees the full path.
    if (path.empty() || path[0] != '/') path = unquote(f->field("directory")) + "/" + path;
    return path.compare(0, root_.size(), root_) == 0;
  }

  // Whether a scope lies inside a function: a class local to it.
  bool local(long scope) const {
    // Follows scope links outward until one is missing.
    for (node const* s = find(scope); s != nullptr; s = find(s->ref("scope"))) {
      if (s->kind == "DISubprogram" || s->kind == "DILexicalBlock") return true;
    }
    return false;
  }

  std::string qualified_name(long id) const {
    node const* n = find(id);
    if (n == nullptr) return "";
    std::string name = unquote(n->field("name"));
    // Unnamed namespaces and composite types get a readable placeholder such as (anonymous
    // struct).
    if (n->kind == "DINamespace" && name.empty()) name = "(anonymous namespace)";
    if (n->kind == "DICompositeType" && name.empty()) name = "(anonymous " + kind_word(*n) + ")";
    node const* scope = find(n->ref("scope"));
    // Only namespace and class scopes add a prefix, e.g. ns::outer::inner; any other scope ends
    // the chain.
    if (scope != nullptr && (scope->kind == "DINamespace" || scope->kind == "DICompositeType")) {
      return qualified_name(n->ref("scope")) + "::" + name;
    }
    return name;
  }

  static std::string kind_word(node const& n) {
    string_view const tag = n.field("tag");
    if (tag == "DW_TAG_class_type") return "class";
    if (tag == "DW_TAG_union_type") return "union";
    if (tag == "DW_TAG_enumeration_type") return "enum";
    return "struct";
  }

  static std::string demangled(std::string const& symbol) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(
        abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status), std::free);
    // Falls back to the mangled symbol when demangling fails; the buffer __cxa_demangle allocates
    // is released with free.
    return status == 0 && text ? std::string(text.get()) : symbol;
  }

  // A type as text: qualified names, typedefs by their own name, `const` after what it
  // qualifies.
  std::string type_text(long id) const {
    node const* n = find(id);
    // A missing or null reference reads as void, as for a function type's null return entry.
    if (n == nullptr) return "void";
    string_view const tag = n->field("tag");
    if (n->kind == "DIBasicType") return unquote(n->field("name"));
    if (n->kind == "DISubroutineType") {
      node const* types = find(n->ref("types"));
      std::string text;
      std::string parameters;
      // The first item is the return type and the rest are parameters, e.g. !{null, !5} gives
      // void(int) when !5 is int.
      for (std::size_t i = 0; types != nullptr && i < types->items.size(); ++i) {
        std::string const t = type_text(types->items[i]);
        if (i == 0) {
          text = t;
        } else {
          parameters += (i > 1 ? ", " : "") + t;
        }
      }
      return text + "(" + parameters + ")";
    }
    if (n->kind == "DICompositeType") {
      // Composite types other than arrays appear by qualified name only.
      if (tag != "DW_TAG_array_type") return qualified_name(id);
      std::string bounds;
      node const* elements = find(n->ref("elements"));
      for (std::size_t i = 0; elements != nullptr && i < elements->items.size(); ++i) {
        node const* range = find(elements->items[i]);
        // Each subrange adds its count, e.g. int[2][3]; a missing subrange gives [].
        bounds += "[" + (range != nullptr ? std::string(range->field("count")) : std::string()) + "]";
      }
      return type_text(n->ref("baseType")) + (n->flag("flags", "DIFlagVector") ? " vector" : "") + bounds;
    }
    // Typedefs keep their own qualified name instead of being resolved.
    if (tag == "DW_TAG_typedef") return qualified_name(id);
    std::string const base = type_text(n->ref("baseType"));
    if (tag == "DW_TAG_pointer_type") return base + "*";
    if (tag == "DW_TAG_reference_type") return base + "&";
    if (tag == "DW_TAG_rvalue_reference_type") return base + "&&";
    if (tag == "DW_TAG_const_type") return base + " const";
    if (tag == "DW_TAG_volatile_type") return base + " volatile";
    if (tag == "DW_TAG_restrict_type") return base + " restrict";
    if (tag == "DW_TAG_atomic_type") return "_Atomic(" + base + ")";
    // A pointer to member shows the member type and then its class, e.g. int ns::C::*.
    if (tag == "DW_TAG_ptr_to_member_type") return base + " " + type_text(n->ref("extraData")) + "::*";
    // Any other tag is shown raw around its base type.
    return std::string(tag) + "(" + base + ")";
  }

  // Alignment in bits: as declared (alignas), else what the type's parts need.
  long alignment(long id) const {
    node const* n = find(id);
    // One byte (8 bits) for a missing or void type.
    if (n == nullptr) return 8;
    // A non-zero align field is taken as declared and is not cached.
    if (long const declared = n->number("align")) return declared;
    auto const known = alignments_.find(id);
    // Computed results are memoised in alignments_, which is mutable so this const reader can fill
    // it.
    if (known != alignments_.end()) return known->second;
    long result = 8;
    string_view const tag = n->field("tag");
    if (n->kind == "DIBasicType") {
      // Basic types align to their size, at least one byte, e.g. 64 bits for double.
      result = std::max(8L, n->number("size"));
    } else if (n->kind == "DIDerivedType") {
      bool const pointer = tag == "DW_TAG_pointer_type" || tag == "DW_TAG_reference_type" ||
                           tag == "DW_TAG_rvalue_reference_type" || tag == "DW_TAG_ptr_to_member_type";
      // Pointers and references take 64 bits; typedefs and qualified types take their base's
      // alignment.
      result = pointer ? 64 : alignment(n->ref("baseType"));
    } else if (n->kind == "DICompositeType") {
      if (tag == "DW_TAG_array_type") {
        // A vector type aligns to its whole size, any other array to its element.
        result = n->flag("flags", "DIFlagVector") ? n->number("size") : alignment(n->ref("baseType"));
      } else if (tag == "DW_TAG_enumeration_type") {
        result = n->ref("baseType") >= 0 ? alignment(n->ref("baseType")) : std::max(8L, n->number("size"));
      } else if (node const* elements = find(n->ref("elements"))) {
        for (long element : elements->items) {
          node const* e = find(element);
          // Static members and member functions are skipped; only data members and bases count.
          if (e == nullptr || e->kind != "DIDerivedType" || e->flag("flags", "DIFlagStaticMember")) continue;
          string_view const t = e->field("tag");
          if (t != "DW_TAG_member" && t != "DW_TAG_inheritance") continue;
          long const declared = e->number("align");
          // A class takes the largest alignment of its members and bases, starting from one byte.
          result = std::max(result, declared != 0 ? declared : alignment(e->ref("baseType")));
        }
      } else if (n->number("size") != 0) {
        result = 0;  // a class whose members are not known: shown as alignment 0
      }
    }
    // Every computed result is cached, including 0 and the 8-bit default.
    alignments_.emplace(id, result);
    return result;
  }

  // Debug information gives sizes in bits; integer division truncates, so 12 bits shows as 1.
  static std::string bytes(long bits) { return std::to_string(bits / 8); }

  std::string record_line(long id, node const& n) const {
    std::string line = kind_word(n) + ", size " + bytes(n.number("size")) + ", align " +
                       bytes(alignment(id));
    if (n.flag("flags", "DIFlagTypePassByValue")) line += ", passed by value";
    if (n.flag("flags", "DIFlagTypePassByReference")) line += ", passed by reference";
    return line;
  }

  std::string enumeration_line(node const& n) const {
    std::string line = "enum, size " + bytes(n.number("size"));
    // Adds the underlying type when the enum declares one, e.g. enum, size 4, int.
    if (n.ref("baseType") >= 0) line += ", " + type_text(n.ref("baseType"));
    return line;
  }

  // The lines of a class's bases, vtable pointer, data members and virtual functions in
  // declaration order; an anonymous struct or union's members follow its own line,
  // named through it, at their offsets in the class.
  void member_lines(node const& n, long offset, std::string const& prefix,
                    std::vector<std::string>& row) const {
    node const* elements = find(n.ref("elements"));
    if (elements == nullptr) return;
    for (long element : elements->items) {
      node const* e = find(element);
      if (e == nullptr) continue;
      string_view const tag = e->field("tag");
      if (e->kind == "DISubprogram") {
        // Non-virtual member functions are skipped.
        if (!e->flag("spFlags", "DISPFlagVirtual") && !e->flag("spFlags", "DISPFlagPureVirtual")) continue;
        std::string const name = unquote(e->field("name"));
        std::string const linkage = unquote(e->field("linkageName"));
        // Destructors print by name without a slot; other virtual functions show virtualIndex and
        // their demangled linkage name, or the plain name when there is none.
        std::string line = !name.empty() && name[0] == '~'
                               ? "virtual destructor " + name + "()"
                               : "virtual slot " + std::to_string(e->number("virtualIndex")) + " " +
                                     (linkage.empty() ? name : demangled(linkage));
        if (e->flag("spFlags", "DISPFlagPureVirtual")) line += " = 0";
        row.push_back(line);
        continue;
      }
      if (e->kind != "DIDerivedType") continue;
      // Offsets add to the enclosing one, so members of an anonymous member land at their place in
      // the outer class.
      long const at = offset + e->number("offset");
      if (tag == "DW_TAG_inheritance") {
        // A virtual base prints its raw offset field, not converted to bytes, since that value
        // locates its offset rather than the base itself.
        row.push_back(e->flag("flags", "DIFlagVirtual")
                          ? "virtual base " + type_text(e->ref("baseType")) + ": offset of its offset " +
                                std::to_string(e->number("offset"))
                          : "base " + type_text(e->ref("baseType")) + ": offset " + bytes(at));
        continue;
      }
      if (tag != "DW_TAG_member" || e->flag("flags", "DIFlagStaticMember")) continue;
      std::string const name = unquote(e->field("name"));
      // The compiler's artificial _vptr$ member is listed as the vtable pointer.
      if (e->flag("flags", "DIFlagArtificial") && name.compare(0, 6, "_vptr$") == 0) {
        row.push_back("vtable pointer: offset " + bytes(at));
        continue;
      }
      node const* member_type = find(e->ref("baseType"));
      // An unnamed member whose type is an unnamed struct or union is expanded in place.
      bool const anonymous = name.empty() && member_type != nullptr &&
                             member_type->kind == "DICompositeType" && member_type->field("name").empty();
      std::string const type = anonymous ? kind_word(*member_type) : type_text(e->ref("baseType"));
      std::string const shown = prefix + (anonymous ? "(anonymous " + type + ")" : name);
      // Bit-fields keep offsets in bits, since they need not start on a byte.
      if (e->flag("flags", "DIFlagBitField")) {
        row.push_back("field " + shown + ": bit offset " + std::to_string(at) + ", bits " +
                      std::to_string(e->number("size")) + ", " + type);
        continue;
      }
      row.push_back("field " + shown + ": offset " + bytes(at) + ", size " + bytes(e->number("size")) +
                    ", " + type);
      // Recurses with the member's offset and a dotted prefix, e.g. (anonymous union).x.
      if (anonymous) member_lines(*member_type, at, shown + ".", row);
    }
  }

  std::string root_;
  // Indexed by node number; numbers never defined keep default nodes with defined false.
  std::vector<node> nodes_;  // by number
  // Alignments computed so far, in bits, by node number.
  mutable std::unordered_map<long, long> alignments_;
};

// The lines of `a` and `b` that differ, in order: "- " for a line only in a, "+ " for one
// only in b (a longest common subsequence kept between them).
std::vector<std::string> line_changes(std::vector<std::string> const& a, std::vector<std::string> const& b) {
  // common[i][j] is the longest common subsequence length of a from i and b from j; the extra row
  // and column stand for empty remainders and stay 0.
  std::vector<std::vector<std::size_t>> common(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
  for (std::size_t i = a.size(); i-- > 0;) {
    for (std::size_t j = b.size(); j-- > 0;) {
      // Filled from the ends backwards, e.g. a = {x, y}, b = {y} gives common[0][0] = 1.
      common[i][j] = a[i] == b[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
    }
  }
  std::vector<std::string> lines;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() || j < b.size()) {
    if (i < a.size() && j < b.size() && a[i] == b[j]) {
      ++i;
      ++j;
    } else if (j == b.size() || (i < a.size() && common[i + 1][j] >= common[i][j + 1])) {
      lines.push_back("- " + a[i++]);
    } else {
      lines.push_back("+ " + b[j++]);
    }
  }
  return lines;
}

std::string indented(std::vector<std::string> const& lines) {
  std::string text;
  // Each line goes on its own line, two spaces in, after the message.
  for (auto const& line : lines) text += "\n  " + line;
  return text;
}

}  // namespace

table read_assembly(std::string const& assembly, std::string const& header_root) {
  // The whole assembly is parsed first, because a node may refer to any other number before rows
  // are read.
  return assembly_reader(assembly, header_root).rows();
}

std::string write_table(table const& rows) {
  std::string text;
  for (auto const& row : rows) {
    // Name and first line, then the rest two spaces in: the form read_table reads back.
    text += row.first + ": " + row.second.front() + "\n";
    for (std::size_t i = 1; i < row.second.size(); ++i) text += "  " + row.second[i] + "\n";
  }
  return text;
}

table read_table(std::string const& text) {
  table rows;
  std::istringstream in(text);
  std::string line;
  std::vector<std::string>* row = nullptr;
  while (std::getline(in, line)) {
    // Blank lines and lines starting with # are skipped.
    if (line.empty() || line[0] == '#') continue;
    // An indented line continues the current row; before any row it is parsed as a row line.
    if (line.compare(0, 2, "  ") == 0 && row != nullptr) {
      row->push_back(line.substr(2));
      continue;
    }
    // The name ends at the first colon followed by a space, so :: inside a qualified name does not
    // split it.
    std::size_t const colon = line.find(": ");
    if (colon == std::string::npos) throw std::runtime_error("not a row of a layout table: " + line);
    // A repeated name starts that row over instead of appending to it.
    row = &rows[line.substr(0, colon)];
    row->assign(1, line.substr(colon + 2));
  }
  return rows;
}

std::vector<std::string> changes(table const& listed, table const& now, std::string const& version) {
  std::vector<std::string> messages;
  auto l = listed.begin();
  auto n = now.begin();
  while (l != listed.end() || n != now.end()) {
    // Merge walk in key order, which needs both tables iterated sorted by name; a name found only
    // in listed has no definition now.
    if (n == now.end() || (l != listed.end() && l->first < n->first)) {
      messages.push_back(l->first + ": listed in layout version " + version +
                         ", but no installed header defines it now" + indented(line_changes(l->second, {})));
      ++l;
    } else if (l == listed.end() || n->first < l->first) {
      // A name found only now has no row listed; all its lines are shown as additions.
      messages.push_back(n->first + ": no row in layout version " + version +
                         indented(line_changes({}, n->second)));
      ++n;
    } else {
      // Rows present in both are reported only when some line differs.
      if (l->second != n->second) {
        messages.push_back(l->first + ": not laid out as in layout version " + version +
                           indented(line_changes(l->second, n->second)));
      }
      ++l;
      ++n;
    }
  }
  return messages;
}

}  // namespace layout
}  // namespace quorvane
