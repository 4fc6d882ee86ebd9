// Gathering the environment OpenVPN reports with a tunnel's device going up or down.
#include "management/updown_environment.h"

#include <utility>

namespace management {

namespace {

constexpr std::string_view kEnvPrefix = "ENV,";
constexpr std::string_view kEnvEnd = "ENV,END";

}  // namespace

std::optional<UpdownReport> UpdownGatherer::take(std::string_view parameters) {
    if (parameters == "UP" || parameters == "DOWN") {
        // Replaces a report left unfinished, so entries gathered before a repeated UP or DOWN
        // never mix with the new ones.
        gathering_ = UpdownReport{parameters == "UP" ? UpdownReport::Kind::up : UpdownReport::Kind::down, {}};
        dropped_ = 0;
        return std::nullopt;
    }
    if (!gathering_) {
        return std::nullopt;
    }
    // Has to be tested before the prefix, which "ENV,END" also starts with; otherwise END would be
    // dropped as an entry without "=" and the report would never complete.
    if (parameters == kEnvEnd) {
        return std::exchange(gathering_, std::nullopt);
    }
    if (parameters.starts_with(kEnvPrefix)) {
        takeEntry(parameters.substr(kEnvPrefix.size()));
    } else {
        ++dropped_;
    }
    return std::nullopt;
}

// The first value of a name counts.
void UpdownGatherer::takeEntry(std::string_view entry) {
    const std::size_t equals = entry.find('=');
    // The index of "=" is also the name's length: "dev=tun0" gives 3, leaving 8 - 3 - 1 = 4 for
    // the value. An empty value fits, an empty name does not.
    const bool fits = equals != std::string_view::npos && equals > 0 && equals <= kMaxNameLength &&
                      entry.size() - equals - 1 <= kMaxValueLength &&
                      gathering_->environment.size() < kMaxEntries;
    // A repeated name makes emplace return false, so it counts as dropped too.
    if (!fits || !gathering_->environment.emplace(entry.substr(0, equals), entry.substr(equals + 1)).second) {
        ++dropped_;
    }
}

}  // namespace management
