// A regular file's bytes mapped for reading, so that what is copied out of
// them later comes straight from the page cache, and the guard that keeps a
// file cut meanwhile from ending the process: a mapped page the file no
// longer has would otherwise raise SIGBUS.

#ifndef ZUDUVORA_PLATFORM_MAPPING_H_
#define ZUDUVORA_PLATFORM_MAPPING_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zuduvora::platform {

class MappedBytes {
 public:
  MappedBytes() = default;
  MappedBytes(const MappedBytes&) = delete;
  MappedBytes& operator=(const MappedBytes&) = delete;
  MappedBytes(MappedBytes&& other) noexcept
      : bytes_(std::exchange(other.bytes_, {})) {}
  MappedBytes& operator=(MappedBytes&& other) noexcept;
  ~MappedBytes() { Unmap(); }

  // Maps the first `bytes` bytes of the open regular file `fd`; the mapping
  // outlives the descriptor.  False, with nothing mapped, when the file
  // cannot be mapped (its file system may not allow it); throws
  // std::bad_alloc when the address space is exhausted.  Read the bytes only
  // within ReadMapped.
  [[nodiscard]] bool Map(int fd, uint64_t bytes);
  std::string_view Bytes() const { return bytes_; }
  void Unmap();

 private:
  std::string_view bytes_;
};

// Runs `read(argument)`, which reads bytes of a MappedBytes.  Where it reads
// a page the file no longer has, it stops there and false is returned; the
// process goes on.  Safe on several threads at once.
bool ReadMapped(void (*read)(void*), void* argument);

template <typename Read>
bool ReadMapped(Read&& read) {
  return ReadMapped(
      [](void* f) { (*static_cast<std::remove_reference_t<Read>*>(f))(); },
      &read);
}

}  // namespace zuduvora::platform

#endif  // ZUDUVORA_PLATFORM_MAPPING_H_
