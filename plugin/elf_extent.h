// The check a plugin file passes before the dynamic loader sees it: a file of this
// platform's ELF class and byte order must hold every byte its program headers and its
// section header table point to. The loader maps segments without comparing them with
// the file size, and touching a page beyond the end of a truncated file raises SIGBUS.
// Internal to the plugin library; reads the file only and may run on any thread.
#ifndef QUORVANE_PLUGIN_ELF_EXTENT_H
#define QUORVANE_PLUGIN_ELF_EXTENT_H

#include <filesystem>

namespace quorvane {
namespace plugin {

// Returns when the file is complete, or when it is nothing the check understands (not
// ELF, another class or byte order, missing, a directory): the loader refuses those
// itself without mapping them. Throws invalid_plugin for a truncated or inconsistent
// ELF file and for a file that is no regular file or directory (a FIFO would block the
// loader for ever).
void check_elf_extent(std::filesystem::path const& path);

}  // namespace plugin
}  // namespace quorvane

#endif
