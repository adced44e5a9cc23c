// The check a plugin file passes before the dynamic loader sees it: it must be an ELF
// shared library of this platform's class, byte order and machine, holding every byte
// its program headers and its section header table point to. The loader maps segments
// without comparing them with the file size, and touching a page beyond the end of a
// truncated file raises SIGBUS; the loader's own refusal of a foreign file would end a
// host's whole scan, where a file that is no plugin of this platform is only skipped.
// Internal to the plugin library; reads the file only and may run on any thread.
#ifndef QUORVANE_PLUGIN_ELF_EXTENT_H
#define QUORVANE_PLUGIN_ELF_EXTENT_H

#include <filesystem>

namespace quorvane {
namespace plugin {

// Returns when the file is complete, or when it cannot be opened or is a directory: the
// loader reports those itself without mapping them. Throws invalid_plugin for a file
// that is empty or not ELF, of another class, byte order, machine or ELF type than a
// shared library of this platform, for a truncated or inconsistent ELF file and for a
// file that is no regular file or directory (a FIFO would block the loader for ever).
void check_elf_extent(std::filesystem::path const& path);

}  // namespace plugin
}  // namespace quorvane

#endif
