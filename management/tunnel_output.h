// The tunnel program's own output, logged line by line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/line_splitter.h"
#include "platform/secret.h"

namespace management {

// How many bytes of each output line must be kept so that the line can be masked and then
// cut at `lineLimit`: a management password that begins before the cut is kept whole.
std::size_t tunnelOutputBytesKept(std::size_t lineLimit, std::string_view managementPassword);

// One output line as it is logged: the management password masked first, then cut at
// `lineLimit` bytes, so that a cut inside the password leaves none of it; read as ISO
// Latin-1. `keptLine` holds the line's first tunnelOutputBytesKept bytes (or all of it).
std::string tunnelOutputLogText(std::string_view keptLine, std::string_view managementPassword,
                                std::size_t lineLimit);

// Whether a line of the tunnel program's output tells an error of its own ("Options error:
// ...", "... ERROR: ..."): any line naming an error, but not the closing line "Exiting due to
// fatal error", which only follows the one that says what the error was.
bool isOwnErrorLine(std::string_view line);

// What the service keeps of one tunnel program's output beyond the log: the last line that
// told an error of its own (as logged: masked, cut, decoded), and when the output has ended
// (both streams closed, as they are once the program has exited).
class TunnelOutputRecord {
public:
    explicit TunnelOutputRecord(int streams = 2) : openStreams_(streams) {}

    void takeLine(std::string loggedText);
    void streamEnded();

    const std::optional<std::string>& lastErrorLine() const { return lastErrorLine_; }
    bool hasEnded() const { return openStreams_ <= 0; }
    // Calls back once the output has ended (at once when it has).
    void onEnded(std::function<void()> callback);

private:
    std::optional<std::string> lastErrorLine_;
    int openStreams_;
    std::vector<std::function<void()>> endCallbacks_;
};

// The handler that logs each line the tunnel program writes on its standard output and
// standard error, its first line included, as "openvpn[PID]: ..." (see tunnelOutputLogText).
// It is to be given each line's first tunnelOutputBytesKept bytes.
// Each line's logged text is also handed to `record` when one is given.
platform::LineSplitter::LineHandler tunnelOutputLogger(std::int32_t processId,
                                                       const platform::Secret& managementPassword,
                                                       std::size_t lineLimit,
                                                       std::shared_ptr<TunnelOutputRecord> record = nullptr);

}  // namespace management
