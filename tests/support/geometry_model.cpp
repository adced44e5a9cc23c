/*
 * Builds a model's step text as one string: a header naming the options' schema, then a DATA
 * section whose instances a writer numbers #1, #2, … in the order they are added. Every instance
 * is added after the instances it references, so each reference points to a smaller id. The
 * spatial tree comes first, then for each task one brep, representation and shape that the task's
 * walls share, and last one containment relation listing every wall. All counters live in the
 * writer, so the same options produce the same text.
 */
#include "support/geometry_model.h"

#include <cstdio>
#include <string>

namespace quorvane {
namespace test {

namespace {

class writer {
 public:
  explicit writer(std::string& out) : out_(out) {}

  // Appends one instance; returns its step id.
  int add(std::string const& body) {
    int id = next_++;
    out_ += '#';
    out_ += std::to_string(id);
    out_ += '=';
    out_ += body;
    out_ += ";\n";
    return id;
  }

  // A distinct, valid compressed GlobalId.
  std::string guid() {
    static char const digits[] =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_$";
    std::string g(22, '0');
    unsigned long long n = ++guids_;
    // The counter is written in base 64 from the last character leftward, and the first character
    // stays '0'. For example, the 65th call gives n = 65, so g[21] = '1'; then n = 1, so g[20] =
    // '1', ending the id in "11".
    for (int i = 21; i > 0 && n > 0; --i, n /= 64) g[static_cast<std::size_t>(i)] = digits[n % 64];
    return "'" + g + "'";
  }

 private:
  std::string& out_;
  int next_ = 1;
  unsigned long long guids_ = 0;
};

std::string ref(int id) { return "#" + std::to_string(id); }

std::string real(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  std::string s = text;
  // "%.17g" prints an integral value without a point, so 3 gives "3"; appending "." makes it "3.",
  // which still reads as a real. Text already holding '.', an exponent or an 'n' (as in nan or
  // inf) is left as it is.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".";
  return s;
}

std::string point(double x, double y, double z) {
  return "IFCCARTESIANPOINT((" + real(x) + "," + real(y) + "," + real(z) + "))";
}

// A faceted brep: the box (0, 0, 0) .. (1, 2, 3) with outward faces, or one triangle.
int brep(writer& w, bool triangle) {
  std::string faces;
  // Each face adds a poly loop and then a face referring to it, and collects the face's reference
  // for the closed shell.
  auto face = [&](std::initializer_list<int> corners) {
    std::string list;
    for (int c : corners) list += (list.empty() ? "" : ",") + ref(c);
    int loop = w.add("IFCPOLYLOOP((" + list + "))");
    int f = w.add("IFCFACE((" + ref(loop) + "))");
    faces += (faces.empty() ? "" : ",") + ref(f);
  };
  if (triangle) {
    int a = w.add(point(0, 0, 0)), b = w.add(point(1, 0, 0)), c = w.add(point(0, 1, 0));
    face({a, b, c});
  } else {
    int p[8];
    // The bits of corner i pick its coordinates: bit 0 gives x in {0, 1}, bit 1 gives y in {0, 2}
    // and bit 2 gives z in {0, 3}. For example, i = 6 gives (0, 2, 3).
    for (int i = 0; i < 8; ++i) p[i] = w.add(point(i & 1, 2 * ((i >> 1) & 1), 3 * (i >> 2)));
    face({p[0], p[2], p[3], p[1]});  // bottom
    face({p[4], p[5], p[7], p[6]});  // top
    face({p[0], p[1], p[5], p[4]});  // front
    face({p[2], p[6], p[7], p[3]});  // back
    face({p[0], p[4], p[6], p[2]});  // left
    face({p[1], p[3], p[7], p[5]});  // right
  }
  int shell = w.add("IFCCLOSEDSHELL((" + faces + "))");
  return w.add("IFCFACETEDBREP(" + ref(shell) + ")");
}

}  // namespace

std::string geometry_model(geometry_model_options const& o) {
  std::string out =
      "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('generated'),'2;1');\n"
      "FILE_NAME('generated','2026-01-01T00:00:00',(''),(''),'','','');\nFILE_SCHEMA(('" +
      o.schema + "'));\nENDSEC;\nDATA;\n";
  writer w(out);
  int project = w.add("IFCPROJECT(" + w.guid() + ",$,'Project',$,$)");
  int origin = w.add(point(0, 0, 0));
  int axes = w.add("IFCAXIS2PLACEMENT3D(" + ref(origin) + ",$,$)");
  int storey_placement = w.add("IFCLOCALPLACEMENT($," + ref(axes) + ")");
  auto spatial = [&](char const* type, char const* name) {
    return w.add(std::string(type) + "(" + w.guid() + ",$,'" + name + "',$,$," +
                 ref(storey_placement) + ",$,$)");
  };
  int site = spatial("IFCSITE", "Site");
  int building = spatial("IFCBUILDING", "Building");
  int storey = spatial("IFCBUILDINGSTOREY", "Storey");
  w.add("IFCRELAGGREGATES(" + w.guid() + ",$,$,$," + ref(project) + ",(" + ref(site) + "))");
  w.add("IFCRELAGGREGATES(" + w.guid() + ",$,$,$," + ref(site) + ",(" + ref(building) + "))");
  w.add("IFCRELAGGREGATES(" + w.guid() + ",$,$,$," + ref(building) + ",(" + ref(storey) + "))");
  int context = w.add("IFCREPRESENTATIONCONTEXT('Body','Model')");

  std::string walls;
  int k = 0;
  for (int t = 0; t < o.tasks; ++t) {
    int item = brep(w, o.triangles);
    int rep = w.add("IFCSHAPEREPRESENTATION(" + ref(context) + ",'Body','Brep',(" + ref(item) + "))");
    int shape = w.add("IFCPRODUCTDEFINITIONSHAPE($,$,(" + ref(rep) + "))");
    int placement = 0;
    // k counts walls across all tasks, so with spacing 10 wall 3 stands at origin_x + 30.
    for (int j = 0; j < o.products_per_task; ++j, ++k) {
      // The first wall of a task always gets a placement; with shared_placement, the later walls
      // reuse it.
      if (j == 0 || !o.shared_placement) {
        int location = w.add(point(o.origin_x + o.spacing * k, 0, 0));
        int a = w.add("IFCAXIS2PLACEMENT3D(" + ref(location) + ",$,$)");
        placement = w.add("IFCLOCALPLACEMENT(" + ref(storey_placement) + "," + ref(a) + ")");
      }
      int wall = w.add("IFCWALL(" + w.guid() + ",$,'Wall " + std::to_string(k) + "',$,$," +
                       ref(placement) + "," + ref(shape) + ",$)");
      walls += (walls.empty() ? "" : ",") + ref(wall);
    }
  }
  // With no tasks or no products per task there are no walls, and the relation is left out rather
  // than written with an empty list.
  if (!walls.empty()) {
    w.add("IFCRELCONTAINEDINSPATIALSTRUCTURE(" + w.guid() + ",$,$,$,(" + walls + ")," +
          ref(storey) + ")");
  }
  out += "ENDSEC;\nEND-ISO-10303-21;\n";
  return out;
}

}  // namespace test
}  // namespace quorvane
