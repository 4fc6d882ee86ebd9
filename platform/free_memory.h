// Gives the memory the allocator keeps free back to the system.
#pragma once

namespace platform {

// Returns to the system every whole page the allocator holds free, so that the process's
// resident memory goes back down after a peak (a crowd of clients that has gone, say).
void releaseFreeMemory();

}  // namespace platform
