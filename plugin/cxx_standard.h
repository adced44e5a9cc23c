// The public headers use std::filesystem, std::optional, std::variant and std::string_view:
// a program on an older standard is told so here, first, instead of by the errors those
// names would give further on. Every public header includes this before its own code.
// The standard stays the program's own choice: C++17 or any later one.
#ifndef QUORVANE_PLUGIN_CXX_STANDARD_H
#define QUORVANE_PLUGIN_CXX_STANDARD_H

#if !defined(__cplusplus) || __cplusplus < 201703L
#error "quorvane's headers need C++17 or later: compile with -std=c++17 or a later standard"
#endif

#endif
