// A build-time tool: reads an EXPRESS schema file and writes a C++ source that holds, as
// one string, what a schema plugin needs to build the schema for the reader (defined
// types, enumerations, selects, entities with their explicit attributes, the positions
// they redeclare as derived, and their inverse attributes). Rules, functions and
// where-clauses are left out. Declarations come in an order a builder can follow: a
// type or select after those it names, a supertype before its subtypes.
//
//   express_schema_text SCHEMA.exp OUTPUT.cpp VARIABLE
//
// The output defines `extern char const VARIABLE[]` in namespace quorvane::bench, made
// of lines:
//   SCHEMA name
//   TYPE name underlying-type
//   ENUM name item...
//   SELECT name member...
//   ENTITY name abstract(0|1) supertype(-: none)
//   ATTR name : [OPTIONAL] type          (of the entity above)
//   DERIVED position                     (of the entity above, in its full list)
//   INVERSE name kind lower upper entity attribute   (kind: aggregation kind, -1 none)
// where a type is [LIST|SET|BAG|ARRAY [lower:upper] OF [UNIQUE]]... then a simple type
// or a declaration name, upper bound "?" when open.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct entity_text {
  std::string name;
  bool is_abstract = false;
  std::string supertype;
  std::vector<std::string> attributes;  // "Name : [OPTIONAL] type"
  std::vector<std::string> attribute_names;
  std::vector<std::pair<std::string, std::string>> derived;  // (entity, attribute) redeclared
  std::vector<std::string> inverses;
};

struct schema_text {
  std::string name;
  std::vector<std::pair<std::string, std::string>> types;  // name, underlying type
  std::map<std::string, std::vector<std::string>> enumerations;
  std::vector<std::pair<std::string, std::vector<std::string>>> selects;
  std::vector<entity_text> entities;
};

[[noreturn]] void fail(std::string const& what) { throw std::runtime_error(what); }

std::string without_comments(std::string const& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 2, "(*") == 0) {
      std::size_t const end = text.find("*)", i + 2);
      if (end == std::string::npos) fail("unclosed comment");
      out += ' ';
      i = end + 2;
    } else if (text.compare(i, 2, "--") == 0) {
      i = text.find('\n', i);
      if (i == std::string::npos) break;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// Words and the punctuation EXPRESS declarations use, each its own token; quoted text
// (only in rules here) is one token.
std::vector<std::string> tokens_of(std::string const& text) {
  std::vector<std::string> tokens;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char const c = static_cast<unsigned char>(text[i]);
    if (std::isspace(c)) {
      ++i;
    } else if (std::isalnum(c) || c == '_') {
      std::size_t j = i;
      while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) ++j;
      tokens.push_back(text.substr(i, j - i));
      i = j;
    } else if (c == '\'') {
      std::size_t const end = text.find('\'', i + 1);
      if (end == std::string::npos) fail("unclosed string");
      tokens.push_back(text.substr(i, end + 1 - i));
      i = end + 1;
    } else if (text.compare(i, 2, ":=") == 0 || text.compare(i, 2, "<*") == 0) {
      tokens.push_back(text.substr(i, 2));
      i += 2;
    } else {
      tokens.push_back(std::string(1, static_cast<char>(c)));
      ++i;
    }
  }
  return tokens;
}

class reader {
 public:
  explicit reader(std::vector<std::string> tokens) : tokens_(std::move(tokens)) {}

  schema_text read() {
    schema_text schema;
    expect("SCHEMA");
    schema.name = next();
    expect(";");
    while (!at_end()) {
      std::string const word = next();
      if (word == "TYPE") {
        read_type(schema);
      } else if (word == "ENTITY") {
        schema.entities.push_back(read_entity());
      } else if (word == "FUNCTION" || word == "RULE" || word == "PROCEDURE") {
        skip_past("END_" + word);
      } else if (word == "END_SCHEMA") {
        expect(";");
      } else {
        fail("unexpected " + word);
      }
    }
    return schema;
  }

 private:
  bool at_end() const { return at_ >= tokens_.size(); }
  std::string const& peek() const {
    if (at_end()) fail("unexpected end of the schema");
    return tokens_[at_];
  }
  std::string next() {
    std::string const& word = peek();
    ++at_;
    return word;
  }
  void expect(std::string const& word) {
    if (next() != word) fail("expected " + word + " before token " + std::to_string(at_));
  }
  void skip_past(std::string const& word) {
    while (next() != word) {
    }
    expect(";");
  }

  // [LIST|SET|BAG|ARRAY [lower:upper] OF [UNIQUE]]* (simple type [(width) [FIXED]] | name)
  std::string read_parameter_type() {
    std::string const word = next();
    if (word == "LIST" || word == "SET" || word == "BAG" || word == "ARRAY") {
      std::string out = word + " [";
      if (peek() == "[") {
        expect("[");
        out += next();
        expect(":");
        out += ":" + next() + "]";
        expect("]");
      } else {
        out += "0:?]";
      }
      expect("OF");
      out += " OF ";
      if (peek() == "UNIQUE") out += next() + " ";
      if (peek() == "OPTIONAL") next();
      return out + read_parameter_type();
    }
    if (peek() == "(") {  // STRING(255), BINARY(32)
      while (next() != ")") {
      }
    }
    if (!at_end() && peek() == "FIXED") next();
    return word;
  }

  std::vector<std::string> read_name_list() {
    std::vector<std::string> names;
    expect("(");
    for (;;) {
      names.push_back(next());
      std::string const separator = next();
      if (separator == ")") return names;
      if (separator != ",") fail("expected , or ) in a list of names");
    }
  }

  void read_type(schema_text& schema) {
    std::string const name = next();
    expect("=");
    if (peek() == "ENUMERATION") {
      next();
      expect("OF");
      schema.enumerations[name] = read_name_list();
    } else if (peek() == "SELECT") {
      next();
      schema.selects.emplace_back(name, read_name_list());
    } else {
      schema.types.emplace_back(name, read_parameter_type());
    }
    expect(";");
    skip_past("END_TYPE");
  }

  // Up to and including the ";" that ends a statement, parentheses and brackets balanced.
  void skip_statement() {
    int depth = 0;
    for (;;) {
      std::string const word = next();
      if (word == "(" || word == "[") ++depth;
      if (word == ")" || word == "]") --depth;
      if (word == ";" && depth == 0) return;
    }
  }

  entity_text read_entity() {
    entity_text e;
    e.name = next();
    while (peek() != ";") {
      std::string const word = next();
      if (word == "ABSTRACT") {
        e.is_abstract = true;
      } else if (word == "SUPERTYPE") {
        expect("OF");
        int depth = 0;
        do {
          std::string const t = next();
          if (t == "(") ++depth;
          if (t == ")") --depth;
        } while (depth > 0);
      } else if (word == "SUBTYPE") {
        expect("OF");
        std::vector<std::string> const supertypes = read_name_list();
        if (supertypes.size() != 1) fail(e.name + ": more than one supertype");
        e.supertype = supertypes.front();
      } else {
        fail(e.name + ": unexpected " + word + " in the head");
      }
    }
    expect(";");
    std::string section = "EXPLICIT";
    for (;;) {
      std::string const word = peek();
      if (word == "END_ENTITY") {
        next();
        expect(";");
        return e;
      }
      if (word == "DERIVE" || word == "INVERSE" || word == "UNIQUE" || word == "WHERE") {
        section = next();
        continue;
      }
      if (section == "EXPLICIT") {
        read_explicit(e);
      } else if (section == "DERIVE") {
        read_derive(e);
      } else if (section == "INVERSE") {
        read_inverse(e);
      } else {
        skip_statement();
      }
    }
  }

  // "SELF \ Entity . Attribute": the attribute of a supertype it names.
  bool read_redeclared(std::string& entity, std::string& attribute) {
    if (peek() != "SELF") return false;
    next();
    expect("\\");
    entity = next();
    expect(".");
    attribute = next();
    return true;
  }

  void read_explicit(entity_text& e) {
    std::string entity, attribute;
    if (read_redeclared(entity, attribute)) {  // keeps its inherited position
      skip_statement();
      return;
    }
    std::vector<std::string> names = {next()};
    while (peek() == ",") {
      next();
      names.push_back(next());
    }
    expect(":");
    bool optional = false;
    if (peek() == "OPTIONAL") {
      next();
      optional = true;
    }
    std::string const type = read_parameter_type();
    expect(";");
    for (auto const& name : names) {
      e.attributes.push_back(name + " : " + (optional ? "OPTIONAL " : "") + type);
      e.attribute_names.push_back(name);
    }
  }

  void read_derive(entity_text& e) {
    std::string entity, attribute;
    if (read_redeclared(entity, attribute)) e.derived.emplace_back(entity, attribute);
    skip_statement();
  }

  void read_inverse(entity_text& e) {
    std::string const name = next();
    expect(":");
    std::string kind = "-1", lower = "-1", upper = "-1";
    if (peek() == "SET" || peek() == "BAG" || peek() == "LIST") {
      std::string const aggregate = next();
      kind = aggregate == "BAG" ? "1" : aggregate == "LIST" ? "2" : "3";
      expect("[");
      lower = next();
      expect(":");
      upper = next();
      if (upper == "?") upper = "-1";
      expect("]");
      expect("OF");
    }
    std::string const of = next();
    expect("FOR");
    std::string const attribute = next();
    expect(";");
    e.inverses.push_back(name + " " + kind + " " + lower + " " + upper + " " + of + " " + attribute);
  }

  std::vector<std::string> tokens_;
  std::size_t at_ = 0;
};

// Names a type text refers to (aggregate words, bounds and simple types excepted).
std::vector<std::string> names_in(std::string const& type) {
  static std::set<std::string> const words = {"LIST", "SET",     "BAG",     "ARRAY",   "OF",   "UNIQUE",
                                              "BINARY", "BOOLEAN", "INTEGER", "LOGICAL", "NUMBER", "REAL",
                                              "STRING"};
  std::vector<std::string> names;
  std::istringstream in(type);
  std::string word;
  while (in >> word) {
    if (word[0] != '[' && words.count(word) == 0) names.push_back(word);
  }
  return names;
}

// Items in an order where each comes after those of the same list it depends on.
template <typename Item>
std::vector<Item const*> dependencies_first(std::vector<Item> const& items,
                                           std::function<std::string(Item const&)> name_of,
                                           std::function<std::vector<std::string>(Item const&)> depends_on) {
  std::map<std::string, Item const*> by_name;
  for (auto const& item : items) by_name[name_of(item)] = &item;
  std::vector<Item const*> order;
  std::set<std::string> placed, placing;
  std::function<void(Item const&)> place = [&](Item const& item) {
    std::string const name = name_of(item);
    if (placed.count(name)) return;
    if (!placing.insert(name).second) fail("cycle at " + name);
    for (auto const& other : depends_on(item)) {
      auto const found = by_name.find(other);
      if (found != by_name.end()) place(*found->second);
    }
    placed.insert(name);
    order.push_back(&item);
  };
  for (auto const& item : items) place(item);
  return order;
}

std::string text_of(schema_text const& schema) {
  std::ostringstream out;
  out << "SCHEMA " << schema.name << "\n";
  using type_item = std::pair<std::string, std::string>;
  for (type_item const* t : dependencies_first<type_item>(
           schema.types, [](type_item const& t) { return t.first; },
           [](type_item const& t) { return names_in(t.second); })) {
    out << "TYPE " << t->first << " " << t->second << "\n";
  }
  for (auto const& item : schema.enumerations) {
    out << "ENUM " << item.first;
    for (auto const& literal : item.second) out << " " << literal;
    out << "\n";
  }
  using select_item = std::pair<std::string, std::vector<std::string>>;
  for (select_item const* s : dependencies_first<select_item>(
           schema.selects, [](select_item const& s) { return s.first; },
           [](select_item const& s) { return s.second; })) {
    out << "SELECT " << s->first;
    for (auto const& member : s->second) out << " " << member;
    out << "\n";
  }
  std::map<std::string, entity_text const*> by_name;
  for (auto const& e : schema.entities) by_name[e.name] = &e;
  auto full_names = [&](entity_text const& e) {
    std::vector<entity_text const*> chain;
    for (entity_text const* at = &e; at != nullptr;) {
      chain.insert(chain.begin(), at);
      at = at->supertype.empty() ? nullptr : by_name.at(at->supertype);
    }
    std::vector<std::pair<std::string, std::string>> names;  // (owner, attribute)
    for (entity_text const* at : chain) {
      for (auto const& n : at->attribute_names) names.emplace_back(at->name, n);
    }
    return names;
  };
  for (entity_text const* e : dependencies_first<entity_text>(
           schema.entities, [](entity_text const& e) { return e.name; },
           [](entity_text const& e) { return std::vector<std::string>{e.supertype}; })) {
    out << "ENTITY " << e->name << " " << (e->is_abstract ? 1 : 0) << " "
        << (e->supertype.empty() ? "-" : e->supertype) << "\n";
    for (auto const& a : e->attributes) out << "ATTR " << a << "\n";
    auto const names = full_names(*e);
    for (auto const& d : e->derived) {
      std::size_t position = 0;
      while (position < names.size() && names[position] != d) ++position;
      if (position == names.size()) fail(e->name + ": derives unknown " + d.first + "." + d.second);
      out << "DERIVED " << position << "\n";
    }
    for (auto const& i : e->inverses) out << "INVERSE " << i << "\n";
  }
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: express_schema_text SCHEMA.exp OUTPUT.cpp VARIABLE\n";
    return 2;
  }
  try {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) fail(std::string("cannot read ") + argv[1]);
    std::stringstream whole;
    whole << in.rdbuf();
    std::string const text = text_of(reader(tokens_of(without_comments(whole.str()))).read());
    if (text.find(")qv\"") != std::string::npos) fail("the text holds the literal's delimiter");
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << "// Generated by express_schema_text from " << argv[1] << "; do not edit.\n"
        << "namespace quorvane {\nnamespace bench {\nextern char const " << argv[3] << "[];\nchar const "
        << argv[3] << "[] = R\"qv(" << text << ")qv\";\n}  // namespace bench\n}  // namespace quorvane\n";
    if (!out) fail(std::string("cannot write ") + argv[2]);
  } catch (std::exception const& e) {
    std::cerr << "express_schema_text: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
