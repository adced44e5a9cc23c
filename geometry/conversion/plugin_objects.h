// Which plugin library each object a plugin made needs: the kernels, mappings, trees and
// serializers the registries hand out, and the clones of such kernels. The library stays
// loaded until the object's destructor has run, also when the registry entry that made
// it goes first (a registry destroyed at exit, a binding replaced). The
// destructors of those interfaces let go of it.
//
// Internal to the geometry library. Process-wide, guarded by one mutex; objects may be
// made and destroyed on several threads at once.
#ifndef QUORVANE_GEOMETRY_CONVERSION_PLUGIN_OBJECTS_H
#define QUORVANE_GEOMETRY_CONVERSION_PLUGIN_OBJECTS_H

#include <quorvane/plugin/module.h>

namespace quorvane {
namespace geom {
namespace plugin_objects {

// `object`, as the interface it was made as, needs the library of `module`. Nothing for
// a null object or a builtin module.
void tie(void const* object, plugin::module const& module);
// `copy` needs what `original` needs (a clone made by the original's code).
void tie_like(void const* copy, void const* original);
// From the destructor of the interface `object` was tied as: lets go of its library.
void untie(void const* object) noexcept;

}  // namespace plugin_objects
}  // namespace geom
}  // namespace quorvane

#endif
