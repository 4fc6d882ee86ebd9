// The tunnel program's own output, logged line by line.
#include "management/tunnel_output.h"

#include "management/secret_filter.h"
#include "platform/log.h"
#include "platform/management_socket_encoding.h"
#include "platform/pipe_line_reader.h"

namespace management {

void logTunnelOutput(std::int32_t processId, platform::FileHandle output, platform::FileHandle errors,
                     const std::string& managementPassword, std::size_t lineLimit) {
    const auto logLine = [processId, managementPassword](std::string_view line) {
        const std::string text = platform::decodeText(line, platform::TextEncoding::isoLatin1).value_or("");
        platform::logf("openvpn[{}]: {}", processId, hideSecrets(text, {managementPassword}));
    };
    for (platform::FileHandle* pipe : {&output, &errors}) {
        if (pipe->isOpen()) {
            platform::PipeLineReader::start(std::move(*pipe), lineLimit, logLine);
        }
    }
}

}  // namespace management
