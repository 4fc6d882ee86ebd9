// Overwrites secrets before their memory is given back.
#include "platform/secret_wipe.h"

#include <cstring>

namespace platform {

// The whole buffer, not only the current length: bytes of an earlier, longer value or of
// a value moved out may still lie past it.
void wipeSecret(std::string& secret) {
    secret.resize(secret.capacity());
    ::explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

}  // namespace platform
