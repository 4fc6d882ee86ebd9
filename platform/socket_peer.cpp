// Finds the users behind a connection's far end: its own socket, then listeners on it.
#include "platform/socket_peer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/socket_diag.h"

namespace platform {

namespace {

// The kernel prints each 32-bit word of an address as the word it holds in memory,
// in hexadecimal, and the port in host order.
template <std::size_t N>
std::string tableAddress(const std::array<unsigned char, N>& bytes, std::uint16_t port) {
    std::string text;
    for (std::size_t offset = 0; offset < N; offset += 4) {
        std::uint32_t word = 0;
        std::memcpy(&word, bytes.data() + offset, sizeof(word));
        text += fmt::format("{:08X}", word);
    }
    return text + fmt::format(":{:04X}", port);
}

std::optional<std::string> tableAddress(const asio::ip::tcp::endpoint& endpoint, bool ipv6Table) {
    const auto address = endpoint.address();
    // An IPv4 connection on a dual-stack socket stands in the IPv6 table under its v4-mapped
    // address, so an IPv4 endpoint has a text for both tables. An IPv6 endpoint has none for the
    // IPv4 table.
    if (ipv6Table) {
        const auto v6 = address.is_v4() ? asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4())
                                        : address.to_v6();
        return tableAddress(v6.to_bytes(), endpoint.port());
    }
    if (!address.is_v4()) {
        return std::nullopt;
    }
    return tableAddress(address.to_v4().to_bytes(), endpoint.port());
}

std::vector<std::string_view> whitespaceFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t position = 0;
    while ((position = line.find_first_not_of(" \t", position)) != std::string_view::npos) {
        // The last field has no blank after it: the search then gives npos, which the minimum
        // turns into the line's end, and the next round finds nothing and stops. The fields are
        // views into the line and live only as long as its text.
        const std::size_t end = std::min(line.find_first_of(" \t", position), line.size());
        fields.push_back(line.substr(position, end - position));
        position = end;
    }
    return fields;
}

// Columns: sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
constexpr std::size_t kLocalColumn = 1;
constexpr std::size_t kStateColumn = 3;
constexpr std::size_t kUidColumn = 7;
constexpr std::string_view kListenState = "0A";

// Calls `visit` with the fields of every entry of the table.
template <typename Visit>
void forEachEntry(std::string_view table, Visit visit) {
    while (!table.empty()) {
        const std::size_t lineEnd = std::min(table.find('\n'), table.size());
        const auto fields = whitespaceFields(table.substr(0, lineEnd));
        table.remove_prefix(std::min(lineEnd + 1, table.size()));
        // Visitors may index up to kUidColumn without checking. The table's heading line has
        // enough words to pass here too; its state column is no state number, so a comparison with
        // kListenState drops it.
        if (fields.size() > kUidColumn) {
            visit(fields);
        }
    }
}

asio::ip::tcp::endpoint wildcardFor(const asio::ip::tcp::endpoint& endpoint, bool ipv6Table) {
    if (ipv6Table) {
        return {asio::ip::address_v6::any(), endpoint.port()};
    }
    return {asio::ip::address_v4::any(), endpoint.port()};
}

std::optional<std::uint32_t> parseUserId(std::string_view field) {
    std::uint32_t uid = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), uid);
    // The number must fill the whole field: "1000x" or an empty field gives none, not 1000 or 0,
    // which would be root.
    if (error != std::errc() || end != field.data() + field.size()) {
        return std::nullopt;
    }
    return uid;
}

std::string readWholeFile(const char* path) {
    std::string content;
    const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return content;
    }
    std::array<char, 16384> chunk;
    ssize_t count = 0;
    // An interrupted read gives -1, appends nothing and is tried again; the end of the file or
    // another error ends the loop with what was read so far.
    while ((count = ::read(descriptor, chunk.data(), chunk.size())) > 0 || (count < 0 && errno == EINTR)) {
        content.append(chunk.data(), static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
    }
    ::close(descriptor);
    return content;
}

}  // namespace

std::vector<std::uint32_t> findListenerOwners(std::string_view table, bool ipv6Table,
                                              const asio::ip::tcp::endpoint& own) {
    const auto ownText = tableAddress(own, ipv6Table);
    const auto wildcardText = tableAddress(wildcardFor(own, ipv6Table), ipv6Table);
    std::vector<std::uint32_t> owners;
    if (!ownText) {
        return owners;
    }
    forEachEntry(table, [&](const std::vector<std::string_view>& fields) {
        const bool takesOwn = fields[kLocalColumn] == *ownText || fields[kLocalColumn] == *wildcardText;
        if (takesOwn && fields[kStateColumn] == kListenState) {
            // An owner that cannot be read counts as nobody's: the caller then refuses.
            owners.push_back(
                parseUserId(fields[kUidColumn]).value_or(std::numeric_limits<std::uint32_t>::max()));
        }
    });
    return owners;
}

std::vector<std::uint32_t> userIdsOwningPeer(const asio::ip::tcp::endpoint& local,
                                             const asio::ip::tcp::endpoint& remote) {
    const std::string ipv4Table = readWholeFile("/proc/net/tcp");
    const std::string ipv6Table = readWholeFile("/proc/net/tcp6");
    // The ends are swapped because the socket sought is the far one: it is bound to `remote` and
    // connected to `local`. Both tables are read before this lookup, so a listener that closes
    // during it still counts.
    const auto peerOwner = connectionOwner(remote, local);
    if (!peerOwner) {
        return {};
    }
    // The connection's owner comes first, then the listeners' owners; a user may appear more than
    // once. An empty result means only that no owner was found.
    std::vector<std::uint32_t> owners{*peerOwner};
    for (const std::uint32_t listener : findListenerOwners(ipv4Table, false, remote)) {
        owners.push_back(listener);
    }
    for (const std::uint32_t listener : findListenerOwners(ipv6Table, true, remote)) {
        owners.push_back(listener);
    }
    return owners;
}

std::uint32_t effectiveUserId() {
    return static_cast<std::uint32_t>(::geteuid());
}

}  // namespace platform
