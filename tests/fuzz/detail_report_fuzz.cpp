// Fuzz target for the DETAIL reply's JSON object: its writer together with its reader.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <string_view>

#include "control/detail_report.h"
#include "property.h"
#include "reference_utf8.h"

namespace {

// The value is an argument, so its bytes are drawn from the input before the choice to keep it. A
// dropped number therefore uses up as much input as a kept one.
template <typename T>
std::optional<T> maybe(FuzzedDataProvider& bytes, T value) {
    return bytes.ConsumeBool() ? std::optional(value) : std::nullopt;
}

// Unlike maybe, this makes the choice first and draws the text only when it is kept, so an absent
// text costs one choice and no more.
std::optional<std::string> maybeText(FuzzedDataProvider& bytes) {
    return bytes.ConsumeBool() ? std::optional(bytes.ConsumeRandomLengthString(64)) : std::nullopt;
}

// Once the input runs out, strings come out empty and choices come out false, so even an empty
// input gives a complete report with every optional field absent.
control::DetailReport reportFrom(FuzzedDataProvider& bytes) {
    control::DetailReport report;
    report.state = bytes.ConsumeRandomLengthString(32);
    report.since = maybe(bytes, bytes.ConsumeIntegral<std::int64_t>());
    report.pid = maybe(bytes, bytes.ConsumeIntegral<std::int32_t>());
    report.tunnelAddress = maybeText(bytes);
    report.serverAddress = maybeText(bytes);
    report.serverPort = maybe(bytes, bytes.ConsumeIntegral<std::uint16_t>());
    report.failureReason = maybeText(bytes);
    report.installDirectory = bytes.ConsumeRandomLengthString(64);
    report.programName = bytes.ConsumeRandomLengthString(32);
    report.version = bytes.ConsumeRandomLengthString(16);
    // The origin is absent or one of the two constants, never random text, which is why
    // textsAreUtf8 can leave it out.
    if (bytes.ConsumeBool()) {
        report.origin = std::string(bytes.ConsumeBool() ? control::kLaunchedOrigin : control::kFoundOrigin);
    }
    return report;
}

// Decides which promise requireWrittenReportReadsBack holds the writer to. An absent text counts
// as UTF-8.
bool textsAreUtf8(const control::DetailReport& report) {
    const auto utf8 = [](const std::optional<std::string>& text) {
        return !text || fuzz::referenceUtf8(*text);
    };
    return utf8(report.state) && utf8(report.tunnelAddress) && utf8(report.serverAddress) &&
           utf8(report.failureReason) && utf8(report.installDirectory) && utf8(report.programName) &&
           utf8(report.version);
}

// A newline (0x0A) fails the lower bound, which keeps the text to one line. A byte such as 0xC3
// fails too: as a signed char it is negative, as an unsigned one it is above 0x7E.
void requireOneLineOfPrintableAscii(std::string_view line) {
    for (const char c : line) {
        fuzz::require(c >= 0x20 && c < 0x7f, "the line holds only printable ASCII");
    }
}

// A report made from the bytes reads back as itself when its texts are UTF-8; otherwise it
// still reads back, and what it reads back as is written and read again unchanged.
void requireWrittenReportReadsBack(FuzzedDataProvider& bytes) {
    const control::DetailReport report = reportFrom(bytes);
    const std::string line = control::detailJson(report);
    requireOneLineOfPrintableAscii(line);
    const std::optional<control::DetailReport> read = control::parseDetailJson(line);
    fuzz::require(read.has_value(), "every written line reads back");
    if (textsAreUtf8(report)) {
        fuzz::require(*read == report, "a report with UTF-8 texts reads back as itself");
    } else {
        // The first reading, not the original report, is the yardstick here, because bytes that
        // are not UTF-8 need not survive the first writing.
        fuzz::require(control::parseDetailJson(control::detailJson(*read)) == read,
                      "a report with other bytes reads back as one that stays the same");
    }
}

// Reading arbitrary bytes never crashes; what it accepts is written and read back the same.
void requireReadReportWritesBack(std::string_view text) {
    const std::optional<control::DetailReport> read = control::parseDetailJson(text);
    if (read) {
        fuzz::require(textsAreUtf8(*read), "every text read is UTF-8");
        // Reports are compared, not texts: the line written may differ from the bytes that were
        // read.
        fuzz::require(control::parseDetailJson(control::detailJson(*read)) == read,
                      "what is read is written and read back the same");
    }
}

}  // namespace

// The same bytes serve twice, first as JSON text to read and then as the choices that build a
// report to write.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    requireReadReportWritesBack(std::string_view(reinterpret_cast<const char*>(data), size));
    FuzzedDataProvider bytes(data, size);
    requireWrittenReportReadsBack(bytes);
    return 0;
}
