// Gives the memory the allocator keeps free back to the system.
#include "platform/free_memory.h"

#include <malloc.h>

namespace platform {

void releaseFreeMemory() {
    ::malloc_trim(0);
}

}  // namespace platform
