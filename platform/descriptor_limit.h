// The process's limit on open descriptors.
#pragma once

namespace platform {

// Raises the soft limit on open descriptors to the hard limit, so that many clients can wait
// at once. False when the system refuses; the limit then stays as it was.
bool raiseDescriptorLimit();

}  // namespace platform
