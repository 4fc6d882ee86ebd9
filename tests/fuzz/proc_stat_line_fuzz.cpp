// Fuzz target for the reading of /proc/<pid>/stat lines.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "platform/process_table.h"
#include "property.h"

namespace {

// The kernel's command names are at most 15 bytes, any but the zero byte; the fields after
// the state are numbers.
void kernelLine(FuzzedDataProvider& input) {
    std::string name = input.ConsumeRandomLengthString(15);
    std::erase(name, '\0');
    const char state = input.ConsumeIntegralInRange<char>('A', 'Z');
    const std::string line = std::to_string(input.ConsumeIntegral<std::int32_t>()) + " (" + name + ") " +
                             state + " " + std::to_string(input.ConsumeIntegral<std::int64_t>()) +
                             " 0 -1 4194560\n";
    const auto status = platform::parseStatLine(line);
    fuzz::require(status.has_value(), "a line the kernel could print is read");
    fuzz::require(status->commandName == name, "the command name comes back whole");
    fuzz::require(status->state == state, "the state comes back");
}

void anyBytes(std::string_view line) {
    const auto status = platform::parseStatLine(line);
    if (!status) {
        return;
    }
    const std::size_t open = line.find('(');
    const std::size_t close = line.rfind(')');
    fuzz::require(status->commandName.data() == line.data() + open + 1 &&
                      open + 1 + status->commandName.size() == close,
                  "the command name lies between the first '(' and the last ')'");
    fuzz::require(close + 2 < line.size() && status->state == line[close + 2],
                  "the state is the character after the blank that follows the name");
}

}  // namespace

// The reading of /proc/<pid>/stat: a line the kernel could print gives back the command name
// and state it was made from, whatever blanks and parentheses the name holds, and any other
// bytes give pieces that lie where the line says.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    anyBytes(std::string_view(reinterpret_cast<const char*>(data), size));
    FuzzedDataProvider input(data, size);
    kernelLine(input);
    return 0;
}
