// Fuzz target for the reading of the kernel's socket tables.
#include <fmt/format.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/socket_peer.h"
#include "property.h"

namespace {

using asio::ip::tcp;

constexpr std::array<std::array<unsigned char, 4>, 4> kAddresses = {
    {{127, 0, 0, 1}, {127, 0, 0, 2}, {0, 0, 0, 0}, {10, 1, 2, 3}}};
constexpr std::array<std::uint16_t, 3> kPorts = {12345, 40000, 8848};
constexpr std::uint32_t kNobody = std::numeric_limits<std::uint32_t>::max();

struct End {
    std::size_t address;
    std::size_t port;
    bool operator==(const End&) const = default;
};

struct Entry {
    End local;
    bool listening;
    std::optional<std::uint32_t> owner;  // none: the uid column does not read as one
};

// As the kernel prints it on a little-endian machine: each 32-bit word of the address as
// the number it holds in memory, then the port.
std::string tableText(const End& end, bool ipv6) {
    const auto& b = kAddresses[end.address];
    const std::string v4 = fmt::format("{:02X}{:02X}{:02X}{:02X}", b[3], b[2], b[1], b[0]);
    const bool wildcard = b == kAddresses[2];
    const std::string address = !ipv6      ? v4
                                : wildcard ? std::string(32, '0')
                                           : "0000000000000000FFFF0000" + v4;
    return fmt::format("{}:{:04X}", address, kPorts[end.port]);
}

tcp::endpoint endpointOf(const End& end, bool ipv6) {
    const auto& b = kAddresses[end.address];
    if (ipv6 && b == kAddresses[2]) {
        return {asio::ip::address_v6::any(), kPorts[end.port]};
    }
    return {asio::ip::address_v4(b), kPorts[end.port]};
}

End anyEnd(FuzzedDataProvider& input) {
    return {input.ConsumeIntegralInRange<std::size_t>(0, kAddresses.size() - 1),
            input.ConsumeIntegralInRange<std::size_t>(0, kPorts.size() - 1)};
}

std::string blanks(FuzzedDataProvider& input) {
    return std::string(input.ConsumeIntegralInRange(1, 3), input.ConsumeBool() ? ' ' : '\t');
}

std::string uidColumn(FuzzedDataProvider& input, std::optional<std::uint32_t>& owner) {
    static const std::array<std::string, 4> kUnreadable = {"x1", "-1", "4294967296", "12a"};
    if (input.ConsumeIntegralInRange(0, 7) == 0) {
        owner.reset();
        return kUnreadable[input.ConsumeIntegralInRange<std::size_t>(0, kUnreadable.size() - 1)];
    }
    owner = input.ConsumeIntegral<std::uint32_t>();
    return std::to_string(*owner);
}

struct Table {
    std::string text;
    std::vector<Entry> entries;
};

Table anyTable(FuzzedDataProvider& input, bool ipv6) {
    Table table{
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n",
        {}};
    const int count = input.ConsumeIntegralInRange(0, 8);
    for (int i = 0; i < count; ++i) {
        if (input.ConsumeIntegralInRange(0, 5) == 0) {
            // A line of one field, which no entry has.
            std::string line = input.ConsumeRandomLengthString(40);
            std::erase_if(line, [](char c) { return c == '\n' || c == ' ' || c == '\t'; });
            table.text += line + "\n";
            continue;
        }
        Entry entry{anyEnd(input), input.ConsumeBool(), std::nullopt};
        const End remote = anyEnd(input);
        const std::string uid = uidColumn(input, entry.owner);
        table.text += fmt::format(
            "{}{}:{}{}{}{}{}{}{}00000000:00000000{}00:00000000{}00000000{}{}{}0{}{} 1 0\n", blanks(input), i,
            blanks(input), tableText(entry.local, ipv6), blanks(input), tableText(remote, ipv6),
            blanks(input), entry.listening ? "0A" : "01", blanks(input), blanks(input), blanks(input),
            blanks(input), uid, blanks(input), blanks(input), 1000 + i);
        table.entries.push_back(entry);
    }
    return table;
}

void checkTable(FuzzedDataProvider& input) {
    const bool ipv6 = input.ConsumeBool();
    const Table table = anyTable(input, ipv6);
    const End own = anyEnd(input);

    std::vector<std::uint32_t> expectedListeners;
    for (const Entry& entry : table.entries) {
        const bool takesOwn = entry.local == own || (kAddresses[entry.local.address] == kAddresses[2] &&
                                                     entry.local.port == own.port);
        if (takesOwn && entry.listening) {
            expectedListeners.push_back(entry.owner.value_or(kNobody));
        }
    }
    fuzz::require(platform::findListenerOwners(table.text, ipv6, endpointOf(own, ipv6)) == expectedListeners,
                  "the listeners are the listening entries on the address or the wildcard, in order");
}

}  // namespace

// The reading of the kernel's socket tables (/proc/net/tcp and tcp6): in a table made of
// entries the kernel could print, with any spacing and with lines of other shapes between them,
// the listeners' owners found are those of the entries that match; any other bytes are read safely.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const tcp::endpoint server(asio::ip::make_address_v4("127.0.0.1"), 12345);
    for (const bool ipv6 : {false, true}) {
        (void)platform::findListenerOwners(bytes, ipv6, server);
    }
    FuzzedDataProvider input(data, size);
    checkTable(input);
    return 0;
}
