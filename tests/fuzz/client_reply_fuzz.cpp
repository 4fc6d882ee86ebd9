// Fuzz target for the client's reading of a reply and its escaping of what it shows.
#include <algorithm>
#include <string>
#include <string_view>

#include "client/outcome.h"
#include "client/reply_acceptance.h"
#include "client/terminal_text.h"
#include "property.h"
#include "reference_utf8.h"

namespace {

// What a terminal would act on or use to reorder the text shown.
bool actsOnTerminal(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x00AD || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) ||
           c == 0xFEFF || c == 0x061C || (c >= 0xE0000 && c <= 0xE007F);
}

bool safeToShow(std::string_view text) {
    const auto decoded = fuzz::referenceUtf8(text);
    if (!decoded) {
        return false;
    }
    for (const char32_t c : *decoded) {
        if (actsOnTerminal(c)) {
            return false;
        }
    }
    return true;
}

// Every line of the text, each without its newline.
bool everyLineSafeToShow(std::string_view text) {
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (!safeToShow(text.substr(start, end - start))) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

}  // namespace

// The first byte picks the request; the rest is the reply line. An accepted reply is one
// line; a DETAIL reply's object is written back as it was read; whatever is shown, as text,
// as JSON or as status -v's lines (whatever number `since` holds), decodes as UTF-8 without a
// character a terminal would act on.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const auto request = static_cast<client::RequestKind>(data[0] % 4);
    const std::string_view line(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto accepted = client::acceptReply(request, line);
    if (accepted) {
        fuzz::require(line.find('\n') == line.size() - 1, "an accepted reply is one line");
        fuzz::require(accepted->detail.has_value() == (request == client::RequestKind::detail &&
                                                       accepted->reply.kind == control::Reply::Kind::ok),
                      "only DETAIL's OK carries a report");
    }
    if (accepted && accepted->detail) {
        const std::string json = client::printableJson(control::detailJson(*accepted->detail));
        fuzz::require(safeToShow(json), "the JSON shown holds nothing a terminal acts on");
        fuzz::require(control::parseDetailJson(json) == accepted->detail,
                      "the JSON shown reads as the report");
        fuzz::require(everyLineSafeToShow(client::detailLines(*accepted->detail)),
                      "status -v's lines hold nothing a terminal acts on");
    }
    fuzz::require(safeToShow(client::printable(line)), "the text shown holds nothing a terminal acts on");
    return 0;
}
