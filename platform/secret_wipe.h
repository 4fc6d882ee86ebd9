// Overwriting a secret's bytes before its memory is given back.
#pragma once

#include <string>

namespace platform {

// Overwrites every byte of the string's buffer with zeros in a way the compiler does not drop,
// then empties it.
void wipeSecret(std::string& secret);

}  // namespace platform
