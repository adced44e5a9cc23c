// Step text of instances and whole models.
#include <quorvane/parse/core/attribute_value.h>
#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/express.h>
#include <quorvane/parse/core/header_section_schema.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/nesting_depth.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/core/value_types.h>
#include <quorvane/parse/core/variant_array.h>
#include <quorvane/parse/model/file.h>
#include <quorvane/parse/spf/spf_header.h>
#include <quorvane/parse/spf/string_encoder.h>

#include <boost/dynamic_bitset.hpp>
#include <boost/logic/tribool.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <locale>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace quorvane {
namespace {

// Text is built in a string and handed to the stream in large pieces: a stream call per
// character costs a sentry each time.
void put(std::string& out, char const* text, std::size_t n) { out.append(text, n); }
void put(std::string& out, char c) { out.push_back(c); }

template <typename Int>
void write_integer(std::string& out, Int v) {
  char buffer[24];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  put(out, buffer, static_cast<std::size_t>(r.ptr - buffer));
}

// The text of x at `precision` in the exponent form; reads back exactly when `exact`.
char* scientific(char* buffer, std::size_t size, double x, int precision, bool& exact) {
  char* end = std::to_chars(buffer, buffer + size, x, std::chars_format::scientific, precision).ptr;
  double back = 0;
  std::from_chars(buffer, end, back);
  exact = back == x;
  return end;
}

// Shortest exact text of a real with the exponent form chosen by its digit count and
// exponent. The search for the smallest precision that reads back exactly starts at the
// shortest round-trip digit count: no fewer digits can read back, so the result is the
// one a search from precision 0 finds, mostly without a read-back at all. A fixed form
// with fraction digits has the same significant digits as the exponent form, so it is
// laid out from them.
void write_real(std::string& out, double x) {
  char shortest[64];
  char buffer[64];
  char* shortest_end = std::to_chars(shortest, shortest + sizeof shortest, x, std::chars_format::scientific).ptr;
  int digits = 0;
  for (char const* p = shortest; p != shortest_end && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') ++digits;
  }
  int precision = std::max(0, digits - 1);
  char* end = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific, precision).ptr;
  bool exact = end - buffer == shortest_end - shortest &&
               std::memcmp(buffer, shortest, static_cast<std::size_t>(end - buffer)) == 0;
  if (!exact) {
    scientific(buffer, sizeof buffer, x, precision, exact);
    while (!exact && precision < 16) end = scientific(buffer, sizeof buffer, x, ++precision, exact);
  }
  char* e = std::find(buffer, end, 'e');
  int exponent = 0;
  std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), end, exponent);
  int k = exponent - precision;
  int lower = precision == 0 ? -3 : -precision - 4;
  int upper = precision == 0 ? 4 : 5;
  if (k < lower || k > upper) {
    put(out, buffer, static_cast<std::size_t>(e - buffer));
    if (precision == 0) put(out, '.');
    put(out, 'E');
    put(out, e + 1, static_cast<std::size_t>(end - e - 1));
    return;
  }
  // Fixed form: sign, then the significant digits around the decimal point.
  char const* p = buffer;
  if (*p == '-') put(out, *p++);
  char significant[24];
  int n = 0;
  for (; p != e; ++p) {
    if (*p != '.') significant[n++] = *p;
  }
  if (exponent < 0) {
    put(out, "0.", 2);
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    put(out, significant, static_cast<std::size_t>(n));
  } else if (exponent + 1 >= n) {
    // No fraction digits: the whole number is written exactly, beyond its significant
    // digits too.
    char* whole_end = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(x), std::chars_format::fixed, 0).ptr;
    put(out, buffer, static_cast<std::size_t>(whole_end - buffer));
    put(out, '.');
  } else {
    put(out, significant, static_cast<std::size_t>(exponent + 1));
    put(out, '.');
    put(out, significant + exponent + 1, static_cast<std::size_t>(n - exponent - 1));
  }
}

void write_binary(std::string& out, boost::dynamic_bitset<unsigned long> const& bits) {
  static char const hex[] = "0123456789ABCDEF";
  std::size_t v = bits.size();
  std::size_t unused = (4 - v % 4) % 4;
  put(out, '"');
  put(out, static_cast<char>('0' + unused));
  // Positions count from the top of the value padded with `unused` zero bits.
  for (std::size_t digit = 0; digit < (v + unused) / 4; ++digit) {
    unsigned value = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      std::size_t padded_position = digit * 4 + j;
      value <<= 1;
      if (padded_position >= unused && bits.test(v - 1 - (padded_position - unused))) value |= 1;
    }
    put(out, hex[value]);
  }
  put(out, '"');
}

void write_string(std::string& out, std::string const& s, bool encode) {
  if (encode) {
    out += encode_spf_string(s);
  } else {
    put(out, '\'');
    out += s;
    put(out, '\'');
  }
}

bool is_header_schema(declaration const* decl) {
  return decl->schema() == &Header_section_schema::get_schema();
}

// Instances of type declarations (typed values) and of the header schema are written in
// place, with their values; entity instances by their id.
bool written_in_place(instance_data const& target) {
  declaration const* decl = target.declaration();
  return decl->as_entity() == nullptr || is_header_schema(decl);
}

void write_id(std::string& out, instance_data const& target) {
  put(out, '#');
  write_integer(out, target.id());
}

template <typename T, typename F>
void write_list(std::string& out, std::vector<T> const& list, F&& write_element) {
  put(out, '(');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i != 0) put(out, ',');
    write_element(list[i]);
  }
  put(out, ')');
}

template <typename T, typename F>
void write_nested_list(std::string& out, std::vector<std::vector<T>> const& lists, F&& write_element) {
  write_list(out, lists, [&](std::vector<T> const& inner) { write_list(out, inner, write_element); });
}

// A value held in an instance's attribute array, read in place.
struct array_source {
  variant_array const& array;
  std::size_t position;
  int kind() const { return array.index(position); }
  template <typename T>
  T const& get() const {
    return array.get<T>(position);
  }
};

// A value read through the attribute view (instances whose values live in a store).
struct view_source {
  attribute_value view;
  int kind() const { return view.type(); }
  template <typename T>
  T get() const {
    return static_cast<T>(view);
  }
};

template <typename Source>
void write_value(std::string& out, Source const& value, bool upper) {
  using bitset = boost::dynamic_bitset<unsigned long>;
  switch (value.kind()) {
    case argument_type_derived:
      put(out, '*');
      break;
    case argument_type_int:
      write_integer(out, value.template get<long>());
      break;
    case argument_type_bool:
      put(out, value.template get<bool>() ? ".T." : ".F.", 3);
      break;
    case argument_type_logical: {
      boost::logic::tribool t = value.template get<boost::logic::tribool>();
      put(out, t ? ".T." : (!t ? ".F." : ".U."), 3);
      break;
    }
    case argument_type_double:
      write_real(out, value.template get<double>());
      break;
    case argument_type_string:
      write_string(out, value.template get<std::string>(), upper);
      break;
    case argument_type_binary:
      write_binary(out, value.template get<bitset>());
      break;
    case argument_type_enumeration: {
      std::string const& text = value.template get<enumeration_reference>().value();
      put(out, '.');
      out += text;
      put(out, '.');
      break;
    }
    case argument_type_empty_aggregate:
    case argument_type_aggregate_of_empty_aggregate:
      put(out, "()", 2);
      break;
    case argument_type_aggregate_of_int:
      write_list(out, value.template get<std::vector<long>>(), [&](long v) { write_integer(out, v); });
      break;
    case argument_type_aggregate_of_double:
      write_list(out, value.template get<std::vector<double>>(), [&](double v) { write_real(out, v); });
      break;
    case argument_type_aggregate_of_string:
      write_list(out, value.template get<std::vector<std::string>>(),
                 [&](std::string const& v) { write_string(out, v, true); });
      break;
    case argument_type_aggregate_of_binary:
      write_list(out, value.template get<std::vector<bitset>>(), [&](bitset const& v) { write_binary(out, v); });
      break;
    case argument_type_aggregate_of_aggregate_of_int:
      write_nested_list(out, value.template get<std::vector<std::vector<long>>>(),
                        [&](long v) { write_integer(out, v); });
      break;
    case argument_type_aggregate_of_aggregate_of_double:
      write_nested_list(out, value.template get<std::vector<std::vector<double>>>(),
                        [&](double v) { write_real(out, v); });
      break;
    default:
      // Null, and references not resolved yet (references themselves are written by
      // instance_writer).
      put(out, '$');
      break;
  }
}

// Writes instances with the values they hold in place. Typed values nest inside each
// other without bound in a model built by hand, so they are written from an explicit
// stack of open instances instead of by recursion: the depth costs heap, never call
// stack. An instance whose text would nest deeper than a reader takes is refused with
// quorvane::exception, its text cut where the bound is passed. One writer serves a whole
// model; its stack keeps its memory between instances.
class instance_writer {
 public:
  instance_writer(std::string& out, bool upper) : out_(out), upper_(upper) {}

  // "#<id>=" for an entity outside the header schema, the name, the attribute list.
  void write_instance(instance_data const& instance) {
    if (!written_in_place(instance)) {
      write_id(out_, instance);
      put(out_, '=');
    }
    open(instance, true);
    run();
  }
  // The attribute list alone.
  void write_attributes(instance_data const& instance) {
    open(instance, false);
    run();
  }

 private:
  enum class list_kind : std::uint8_t { none, flat, nested };

  struct open_instance {
    instance_data const* instance = nullptr;
    entity const* ent = nullptr;
    variant_array const* attributes = nullptr;  // null: values read through the view
    std::size_t count = 0;
    std::size_t next = 0;  // the next attribute to write
    // A list of references being written in the current attribute: its members up to
    // `inner` (of list `outer` when nested) are written.
    list_kind kind = list_kind::none;
    std::vector<express::base> const* list = nullptr;
    std::vector<std::vector<express::base>> const* lists = nullptr;
    std::vector<express::base> own_list;  // copies of values read through the view
    std::vector<std::vector<express::base>> own_lists;
    std::size_t outer = 0;
    std::size_t inner = 0;
    bool inner_open = false;
  };

  void open(instance_data const& instance, bool named) {
    if (named) {
      declaration const* decl = instance.declaration();
      out_ += upper_ ? decl->upper_name() : decl->name();
    }
    if (stack_.empty()) open_parentheses_ = 0;
    open_parenthesis(stack_.empty() ? instance : *stack_.front().instance);
    instance.ensure_loaded();
    // A deque: frames stay where they are while others are pushed above them.
    open_instance& f = stack_.emplace_back();
    f.instance = &instance;
    f.ent = instance.declaration() != nullptr ? instance.declaration()->as_entity() : nullptr;
    f.count = f.ent != nullptr ? f.ent->attribute_count() : 1;
    auto const& attributes = instance.attributes();
    if (attributes) {
      f.attributes = &*attributes;
      f.count = std::min(f.count, attributes->size());
    }
  }

  void run() {
    while (!stack_.empty()) {
      open_instance& f = stack_.back();
      if (f.kind != list_kind::none && !continue_list(f)) continue;
      if (f.next == f.count) {
        close_parenthesis();
        stack_.pop_back();
        continue;
      }
      std::size_t const i = f.next++;
      if (i != 0) put(out_, ',');
      write_attribute(f, i);
    }
  }

  // Writes attribute i, or begins it when it holds references (a typed value is opened
  // on the stack, a list of references is continued by continue_list).
  void write_attribute(open_instance& f, std::size_t i) {
    variant_array const* attributes = f.attributes;
    bool const null =
        attributes ? attributes->index(i) == argument_type_null : f.instance->has_attribute_value<blank>(i);
    if (null) {
      bool const is_derived = f.ent != nullptr && i < f.ent->derived_flags().size() && f.ent->derived_flags()[i];
      put(out_, is_derived ? '*' : '$');
      return;
    }
    std::optional<view_source> view;
    if (!attributes) view.emplace(view_source{f.instance->get_attribute_value(i)});
    int const kind = attributes ? attributes->index(i) : view->kind();
    switch (kind) {
      case argument_type_entity_instance: {
        express::base const ref = attributes ? attributes->get<express::base>(i) : view->get<express::base>();
        write_member(ref);
        return;
      }
      case argument_type_aggregate_of_entity_instance:
        f.kind = list_kind::flat;
        if (attributes) {
          f.list = &attributes->get<std::vector<express::base>>(i);
        } else {
          f.own_list = view->get<std::vector<express::base>>();
          f.list = &f.own_list;
        }
        break;
      case argument_type_aggregate_of_aggregate_of_entity_instance:
        f.kind = list_kind::nested;
        if (attributes) {
          f.lists = &attributes->get<std::vector<std::vector<express::base>>>(i);
        } else {
          f.own_lists = view->get<std::vector<std::vector<express::base>>>();
          f.lists = &f.own_lists;
        }
        break;
      default:
        if (open_parentheses_ + written_parentheses(kind) > max_nesting_depth) refuse(*stack_.front().instance);
        if (attributes) {
          write_value(out_, array_source{*attributes, i}, upper_);
        } else {
          write_value(out_, *view, upper_);
        }
        return;
    }
    open_parenthesis(*stack_.front().instance);
    f.outer = 0;
    f.inner = 0;
    f.inner_open = false;
  }

  // One referenced instance: its id, or, written in place, opened on the stack (true).
  bool write_member(express::base const& ref) {
    instance_data const* target = ref.data();
    if (!written_in_place(*target)) {
      write_id(out_, *target);
      return false;
    }
    open(*target, true);
    return true;
  }

  // Writes on in f's list of references; false when a member was opened on the stack
  // (the list goes on when it is closed), true when the list is done.
  bool continue_list(open_instance& f) {
    if (f.kind == list_kind::flat) {
      if (!continue_members(*f.list, f.inner)) return false;
    } else {
      while (f.outer < f.lists->size()) {
        if (!f.inner_open) {
          if (f.outer != 0) put(out_, ',');
          open_parenthesis(*stack_.front().instance);
          f.inner_open = true;
          f.inner = 0;
        }
        if (!continue_members((*f.lists)[f.outer], f.inner)) return false;
        close_parenthesis();
        f.inner_open = false;
        ++f.outer;
      }
    }
    close_parenthesis();
    f.kind = list_kind::none;
    f.own_list.clear();
    f.own_lists.clear();
    return true;
  }

  bool continue_members(std::vector<express::base> const& members, std::size_t& written) {
    while (written < members.size()) {
      std::size_t const j = written++;
      if (j != 0) put(out_, ',');
      // Opening a member pushes a frame; the caller's frame is left as it stands.
      if (write_member(members[j])) return false;
    }
    return true;
  }

  // `top` is the instance being written, named in the refusal.
  void open_parenthesis(instance_data const& top) {
    if (++open_parentheses_ > max_nesting_depth) refuse(top);
    put(out_, '(');
  }
  void close_parenthesis() {
    --open_parentheses_;
    put(out_, ')');
  }
  [[noreturn]] void refuse(instance_data const& top) {
    stack_.clear();
    std::string const limit = std::to_string(max_nesting_depth);
    if (top.declaration()->as_entity() != nullptr && top.id() != 0) {
      throw exception("Instance #" + std::to_string(top.id()) + " nests deeper than " + limit +
                      " levels and is not written");
    }
    throw exception("Value nests deeper than " + limit + " levels and is not written");
  }

  std::string& out_;
  bool upper_;
  std::deque<open_instance> stack_;
  std::size_t open_parentheses_ = 0;  // in the text of the instance being written
};

// Numbers are written without the stream's help; the classic locale is left on the stream
// so that whatever the caller writes next reads the same way.
void use_classic_locale(std::ostream& os) {
  if (os.getloc() != std::locale::classic()) os.imbue(std::locale::classic());
}

void flush_to(std::ostream& os, std::string& text) {
  os.write(text.data(), static_cast<std::streamsize>(text.size()));
  text.clear();
}

}  // namespace

std::ostream& instance_data::to_string(std::ostream& os, bool upper) const {
  use_classic_locale(os);
  std::string text;
  try {
    instance_writer(text, upper).write_attributes(*this);
  } catch (...) {
    flush_to(os, text);
    throw;
  }
  flush_to(os, text);
  return os;
}

}  // namespace quorvane

namespace express {

std::ostream& base::to_string(std::ostream& os, bool upper) const {
  quorvane::use_classic_locale(os);
  std::string text;
  try {
    quorvane::instance_writer(text, upper).write_instance(*data());
  } catch (...) {
    quorvane::flush_to(os, text);
    throw;
  }
  quorvane::flush_to(os, text);
  return os;
}

}  // namespace express

namespace quorvane {

std::ostream& operator<<(std::ostream& os, file const& f) {
  // A model that holds nothing it could write (none opened, closed, an opening that failed,
  // or a store whose schema is not known) is refused before the first byte: a header
  // without instances would read as a valid empty model.
  if (std::holds_alternative<std::monostate>(f.storage) || !f.header) {
    throw std::runtime_error("Storage not initialized");
  }
  f.schema();
  f.header->write(os);
  // Handles from the id map keep nothing alive; the store (in memory, or the key-value
  // store's cache) owns the instances for the whole write.
  std::vector<std::pair<unsigned int, instance_data const*>> instances;
  if (auto const* store = std::get_if<impl::in_memory_file_storage>(&f.storage)) {
    // Same entries as the id map view, without a handle per instance.
    instances.reserve(store->instances_by_id.size());
    for (auto const& entry : store->instances_by_id) instances.emplace_back(entry.first, entry.second.get());
  } else {
    for (auto it = f.instance_map.begin(), end = f.instance_map.end(); it != end; ++it) {
      auto entry = *it;
      instances.emplace_back(entry.first, entry.second.data());
    }
  }
  std::sort(instances.begin(), instances.end(),
            [](auto const& a, auto const& b) { return a.first < b.first; });
  constexpr std::size_t chunk = std::size_t(1) << 16;
  std::string text;
  text.reserve(2 * chunk);
  instance_writer writer(text, true);
  try {
    for (auto const& entry : instances) {
      if (entry.second->declaration()->as_entity() == nullptr) continue;
      writer.write_instance(*entry.second);
      put(text, ";\n", 2);
      if (text.size() >= chunk) flush_to(os, text);
    }
  } catch (...) {
    flush_to(os, text);
    throw;
  }
  put(text, "ENDSEC;\nEND-ISO-10303-21;\n", 26);
  flush_to(os, text);
  os.flush();
  return os;
}

}  // namespace quorvane
