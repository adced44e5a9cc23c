/*
 * Writes a synthetic IFC4 exchange file of at least a requested size and returns counts of what it
 * wrote, which the fixture test checks against the parsed model. writer builds the text in a
 * string buffer and writes it to the file whenever the buffer passes 1 MiB. Meanwhile stats_
 * tracks bytes, instances per entity name, GlobalIds and typed values. write() emits the header,
 * then the shared opening instances, then storeys of elements until the size is reached, then the
 * aggregation of storeys into the building and the trailer. Ids are handed out in sequence by
 * begin(), and later instances refer to earlier ones through ids kept in members. Every dimension,
 * GlobalId and property value comes from counters and the mix function, so the same target always
 * produces the same file.
 */
#include "ifc4_model.h"

#include <charconv>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <vector>

namespace quorvane {
namespace bench {

namespace {

// The header names IFC4 as the file schema; the fixture test expects the read model to resolve to
// the IFC4 schema.
char const header[] =
    "ISO-10303-21;\n"
    "HEADER;\n"
    "FILE_DESCRIPTION(('ViewDefinition [ReferenceView_V1.2]'),'2;1');\n"
    "FILE_NAME('synthetic-ifc4.ifc','2026-01-01T00:00:00',('quorvane'),('quorvane'),"
    "'ifc4_model','ifc4_model','');\n"
    "FILE_SCHEMA(('IFC4'));\n"
    "ENDSEC;\n"
    "DATA;\n";

// Its length without the terminator is counted when write() decides whether to add another storey.
char const trailer[] = "ENDSEC;\nEND-ISO-10303-21;\n";

// 64 characters, so each character encodes 6 bits.
char const guid_alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_$";

// Element numbers run n = storey × 200 + i, so the kind cycle and the mix inputs continue across
// storeys.
constexpr int elements_per_storey = 200;
// The reserve adds 4096 bytes on top of this threshold as headroom for the instance that crosses
// it.
constexpr std::size_t flush_size = 1u << 20;

// The element kinds in their mix, with what each writes after its representation.
struct element_kind {
  // The upper-case entity keyword. It is also the key under which the instance is counted in
  // stats.
  char const* entity;
  // Written into the element's Name, its ObjectType and its Reference property.
  char const* type_name;
  char const* predefined;
  char const* pset;
  char const* quantities;
  bool has_size;  // doors and windows: overall height and width, then their own enums
  // Extra trailing attributes, written after a comma; an empty string writes nothing.
  char const* last;
};

// Picked by element number modulo 8, so three in every eight elements are walls.
element_kind const kinds[] = {
    {"IFCWALL", "Basic Wall:Generic - 200mm", ".STANDARD.", "Pset_WallCommon", "Qto_WallBaseQuantities", false, ""},
    {"IFCWALL", "Basic Wall:Exterior - 300mm", ".SOLIDWALL.", "Pset_WallCommon", "Qto_WallBaseQuantities", false, ""},
    {"IFCSLAB", "Floor:Concrete 250mm", ".FLOOR.", "Pset_SlabCommon", "Qto_SlabBaseQuantities", false, ""},
    {"IFCCOLUMN", "Concrete-Rectangular-Column:300 x 450mm", ".COLUMN.", "Pset_ColumnCommon",
     "Qto_ColumnBaseQuantities", false, ""},
    {"IFCBEAM", "Concrete-Rectangular Beam:300 x 600mm", ".BEAM.", "Pset_BeamCommon", "Qto_BeamBaseQuantities",
     false, ""},
    {"IFCDOOR", "Single-Flush:0915 x 2134mm", ".DOOR.", "Pset_DoorCommon", "Qto_DoorBaseQuantities", true,
     ".SINGLE_SWING_LEFT.,$"},
    {"IFCWINDOW", "Fixed:0915 x 1220mm", ".WINDOW.", "Pset_WindowCommon", "Qto_WindowBaseQuantities", true,
     ".SINGLE_PANEL.,$"},
    {"IFCWALL", "Basic Wall:Interior - 135mm", ".PARTITIONING.", "Pset_WallCommon", "Qto_WallBaseQuantities",
     false, ""},
};
// 8 kinds.
constexpr int kind_count = sizeof kinds / sizeof kinds[0];

// Scrambles the bits of z. The same input always gives the same output, which keeps GlobalIds and
// element dimensions reproducible.
std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

class writer {
 public:
  // Throws if the file cannot be opened, before anything is buffered.
  writer(std::string const& path, std::uint64_t target_bytes) : target_(target_bytes) {
    out_.reset(std::fopen(path.c_str(), "wb"));
    if (!out_) throw std::runtime_error("cannot write " + path);
    buffer_.reserve(flush_size + 4096);
  }

  // The do-while always writes at least one storey, even when the opening alone already meets the
  // target. The loop stops once the buffered bytes plus the trailer reach the target. The closing
  // relationship is added afterwards, so the final file size is at least target_bytes.
  ifc4_model_stats write() {
    text(header);
    opening();
    std::uint64_t storey = 0;
    do {
      write_storey(storey++);
    } while (bytes() + sizeof trailer - 1 < target_);
    closing();
    text(trailer);
    flush();
    // fwrite alone may leave data in the C library buffer; fflush pushes it out so a write failure
    // is reported here instead of being lost at close.
    if (std::fflush(out_.get()) != 0) throw std::runtime_error("cannot write the model");
    return stats_;
  }

 private:
  // Deleter for out_: the file is closed on every exit, including when an exception is thrown.
  struct closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };

  // Bytes already written to the file plus those still pending in the buffer.
  std::uint64_t bytes() const { return stats_.bytes + buffer_.size(); }
  void text(char const* t) { buffer_ += t; }
  void flush() {
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), out_.get()) != buffer_.size()) {
      throw std::runtime_error("cannot write the model");
    }
    stats_.bytes += buffer_.size();
    buffer_.clear();
  }

  // Starts "#id=ENTITY(" and returns the id.
  std::uint64_t begin(char const* entity) {
    // Ids start at 1 and rise by one per instance, so the last id equals stats_.instances.
    std::uint64_t const id = next_id_++;
    buffer_ += '#';
    integer(id);
    buffer_ += '=';
    buffer_ += entity;
    buffer_ += '(';
    ++stats_.instances;
    ++stats_.instances_by_type[entity];
    return id;
  }
  void end() {
    buffer_ += ");\n";
    // Flushes only after a complete instance, so each write ends on a line boundary.
    if (buffer_.size() >= flush_size) flush();
  }
  void integer(std::uint64_t value) {
    char digits[24];
    // A 64-bit value has at most 20 digits, so 24 chars always suffices.
    auto const r = std::to_chars(digits, digits + sizeof digits, value);
    buffer_.append(digits, r.ptr);
  }
  void reference(std::uint64_t id) {
    buffer_ += '#';
    integer(id);
  }
  void references(std::vector<std::uint64_t> const& ids) {
    buffer_ += '(';
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i != 0) buffer_ += ',';
      reference(ids[i]);
    }
    buffer_ += ')';
  }
  // Millimetres as exporters write them: "0.", "3250.", "152.5".
  void real(std::uint64_t tenths) {
    // Splits off one decimal. For example, 1525 writes "152", then ".", then "5"; 32000 writes
    // "3200." with no digit after the point.
    integer(tenths / 10);
    buffer_ += '.';
    if (tenths % 10 != 0) buffer_ += static_cast<char>('0' + tenths % 10);
  }
  void global_id() {
    // The counter is pre-incremented, so the first GlobalId uses 1. b is derived from a and the
    // counter, giving a second 64-bit word.
    std::uint64_t a = mix(++guid_counter_);
    std::uint64_t b = mix(a ^ guid_counter_);
    buffer_ += '\'';
    buffer_ += guid_alphabet[a & 3];  // the first of 22 characters carries 2 bits
    a >>= 2;
    for (int i = 1; i < 22; ++i) {
      // Characters 1 to 10 take 6 bits each from a; characters 11 to 21 take them from b.
      std::uint64_t& bits = i < 11 ? a : b;
      buffer_ += guid_alphabet[bits & 63];
      bits >>= 6;
    }
    buffer_ += '\'';
    ++stats_.global_ids;
  }
  // GlobalId and owner history: the head of every rooted instance.
  void rooted(char const* entity, std::uint64_t& id) {
    // Leaves the buffer just after the owner-history reference and a comma. The caller writes the
    // remaining attributes and calls end(). This needs owner_history_, so it must come after
    // opening() has set it.
    id = begin(entity);
    global_id();
    buffer_ += ",#";
    integer(owner_history_);
    buffer_ += ',';
  }
  // Coordinates in tenths of millimetres, two or three of them.
  std::uint64_t point(std::initializer_list<std::uint64_t> coordinates) {
    // The first coordinate is prefixed with '(' and the rest with ','. For example, {0, 0, 32000}
    // becomes (0.,0.,3200.).
    std::uint64_t const id = begin("IFCCARTESIANPOINT");
    char separator = '(';
    for (std::uint64_t c : coordinates) {
      buffer_ += separator;
      real(c);
      separator = ',';
    }
    buffer_ += ')';
    end();
    return id;
  }
  std::uint64_t fixed(char const* entity, char const* attributes) {
    std::uint64_t const id = begin(entity);
    // Written verbatim, so the caller must supply correctly quoted STEP text.
    buffer_ += attributes;
    end();
    return id;
  }
  // Writes two instances: first the axis placement, so the local placement can refer back to it.
  // Returns the local placement. An oriented placement uses the shared z and x directions, so it
  // must run after opening(). A relative_to of 0 writes '$' (no parent); 0 is never a real id
  // because ids start at 1.
  std::uint64_t placement(std::uint64_t relative_to, std::uint64_t location, bool oriented) {
    std::uint64_t const axes = begin("IFCAXIS2PLACEMENT3D");
    reference(location);
    if (oriented) {
      buffer_ += ",#";
      integer(z_axis_);
      buffer_ += ",#";
      integer(x_axis_);
    } else {
      buffer_ += ",$,$";
    }
    end();
    std::uint64_t const id = begin("IFCLOCALPLACEMENT");
    if (relative_to == 0) {
      buffer_ += '$';
    } else {
      reference(relative_to);
    }
    buffer_ += ',';
    reference(axes);
    end();
    return id;
  }
  void typed_value(char const* type, char const* value) {
    buffer_ += type;
    buffer_ += '(';
    buffer_ += value;
    buffer_ += ')';
    // The fixture test expects at least one typed value to have been written.
    ++stats_.typed_values;
  }
  std::uint64_t single_value(char const* name, char const* type, char const* value) {
    std::uint64_t const id = begin("IFCPROPERTYSINGLEVALUE");
    buffer_ += '\'';
    buffer_ += name;
    buffer_ += "',$,";
    typed_value(type, value);
    buffer_ += ",$";
    end();
    return id;
  }
  std::uint64_t quantity(char const* entity, char const* name, std::uint64_t tenths) {
    std::uint64_t const id = begin(entity);
    buffer_ += '\'';
    buffer_ += name;
    buffer_ += "',$,$,";
    real(tenths);
    buffer_ += ",$";
    end();
    return id;
  }
  // A representation of one item; `kind` holds its identifier and type, quoted.
  std::uint64_t shape_representation(std::uint64_t context, char const* kind, std::uint64_t item) {
    // kind is inserted raw, so it must already carry its quotes and the comma between identifier
    // and type.
    std::uint64_t const id = begin("IFCSHAPEREPRESENTATION");
    reference(context);
    buffer_ += ',';
    buffer_ += kind;
    buffer_ += ",(#";
    integer(item);
    buffer_ += ')';
    end();
    return id;
  }
  void defines_by_properties(std::uint64_t element, std::uint64_t definition) {
    std::uint64_t id = 0;
    // Relates one element to one property set or quantity set.
    rooted("IFCRELDEFINESBYPROPERTIES", id);
    buffer_ += "$,$,(#";
    integer(element);
    buffer_ += "),#";
    integer(definition);
    end();
  }

  void opening() {
    // Order matters here: the owner history must exist before the first rooted() call. The
    // directions must exist before any oriented placement, and the contexts and style before any
    // element.
    std::uint64_t const person = fixed("IFCPERSON", "$,'Doe','Jane',$,$,$,$,$");
    std::uint64_t const organization = fixed("IFCORGANIZATION", "$,'Quorvane',$,$,$");
    std::uint64_t const owner = begin("IFCPERSONANDORGANIZATION");
    reference(person);
    buffer_ += ',';
    reference(organization);
    buffer_ += ",$";
    end();
    std::uint64_t const application = begin("IFCAPPLICATION");
    reference(organization);
    buffer_ += ",'1.0','Synthetic IFC4 model','QVBENCH'";
    end();
    owner_history_ = begin("IFCOWNERHISTORY");
    reference(owner);
    buffer_ += ',';
    reference(application);
    buffer_ += ",$,.ADDED.,$,$,$,1767225600";
    end();
    std::vector<std::uint64_t> const units = {
        fixed("IFCSIUNIT", "*,.LENGTHUNIT.,.MILLI.,.METRE."), fixed("IFCSIUNIT", "*,.AREAUNIT.,$,.SQUARE_METRE."),
        fixed("IFCSIUNIT", "*,.VOLUMEUNIT.,$,.CUBIC_METRE."), fixed("IFCSIUNIT", "*,.PLANEANGLEUNIT.,$,.RADIAN.")};
    std::uint64_t const assignment = begin("IFCUNITASSIGNMENT");
    references(units);
    end();
    std::uint64_t const origin = point({0, 0, 0});
    z_axis_ = fixed("IFCDIRECTION", "(0.,0.,1.)");
    x_axis_ = fixed("IFCDIRECTION", "(1.,0.,0.)");
    std::uint64_t const world = begin("IFCAXIS2PLACEMENT3D");
    reference(origin);
    buffer_ += ",#";
    integer(z_axis_);
    buffer_ += ",#";
    integer(x_axis_);
    end();
    std::uint64_t const north = fixed("IFCDIRECTION", "(0.,1.)");
    std::uint64_t const context = begin("IFCGEOMETRICREPRESENTATIONCONTEXT");
    buffer_ += "$,'Model',3,1.E-05,";
    reference(world);
    buffer_ += ',';
    reference(north);
    end();
    body_context_ = begin("IFCGEOMETRICREPRESENTATIONSUBCONTEXT");
    buffer_ += "'Body','Model',*,*,*,*,";
    reference(context);
    buffer_ += ",$,.MODEL_VIEW.,$";
    end();
    axis_context_ = begin("IFCGEOMETRICREPRESENTATIONSUBCONTEXT");
    buffer_ += "'Axis','Model',*,*,*,*,";
    reference(context);
    buffer_ += ",$,.GRAPH_VIEW.,$";
    end();
    std::uint64_t project = 0;
    rooted("IFCPROJECT", project);
    buffer_ += "'Synthetic project',$,$,$,$,(#";
    integer(context);
    buffer_ += "),#";
    integer(assignment);
    end();
    // The site has no parent placement; the building is placed relative to the site, and each
    // storey relative to the building.
    std::uint64_t const site_placement = placement(0, origin, false);
    std::uint64_t site = 0;
    rooted("IFCSITE", site);
    buffer_ += "'Site',$,$,#";
    integer(site_placement);
    buffer_ += ",$,$,.ELEMENT.,(52,22,0),(4,53,0),0.,$,$";
    end();
    building_placement_ = placement(site_placement, origin, false);
    rooted("IFCBUILDING", building_);
    buffer_ += "'Building A',$,$,#";
    integer(building_placement_);
    buffer_ += ",$,$,.ELEMENT.,$,$,$";
    end();
    // Storeys are aggregated into the building only in closing(), once the full storey list is
    // known.
    aggregate(project, {site});
    aggregate(site, {building_});
    material_ = fixed("IFCMATERIAL", "'Concrete',$,'Concrete'");
    std::uint64_t const colour = fixed("IFCCOLOURRGB", "$,0.75,0.73,0.68");
    std::uint64_t const rendering = begin("IFCSURFACESTYLERENDERING");
    reference(colour);
    buffer_ += ",0.,$,$,$,$,$,$,.NOTDEFINED.";
    end();
    surface_style_ = begin("IFCSURFACESTYLE");
    buffer_ += "'Concrete',.BOTH.,(#";
    integer(rendering);
    buffer_ += ')';
    end();
  }

  void aggregate(std::uint64_t whole, std::vector<std::uint64_t> const& parts) {
    std::uint64_t id = 0;
    rooted("IFCRELAGGREGATES", id);
    buffer_ += "$,$,#";
    integer(whole);
    buffer_ += ',';
    references(parts);
    end();
  }

  void write_storey(std::uint64_t number) {
    // Storeys are 32000 tenths of millimetres apart. For example, storey 2 sits at 64000, written
    // as "6400.".
    std::uint64_t const elevation = number * 32000;
    std::uint64_t const storey_placement = placement(building_placement_, point({0, 0, elevation}), false);
    std::uint64_t storey = 0;
    rooted("IFCBUILDINGSTOREY", storey);
    buffer_ += "'Level ";
    // Levels are numbered from 1 in the name, while storey numbers start at 0.
    integer(number + 1);
    buffer_ += "',$,$,#";
    integer(storey_placement);
    buffer_ += ",$,$,.ELEMENT.,";
    real(elevation);
    end();
    storeys_.push_back(storey);
    std::vector<std::uint64_t> elements;
    // Stops early once the target is reached, but always writes at least one element. The two
    // relationships below therefore never get an empty list.
    for (int i = 0; i < elements_per_storey && (elements.empty() || bytes() < target_); ++i) {
      elements.push_back(write_element(storey_placement, number * elements_per_storey + i));
    }
    std::uint64_t id = 0;
    // One id variable serves both relationships because neither id is needed afterwards.
    rooted("IFCRELCONTAINEDINSPATIALSTRUCTURE", id);
    buffer_ += "$,$,";
    references(elements);
    buffer_ += ',';
    reference(storey);
    end();
    rooted("IFCRELASSOCIATESMATERIAL", id);
    buffer_ += "$,$,";
    references(elements);
    buffer_ += ',';
    reference(material_);
    end();
  }

  std::uint64_t write_element(std::uint64_t storey_placement, std::uint64_t n) {
    element_kind const& kind = kinds[n % kind_count];
    std::uint64_t const r = mix(n);
    // Different bit ranges of r drive each dimension. length lies in 6000..65999, width in
    // 1350..3349, and height in 25000..34999.
    std::uint64_t const length = 6000 + r % 60000;  // tenths of millimetres
    std::uint64_t const width = 1350 + (r >> 20) % 2000;
    std::uint64_t const height = 25000 + (r >> 40) % 10000;
    // x is below 600000 and y below 400000; z is always 0.
    std::uint64_t const location = point({(r >> 8) % 600000, (r >> 28) % 400000, 0});
    std::uint64_t const local = placement(storey_placement, location, true);
    // Centres the rectangle at half its length and width, so it extends from the placement origin
    // in positive x and y.
    std::uint64_t const centre = point({length / 2, width / 2});
    std::uint64_t const position = begin("IFCAXIS2PLACEMENT2D");
    reference(centre);
    buffer_ += ",$";
    end();
    std::uint64_t const profile = begin("IFCRECTANGLEPROFILEDEF");
    buffer_ += ".AREA.,$,#";
    integer(position);
    buffer_ += ',';
    real(length);
    buffer_ += ',';
    real(width);
    end();
    std::uint64_t const solid = begin("IFCEXTRUDEDAREASOLID");
    reference(profile);
    buffer_ += ",$,#";
    integer(z_axis_);
    buffer_ += ',';
    real(height);
    end();
    // Every fourth element gets a styled item; nothing refers to it, so its id is discarded.
    if (n % 4 == 0) {
      begin("IFCSTYLEDITEM");
      reference(solid);
      buffer_ += ",(#";
      integer(surface_style_);
      buffer_ += "),$";
      end();
    }
    // The axis runs along x from the origin to the element's length.
    std::vector<std::uint64_t> const ends = {point({0, 0}), point({length, 0})};
    std::uint64_t const axis = begin("IFCPOLYLINE");
    references(ends);
    end();
    std::uint64_t const axis_shape = shape_representation(axis_context_, "'Axis','Curve2D'", axis);
    std::uint64_t const body_shape = shape_representation(body_context_, "'Body','SweptSolid'", solid);
    std::uint64_t const shape = begin("IFCPRODUCTDEFINITIONSHAPE");
    buffer_ += "$,$,";
    references({axis_shape, body_shape});
    end();

    std::uint64_t element = 0;
    rooted(kind.entity, element);
    buffer_ += '\'';
    buffer_ += kind.type_name;
    buffer_ += ':';
    // The tag 100000 + n also suffixes the Name, so names are unique across elements.
    integer(100000 + n);
    buffer_ += "',$,'";
    buffer_ += kind.type_name;
    buffer_ += "',#";
    integer(local);
    buffer_ += ",#";
    integer(shape);
    buffer_ += ",'";
    integer(100000 + n);
    buffer_ += "',";
    // Doors and windows write height, then width × 4, before the predefined type.
    if (kind.has_size) {
      real(height);
      buffer_ += ',';
      real(width * 4);
      buffer_ += ',';
    }
    buffer_ += kind.predefined;
    if (kind.last[0] != '\0') {
      buffer_ += ',';
      buffer_ += kind.last;
    }
    end();

    // The longest type name is 39 characters; with its two quotes and the terminator it needs 42
    // bytes, within 48.
    char reference_text[48];
    std::snprintf(reference_text, sizeof reference_text, "'%s'", kind.type_name);
    // The low four bits of r pick each boolean, label and measure value.
    std::vector<std::uint64_t> const properties = {
        single_value("IsExternal", "IFCBOOLEAN", r & 1 ? ".T." : ".F."),
        single_value("LoadBearing", "IFCBOOLEAN", r & 2 ? ".T." : ".F."),
        single_value("Reference", "IFCIDENTIFIER", reference_text),
        single_value("FireRating", "IFCLABEL", r & 4 ? "'REI 60'" : "'REI 90'"),
        single_value("ThermalTransmittance", "IFCTHERMALTRANSMITTANCEMEASURE", r & 8 ? "0.24" : "1.8")};
    std::uint64_t pset = 0;
    rooted("IFCPROPERTYSET", pset);
    buffer_ += '\'';
    buffer_ += kind.pset;
    buffer_ += "',$,";
    references(properties);
    end();
    defines_by_properties(element, pset);
    // Integer division applies left to right. Length 6000 and height 25000 give area 150,000,000 /
    // 100000 = 1500, written as "150.". Width 1350 then gives volume 1500 × 1350 / 100000 = 20,
    // written as "2.".
    std::vector<std::uint64_t> const quantities = {
        quantity("IFCQUANTITYLENGTH", "Length", length),
        quantity("IFCQUANTITYAREA", "NetSideArea", length * height / 100000),
        quantity("IFCQUANTITYVOLUME", "NetVolume", length * height / 100000 * width / 100000)};
    std::uint64_t quantity_set = 0;
    rooted("IFCELEMENTQUANTITY", quantity_set);
    buffer_ += '\'';
    buffer_ += kind.quantities;
    buffer_ += "',$,$,";
    references(quantities);
    end();
    defines_by_properties(element, quantity_set);
    return element;
  }

  // Must run after the last storey, since it lists every id in storeys_.
  void closing() { aggregate(building_, storeys_); }

  std::unique_ptr<std::FILE, closer> out_;
  std::uint64_t target_;
  std::string buffer_;
  ifc4_model_stats stats_;
  // Starts at 1 so that 0 can stand for "no parent" in placement().
  std::uint64_t next_id_ = 1;
  std::uint64_t guid_counter_ = 0;
  // Set in opening(); 0 until then, so rooted() and oriented placements depend on opening() having
  // run.
  std::uint64_t owner_history_ = 0;
  std::uint64_t z_axis_ = 0;
  std::uint64_t x_axis_ = 0;
  std::uint64_t body_context_ = 0;
  std::uint64_t axis_context_ = 0;
  std::uint64_t building_placement_ = 0;
  std::uint64_t building_ = 0;
  std::uint64_t material_ = 0;
  std::uint64_t surface_style_ = 0;
  std::vector<std::uint64_t> storeys_;
};

}  // namespace

// The temporary writer closes the file when the full expression ends. Open and write failures
// propagate as std::runtime_error.
ifc4_model_stats write_ifc4_model(std::string const& path, std::uint64_t target_bytes) {
  return writer(path, target_bytes).write();
}

}  // namespace bench
}  // namespace quorvane
