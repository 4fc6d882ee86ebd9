// Which command-line heads a CONNECT may put in front of OpenVPN's command line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tunnel {

// The first option of a head that the client may not give, and why.
struct CommandLineRefusal {
    std::string option;       // the piece of the head, as given
    std::string_view reason;  // completes "it names the option ..., which ..."
    bool operator==(const CommandLineRefusal&) const = default;
};

// The first piece of a command-line head that names an OpenVPN option the client may not
// give, by the option table (tunnel/openvpn_options.cpp); none when the head may be used.
// The head is split as the launch splits it; every piece beginning with "--" names an
// option, whose name ends at "=" and is compared exactly. A name the table does not hold is
// refused. The parameters of an option are the text after its "=" (if any) and the pieces
// up to the next option. An option confined to the installation directory is refused when
// one of its parameters is an absolute path or has a ".." component.
std::optional<CommandLineRefusal> rejectedCommandLineOption(std::string_view head);

// Whether a command-line head holds a control character (below 0x20, or 0x7F) other than
// the tab, which the launch keeps inside its argument. Such a byte would reach the log
// lines that show the head.
bool commandLineHoldsControlCharacter(std::string_view head);

}  // namespace tunnel
