// Reads the ids, capability sets and no_new_privs of a process from /proc/<pid>/status.
#include "platform/process_credentials.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

namespace platform {

namespace {

// The value after "Name:\t" on the line that starts with it; none when there is no such line.
std::optional<std::string_view> valueOf(std::string_view text, std::string_view name) {
    for (std::size_t start = 0; start < text.size();) {
        // A last line without a line feed ends at the end of the text; `start` then passes the
        // size and the loop stops.
        const auto end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        // The colon must follow at once, so a longer field name that begins with `name` does not
        // match. The length check comes first because it keeps that index within the line.
        if (line.size() > name.size() && line.substr(0, name.size()) == name && line[name.size()] == ':') {
            std::string_view value = line.substr(name.size() + 1);
            value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
            return value;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Succeeds only when the whole text is one number in the base and fits the type: "12x" stops at
// the x and gives none, as do an empty text and an overflow.
template <typename Number>
std::optional<Number> wholeNumber(std::string_view text, int base) {
    Number number{};
    const auto [rest, error] = std::from_chars(text.data(), text.data() + text.size(), number, base);
    if (error != std::errc() || rest != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return number;
}

// "0\t0\t0\t0": the four ids of a Uid: or Gid: line.
std::optional<std::array<std::uint32_t, 4>> fourIds(std::optional<std::string_view> value) {
    if (!value) {
        return std::nullopt;
    }
    std::array<std::uint32_t, 4> ids{};
    std::string_view rest = *value;
    for (auto& id : ids) {
        const auto end = std::min(rest.find('\t'), rest.size());
        const auto number = wholeNumber<std::uint32_t>(rest.substr(0, end), 10);
        if (!number) {
            return std::nullopt;
        }
        id = *number;
        // After the last id there is no tab, so `end + 1` would pass the end; the limit leaves
        // `rest` empty. With only three ids, the fourth round meets an empty text and gives none.
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    // Anything still left, such as a fifth number, makes the line invalid.
    return rest.empty() ? std::optional(ids) : std::nullopt;
}

// The masks are hexadecimal without a prefix: "0000000000001000" becomes 0x1000, bit 12 alone,
// which is CAP_NET_ADMIN. `mask` stays unchanged when the line is absent or malformed.
bool readMask(std::string_view text, std::string_view name, std::uint64_t& mask) {
    const auto value = valueOf(text, name);
    const auto number = value ? wholeNumber<std::uint64_t>(*value, 16) : std::nullopt;
    if (number) {
        mask = *number;
    }
    return number.has_value();
}

}  // namespace

// All or nothing: one absent or malformed field gives none, so a caller cannot mistake a default
// zero for a value the kernel reported.
std::optional<ProcessCredentials> parseProcessCredentials(std::string_view statusText) {
    ProcessCredentials credentials;
    const auto userIds = fourIds(valueOf(statusText, "Uid"));
    const auto groupIds = fourIds(valueOf(statusText, "Gid"));
    const auto noNewPrivileges = valueOf(statusText, "NoNewPrivs");
    if (!userIds || !groupIds || !noNewPrivileges || (*noNewPrivileges != "0" && *noNewPrivileges != "1")) {
        return std::nullopt;
    }
    credentials.userIds = *userIds;
    credentials.groupIds = *groupIds;
    credentials.noNewPrivileges = *noNewPrivileges == "1";
    // Stops at the first mask that fails; the partly filled result is then discarded below.
    const bool masksRead = readMask(statusText, "CapInh", credentials.inheritable) &&
                           readMask(statusText, "CapPrm", credentials.permitted) &&
                           readMask(statusText, "CapEff", credentials.effective) &&
                           readMask(statusText, "CapBnd", credentials.bounding) &&
                           readMask(statusText, "CapAmb", credentials.ambient);
    return masksRead ? std::optional(credentials) : std::nullopt;
}

// Process id 0 stands for the calling process. A process that has already ended has no status
// file, which gives none.
std::optional<ProcessCredentials> readProcessCredentials(std::int32_t processId) {
    const std::string path =
        processId == 0 ? "/proc/self/status" : "/proc/" + std::to_string(processId) + "/status";
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    // Read up to end of file, since files under /proc report a size of zero.
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return parseProcessCredentials(text);
}

}  // namespace platform
