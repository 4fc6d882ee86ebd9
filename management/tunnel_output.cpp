// The tunnel program's own output, logged line by line.
#include "management/tunnel_output.h"

#include <algorithm>

#include "management/secret_filter.h"
#include "platform/log.h"
#include "platform/management_socket_encoding.h"

namespace management {

std::size_t tunnelOutputBytesKept(std::size_t lineLimit, std::string_view managementPassword) {
    return lineLimit + std::max<std::size_t>(managementPassword.size(), 1) - 1;
}

std::string tunnelOutputLogText(std::string_view keptLine, std::string_view managementPassword,
                                std::size_t lineLimit) {
    std::string masked = hideSecrets(std::string(keptLine), {managementPassword});
    masked.resize(std::min(masked.size(), lineLimit));
    return platform::decodeText(masked, platform::TextEncoding::isoLatin1).value_or("");
}

platform::LineSplitter::LineHandler tunnelOutputLogger(std::int32_t processId,
                                                       const platform::Secret& managementPassword,
                                                       std::size_t lineLimit) {
    return [processId, managementPassword, lineLimit](std::string_view line) {
        platform::logf("openvpn[{}]: {}", processId,
                       tunnelOutputLogText(line, managementPassword.reveal(), lineLimit));
    };
}

}  // namespace management
