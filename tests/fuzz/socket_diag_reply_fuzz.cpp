// Fuzz target for the reading of the kernel's socket-diagnostics reply.
#include <fuzzer/FuzzedDataProvider.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/socket_diag.h"
#include "property.h"

namespace {

using asio::ip::tcp;

// An end as the reference compares it: the IPv6 form of the address (IPv4 as v4-mapped)
// and the port.
struct End {
    std::array<unsigned char, 16> address;
    std::uint16_t port;
    bool operator==(const End&) const = default;
};

End endOf(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    const auto v6 =
        address.is_v4() ? asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4()) : address.to_v6();
    return {v6.to_bytes(), endpoint.port()};
}

End endInMessage(std::uint8_t family, const __be32 (&address)[4], __be16 port) {
    End end{{}, ntohs(port)};
    if (family == AF_INET) {
        end.address[10] = end.address[11] = 0xFF;
        std::memcpy(end.address.data() + 12, address, 4);
    } else {
        std::memcpy(end.address.data(), address, 16);
    }
    return end;
}

// The reading the reply must get, written plainly over offsets: messages in order, each
// read only when the whole of it is in the reply; an error, a message of another type or
// one too short to describe a socket ends it without an owner; the first socket with
// exactly both asked ends that is not in TIME_WAIT gives its owner.
std::optional<std::uint32_t> referenceOwner(std::string_view reply, const End& own, const End& peer) {
    std::size_t offset = 0;
    while (offset + sizeof(nlmsghdr) <= reply.size()) {
        nlmsghdr header;
        std::memcpy(&header, reply.data() + offset, sizeof(header));
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > reply.size() - offset) {
            return std::nullopt;
        }
        if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            header.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            return std::nullopt;
        }
        inet_diag_msg diag;
        std::memcpy(&diag, reply.data() + offset + NLMSG_HDRLEN, sizeof(diag));
        const bool bothEnds =
            endInMessage(diag.idiag_family, diag.id.idiag_src, diag.id.idiag_sport) == own &&
            endInMessage(diag.idiag_family, diag.id.idiag_dst, diag.id.idiag_dport) == peer;
        if (bothEnds && diag.idiag_state != TCP_TIME_WAIT) {
            return diag.idiag_uid;
        }
        offset += NLMSG_ALIGN(header.nlmsg_len);
    }
    return std::nullopt;
}

// The reply in a heap block of exactly its size, so that AddressSanitizer sees any read past it.
void checkReply(std::string_view reply, const tcp::endpoint& own, const tcp::endpoint& peer) {
    const std::unique_ptr<char[]> block(new char[reply.size()]);
    std::memcpy(block.get(), reply.data(), reply.size());
    const std::string_view copy(block.get(), reply.size());
    fuzz::require(
        platform::ownerInDiagReply(copy, own, peer) == referenceOwner(copy, endOf(own), endOf(peer)),
        "the owner is that of the first whole message with exactly both ends, never in TIME_WAIT");
}

// A few ends, so that generated messages often hold the asked ones; the IPv4 addresses
// also appear v4-mapped in IPv6 messages.
constexpr std::array<const char*, 4> kAddresses = {"127.0.0.1", "127.0.0.2", "::1", "fe80::1"};
constexpr std::array<std::uint16_t, 3> kPorts = {8848, 40000, 40001};

tcp::endpoint anyEndpoint(FuzzedDataProvider& input, bool ipv4) {
    const std::size_t address = input.ConsumeIntegralInRange<std::size_t>(0, 1) + (ipv4 ? 0 : 2);
    return {asio::ip::make_address(kAddresses[address]),
            kPorts[input.ConsumeIntegralInRange<std::size_t>(0, 2)]};
}

void putEnd(const tcp::endpoint& endpoint, std::uint8_t family, __be32 (&address)[4], __be16& port) {
    port = htons(endpoint.port());
    if (family == AF_INET && endpoint.address().is_v4()) {
        const auto bytes = endpoint.address().to_v4().to_bytes();
        std::memcpy(address, bytes.data(), bytes.size());
    } else {
        const auto bytes = endOf(endpoint).address;
        std::memcpy(address, bytes.data(), bytes.size());
    }
}

// One message as the kernel could send it, or with its type or length spoiled.
std::string anyMessage(FuzzedDataProvider& input) {
    const bool ipv4 = input.ConsumeBool();
    inet_diag_msg diag{};
    diag.idiag_family = input.ConsumeBool() ? AF_INET6 : AF_INET;
    putEnd(anyEndpoint(input, ipv4), diag.idiag_family, diag.id.idiag_src, diag.id.idiag_sport);
    putEnd(anyEndpoint(input, ipv4), diag.idiag_family, diag.id.idiag_dst, diag.id.idiag_dport);
    diag.idiag_state =
        input.ConsumeBool() ? TCP_TIME_WAIT : input.ConsumeIntegralInRange<std::uint8_t>(1, 12);
    diag.idiag_uid = input.ConsumeIntegral<std::uint32_t>();

    std::string body(reinterpret_cast<const char*>(&diag), sizeof(diag));
    body += input.ConsumeRandomLengthString(12);  // attributes the reading passes over
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_HDRLEN + body.size());
    header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    switch (input.ConsumeIntegralInRange(0, 9)) {
        case 0:
            header.nlmsg_type = input.ConsumeBool() ? NLMSG_ERROR : NLMSG_DONE;
            break;
        case 1:
            header.nlmsg_len = input.ConsumeIntegral<std::uint32_t>();
            break;
        default:
            break;
    }
    std::string message(reinterpret_cast<const char*>(&header), sizeof(header));
    message += body;
    message.resize(NLMSG_ALIGN(message.size()), '\0');
    return message;
}

void checkMessages(FuzzedDataProvider& input) {
    const bool ipv4 = input.ConsumeBool();
    const tcp::endpoint own = anyEndpoint(input, ipv4);
    const tcp::endpoint peer = anyEndpoint(input, ipv4);
    std::string reply;
    const int count = input.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < count; ++i) {
        reply += anyMessage(input);
    }
    if (input.ConsumeBool()) {
        reply.resize(input.ConsumeIntegralInRange<std::size_t>(0, reply.size()));  // a reply cut short
    }
    checkReply(reply, own, peer);
}

}  // namespace

// The reading of a socket-diagnostics reply: any bytes are read within the reply, and the
// owner found is the reference's: only a socket with exactly both asked ends counts, never
// one in TIME_WAIT, and nothing after an error or a message that does not fit. The input is
// both a reply of its own and the recipe for one made of messages the kernel could send.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const tcp::endpoint server(asio::ip::make_address("127.0.0.1"), 8848);
    const tcp::endpoint client(asio::ip::make_address("127.0.0.1"), 40000);
    checkReply(bytes, client, server);
    FuzzedDataProvider input(data, size);
    checkMessages(input);
    return 0;
}
