// Adaptive choice of sample distances along a swept range: starting from seed distances
// (span joints, section positions, range ends), every interval whose straight
// interpolation between its end samples strays too far from the samples inside it is
// bisected. The routine knows nothing of function items: a callback turns a distance
// into a sampled_section. It keeps no state between calls and may run on several
// threads with distinct callbacks.
#ifndef QUORVANE_GEOMETRY_TAXONOMY_ADAPTIVE_SAMPLING_H
#define QUORVANE_GEOMETRY_TAXONOMY_ADAPTIVE_SAMPLING_H

#include <quorvane/geometry/taxonomy/export.h>

#include <Eigen/Core>

#include <cstddef>
#include <functional>
#include <vector>

namespace quorvane {
namespace geom {

// What is compared at one distance: the directrix origin and the section boundaries in
// world coordinates. Sections of one call must list corresponding boundaries and points
// in the same order.
struct QUORVANE_GEOMETRY_API sampled_section {
  Eigen::Vector3d origin = Eigen::Vector3d::Zero();
  std::vector<std::vector<Eigen::Vector3d>> boundaries;
};

// The most bisection points one call of deflection_samples may add.
constexpr std::size_t max_deflection_samples = 1000000;

// The sorted sample distances: the seeds (sorted, those within precision of the previous
// one dropped) and the bisection points of the intervals that fail the flatness test
// against the linear tolerance and the angular tolerance (radians). At most one seed
// left: returned without calling f. Throws std::runtime_error when neither precision nor
// linear is positive (the bisection would not end), "Deflection sampling exceeds the
// maximum sample count" past max_deflection_samples; exceptions of f propagate.
QUORVANE_GEOMETRY_API std::vector<double> deflection_samples(
    std::vector<double> seeds, std::function<sampled_section(double)> const& f, double linear,
    double angular, double precision);

}  // namespace geom
}  // namespace quorvane

#endif
