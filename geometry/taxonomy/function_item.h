// Alignment function items: a placement (4x4 matrix) as a function of the distance u
// along an alignment. They carry no geometry of their own and are evaluated only
// through function-item evaluators. Span functions give the placement inside one span.
// Members pointing at other function items share them. Every class of one kind has the
// same fixed hash, so hashed containers tell them apart through the item order only.
// Items are filled by their maker and then only read; reads may run concurrently.
#ifndef QUORVANE_GEOMETRY_TAXONOMY_FUNCTION_ITEM_H
#define QUORVANE_GEOMETRY_TAXONOMY_FUNCTION_ITEM_H

#include <quorvane/geometry/taxonomy/curve.h>
#include <quorvane/geometry/taxonomy/item.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quorvane {
namespace geom {
namespace taxonomy {

class QUORVANE_GEOMETRY_API function_item : public implicit_item {
 public:
  using implicit_item::implicit_item;
  ~function_item() override;

  virtual double start() const = 0;
  virtual double end() const = 0;
  virtual double length() const { return end() - start(); }
};

// The placement at distance u from the start of one span.
class QUORVANE_GEOMETRY_API span_function {
 public:
  virtual ~span_function();
  virtual Eigen::Matrix4d operator()(double u) const = 0;
};

class QUORVANE_GEOMETRY_API lambda_span_function : public span_function {
 public:
  std::function<Eigen::Matrix4d(double)> fn;

  lambda_span_function() = default;
  explicit lambda_span_function(std::function<Eigen::Matrix4d(double)> f) : fn(std::move(f)) {}
  // Throws std::bad_function_call when fn is empty.
  Eigen::Matrix4d operator()(double u) const override;
};

// A straight span from `start` along `direction` (not necessarily of unit length).
class QUORVANE_GEOMETRY_API line_edge_function : public span_function {
 public:
  Eigen::Vector3d start = Eigen::Vector3d::Zero();
  Eigen::Vector3d direction = Eigen::Vector3d::UnitX();

  line_edge_function() = default;
  line_edge_function(Eigen::Vector3d const& s, Eigen::Vector3d const& d) : start(s), direction(d) {}
  Eigen::Matrix4d operator()(double u) const override;
};

// An arc of `circle` from `start_angle` in the direction of increasing angle, one unit
// of u per unit of arc length.
class QUORVANE_GEOMETRY_API circle_edge_function : public span_function {
 public:
  std::shared_ptr<taxonomy::circle> circle;
  double start_angle = 0;

  circle_edge_function() = default;
  circle_edge_function(std::shared_ptr<taxonomy::circle> c, double a0)
      : circle(std::move(c)), start_angle(a0) {}
  Eigen::Matrix4d operator()(double u) const override;
};

// One span given by a span function over [0, length].
class QUORVANE_GEOMETRY_API functor_item : public function_item {
 public:
  double length_ = 0;
  std::shared_ptr<span_function> fn;
  // Set by whoever builds the item and carried unchanged; nothing here reads them.
  std::int32_t type_group = 0;
  std::int32_t type_code = 0;

  using function_item::function_item;
  ~functor_item() override;

  item* clone_() const override;
  kinds kind() const override { return FUNCTOR_ITEM; }
  std::size_t calc_hash() const override;
  double start() const override { return 0.0; }
  double end() const override { return length_; }
};

// Spans laid end to end from a start distance.
class QUORVANE_GEOMETRY_API piecewise_function : public function_item {
 public:
  using spans_t = std::vector<std::shared_ptr<function_item const>>;

  piecewise_function(double start, spans_t const& spans,
                     express::base const& instance = express::base());
  // The spans of every part in order; the parts' own start distances are ignored.
  piecewise_function(double start, std::vector<std::shared_ptr<piecewise_function>> const& parts,
                     express::base const& instance = express::base());
  ~piecewise_function() override;

  spans_t const& spans() const { return spans_; }
  bool is_empty() const { return spans_.empty(); }

  item* clone_() const override;
  kinds kind() const override { return PIECEWISE_FUNCTION; }
  std::size_t calc_hash() const override;
  double start() const override { return start_; }
  double end() const override { return start_ + length(); }
  // The sum of the spans' lengths.
  double length() const override;

 private:
  double start_;
  spans_t spans_;
};

class QUORVANE_GEOMETRY_API gradient_function : public function_item {
 public:
  gradient_function(std::shared_ptr<piecewise_function const> horizontal,
                    std::shared_ptr<piecewise_function const> vertical,
                    express::base const& instance = express::base());
  ~gradient_function() override;

  std::shared_ptr<piecewise_function const> get_horizontal() const { return horizontal_; }
  std::shared_ptr<piecewise_function const> get_vertical() const { return vertical_; }

  item* clone_() const override;
  kinds kind() const override { return GRADIENT_FUNCTION; }
  std::size_t calc_hash() const override;
  // Where both parts are defined.
  double start() const override;
  double end() const override;

 private:
  std::shared_ptr<piecewise_function const> horizontal_;
  std::shared_ptr<piecewise_function const> vertical_;
};

class QUORVANE_GEOMETRY_API cant_function : public function_item {
 public:
  cant_function(std::shared_ptr<gradient_function const> gradient,
                std::shared_ptr<piecewise_function const> cant,
                express::base const& instance = express::base());
  ~cant_function() override;

  std::shared_ptr<gradient_function const> get_gradient() const { return gradient_; }
  std::shared_ptr<piecewise_function const> get_cant() const { return cant_; }

  item* clone_() const override;
  kinds kind() const override { return CANT_FUNCTION; }
  std::size_t calc_hash() const override;
  double start() const override;
  double end() const override;

 private:
  std::shared_ptr<gradient_function const> gradient_;
  std::shared_ptr<piecewise_function const> cant_;
};

class QUORVANE_GEOMETRY_API offset_function : public function_item {
 public:
  offset_function(std::shared_ptr<function_item const> basis,
                  std::shared_ptr<piecewise_function const> offset,
                  express::base const& instance = express::base());
  ~offset_function() override;

  std::shared_ptr<function_item const> get_basis() const { return basis_; }
  std::shared_ptr<piecewise_function const> get_offset() const { return offset_; }

  item* clone_() const override;
  kinds kind() const override { return OFFSET_FUNCTION; }
  std::size_t calc_hash() const override;
  // Exactly the range of the basis.
  double start() const override;
  double end() const override;

 private:
  std::shared_ptr<function_item const> basis_;
  std::shared_ptr<piecewise_function const> offset_;
};

}  // namespace taxonomy
}  // namespace geom
}  // namespace quorvane

#endif
