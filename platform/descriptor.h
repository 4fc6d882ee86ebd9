#pragma once

namespace platform {

// Marks a descriptor close-on-exec, so that no child process inherits it.
bool setCloseOnExec(int descriptor);

// Closes a descriptor; a negative one is ignored.
void closeDescriptor(int descriptor);

}  // namespace platform
