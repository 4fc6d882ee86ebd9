// Gathering the environment OpenVPN reports with a tunnel's device going up or down.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace management {

// The names and values OpenVPN would have given an --up or --down script.
using UpdownEnvironment = std::map<std::string, std::string, std::less<>>;

// One whole report: ">UPDOWN:UP" or ">UPDOWN:DOWN", its ">UPDOWN:ENV,name=value" lines, and
// ">UPDOWN:ENV,END".
struct UpdownReport {
    enum class Kind { up, down };
    Kind kind = Kind::up;
    UpdownEnvironment environment;
};

// Takes the parameters of ">UPDOWN:" notifications one at a time (the text after the colon)
// and gives the report once its END has come. The environment is bounded: a name or value
// beyond its length, an entry without "=", or entries beyond the count are dropped (and
// counted), so a report always completes. ENV lines outside a report are ignored; an UP or
// DOWN in the middle of one starts afresh.
class UpdownGatherer {
public:
    static constexpr std::size_t kMaxEntries = 512;
    static constexpr std::size_t kMaxNameLength = 64;
    static constexpr std::size_t kMaxValueLength = 512;

    std::optional<UpdownReport> take(std::string_view parameters);
    // Entries dropped from the report given last, or from the one being gathered.
    std::size_t droppedEntries() const { return dropped_; }

private:
    void takeEntry(std::string_view entry);

    std::optional<UpdownReport> gathering_;
    std::size_t dropped_ = 0;
};

}  // namespace management
