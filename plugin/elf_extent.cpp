/*
 * Checks a candidate plugin file, before the dynamic loader maps it, for being a complete ELF
 * shared library of this build's class, byte order and machine. The checks run from the
 * identification bytes to the full file header, then the program headers and each segment's file
 * range, and last the section header table. Every read goes through read_at, and every range is
 * tested by within against the size fstat reported. Any failure throws invalid_plugin naming the
 * file; a file that cannot be opened, or is a directory, returns without error.
 */
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <quorvane/plugin/elf_extent.h>
#include <quorvane/plugin/invalid_plugin.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quorvane {
namespace plugin {
namespace {

using file_header = ElfW(Ehdr);
using program_header = ElfW(Phdr);
using section_header = ElfW(Shdr);

#if __ELF_NATIVE_CLASS == 64
constexpr unsigned char native_class = ELFCLASS64;
#else
constexpr unsigned char native_class = ELFCLASS32;
#endif
#if __BYTE_ORDER == __LITTLE_ENDIAN
constexpr unsigned char native_data = ELFDATA2LSB;
#else
constexpr unsigned char native_data = ELFDATA2MSB;
#endif

// The machine this code runs on, as the ELF header of its own loaded library says.
unsigned native_machine() {
  // The machine is computed once and cached. dladdr on this library's own function gives its load
  // base, where the mapped ELF header begins; if that lookup fails, EM_NONE is kept.
  static unsigned const machine = [] {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void const*>(&check_elf_extent), &info) == 0 ||
        info.dli_fbase == nullptr) {
      return unsigned(EM_NONE);
    }
    return unsigned(static_cast<file_header const*>(info.dli_fbase)->e_machine);
  }();
  return machine;
}

char const* class_name(unsigned char elf_class) {
  switch (elf_class) {
    case ELFCLASS32:
      return "32-bit";
    case ELFCLASS64:
      return "64-bit";
    default:
      return "unknown";
  }
}

// Closes the descriptor on every way out.
class descriptor {
 public:
  explicit descriptor(int fd) : fd_(fd) {}
  ~descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  descriptor(descriptor const&) = delete;
  descriptor& operator=(descriptor const&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Whether [offset, offset + count * size) lies within a file of `length` bytes, without
// overflowing.
bool within(std::uint64_t offset, std::uint64_t count, std::uint64_t size, std::uint64_t length) {
  // For example, offset 100, count 3, size 40 and length 200 give (200 - 100) / 40 = 2, which is
  // less than 3, so the result is false. Dividing the remaining length avoids computing count *
  // size, which could wrap. A size of 0 passes whenever the offset does not exceed the length.
  if (offset > length) return false;
  if (size != 0 && count > (length - offset) / size) return false;
  return true;
}

bool read_at(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  // pread may return fewer bytes than asked for, so the loop continues from where it stopped. A
  // zero return (end of file) or an error yields false.
  while (size > 0) {
    ssize_t const got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

}  // namespace

void check_elf_extent(std::filesystem::path const& path) {
  std::string const name = path.native();
  // Non-blocking, so that a FIFO cannot stall the open itself.
  descriptor const fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  // A file that cannot be opened is left to the loader, which reports it without mapping anything.
  if (fd.get() < 0) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) return;
  if (!S_ISREG(st.st_mode)) throw invalid_plugin(name, "not a regular file");
  std::uint64_t const length = static_cast<std::uint64_t>(st.st_size);

  unsigned char ident[EI_NIDENT] = {};
  // Only the magic bytes are checked first, so a short or foreign file is reported as not ELF
  // rather than as a truncated header.
  if (length < SELFMAG || !read_at(fd.get(), ident, SELFMAG, 0) ||
      std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
    throw invalid_plugin(name, "it is not an ELF file");
  }
  if (length < sizeof(ident) || !read_at(fd.get(), ident, sizeof(ident), 0)) {
    throw invalid_plugin(name, "the file ends inside its ELF header");
  }
  if (ident[EI_CLASS] != native_class) {
    throw invalid_plugin(name, std::string("it is a ") + class_name(ident[EI_CLASS]) +
                                   " ELF file, not a " + class_name(native_class) + " one");
  }
  if (ident[EI_DATA] != native_data) {
    throw invalid_plugin(name, "its byte order is not that of this platform");
  }

  file_header header{};
  if (length < sizeof(header) || !read_at(fd.get(), &header, sizeof(header), 0)) {
    throw invalid_plugin(name, "the file ends inside its ELF header");
  }
  if (header.e_machine != native_machine()) {
    throw invalid_plugin(name, "it is built for another machine (ELF machine " +
                                   std::to_string(header.e_machine) + ")");
  }
  if (header.e_type != ET_DYN) {
    throw invalid_plugin(name, "it is no shared library (ELF type " +
                                   std::to_string(header.e_type) + ")");
  }
  // The entry size matters only when entries exist, so a file with no program headers may record
  // any size.
  if (header.e_phnum > 0 && header.e_phentsize != sizeof(program_header)) {
    throw invalid_plugin(name, "its program header size is not that of this platform");
  }
  if (!within(header.e_phoff, header.e_phnum, sizeof(program_header), length)) {
    throw invalid_plugin(name, "the file ends before its program headers");
  }
  std::vector<program_header> segments(header.e_phnum);
  if (!segments.empty() &&
      !read_at(fd.get(), segments.data(), segments.size() * sizeof(program_header), header.e_phoff)) {
    throw invalid_plugin(name, "the file ends before its program headers");
  }
  for (program_header const& segment : segments) {
    // With count 1, this tests p_offset + p_filesz <= length. For example, offset 4096 with length
    // 10000 leaves 5904 bytes, too few for a p_filesz of 8192.
    if (!within(segment.p_offset, 1, segment.p_filesz, length)) {
      throw invalid_plugin(name, "the file ends before the contents of its segments");
    }
  }
  // A zero offset means the file has no section header table, so nothing about sections is
  // checked.
  if (header.e_shoff != 0) {
    // A section count of 0 with a table present means the count is kept in the first
    // entry; that entry at least must be there.
    std::uint64_t const count = header.e_shnum == 0 ? 1 : header.e_shnum;
    if (header.e_shentsize != sizeof(section_header)) {
      throw invalid_plugin(name, "its section header size is not that of this platform");
    }
    if (!within(header.e_shoff, count, sizeof(section_header), length)) {
      throw invalid_plugin(name, "the file ends before its section headers");
    }
  }
}

}  // namespace plugin
}  // namespace quorvane
