#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>

#include "platform/memory.h"

namespace zuduvora::platform {

bool HeapHasRoomFor(size_t bytes) {
  // Through a volatile pointer, so that the allocation is not left out.
  void* volatile block = std::malloc(bytes);
  const bool had = block != nullptr;
  std::free(block);
  return had;
}

size_t AddressSpaceLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > SIZE_MAX) {
    return SIZE_MAX;
  }
  return static_cast<size_t>(limit.rlim_cur);
}

}  // namespace zuduvora::platform
