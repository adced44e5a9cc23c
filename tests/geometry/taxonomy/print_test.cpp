/*
 * Checks the exact text that each taxonomy item's print writes. The item's kind comes first, then
 * its values on the same line or its parts indented beneath it, and parts that are not set are
 * left out. The dump helper renders one item at a chosen indent into a string, so each expectation
 * compares whole output. The tests also show that print follows the caller's stream formatting,
 * and that an edge bound to a parsed instance ends with that instance's step text only while its
 * model exists.
 */
#include <quorvane/geometry/taxonomy/collection.h>
#include <quorvane/geometry/taxonomy/curve.h>
#include <quorvane/geometry/taxonomy/edge.h>
#include <quorvane/geometry/taxonomy/matrix4.h>
#include <quorvane/geometry/taxonomy/style.h>
#include <quorvane/geometry/taxonomy/sweep.h>

#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/model/file.h>

#include "support/test_schema.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace quorvane::geom::taxonomy;

// Uses a fresh stream so the result holds one item's text only; indent is the count of spaces
// before the item's own line.
std::string dump(item const& i, int indent = 0) {
  std::ostringstream os;
  i.print(os, indent);
  return os.str();
}

TEST(ItemPrint, ValueItems) {
  EXPECT_EQ(dump(point3(1, 2.5, 0)), "point3 1 2.5 0\n");
  // A default point prints its kind alone, with no coordinates.
  EXPECT_EQ(dump(point3()), "point3\n");
  EXPECT_EQ(dump(direction3(0, 0, 1), 2), "  direction3 0 0 1\n");
  EXPECT_EQ(dump(matrix4()), "matrix4\n");
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m(0, 3) = 7;  // column-major: the translation comes last
  // Column-major order puts the 7 at row 0, column 3 as the thirteenth of the sixteen numbers.
  EXPECT_EQ(dump(matrix4(m)), "matrix4 1 0 0 0 0 1 0 0 0 0 1 0 7 0 0 1\n");
}

TEST(ItemPrint, Conics) {
  circle c;
  c.radius = 2;
  // Parts and named values sit four spaces deeper than the item's own line.
  EXPECT_EQ(dump(c), "circle\n    radius 2\n");
  c.matrix = std::make_shared<matrix4>();
  // A default matrix prints as its bare kind and comes before the radius.
  EXPECT_EQ(dump(c), "circle\n    matrix4\n    radius 2\n");
  ellipse e;
  e.radius = 3;
  e.radius2 = 1.5;
  // At indent 1 the ellipse line starts with one space and its part with five; both radii share
  // one line.
  EXPECT_EQ(dump(e, 1), " ellipse\n     radii 3 1.5\n");
  std::ostringstream fixed;
  fixed.setf(std::ios::fixed);
  fixed.precision(3);
  c.print(fixed, 0);
  // The radius takes the stream's fixed three-decimal format, so print writes numbers with the
  // caller's stream flags.
  EXPECT_EQ(fixed.str(), "circle\n    matrix4\n    radius 2.000\n");
}

TEST(ItemPrint, Edges) {
  edge e(std::make_shared<point3>(0, 0, 0), std::make_shared<point3>(1, 0, 0));
  // The two brackets are empty flags; each trim prints beneath its label at the same depth.
  EXPECT_EQ(dump(e, 2),
            "  edge [ ] [ ]\n"
            "      start\n"
            "      point3 0 0 0\n"
            "      end\n"
            "      point3 1 0 0\n");
  e.reverse();
  e.start = 0.5;
  e.end = boost::blank();
  e.basis = std::make_shared<line>();
  // After reverse the first bracket holds R; the basis prints before start, a parameter trim
  // prints as a parameter line, and a blank end prints nothing under its label.
  EXPECT_EQ(dump(e),
            "edge [R] [ ]\n"
            "    line\n"
            "    start\n"
            "    parameter 0.5\n"
            "    end\n");
}

TEST(ItemPrint, EdgeEndsWithTheStepTextOfALiveInstance) {
  quorvane::logger log;
  log.output_format(quorvane::logger::records);
  auto model = std::make_unique<quorvane::file>(&quorvane::test::test_schema(),
                                                quorvane::filetype::spf, "", log);
  express::base point =
      model->create(quorvane::test::test_schema().declaration_by_name("IfcCartesianPoint"));
  point.set_attribute_value("Coordinates", std::vector<double>{1, 2});
  std::ostringstream step;
  point.to_string(step, false);
  // Makes sure the instance's step text names its entity before the suffix check relies on it.
  ASSERT_NE(step.str().find("IfcCartesianPoint"), std::string::npos);

  edge e(std::make_shared<point3>(), std::make_shared<point3>());
  e.instance = point;
  std::string const with = dump(e);
  // The step text is expected as the edge's last part, indented like the others.
  std::string const last = "    " + step.str() + "\n";
  ASSERT_GE(with.size(), last.size());
  EXPECT_EQ(with.substr(with.size() - last.size()), last);

  // Destroying the model drops the step line from the edge's output, so it appears only while the
  // model lives.
  model.reset();
  EXPECT_EQ(dump(e), "edge [ ] [ ]\n    start\n    point3\n    end\n    point3\n");
}

TEST(ItemPrint, Collections) {
  collection empty;
  EXPECT_EQ(dump(empty), "collection\n");
  empty.matrix = std::make_shared<matrix4>(Eigen::Matrix4d::Identity());
  // Even with a matrix set, an empty collection prints only its kind.
  EXPECT_EQ(dump(empty), "collection\n");

  shell s;
  // With closed left unset the shell reports unknown; once it is set to false it prints no.
  EXPECT_EQ(dump(s), "shell\n    closed unknown\n");
  s.closed = false;
  auto f = std::make_shared<face>();
  f->basis = std::make_shared<line>();
  s.children.push_back(f);
  // Placement from an origin and two axes: the origin 0 0 1 shows up as the thirteenth to
  // fifteenth printed values.
  s.matrix = std::make_shared<matrix4>(Eigen::Vector3d(0, 0, 1), Eigen::Vector3d::UnitZ(),
                                       Eigen::Vector3d::UnitX());
  EXPECT_EQ(dump(s),
            "shell\n"
            "    matrix4 1 0 0 0 0 1 0 0 0 0 1 0 0 0 1 1\n"
            "    face\n"
            "        basis\n"
            "            line\n"
            "    closed no\n");

  loft l;
  // A default loft still prints its axis label.
  EXPECT_EQ(dump(l), "loft\n    axis\n");
}

TEST(ItemPrint, Extrusion) {
  auto profile = std::make_shared<loop>();
  // The null first argument leaves no line; the depth sits on the kind's line, then the direction,
  // then the profile.
  extrusion x(nullptr, profile, std::make_shared<direction3>(0, 0, 1), 2.5);
  EXPECT_EQ(dump(x), "extrusion 2.5\n    direction3 0 0 1\n    loop\n");
}

TEST(ItemPrint, Style) {
  style s("IfcWall");
  s.diffuse.components() = Eigen::Vector3d(0.9, 0.9, 0.9);
  s.second_colour.components() = Eigen::Vector3d(1, 0, 0);
  s.transparency = 0.5;
  // Only name and diffuse print: the second colour and transparency set above add no lines, and
  // style parts use their own indents (5 and 12 at indent 0).
  EXPECT_EQ(dump(s),
            "style\n"
            "     name IfcWall\n"
            "     diffuse\n"
            "            colour 0.9 0.9 0.9\n");
  s.specular.components() = Eigen::Vector3d(1, 1, 1);
  // Specular appears once set; its colour line sits one space deeper than diffuse's (14 against 13
  // at indent 1).
  EXPECT_EQ(dump(s, 1),
            " style\n"
            "      name IfcWall\n"
            "      diffuse\n"
            "             colour 0.9 0.9 0.9\n"
            "      specular\n"
            "              colour 1 1 1\n");
}

TEST(ItemPrint, GenericItemsPrintTheirKind) {
  // Items without a print of their own give only their kind at the given indent.
  EXPECT_EQ(dump(offset_curve()), "offset_curve\n");
  EXPECT_EQ(dump(revolve(), 4), "    revolve\n");
}

}  // namespace
