// A stand-in for systemd-resolved's link calls on a test's own D-Bus bus: records each call.
//   fake_resolved <bus address> <record file> [METHOD=ERROR.NAME]...
// Takes the name org.freedesktop.resolve1, writes "ready" to standard output, then appends
// one line per call to the record file, such as "SetLinkDomains 7 corp.example ~.". A method
// named in an argument answers with that D-Bus error instead. Runs until its bus goes.
#include <arpa/inet.h>
#include <systemd/sd-bus.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// Serves one D-Bus object whose handlers turn a call's arguments into a line of text and then
// answer the call. main fills failures and opens record before it connects, so both are in place
// when sd_bus_process starts to run handlers. A handler parses its own message and passes the line
// to recordLine, which writes it and picks the answer. A message that fails to parse leaves no
// line, and its negative result goes back to sd-bus as the error.
std::FILE* record = nullptr;
std::map<std::string, std::string> failures;

// Writes and flushes the line before choosing the answer, so a refused call is on record too, and
// a caller that has its reply can already find the line in the file.
int recordLine(const std::string& line, sd_bus_message* message, sd_bus_error* error) {
    std::fprintf(record, "%s\n", line.c_str());
    std::fflush(record);
    const auto failure = failures.find(sd_bus_message_get_member(message));
    if (failure != failures.end()) {
        // sd_bus_error_set returns a negative value, which makes sd-bus send the error filled in
        // here as the reply.
        return sd_bus_error_set(error, failure->second.c_str(), "refused by the test");
    }
    return sd_bus_reply_method_return(message, "");
}

int setLinkDomains(sd_bus_message* message, void*, sd_bus_error* error) {
    int index = 0;
    std::string line = "SetLinkDomains";
    int result = sd_bus_message_read(message, "i", &index);
    line += " " + std::to_string(index);
    result = result < 0 ? result : sd_bus_message_enter_container(message, 'a', "(sb)");
    const char* name = nullptr;
    int routing = 0;
    // The read gives 0 at the end of the array and a negative value on failure. Link 3 with the
    // pair ("lan", true) yields "SetLinkDomains 3 ~lan".
    while (result >= 0 && (result = sd_bus_message_read(message, "(sb)", &name, &routing)) > 0) {
        line += std::string(" ") + (routing ? "~" : "") + name;
    }
    return result < 0 ? result : recordLine(line, message, error);
}

int setLinkDefaultRoute(sd_bus_message* message, void*, sd_bus_error* error) {
    int index = 0;
    // sd-bus stores a D-Bus boolean as a whole int, so a bool would be too small here.
    int on = 0;
    const int result = sd_bus_message_read(message, "ib", &index, &on);
    return result < 0 ? result
                      : recordLine("SetLinkDefaultRoute " + std::to_string(index) + (on ? " yes" : " no"),
                                   message, error);
}

std::string addressText(int family, const void* bytes, std::size_t size) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (size == (family == AF_INET ? 4u : 16u)) {
        inet_ntop(family, bytes, text, sizeof text);
    }
    return text;
}

int setLinkDnsEx(sd_bus_message* message, void*, sd_bus_error* error) {
    int index = 0;
    std::string line = "SetLinkDNSEx";
    int result = sd_bus_message_read(message, "i", &index);
    line += " " + std::to_string(index);
    result = result < 0 ? result : sd_bus_message_enter_container(message, 'a', "(iayqs)");
    while (result >= 0 && (result = sd_bus_message_enter_container(message, 'r', "iayqs")) > 0) {
        int family = 0;
        const void* bytes = nullptr;
        std::size_t size = 0;
        std::uint16_t port = 0;
        const char* name = nullptr;
        result = sd_bus_message_read(message, "i", &family);
        result = result < 0 ? result : sd_bus_message_read_array(message, 'y', &bytes, &size);
        // The name is read but not recorded: a struct must be consumed to its end before its
        // container can be exited.
        result = result < 0 ? result : sd_bus_message_read(message, "qs", &port, &name);
        result = result < 0 ? result : sd_bus_message_exit_container(message);
        line += " " + addressText(family, bytes, size) + (port ? "#" + std::to_string(port) : "");
    }
    return result < 0 ? result : recordLine(line, message, error);
}

int revertLink(sd_bus_message* message, void*, sd_bus_error* error) {
    int index = 0;
    const int result = sd_bus_message_read(message, "i", &index);
    return result < 0 ? result : recordLine("RevertLink " + std::to_string(index), message, error);
}

const sd_bus_vtable managerTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("SetLinkDomains", "ia(sb)", "", setLinkDomains, 0),
    SD_BUS_METHOD("SetLinkDefaultRoute", "ib", "", setLinkDefaultRoute, 0),
    SD_BUS_METHOD("SetLinkDNSEx", "ia(iayqs)", "", setLinkDnsEx, 0),
    SD_BUS_METHOD("RevertLink", "i", "", revertLink, 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: fake_resolved <bus address> <record file> [METHOD=ERROR.NAME]...\n");
        return 2;
    }
    for (int i = 3; i < argc; ++i) {
        const std::string failure = argv[i];
        const auto equals = failure.find('=');
        failures[failure.substr(0, equals)] = failure.substr(equals + 1);
    }
    record = std::fopen(argv[2], "a");
    sd_bus* bus = nullptr;
    int result = record ? sd_bus_new(&bus) : -1;
    result = result < 0 ? result : sd_bus_set_address(bus, argv[1]);
    result = result < 0 ? result : sd_bus_set_bus_client(bus, 1);
    result = result < 0 ? result : sd_bus_start(bus);
    result = result < 0 ? result
                        : sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/resolve1",
                                                   "org.freedesktop.resolve1.Manager", managerTable, nullptr);
    // Requested after the object is in place, so that whoever sees the name can call its methods.
    // With flags 0 the request fails if another connection owns the name.
    result = result < 0 ? result : sd_bus_request_name(bus, "org.freedesktop.resolve1", 0);
    if (result < 0) {
        std::fprintf(stderr, "fake_resolved: cannot serve on %s: %d\n", argv[1], result);
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        result = sd_bus_process(bus, nullptr);
        if (result < 0) {
            return 0;
        }
        // A positive result means there may be more to process at once; only 0 allows waiting,
        // here without a time limit.
        if (result == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) {
            return 0;
        }
    }
}
