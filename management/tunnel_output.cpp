// The tunnel program's own output, logged line by line.
#include "management/tunnel_output.h"

#include "management/secret_filter.h"
#include "platform/log.h"
#include "platform/management_socket_encoding.h"

namespace management {

platform::LineSplitter::LineHandler tunnelOutputLogger(std::int32_t processId,
                                                       const std::string& managementPassword) {
    return [processId, managementPassword](std::string_view line) {
        const std::string text = platform::decodeText(line, platform::TextEncoding::isoLatin1).value_or("");
        platform::logf("openvpn[{}]: {}", processId, hideSecrets(text, {managementPassword}));
    };
}

}  // namespace management
