// The control protocol's request lines as a client writes them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/secret.h"

namespace control {

// "CONNECT~~~~logonname=USER~~~~pass=PASSWORD~~~~comdline=HEAD~~\n", in a Secret sized once.
platform::Secret connectRequestLine(std::string_view username, std::string_view password,
                                    std::string_view head);
// Its length in bytes, found without writing it.
std::size_t connectRequestLineLength(std::string_view username, std::string_view password,
                                     std::string_view head);
std::string disconnectRequestLine();
std::string statusRequestLine();
// "DETAIL\n".
std::string detailRequestLine();

}  // namespace control
