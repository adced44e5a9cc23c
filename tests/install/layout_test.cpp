// The layout of the types that the installed headers define, for one layout version. A
// program or plugin compiled against one release's headers runs on any libraries of the
// same layout version (their soname, the plugin record's version): a class whose size,
// member offsets or virtual functions change under an unchanged version is read at the
// wrong offsets, or its calls reach the wrong function.
//
// Two checks. The table below: the size and alignment of every class a caller can name,
// and of the class template instances the libraries export, compiled by this tree's
// compiler. And layout-<version>.txt beside this file: the whole layout of every class
// and enumeration the installed headers define (each base, member and virtual function),
// read from the debugging information that clang++-14 writes for a translation unit that
// includes every installed header (layout_table.h).
//
// When a check fails: keep the layout, or raise the minor version in CMakeLists.txt (and
// QUORVANE_LAYOUT_VERSION in plugin/abi.h with it), write the table below anew for the
// new version (each failing row prints its new text) and write the new version's file
// with `cmake --build <build folder> --target layout_table`. A type added to an installed
// header needs its row in the file under an unchanged version too: the same command adds
// it, and refuses to change a row the file lists. Sizes are the same for g++ and clang++,
// with or without the sanitizers and optimization: nothing in the headers depends on them.

#include <quorvane/plugin/abi.h>
#include <quorvane/plugin/cxx_standard.h>
#include <quorvane/plugin/export.h>
#include <quorvane/plugin/function_symbol.h>
#include <quorvane/plugin/given_up.h>
#include <quorvane/plugin/invalid_plugin.h>
#include <quorvane/plugin/manager.h>
#include <quorvane/plugin/metadata.h>
#include <quorvane/plugin/module.h>
#include <quorvane/plugin/registration.h>
#include <quorvane/plugin/search_paths.h>
#include <quorvane/parse/core/argument_type.h>
#include <quorvane/parse/core/attribute_value.h>
#include <quorvane/parse/core/bulk_allocator.h>
#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/export.h>
#include <quorvane/parse/core/express.h>
#include <quorvane/parse/core/global_id.h>
#include <quorvane/parse/core/header_section_classes.h>
#include <quorvane/parse/core/header_section_schema.h>
#include <quorvane/parse/core/helpers.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/instance_visitor.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/nesting_depth.h>
#include <quorvane/parse/core/not_implemented_error.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/core/schema_registry.h>
#include <quorvane/parse/core/traversal.h>
#include <quorvane/parse/core/value_types.h>
#include <quorvane/parse/core/variant_array.h>
#include <quorvane/parse/spf/byte_source.h>
#include <quorvane/parse/spf/character_decoder.h>
#include <quorvane/parse/spf/file_reader.h>
#include <quorvane/parse/spf/instance_streamer.h>
#include <quorvane/parse/spf/lexical_rules.h>
#include <quorvane/parse/spf/scan_reports.h>
#include <quorvane/parse/spf/spf_header.h>
#include <quorvane/parse/spf/spf_lexer.h>
#include <quorvane/parse/spf/statement_recogniser.h>
#include <quorvane/parse/spf/string_encoder.h>
#include <quorvane/parse/spf/string_literal_rules.h>
#include <quorvane/parse/spf/text_codecs.h>
#include <quorvane/parse/model/file.h>
#include <quorvane/parse/model/id_table.h>
#include <quorvane/parse/model/in_memory_file_storage.h>
#include <quorvane/parse/model/inverse_index.h>
#include <quorvane/parse/model/type_list.h>
#include <quorvane/parse/model/variant_map.h>
#include <quorvane/parse/model/version.h>
#include <quorvane/parse/kvstore/rocks_db_file_storage.h>
#include <quorvane/parse/kvstore/rocksdb_views.h>
#include <quorvane/geometry/taxonomy/adaptive_sampling.h>
#include <quorvane/geometry/taxonomy/box.h>
#include <quorvane/geometry/taxonomy/collection.h>
#include <quorvane/geometry/taxonomy/conversion_log.h>
#include <quorvane/geometry/taxonomy/curve.h>
#include <quorvane/geometry/taxonomy/curve_evaluation.h>
#include <quorvane/geometry/taxonomy/edge.h>
#include <quorvane/geometry/taxonomy/eigen_base.h>
#include <quorvane/geometry/taxonomy/export.h>
#include <quorvane/geometry/taxonomy/function_item.h>
#include <quorvane/geometry/taxonomy/function_item_evaluator.h>
#include <quorvane/geometry/taxonomy/item.h>
#include <quorvane/geometry/taxonomy/item_order.h>
#include <quorvane/geometry/taxonomy/matrix4.h>
#include <quorvane/geometry/taxonomy/opaque_number.h>
#include <quorvane/geometry/taxonomy/point3.h>
#include <quorvane/geometry/taxonomy/shell_analysis.h>
#include <quorvane/geometry/taxonomy/style.h>
#include <quorvane/geometry/taxonomy/surface.h>
#include <quorvane/geometry/taxonomy/sweep.h>
#include <quorvane/geometry/taxonomy/upgrade.h>
#include <quorvane/geometry/loft/loft_construction.h>
#include <quorvane/geometry/loft/loft_polyhedron.h>
#include <quorvane/geometry/loft/loft_sections.h>
#include <quorvane/geometry/loft/loft_tagged_loops.h>
#include <quorvane/geometry/loft/profile_helpers.h>
#include <quorvane/geometry/loft/section_interpolation.h>
#include <quorvane/geometry/loft/sweep_disk.h>
#include <quorvane/geometry/conversion/abstract_kernel.h>
#include <quorvane/geometry/conversion/conversion_result.h>
#include <quorvane/geometry/conversion/converter.h>
#include <quorvane/geometry/conversion/default_styles.h>
#include <quorvane/geometry/conversion/document_serializer.h>
#include <quorvane/geometry/conversion/element.h>
#include <quorvane/geometry/conversion/geometry_serializer.h>
#include <quorvane/geometry/conversion/hybrid_kernel.h>
#include <quorvane/geometry/conversion/iterator.h>
#include <quorvane/geometry/conversion/kernel_registry.h>
#include <quorvane/geometry/conversion/layerset_information.h>
#include <quorvane/geometry/conversion/mapping.h>
#include <quorvane/geometry/conversion/mapping_registry.h>
#include <quorvane/geometry/conversion/not_supported_error.h>
#include <quorvane/geometry/conversion/plugin_registry.h>
#include <quorvane/geometry/conversion/representation.h>
#include <quorvane/geometry/conversion/settings.h>
#include <quorvane/geometry/conversion/tree.h>
#include <quorvane/geometry/conversion/tree_registry.h>
#include <quorvane/geometry/conversion/triangulation.h>

#include <gtest/gtest.h>

#include "layout_table.h"
#include "support/temporary_directory.h"

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// The version whose layouts the table lists: the one place to change, with the rows,
// when a release raises the layout version.
char const table_layout_version[] = "0.7";

// One entry of the size table. It pairs the size and alignment that this build's compiler gives a
// type with the size and alignment the table expects for table_layout_version. A row fails when
// either number of the pair moves, not only the size.
struct layout_row {
  // The macro argument as text, made by stringizing. This folds any run of white space into one
  // space, including the line break inside the three-argument rocksdb_map_adapter row. The name is
  // printed in failure messages and in the LAYOUT_ROW line they suggest.
  char const* name;
  // sizeof and alignof of the type, computed at compile time. A name that no included header
  // declares, or that is only declared and not defined, stops this file from compiling rather than
  // failing a row at run time.
  std::size_t size;
  std::size_t alignment;
  // The expected numbers: the first two macro arguments, as written in the table below for
  // table_layout_version.
  std::size_t table_size;
  std::size_t table_alignment;
};

// The type goes last, as __VA_ARGS__, because a template instance such as
// rocksdb_map_adapter<std::string, unsigned long, DefaultCodec<unsigned long>> holds commas. Those
// commas would otherwise split it into several macro arguments. The variadic part joins them back
// into one type for sizeof, alignof and the stringized name, so the two expected numbers must come
// first.
#define LAYOUT_ROW(size, alignment, ...) \
  layout_row { #__VA_ARGS__, sizeof(__VA_ARGS__), alignof(__VA_ARGS__), size, alignment }

// Each type is named from inside namespace quorvane, and the rows are grouped under the header
// that defines them. A row passes while its type keeps both numbers. Example: if a member grows
// geom::settings from 1192 to 1200 bytes, the row fails and its message ends in LAYOUT_ROW(1200,
// 8, geom::settings). That line belongs here only after the layout version has been raised.
layout_row const layouts[] = {
    // plugin/abi.h
    LAYOUT_ROW(112, 8, plugin::abi_info),
    // plugin/given_up.h
    LAYOUT_ROW(72, 8, plugin::given_up_copies),
    // plugin/invalid_plugin.h
    LAYOUT_ROW(16, 8, plugin::invalid_plugin),
    // plugin/manager.h
    LAYOUT_ROW(56, 8, plugin::manager),
    // plugin/metadata.h
    LAYOUT_ROW(104, 8, plugin::metadata),
    // plugin/module.h
    LAYOUT_ROW(16, 8, plugin::module),
    LAYOUT_ROW(160, 8, plugin::module::data),
    // parse/core/attribute_value.h
    LAYOUT_ROW(32, 8, attribute_value),
    // parse/core/bulk_allocator.h
    LAYOUT_ROW(1, 1, bulk_allocation),
    LAYOUT_ROW(1, 1, bulk_allocation_scope),
    // parse/core/exception.h
    LAYOUT_ROW(40, 8, exception),
    LAYOUT_ROW(40, 8, invalid_token_exception),
    LAYOUT_ROW(40, 8, attribute_out_of_range_exception),
    // parse/core/express.h
    LAYOUT_ROW(16, 8, express::base),
    LAYOUT_ROW(16, 8, express::entity),
    // parse/core/global_id.h
    LAYOUT_ROW(80, 8, global_id),
    // parse/core/header_section_classes.h
    LAYOUT_ROW(16, 8, Header_section_schema::file_description),
    LAYOUT_ROW(16, 8, Header_section_schema::file_name),
    LAYOUT_ROW(16, 8, Header_section_schema::file_schema),
    LAYOUT_ROW(16, 8, Header_section_schema::schema_name),
    LAYOUT_ROW(16, 8, Header_section_schema::time_stamp_text),
    // parse/core/instance_data.h
    LAYOUT_ROW(40, 8, instance_data),
    // parse/core/logger.h
    LAYOUT_ROW(144, 8, log_message),
    LAYOUT_ROW(640, 8, logger),
    // parse/core/not_implemented_error.h
    LAYOUT_ROW(40, 8, not_implemented_error),
    // parse/core/schema.h
    LAYOUT_ROW(88, 8, declaration),
    LAYOUT_ROW(8, 8, parameter_type),
    LAYOUT_ROW(16, 8, named_type),
    LAYOUT_ROW(16, 8, simple_type),
    LAYOUT_ROW(32, 8, aggregation_type),
    LAYOUT_ROW(48, 8, attribute),
    LAYOUT_ROW(64, 8, inverse_attribute),
    LAYOUT_ROW(272, 8, entity),
    LAYOUT_ROW(96, 8, type_declaration),
    LAYOUT_ROW(112, 8, select_type),
    LAYOUT_ROW(112, 8, enumeration_type),
    LAYOUT_ROW(152, 8, schema_definition),
    // parse/core/schema_registry.h
    LAYOUT_ROW(160, 8, schema_registry),
    LAYOUT_ROW(40, 8, schema_registry::entry),
    // parse/core/value_types.h
    LAYOUT_ROW(1, 1, blank),
    LAYOUT_ROW(1, 1, derived),
    LAYOUT_ROW(1, 1, empty_aggregate),
    LAYOUT_ROW(1, 1, empty_aggregate_of_aggregate),
    LAYOUT_ROW(16, 8, enumeration_reference),
    LAYOUT_ROW(16, 8, instance_reference),
    LAYOUT_ROW(8, 4, mutable_attribute_value),
    // parse/core/variant_array.h
    LAYOUT_ROW(8, 8, variant_array),
    // parse/spf/byte_source.h
    LAYOUT_ROW(24, 8, detail::page_span),
    LAYOUT_ROW(1, 1, caller_fed_tag),
    LAYOUT_ROW(48, 8, full_buffer_impl),
    LAYOUT_ROW(152, 8, paged_file_impl),
    LAYOUT_ROW(32, 8, paged_file_impl::entry),
    LAYOUT_ROW(24, 8, file_reader_page),
    LAYOUT_ROW(184, 8, pushed_sequential_impl),
    // parse/spf/character_decoder.h
    LAYOUT_ROW(48, 8, character_decoder<full_buffer_impl>),
    LAYOUT_ROW(48, 8, character_decoder<paged_file_impl>),
    LAYOUT_ROW(48, 8, character_decoder<pushed_sequential_impl>),
    // parse/spf/file_reader.h
    LAYOUT_ROW(16, 8, byte_window),
    LAYOUT_ROW(56, 8, file_reader<full_buffer_impl>),
    LAYOUT_ROW(56, 8, file_reader<paged_file_impl>),
    LAYOUT_ROW(56, 8, file_reader<pushed_sequential_impl>),
    // parse/spf/instance_streamer.h
    LAYOUT_ROW(48, 8, spf_keyword_entry),
    LAYOUT_ROW(32, 8, detail::token_search),
    LAYOUT_ROW(32, 8, streamed_instance),
    LAYOUT_ROW(3296, 8, instance_streamer<file_reader<full_buffer_impl>>),
    LAYOUT_ROW(3296, 8, instance_streamer<file_reader<paged_file_impl>>),
    LAYOUT_ROW(3296, 8, instance_streamer<file_reader<pushed_sequential_impl>>),
    // parse/spf/lexical_rules.h
    LAYOUT_ROW(256, 1, lexical::byte_class_table),
    LAYOUT_ROW(8, 4, lexical::digit_run),
    LAYOUT_ROW(24, 8, spf_number),
    LAYOUT_ROW(32, 8, spf_number_scan),
    // parse/spf/scan_reports.h
    LAYOUT_ROW(40, 8, nesting_too_deep_exception),
    LAYOUT_ROW(4, 2, stray_text_report),
    LAYOUT_ROW(1, 1, after_data_report),
    LAYOUT_ROW(9, 1, section_tracker),
    // parse/spf/spf_header.h
    LAYOUT_ROW(64, 8, spf_header),
    // parse/spf/spf_lexer.h
    LAYOUT_ROW(32, 8, spf_token),
    LAYOUT_ROW(16, 8, semicolon_tally),
    LAYOUT_ROW(64, 8, spf_lexer<file_reader<full_buffer_impl>>),
    LAYOUT_ROW(64, 8, spf_lexer<file_reader<paged_file_impl>>),
    LAYOUT_ROW(64, 8, spf_lexer<file_reader<pushed_sequential_impl>>),
    // parse/spf/statement_recogniser.h
    LAYOUT_ROW(8, 8, list_depth),
    LAYOUT_ROW(1, 1, statement_recogniser),
    LAYOUT_ROW(3, 1, statement_recogniser::step),
    // parse/spf/string_encoder.h
    LAYOUT_ROW(32, 8, character_encoder),
    // parse/spf/string_literal_rules.h
    LAYOUT_ROW(20, 4, string_literal_rules),
    // parse/model/file.h
    LAYOUT_ROW(1, 1, uninitialized_tag),
    LAYOUT_ROW(1280, 8, file),
    LAYOUT_ROW(24, 8, file::type_iterator),
    // parse/model/in_memory_file_storage.h
    LAYOUT_ROW(640, 8, impl::in_memory_file_storage),
    LAYOUT_ROW(1, 1, impl::in_memory_file_storage::guid_key_hash),
    // parse/model/inverse_index.h
    LAYOUT_ROW(12, 4, impl::inverse_record),
    LAYOUT_ROW(104, 8, impl::inverse_index),
    // parse/model/type_list.h
    LAYOUT_ROW(64, 8, impl::type_list),
    LAYOUT_ROW(16, 8, impl::type_list::const_iterator),
    LAYOUT_ROW(56, 8, impl::type_list_map),
    // parse/kvstore/rocks_db_file_storage.h
    LAYOUT_ROW(920, 8, impl::rocks_db_file_storage),
    LAYOUT_ROW(16, 8, impl::rocks_db_file_storage::rocksdb_types_iterator),
    LAYOUT_ROW(1, 1, impl::rocks_db_file_storage::existing_only),
    LAYOUT_ROW(1, 1, impl::rocks_db_file_storage::new_model),
    LAYOUT_ROW(72, 8, impl::rocks_db_file_storage::opening_look),
    // parse/kvstore/rocksdb_views.h
    LAYOUT_ROW(8, 8, rocksdb_write_options),
    LAYOUT_ROW(8, 8, rocksdb_read_options),
    LAYOUT_ROW(1, 1, rocksdb_iterator_deleter),
    LAYOUT_ROW(48, 8, rocksdb_set_view<unsigned long>),
    LAYOUT_ROW(48, 8, rocksdb_map_adapter<std::string, unsigned long, DefaultCodec<unsigned long>>),
    LAYOUT_ROW(48, 8, rocksdb_map_adapter<unsigned long, std::string, DefaultCodec<std::string>>),
    LAYOUT_ROW(48, 8, rocksdb_map_adapter<std::tuple<int, int, int>, std::vector<unsigned>,
                                          DefaultCodec<std::vector<unsigned>>>),
    // geometry/taxonomy/adaptive_sampling.h
    LAYOUT_ROW(48, 8, geom::sampled_section),
    // geometry/taxonomy/collection.h
    LAYOUT_ROW(168, 8, geom::taxonomy::loop),
    LAYOUT_ROW(120, 8, geom::taxonomy::face),
    LAYOUT_ROW(112, 8, geom::taxonomy::shell),
    LAYOUT_ROW(104, 8, geom::taxonomy::solid),
    LAYOUT_ROW(120, 8, geom::taxonomy::loft),
    LAYOUT_ROW(104, 8, geom::taxonomy::collection),
    LAYOUT_ROW(112, 8, geom::taxonomy::boolean_result),
    LAYOUT_ROW(80, 8, geom::taxonomy::node),
    LAYOUT_ROW(104, 8, geom::taxonomy::collection_base<geom::taxonomy::geom_item>),
    LAYOUT_ROW(104, 8, geom::taxonomy::collection_base<geom::taxonomy::edge>),
    LAYOUT_ROW(104, 8, geom::taxonomy::collection_base<geom::taxonomy::loop>),
    LAYOUT_ROW(104, 8, geom::taxonomy::collection_base<geom::taxonomy::face>),
    LAYOUT_ROW(104, 8, geom::taxonomy::collection_base<geom::taxonomy::shell>),
    // geometry/taxonomy/conversion_log.h
    LAYOUT_ROW(8, 8, geom::conversion_log_scope),
    // geometry/taxonomy/curve.h
    LAYOUT_ROW(80, 8, geom::taxonomy::curve),
    LAYOUT_ROW(80, 8, geom::taxonomy::line),
    LAYOUT_ROW(88, 8, geom::taxonomy::circle),
    LAYOUT_ROW(96, 8, geom::taxonomy::ellipse),
    LAYOUT_ROW(192, 8, geom::taxonomy::bspline_curve),
    LAYOUT_ROW(120, 8, geom::taxonomy::offset_curve),
    // geometry/taxonomy/edge.h
    LAYOUT_ROW(152, 8, geom::taxonomy::trimmed_curve),
    LAYOUT_ROW(152, 8, geom::taxonomy::edge),
    // geometry/taxonomy/eigen_base.h
    LAYOUT_ROW(16, 8, geom::taxonomy::eigen_base<Eigen::Vector3d>),
    LAYOUT_ROW(16, 8, geom::taxonomy::eigen_base<Eigen::Matrix4d>),
    // geometry/taxonomy/function_item.h
    LAYOUT_ROW(80, 8, geom::taxonomy::function_item),
    LAYOUT_ROW(8, 8, geom::taxonomy::span_function),
    LAYOUT_ROW(40, 8, geom::taxonomy::lambda_span_function),
    LAYOUT_ROW(56, 8, geom::taxonomy::line_edge_function),
    LAYOUT_ROW(32, 8, geom::taxonomy::circle_edge_function),
    LAYOUT_ROW(112, 8, geom::taxonomy::functor_item),
    LAYOUT_ROW(112, 8, geom::taxonomy::piecewise_function),
    LAYOUT_ROW(112, 8, geom::taxonomy::gradient_function),
    LAYOUT_ROW(112, 8, geom::taxonomy::cant_function),
    LAYOUT_ROW(112, 8, geom::taxonomy::offset_function),
    // geometry/taxonomy/function_item_evaluator.h
    LAYOUT_ROW(1208, 8, geom::fn_evaluator),
    LAYOUT_ROW(48, 8, geom::function_item_evaluator),
    // geometry/taxonomy/item.h
    LAYOUT_ROW(16, 8, geom::taxonomy::topology_error),
    LAYOUT_ROW(48, 8, geom::taxonomy::item),
    LAYOUT_ROW(80, 8, geom::taxonomy::geom_item),
    LAYOUT_ROW(80, 8, geom::taxonomy::implicit_item),
    // geometry/taxonomy/item_order.h
    LAYOUT_ROW(1, 1, geom::taxonomy::hash_functor),
    LAYOUT_ROW(1, 1, geom::taxonomy::equal_functor),
    // geometry/taxonomy/matrix4.h
    LAYOUT_ROW(72, 8, geom::taxonomy::matrix4),
    // geometry/taxonomy/opaque_number.h
    LAYOUT_ROW(8, 8, geom::kernel_number),
    LAYOUT_ROW(24, 8, geom::opaque_number),
    LAYOUT_ROW(72, 8, geom::opaque_coordinate<3>),
    LAYOUT_ROW(96, 8, geom::opaque_coordinate<4>),
    // geometry/taxonomy/point3.h
    LAYOUT_ROW(64, 8, geom::taxonomy::point3),
    LAYOUT_ROW(64, 8, geom::taxonomy::direction3),
    LAYOUT_ROW(64, 8, geom::taxonomy::cartesian_base<3>),
    // geometry/taxonomy/style.h
    LAYOUT_ROW(64, 8, geom::taxonomy::colour),
    LAYOUT_ROW(296, 8, geom::taxonomy::style),
    // geometry/taxonomy/surface.h
    LAYOUT_ROW(80, 8, geom::taxonomy::placed_surface<geom::taxonomy::PLANE>),
    LAYOUT_ROW(80, 8, geom::taxonomy::placed_surface<geom::taxonomy::CYLINDER>),
    LAYOUT_ROW(80, 8, geom::taxonomy::placed_surface<geom::taxonomy::SPHERE>),
    LAYOUT_ROW(80, 8, geom::taxonomy::placed_surface<geom::taxonomy::TORUS>),
    LAYOUT_ROW(80, 8, geom::taxonomy::placed_surface<geom::taxonomy::BSPLINE_SURFACE>),
    // geometry/taxonomy/sweep.h
    LAYOUT_ROW(96, 8, geom::taxonomy::sweep),
    LAYOUT_ROW(120, 8, geom::taxonomy::extrusion),
    LAYOUT_ROW(144, 8, geom::taxonomy::revolve),
    LAYOUT_ROW(144, 8, geom::taxonomy::sweep_along_curve),
    // geometry/loft/loft_polyhedron.h
    LAYOUT_ROW(56, 8, geom::loft_profile),
    // geometry/loft/loft_tagged_loops.h
    LAYOUT_ROW(48, 8, geom::tagged_vertices),
    LAYOUT_ROW(216, 8, geom::tagged_blend),
    // geometry/loft/profile_helpers.h
    LAYOUT_ROW(32, 16, geom::profile_point),
    // geometry/loft/section_interpolation.h
    LAYOUT_ROW(160, 8, geom::cross_section),
    LAYOUT_ROW(1296, 8, geom::interpolation_context),
    // geometry/conversion/abstract_kernel.h
    LAYOUT_ROW(1304, 8, geom::kernels::abstract_kernel),
    // geometry/conversion/conversion_result.h
    LAYOUT_ROW(8, 8, geom::conversion_result_shape),
    LAYOUT_ROW(56, 8, geom::conversion_result),
    // geometry/conversion/converter.h
    LAYOUT_ROW(48, 8, geom::geometry_exception),
    LAYOUT_ROW(48, 8, geom::too_many_faces_exception),
    LAYOUT_ROW(1248, 8, geom::converter),
    // geometry/conversion/document_serializer.h
    LAYOUT_ROW(8, 8, geom::serializer),
    LAYOUT_ROW(136, 8, serializers::document_serializer_info),
    LAYOUT_ROW(48, 8, serializers::document_serializer_context),
    LAYOUT_ROW(120, 8, serializers::document_serializer_registry),
    LAYOUT_ROW(184, 8, serializers::document_serializer_registry::entry),
    // geometry/conversion/element.h
    LAYOUT_ROW(72, 8, geom::transformation),
    LAYOUT_ROW(312, 8, geom::element),
    LAYOUT_ROW(328, 8, geom::native_element),
    LAYOUT_ROW(328, 8, geom::triangulation_element),
    LAYOUT_ROW(328, 8, geom::serialized_element),
    LAYOUT_ROW(48, 8, geom::geometry_conversion_task),
    LAYOUT_ROW(136, 8, geom::geometry_conversion_result),
    // geometry/conversion/geometry_serializer.h
    LAYOUT_ROW(8, 8, geom::geometry_serializer),
    LAYOUT_ROW(152, 8, serializers::geometry_serializer_info),
    LAYOUT_ROW(1248, 8, serializers::geometry_serializer_context),
    LAYOUT_ROW(120, 8, serializers::geometry_serializer_registry),
    LAYOUT_ROW(232, 8, serializers::geometry_serializer_registry::entry),
    // geometry/conversion/hybrid_kernel.h
    LAYOUT_ROW(1344, 8, geom::kernels::hybrid_kernel),
    // geometry/conversion/iterator.h
    LAYOUT_ROW(1808, 8, geom::iterator),
    // geometry/conversion/kernel_registry.h
    LAYOUT_ROW(40, 8, geom::kernels::kernel_info),
    LAYOUT_ROW(120, 8, geom::kernels::kernel_registry),
    LAYOUT_ROW(88, 8, geom::kernels::kernel_registry::entry),
    // geometry/conversion/layerset_information.h
    LAYOUT_ROW(72, 8, geom::layerset_information),
    // geometry/conversion/mapping.h
    LAYOUT_ROW(1216, 8, geom::abstract_mapping),
    // geometry/conversion/mapping_registry.h
    LAYOUT_ROW(120, 8, geom::impl::mapping_registry),
    LAYOUT_ROW(48, 8, geom::impl::mapping_registry::entry),
    LAYOUT_ROW(1, 1, geom::impl::mapping_factory_implementation),
    // geometry/conversion/not_supported_error.h
    LAYOUT_ROW(40, 8, not_supported_error),
    // geometry/conversion/plugin_registry.h
    LAYOUT_ROW(40, 8, geom::registry_core::plugin_source),
    LAYOUT_ROW(1, 1, geom::registry_core::access),
    // geometry/conversion/representation.h
    LAYOUT_ROW(88, 8, geom::representation),
    LAYOUT_ROW(112, 8, geom::native),
    LAYOUT_ROW(168, 8, geom::serialization),
    // geometry/conversion/settings.h
    LAYOUT_ROW(16, 8, geom::settings_detail::LinearDeflection),
    LAYOUT_ROW(16, 8, geom::settings_detail::AngularDeflection),
    LAYOUT_ROW(2, 1, geom::settings_detail::AuxiliaryFlag2),
    LAYOUT_ROW(2, 1, geom::settings_detail::AuxiliaryFlag3),
    LAYOUT_ROW(16, 8, geom::settings_detail::LengthUnitScale),
    LAYOUT_ROW(16, 8, geom::settings_detail::PlaneUnit),
    LAYOUT_ROW(16, 8, geom::settings_detail::Precision),
    LAYOUT_ROW(8, 4, geom::settings_detail::OutputDimensionality),
    LAYOUT_ROW(2, 1, geom::settings_detail::LayersetFirst),
    LAYOUT_ROW(2, 1, geom::settings_detail::DisableBooleanResult),
    LAYOUT_ROW(2, 1, geom::settings_detail::NoWireIntersectionCheck),
    LAYOUT_ROW(16, 8, geom::settings_detail::NoWireIntersectionTolerance),
    LAYOUT_ROW(16, 8, geom::settings_detail::PrecisionFactor),
    LAYOUT_ROW(2, 1, geom::settings_detail::DebugBooleanOperations),
    LAYOUT_ROW(2, 1, geom::settings_detail::BooleanAttempt2d),
    LAYOUT_ROW(2, 1, geom::settings_detail::SurfaceColour),
    LAYOUT_ROW(2, 1, geom::settings_detail::WeldVertices),
    LAYOUT_ROW(2, 1, geom::settings_detail::UseWorldCoords),
    LAYOUT_ROW(2, 1, geom::settings_detail::UnifyShapes),
    LAYOUT_ROW(2, 1, geom::settings_detail::UseMaterialNames),
    LAYOUT_ROW(2, 1, geom::settings_detail::ConvertBackUnits),
    LAYOUT_ROW(56, 8, geom::settings_detail::ContextIds),
    LAYOUT_ROW(56, 8, geom::settings_detail::ContextTypes),
    LAYOUT_ROW(56, 8, geom::settings_detail::ContextIdentifiers),
    LAYOUT_ROW(32, 8, geom::settings_detail::ContextPriorities),
    LAYOUT_ROW(8, 4, geom::settings_detail::IteratorOutput),
    LAYOUT_ROW(2, 1, geom::settings_detail::DisableOpeningSubtractions),
    LAYOUT_ROW(8, 4, geom::settings_detail::MaxVoidsPerElement),
    LAYOUT_ROW(2, 1, geom::settings_detail::ApplyDefaultMaterials),
    LAYOUT_ROW(2, 1, geom::settings_detail::DontEmitNormals),
    LAYOUT_ROW(2, 1, geom::settings_detail::GenerateUvs),
    LAYOUT_ROW(2, 1, geom::settings_detail::ApplyLayerSets),
    LAYOUT_ROW(2, 1, geom::settings_detail::UseElementHierarchy),
    LAYOUT_ROW(2, 1, geom::settings_detail::ValidateQuantities),
    LAYOUT_ROW(2, 1, geom::settings_detail::EdgeArrows),
    LAYOUT_ROW(2, 1, geom::settings_detail::BuildingLocalPlacement),
    LAYOUT_ROW(2, 1, geom::settings_detail::SiteLocalPlacement),
    LAYOUT_ROW(16, 8, geom::settings_detail::ForceSpaceTransparency),
    LAYOUT_ROW(8, 4, geom::settings_detail::CircleSegments),
    LAYOUT_ROW(16, 8, geom::settings_detail::CgalSmoothAngleDegrees),
    LAYOUT_ROW(16, 8, geom::settings_detail::SvgRidgeAngleMinDegrees),
    LAYOUT_ROW(16, 8, geom::settings_detail::SvgValleyAngleMinDegrees),
    LAYOUT_ROW(2, 1, geom::settings_detail::SvgEmitFlushEdges),
    LAYOUT_ROW(2, 1, geom::settings_detail::SvgUseEdgeClassification),
    LAYOUT_ROW(2, 1, geom::settings_detail::SvgRenderCreaseEdges),
    LAYOUT_ROW(2, 1, geom::settings_detail::SvgRenderSharpEdges),
    LAYOUT_ROW(2, 1, geom::settings_detail::KeepBoundingBoxes),
    LAYOUT_ROW(2, 1, geom::settings_detail::ComputeCurvature),
    LAYOUT_ROW(2, 1, geom::settings_detail::NoParallelMapping),
    LAYOUT_ROW(2, 1, geom::settings_detail::PermissiveShapeReuse),
    LAYOUT_ROW(32, 8, geom::settings_detail::ModelOffset),
    LAYOUT_ROW(32, 8, geom::settings_detail::ModelRotation),
    LAYOUT_ROW(16, 8, geom::settings_detail::VertexRebaseDistance),
    LAYOUT_ROW(8, 4, geom::settings_detail::TriangulationType),
    LAYOUT_ROW(2, 1, geom::settings_detail::CgalEmitOriginalEdges),
    LAYOUT_ROW(2, 1, geom::settings_detail::OcctNoCleanTriangulation),
    LAYOUT_ROW(2, 1, geom::settings_detail::CacheShapes),
    LAYOUT_ROW(2, 1, geom::settings_detail::DeferProcessingFirstElement),
    LAYOUT_ROW(16, 8, geom::settings_detail::MaxOffset),
    LAYOUT_ROW(16, 8, geom::settings_detail::MaxOffsetDeviation),
    LAYOUT_ROW(32, 8, geom::settings_detail::ApplyOffset),
    LAYOUT_ROW(32, 8, geom::settings_detail::OffsetApplied),
    LAYOUT_ROW(2, 1, geom::settings_detail::MakeVolume),
    LAYOUT_ROW(2, 1, geom::settings_detail::UseElementNames),
    LAYOUT_ROW(2, 1, geom::settings_detail::UseElementGuids),
    LAYOUT_ROW(2, 1, geom::settings_detail::UseElementStepIds),
    LAYOUT_ROW(2, 1, geom::settings_detail::UseElementTypes),
    LAYOUT_ROW(2, 1, geom::settings_detail::UseYUp),
    LAYOUT_ROW(2, 1, geom::settings_detail::WriteGltfEcef),
    LAYOUT_ROW(8, 4, geom::settings_detail::FloatingPointDigits),
    LAYOUT_ROW(40, 8, geom::settings_detail::BaseUri),
    LAYOUT_ROW(2, 1, geom::settings_detail::WktUseSection),
    LAYOUT_ROW(2, 1, geom::settings_detail::SeparateZUpNode),
    LAYOUT_ROW(40, 8, geom::settings_detail::SvgBounds),
    LAYOUT_ROW(40, 8, geom::settings_detail::SvgScale),
    LAYOUT_ROW(40, 8, geom::settings_detail::SvgCenter),
    LAYOUT_ROW(40, 8, geom::settings_detail::SvgSectionRef),
    LAYOUT_ROW(40, 8, geom::settings_detail::SvgElevationRef),
    LAYOUT_ROW(40, 8, geom::settings_detail::SvgElevationRefGuid),
    LAYOUT_ROW(2, 1, geom::settings_detail::SvgAutoSection),
    LAYOUT_ROW(2, 1, geom::settings_detail::SvgAutoElevation),
    LAYOUT_ROW(40, 8, geom::settings_detail::SvgDrawStoreyHeights),
    LAYOUT_ROW(8, 4, geom::settings_detail::SvgProfileThreshold),
    LAYOUT_ROW(16, 8, geom::settings_detail::SvgStoreyHeightLineLength),
    LAYOUT_ROW(2, 1, geom::settings_detail::SvgUseNamespace),
    LAYOUT_ROW(2, 1, geom::settings_detail::SvgUseHlrPoly),
    LAYOUT_ROW(2, 1, geom::settings_detail::SvgUsePrefiltering),
    LAYOUT_ROW(2, 1, geom::settings_detail::SvgUnifyInputs),
    LAYOUT_ROW(2, 1, geom::settings_detail::SvgSegmentProjection),
    LAYOUT_ROW(40, 8, geom::settings_detail::SvgSubtractBefore),
    LAYOUT_ROW(2, 1, geom::settings_detail::SvgPolygonal),
    LAYOUT_ROW(2, 1, geom::settings_detail::SvgAlwaysProject),
    LAYOUT_ROW(2, 1, geom::settings_detail::SvgWithoutStoreys),
    LAYOUT_ROW(2, 1, geom::settings_detail::SvgNoCss),
    LAYOUT_ROW(2, 1, geom::settings_detail::SvgMirrorY),
    LAYOUT_ROW(2, 1, geom::settings_detail::SvgMirrorX),
    LAYOUT_ROW(2, 1, geom::settings_detail::SvgDoorArcs),
    LAYOUT_ROW(16, 8, geom::settings_detail::SvgSectionHeight),
    LAYOUT_ROW(2, 1, geom::settings_detail::SvgSectionHeightFromStoreys),
    LAYOUT_ROW(2, 1, geom::settings_detail::SvgPrintSpaceNames),
    LAYOUT_ROW(2, 1, geom::settings_detail::SvgPrintSpaceAreas),
    LAYOUT_ROW(40, 8, geom::settings_detail::SvgSpaceNameTransform),
    LAYOUT_ROW(1192, 8, geom::settings),
    // geometry/conversion/tree.h
    LAYOUT_ROW(8, 8, geom::tree),
    // geometry/conversion/tree_registry.h
    LAYOUT_ROW(32, 8, geom::trees::tree_info),
    LAYOUT_ROW(120, 8, geom::trees::tree_registry),
    LAYOUT_ROW(80, 8, geom::trees::tree_registry::entry),
    // geometry/conversion/triangulation.h
    LAYOUT_ROW(432, 8, geom::triangulation),
};

#undef LAYOUT_ROW

// Ties the expected numbers to the headers' version. Once QUORVANE_LAYOUT_VERSION is raised, this
// test fails until table_layout_version is raised with it, so the rows cannot go on standing for
// the old version unnoticed. EXPECT_STREQ compares the characters of the two strings, not their
// addresses.
TEST(layout_table, lists_the_layout_version_of_the_headers) {
  EXPECT_STREQ(table_layout_version, QUORVANE_LAYOUT_VERSION)
      << "the layout table lists version " << table_layout_version
      << ": write the sizes of version " << QUORVANE_LAYOUT_VERSION << " into it";
}

// Walks every row and reports each mismatch with ADD_FAILURE. That call does not end the test, so
// one run lists every class whose size or alignment moved, not just the first.
TEST(layout_table, every_class_keeps_its_size_and_alignment) {
  for (auto const& row : layouts) {
    // Both numbers must match. A type can keep its size while its alignment changes: sixteen chars
    // raised to alignas(16) stay 16 bytes but move from alignment 1 to 16. That shifts where the
    // type can sit inside the classes and arrays a caller builds around it.
    if (row.size == row.table_size && row.alignment == row.table_alignment) {
      continue;
    }
    // The message closes with a LAYOUT_ROW line holding the new numbers and the name as spelled in
    // the table, ready to paste once the version has been raised.
    ADD_FAILURE() << row.name << ": size " << row.table_size << ", alignment "
                  << row.table_alignment << " in layout version " << table_layout_version
                  << ", now size " << row.size << ", alignment " << row.alignment
                  << ": keep its layout, or raise the layout version and write its row as "
                  << "LAYOUT_ROW(" << row.size << ", " << row.alignment << ", " << row.name << ")";
  }
}

// The file listing the whole layout of each type for the headers' layout version.
std::filesystem::path const table_file =
    std::filesystem::path(QUORVANE_LAYOUT_TABLE_DIR) / ("layout-" QUORVANE_LAYOUT_VERSION ".txt");

// Advice added after each failure of the whole-layout check. QUORVANE_LAYOUT_VERSION is spliced in
// by joining adjacent string literals, so the text names the version that this build's headers
// carry.
char const what_to_do[] =
    "Keep the layout of each type listed, or raise the minor version in CMakeLists.txt "
    "(and QUORVANE_LAYOUT_VERSION in plugin/abi.h) and write the new version's table. A "
    "type with no row is new: add its row under this version. Both with `cmake --build "
    "<build folder> --target layout_table`, which writes " QUORVANE_LAYOUT_VERSION
    "'s table or adds new rows to it, and never changes a row it lists.";

// The compiler that writes the debugging information, as recorded when the build was configured.
// QUORVANE_LAYOUT_COMPILER is empty when none was found.
std::string layout_compiler() {
  std::string const compiler = QUORVANE_LAYOUT_COMPILER;
  // An empty command would fail with an unclear shell error, so this throws an instruction
  // instead. Inside a test, GoogleTest reports the exception as that test's failure.
  // write_layout_table catches it and returns 1.
  if (compiler.empty()) {
    throw std::runtime_error(
        "clang++-14 was not found when this build was configured: install it "
        "(scripts/install-deps) and configure again");
  }
  return compiler;
}

// The layout of every type the installed headers define, as clang++-14 lays it out.
layout::table installed_layouts() {
  // One compiler run over the response file. Its arguments compile a unit that includes every
  // installed header, and the @ form makes clang++ read them from that file. shell_word quotes the
  // path because run_compiler passes its arguments through a shell. Only types defined in files
  // under QUORVANE_LAYOUT_HEADER_ROOT keep a row, so types from headers outside that root are left
  // out. A failing run throws from run_compiler.
  return layout::read_assembly(
      layout::run_compiler(layout_compiler(), "@" + layout::shell_word(QUORVANE_LAYOUT_RESPONSE_FILE)),
      QUORVANE_LAYOUT_HEADER_ROOT);
}

// Reads the whole file as bytes. Binary mode keeps line endings as they are, and streaming rdbuf
// copies everything up to the end of the file. A file that cannot be opened throws with its path,
// which fails the calling test or makes write_layout_table return 1.
std::string file_text(std::filesystem::path const& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Stops at once when this version's file is missing, since there is nothing to compare against.
// Otherwise it compares the listed rows with what the compiler reports now.
TEST(layout_table, every_type_the_installed_headers_define_keeps_its_row) {
  ASSERT_TRUE(std::filesystem::exists(table_file))
      << "no layout table for version " QUORVANE_LAYOUT_VERSION ": " << table_file.string()
      << " is missing. " << what_to_do;
  // The file's rows are passed as the listed side and the fresh ones as the current side. So "- "
  // lines quote the file and "+ " lines show the headers as they are.
  std::vector<std::string> const changed =
      layout::changes(layout::read_table(file_text(table_file)), installed_layouts(), QUORVANE_LAYOUT_VERSION);
  if (changed.empty()) return;
  // All messages go into one failure, one per line, followed by the advice. The report reads as a
  // single list of every type that changed, appeared or disappeared.
  std::string report;
  for (auto const& message : changed) report += message + "\n";
  ADD_FAILURE() << report << what_to_do;
}

// Each change a program of the same layout version would meet: the check on a small
// header before and after the change.
struct layout_change_case {
  // The test's name, and also the namespace that wraps the case's header text in fixture_layouts.
  // It must therefore be a plain identifier.
  char const* name;
  // A complete header before the change, as source text compiled on its own inside the case
  // namespace.
  char const* before;
  // The same header after the change.
  char const* after;
  // What changes must return for these rows, message by message and in order. An empty list means
  // the change must not be reported at all.
  std::vector<std::string> messages;
};

// Each case covers one kind of change. Take members_swapped: code is at 0; severity is rounded up
// to 8 because int needs alignment 4; time is at 16 in both versions, so its line and the size
// line are not listed. The messages name types without the case namespace because fixture_layouts
// strips it. In a_virtual_added_to_a_class_that_has_one, the destructor and backend take slots 0
// to 2, so the new add(int, int) pushes add(int) from slot 3 to slot 4.
layout_change_case const layout_changes[] = {
    {"members_swapped",
     "struct log_message { char code[7]; int severity; double time; };",
     "struct log_message { int severity; char code[7]; double time; };",
     {"log_message: not laid out as in layout version 0.7\n"
      "  - field code: offset 0, size 7, char[7]\n"
      "  - field severity: offset 8, size 4, int\n"
      "  + field severity: offset 0, size 4, int\n"
      "  + field code: offset 4, size 7, char[7]"}},
    {"a_flag_moved_behind_another",
     "namespace quorvane { namespace plugin {\n"
     "struct abi_info { unsigned api; unsigned pointer_size; bool debug; bool safe_instance; char const* compiler; };\n"
     "} }",
     "namespace quorvane { namespace plugin {\n"
     "struct abi_info { unsigned api; unsigned pointer_size; bool safe_instance; bool debug; char const* compiler; };\n"
     "} }",
     {"quorvane::plugin::abi_info: not laid out as in layout version 0.7\n"
      "  - field debug: offset 8, size 1, bool\n"
      "  - field safe_instance: offset 9, size 1, bool\n"
      "  + field safe_instance: offset 8, size 1, bool\n"
      "  + field debug: offset 9, size 1, bool"}},
    {"a_virtual_added_to_a_class_that_has_one",
     "class tree { public: virtual ~tree(); virtual int backend() const = 0; virtual void add(int); };",
     "class tree { public: virtual ~tree(); virtual int backend() const = 0; virtual void add(int, int);\n"
     "  virtual void add(int); };",
     {"tree: not laid out as in layout version 0.7\n"
      "  - virtual slot 3 tree::add(int)\n"
      "  + virtual slot 3 tree::add(int, int)\n"
      "  + virtual slot 4 tree::add(int)"}},
    {"virtual_functions_swapped",
     "struct visitor { virtual void wall(); virtual void door(); };",
     "struct visitor { virtual void door(); virtual void wall(); };",
     {"visitor: not laid out as in layout version 0.7\n"
      "  - virtual slot 0 visitor::wall()\n"
      "  - virtual slot 1 visitor::door()\n"
      "  + virtual slot 0 visitor::door()\n"
      "  + virtual slot 1 visitor::wall()"}},
    {"a_member_widened_into_padding",
     "struct metadata { unsigned kind; char const* id; };",
     "struct metadata { unsigned long kind; char const* id; };",
     {"metadata: not laid out as in layout version 0.7\n"
      "  - field kind: offset 0, size 4, unsigned int\n"
      "  + field kind: offset 0, size 8, unsigned long"}},
    {"an_enumeration_widened_into_padding",
     "enum kind_code : unsigned { parse_schema };\nstruct metadata { kind_code kind; char const* id; };",
     "enum kind_code : unsigned long { parse_schema };\nstruct metadata { kind_code kind; char const* id; };",
     {"kind_code: not laid out as in layout version 0.7\n"
      "  - enum, size 4, unsigned int\n"
      "  + enum, size 8, unsigned long",
      "metadata: not laid out as in layout version 0.7\n"
      "  - field kind: offset 0, size 4, kind_code\n"
      "  + field kind: offset 0, size 8, kind_code"}},
    {"bases_swapped",
     "struct a { int x; }; struct b { int y; }; struct c : a, b { int z; };",
     "struct a { int x; }; struct b { int y; }; struct c : b, a { int z; };",
     {"c: not laid out as in layout version 0.7\n"
      "  - base a: offset 0\n"
      "  - base b: offset 4\n"
      "  + base b: offset 0\n"
      "  + base a: offset 4"}},
    {"a_value_class_that_no_longer_copies_trivially",
     "struct point { double x; double y; };",
     "struct point { double x; double y; point(point const&); };",
     {"point: not laid out as in layout version 0.7\n"
      "  - struct, size 16, align 8, passed by value\n"
      "  + struct, size 16, align 8, passed by reference"}},
    {"an_alignment_raised",
     "struct page { char bytes[16]; };",
     "struct alignas(16) page { char bytes[16]; };",
     {"page: not laid out as in layout version 0.7\n"
      "  - struct, size 16, align 1, passed by value\n"
      "  + struct, size 16, align 16, passed by value"}},
    {"a_new_class",
     "struct list { int size; };",
     "struct list { int size; };\nstruct traversal_recorder { list found; bool mode; };",
     {"traversal_recorder: no row in layout version 0.7\n"
      "  + struct, size 8, align 4, passed by value\n"
      "  + field found: offset 0, size 4, list\n"
      "  + field mode: offset 4, size 1, bool"}},
    {"a_nested_class_removed",
     "struct registry { struct entry { int id; }; entry first; };",
     "struct registry { int first; };",
     {"registry: not laid out as in layout version 0.7\n"
      "  - field first: offset 0, size 4, registry::entry\n"
      "  + field first: offset 0, size 4, int",
      "registry::entry: listed in layout version 0.7, but no installed header defines it now\n"
      "  - struct, size 4, align 4, passed by value\n"
      "  - field id: offset 0, size 4, int"}},
    {"a_member_of_an_anonymous_union_widened",
     "struct value { int kind; union { int whole; char text[4]; }; };",
     "struct value { int kind; union { long whole; char text[4]; }; };",
     {"value: not laid out as in layout version 0.7\n"
      "  - struct, size 8, align 4, passed by value\n"
      "  + struct, size 16, align 8, passed by value\n"
      "  - field (anonymous union): offset 4, size 4, union\n"
      "  - field (anonymous union).whole: offset 4, size 4, int\n"
      "  - field (anonymous union).text: offset 4, size 4, char[4]\n"
      "  + field (anonymous union): offset 8, size 8, union\n"
      "  + field (anonymous union).whole: offset 8, size 8, long\n"
      "  + field (anonymous union).text: offset 8, size 4, char[4]"}},
    {"nothing_changed_but_a_function_and_a_static_member_added",
     "struct box { double low; double high; };",
     "struct box { double low; double high; double size() const; static int count; };",
     {}},
};

// GoogleTest finds this function through argument-dependent lookup, since it sits in the same
// namespace as layout_change_case. It prints a case by its name instead of dumping the struct's
// bytes.
void PrintTo(layout_change_case const& change, std::ostream* out) { *out << change.name; }

// Adds nothing to TestWithParam; it only gives the cases GetParam.
class layout_change : public testing::TestWithParam<layout_change_case> {};

// The rows of every case's header before (or after) its change, each case's text in a
// namespace of its name, compiled at once: one compiler run for all the cases.
std::map<std::string, layout::table> fixture_layouts(char const* layout_change_case::*text) {
  // Every case's text goes into one header, each inside a namespace named after its case. Cases
  // that reuse a type name, such as the two metadata structs, then define distinct types, and one
  // compiler run serves every case.
  std::string source;
  for (auto const& change : layout_changes) {
    source += std::string("namespace ") + change.name + " {\n" + change.*text + "\n}\n";
  }
  test::temporary_directory const folder("quorvane-layout");
  // The header lives in a fresh temporary folder, so that folder can serve as the root that picks
  // out only the types it defines.
  std::filesystem::path const header = test::write_file(folder.path(), "changes.h", source);
  // -x c++ makes clang++ compile the .h file as a C++ source file rather than as a header. The
  // root gets a trailing slash, so a type is kept only if its file is inside the folder, and not
  // if it is in a sibling folder whose name merely begins the same way.
  layout::table const rows = layout::read_assembly(
      layout::run_compiler(layout_compiler(), "-x c++ " + layout::shell_word(header.string())),
      folder.path().string() + "/");
  std::map<std::string, layout::table> cases;
  for (auto const& row : rows) {
    // The case namespace with its separator, cut from the qualified name: for
    // members_swapped::log_message it is members_swapped::. Every row has one, because the header
    // defines no type outside a case namespace.
    std::string const prefix = row.first.substr(0, row.first.find("::") + 2);
    std::vector<std::string> lines = row.second;
    // Strips that prefix wherever it appears in the row's lines, so member types, bases and
    // virtual function names read as in the expected messages. For example,
    // a_nested_class_removed::registry::entry becomes registry::entry. The search starts again
    // after each erase because one line can name the namespace more than once.
    for (auto& line : lines) {
      for (std::size_t at; (at = line.find(prefix)) != std::string::npos;) line.erase(at, prefix.size());
    }
    // Files the row under the case name without its separator, keyed by the rest of the qualified
    // name. This gives one table per case, in the shape that changes compares.
    cases[prefix.substr(0, prefix.size() - 2)].emplace(row.first.substr(prefix.size()), lines);
  }
  return cases;
}

// Both maps are static, so they are built when the first case runs and reused by the rest: two
// compiler runs in all instead of two per case. If building throws, that case fails. The
// initialisation counts as not done, so the next case tries again.
TEST_P(layout_change, is_named_with_the_lines_that_differ) {
  static std::map<std::string, layout::table> const before = fixture_layouts(&layout_change_case::before);
  static std::map<std::string, layout::table> const after = fixture_layouts(&layout_change_case::after);
  // Every case defines at least one type both before and after its change. A missing entry means
  // the compiled header gave no rows under that case's namespace.
  auto const old_rows = before.find(GetParam().name);
  ASSERT_NE(old_rows, before.end());
  auto const new_rows = after.find(GetParam().name);
  ASSERT_NE(new_rows, after.end());
  // changes receives the before rows as listed and the after rows as now, under version 0.7 as the
  // expected messages say. In an_enumeration_widened_into_padding both kind_code and metadata are
  // reported. The enumeration grows from 4 to 8 bytes, and so does the member of that type. Its
  // offset stays 0 and id stays at 8, so only the kind line of metadata differs.
  EXPECT_EQ(layout::changes(old_rows->second, new_rows->second, "0.7"), GetParam().messages);
  // Writing a table and reading it back must give the same rows. The cases supply enumerations,
  // bases, anonymous unions and virtual slots to exercise the text form that layout-<version>.txt
  // is stored in.
  EXPECT_EQ(layout::read_table(layout::write_table(old_rows->second)), old_rows->second);
}

// Each instance is named by its case, e.g.
// layout_table/layout_change.is_named_with_the_lines_that_differ/bases_swapped. So the names must
// be distinct and use only characters GoogleTest accepts in test names.
INSTANTIATE_TEST_SUITE_P(layout_table, layout_change, testing::ValuesIn(layout_changes),
                         [](testing::TestParamInfo<layout_change_case> const& info) {
                           return std::string(info.param.name);
                         });

// Writes the table of the headers' layout version: the whole table when there is none,
// else the rows it lacks. Refuses, naming them, when a row it lists would change.
int write_layout_table() {
  try {
    layout::table const now = installed_layouts();
    // Every row counts as new while there is no file yet. When a file exists, its rows are
    // subtracted below once the comparison has passed.
    std::size_t added = now.size();
    if (std::filesystem::exists(table_file)) {
      layout::table const listed = layout::read_table(file_text(table_file));
      std::vector<std::string> refused;
      // Only messages about types the file lacks are let through. A changed row, or a listed type
      // that no installed header defines any more, lands in refused. So a run never alters or
      // drops a row the file lists.
      for (auto const& message : layout::changes(listed, now, QUORVANE_LAYOUT_VERSION)) {
        if (message.find(": no row in layout version") == std::string::npos) refused.push_back(message);
      }
      // Any refusal leaves the file untouched and returns 1. The build target then fails, with the
      // offending rows on standard error.
      if (!refused.empty()) {
        for (auto const& message : refused) std::cerr << message << "\n";
        std::cerr << table_file.string() << " left as it is: these rows of layout version "
                  << QUORVANE_LAYOUT_VERSION << " would change. Keep these layouts, or raise the "
                  << "minor version in CMakeLists.txt (and QUORVANE_LAYOUT_VERSION in plugin/abi.h) "
                  << "and write the new version's table.\n";
        return 1;
      }
      // Reached only when every listed row is present and unchanged in now. listed is then part of
      // now, and the difference counts the new rows: 400 listed and 403 now gives 3 new.
      added -= listed.size();
    }
    // The whole file is rewritten from now rather than appended to. trunc empties an existing file
    // first. Listed rows keep their exact text because they were just found identical.
    std::ofstream out(table_file, std::ios::binary | std::ios::trunc);
    // Lines starting with '#' are comments that read_table skips, so this heading never becomes
    // part of a row.
    out << "# The layout of every class and enumeration that the installed headers define, in\n"
           "# layout version " QUORVANE_LAYOUT_VERSION ", as clang++-14 lays it out (tests/install/layout_test.cpp).\n"
           "# Written by `cmake --build <build folder> --target layout_table`.\n"
        << layout::write_table(now);
    // Closing flushes what is still buffered. Checking the stream afterwards therefore catches a
    // failed open as well as a failed write, and the exception turns into a return of 1 below.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + table_file.string());
    // The summary counts all rows written and how many of them were not listed before.
    std::cout << table_file.string() << ": " << now.size() << " rows, " << added << " new\n";
    return 0;
  } catch (std::exception const& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) {
  // This file supplies its own main. The single argument --write-layout-table runs the table
  // writer and none of the tests. Any other command line goes to GoogleTest.
  if (argc == 2 && std::string(argv[1]) == "--write-layout-table") return quorvane::write_layout_table();
  // InitGoogleTest takes GoogleTest's own flags out of argc and argv before every registered test
  // runs, the parametrised cases included.
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
