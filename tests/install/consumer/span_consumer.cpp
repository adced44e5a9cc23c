// A program on C++20 that uses std::span beside the headers: the libraries' flags leave
// its standard as it chose it, whether they come from the CMake package or quorvane.pc.
//   span_consumer
// Exits non-zero when the program was compiled below C++20 or the box is not as built.
#include <quorvane/geometry/taxonomy/box.h>
#include <quorvane/parse/model/file.h>
#include <quorvane/plugin/manager.h>

#include <cstddef>
#include <iostream>
#include <memory>
#include <span>

#if __cplusplus < 202002L
#error "span_consumer is compiled below C++20: the libraries' flags lowered its standard"
#endif

namespace {

std::size_t count_faces(std::span<std::shared_ptr<quorvane::geom::taxonomy::face> const> faces) {
  std::size_t n = 0;
  for (auto const& f : faces) n += f ? 1 : 0;
  return n;
}

}  // namespace

int main() {
  auto const box = quorvane::geom::create_box(1.0, 2.0, 3.0);
  if (box->children.size() != 1) {
    std::cerr << "FAILED: a box of " << box->children.size() << " shells\n";
    return 1;
  }
  std::size_t const faces = count_faces(box->children.front()->children);
  if (faces != 6) {
    std::cerr << "FAILED: a shell of " << faces << " faces\n";
    return 1;
  }
  std::cout << "C++" << __cplusplus / 100 % 100 << ": a box of six faces through std::span\n";
  return 0;
}
