/*
 * Holds the three header instances of one file, hands out typed wrappers over them, writes them as
 * the start of a step file and copies values in from another header. The constructor creates the
 * instances through make_instance_. There, the owner's storage kind decides whether the values get
 * an in-memory array or stay in the key-value store. assign copies values attribute by attribute,
 * by index. It picks a typed conversion from each value's runtime type, so source and target must
 * share their attribute layout, as instances of the same header class do.
 */
#include <quorvane/parse/spf/spf_header.h>

#include <quorvane/parse/core/attribute_value.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/core/value_types.h>
#include <quorvane/parse/core/variant_array.h>
#include <quorvane/parse/model/file.h>

#include <boost/dynamic_bitset.hpp>

#include <ostream>
#include <variant>

namespace quorvane {

spf_header::spf_header(file* owner, quorvane::logger* logger)
    : file_(owner), logger_(logger != nullptr ? logger : &logger::root()) {
  // The result is discarded; the call comes before the three Class() lookups below.
  Header_section_schema::get_schema();
  // Members assigned in order; a failure releases those made so far with this object.
  file_description_ = make_instance_(Header_section_schema::file_description::Class());
  file_name_ = make_instance_(Header_section_schema::file_name::Class());
  file_schema_ = make_instance_(Header_section_schema::file_schema::Class());
}

// The members are released in the reverse of the order the constructor made them.
spf_header::~spf_header() {
  file_schema_.reset();
  file_name_.reset();
  file_description_.reset();
}

std::shared_ptr<instance_data> spf_header::make_instance_(quorvane::entity const& decl) const {
  // Values live in the store only for a model kept there; a model without storage gets
  // in-memory header instances so that its header stays readable and writable.
  bool store_bound = file_ != nullptr && std::holds_alternative<impl::rocks_db_file_storage>(file_->storage);
  std::shared_ptr<instance_data> instance;
  if (store_bound) {
    // No value array is given here, so reads and writes of a store-bound instance go to the store.
    instance = std::make_shared<instance_data>(file_, &decl, 0);
  } else {
    // One variant slot per attribute of the declaration, all starting null.
    instance = std::make_shared<instance_data>(file_, &decl, 0, variant_array(decl.attribute_count()));
  }
  // This runs for both storage kinds, before the instance is returned.
  instance->populate_derived_();
  return instance;
}

Header_section_schema::file_description spf_header::file_description() const {
  // Each call builds a fresh wrapper from the held pointer. The wrapper does not extend the
  // instance's lifetime.
  return Header_section_schema::file_description(file_description_);
}
Header_section_schema::file_name spf_header::file_name() const {
  return Header_section_schema::file_name(file_name_);
}
Header_section_schema::file_schema spf_header::file_schema() const {
  return Header_section_schema::file_schema(file_schema_);
}

void spf_header::set_file_description(std::shared_ptr<instance_data> const& instance) {
  // Only the pointer is replaced. The previous instance lives on only while another owner shares
  // it.
  file_description_ = instance;
}
void spf_header::set_file_name(std::shared_ptr<instance_data> const& instance) { file_name_ = instance; }
void spf_header::set_file_schema(std::shared_ptr<instance_data> const& instance) { file_schema_ = instance; }

std::ostream& spf_header::write(std::ostream& os) const {
  os << "ISO-10303-21;\nHEADER;\n";
  // The true flag is passed to every to_string call. Each instance line ends with ";" and a
  // newline.
  express::base(file_description_).to_string(os, true) << ";\n";
  express::base(file_name_).to_string(os, true) << ";\n";
  express::base(file_schema_).to_string(os, true) << ";\n";
  // The output ends after "DATA;", so whatever is written next to the stream lands inside an open
  // data section.
  os << "ENDSEC;\nDATA;\n";
  return os;
}

namespace {

template <typename T>
void copy_as(express::base& target, std::size_t i, attribute_value const& value) {
  // This converts the attribute_value to T and writes it to the same index on the target.
  target.set_attribute_value(i, static_cast<T>(value));
}

void copy_attributes(express::base target, express::base source) {
  auto const* decl = source.declaration()->as_entity();
  // If the declaration is not an entity, exactly one attribute, index 0, is copied.
  std::size_t count = decl != nullptr ? decl->attribute_count() : 1;
  for (std::size_t i = 0; i < count; ++i) {
    attribute_value value = source.get_attribute_value(i);
    switch (value.type()) {
      case argument_type_derived:
        // The target is marked derived, with no value copied.
        target.set_attribute_value(i, derived{});
        break;
      case argument_type_int:
        copy_as<long>(target, i, value);
        break;
      case argument_type_bool:
        copy_as<bool>(target, i, value);
        break;
      case argument_type_logical:
        copy_as<boost::logic::tribool>(target, i, value);
        break;
      case argument_type_double:
        copy_as<double>(target, i, value);
        break;
      case argument_type_string:
        copy_as<std::string>(target, i, value);
        break;
      case argument_type_binary:
        copy_as<boost::dynamic_bitset<unsigned long>>(target, i, value);
        break;
      case argument_type_enumeration:
        copy_as<enumeration_reference>(target, i, value);
        break;
      case argument_type_aggregate_of_int:
        copy_as<std::vector<long>>(target, i, value);
        break;
      case argument_type_aggregate_of_double:
        copy_as<std::vector<double>>(target, i, value);
        break;
      case argument_type_aggregate_of_string:
        copy_as<std::vector<std::string>>(target, i, value);
        break;
      case argument_type_aggregate_of_binary:
        copy_as<std::vector<boost::dynamic_bitset<unsigned long>>>(target, i, value);
        break;
      case argument_type_aggregate_of_aggregate_of_int:
        copy_as<std::vector<std::vector<long>>>(target, i, value);
        break;
      case argument_type_aggregate_of_aggregate_of_double:
        copy_as<std::vector<std::vector<double>>>(target, i, value);
        break;
      case argument_type_empty_aggregate:
      case argument_type_aggregate_of_empty_aggregate:
      case argument_type_entity_instance:
      case argument_type_aggregate_of_entity_instance:
      case argument_type_aggregate_of_aggregate_of_entity_instance:
        // The header section schema holds no instance values; empty lists keep the target.
        break;
      // Any type not listed above writes blank{}, which clears the target's slot.
      default:
        target.set_attribute_value(i, blank{});
        break;
    }
  }
}

}  // namespace

void spf_header::assign(spf_header const& other) {
  // Self-assignment returns at once, so no instance is read from and written to in the same call.
  if (&other == this) return;
  // Copies run in member order. An exception from one leaves the later instances unchanged.
  copy_attributes(express::base(file_description_), express::base(other.file_description_));
  copy_attributes(express::base(file_name_), express::base(other.file_name_));
  copy_attributes(express::base(file_schema_), express::base(other.file_schema_));
}

}  // namespace quorvane
