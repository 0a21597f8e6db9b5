#include "platform/memory.h"

#include <cstdlib>

namespace zuduvora::platform {

bool HeapHasRoomFor(size_t bytes) {
  // Through a volatile pointer, so that the allocation is not left out.
  void* volatile block = std::malloc(bytes);
  const bool had = block != nullptr;
  std::free(block);
  return had;
}

}  // namespace zuduvora::platform
