#include "platform/socket_peer.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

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
        const std::size_t end = std::min(line.find_first_of(" \t", position), line.size());
        fields.push_back(line.substr(position, end - position));
        position = end;
    }
    return fields;
}

// Columns: sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
constexpr std::size_t kLocalColumn = 1;
constexpr std::size_t kRemoteColumn = 2;
constexpr std::size_t kUidColumn = 7;

std::optional<std::uint32_t> parseUserId(std::string_view field) {
    std::uint32_t uid = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), uid);
    if (error != std::errc() || end != field.data() + field.size()) {
        return std::nullopt;
    }
    return uid;
}

std::string readWholeFile(const char* path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

std::optional<std::uint32_t> findSocketOwner(std::string_view table, bool ipv6Table,
                                             const asio::ip::tcp::endpoint& own,
                                             const asio::ip::tcp::endpoint& peer) {
    const auto ownText = tableAddress(own, ipv6Table);
    const auto peerText = tableAddress(peer, ipv6Table);
    if (!ownText || !peerText) {
        return std::nullopt;
    }
    while (!table.empty()) {
        const std::size_t lineEnd = std::min(table.find('\n'), table.size());
        const auto fields = whitespaceFields(table.substr(0, lineEnd));
        table.remove_prefix(std::min(lineEnd + 1, table.size()));
        if (fields.size() > kUidColumn && fields[kLocalColumn] == *ownText && fields[kRemoteColumn] == *peerText) {
            return parseUserId(fields[kUidColumn]);
        }
    }
    return std::nullopt;
}

std::optional<std::uint32_t> userIdOwningPeer(const asio::ip::tcp::endpoint& local,
                                              const asio::ip::tcp::endpoint& remote) {
    if (auto uid = findSocketOwner(readWholeFile("/proc/net/tcp"), false, remote, local)) {
        return uid;
    }
    return findSocketOwner(readWholeFile("/proc/net/tcp6"), true, remote, local);
}

std::uint32_t effectiveUserId() { return static_cast<std::uint32_t>(::geteuid()); }

}  // namespace platform
