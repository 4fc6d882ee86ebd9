#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tunnel {

// The first piece of a command-line head that names an OpenVPN option the client may not
// give (one that runs programs or scripts, sets up their environment, loads code, reads
// another configuration or credentials it would send away, changes the working or root
// directory, writes a file or device, or reconfigures the management interface or the
// process's lifecycle), as given; none when the head may be used. The head is split as
// the launch splits it, and every piece beginning with "--" names an option.
std::optional<std::string> rejectedCommandLineOption(std::string_view head);

// Whether a command-line head holds a control character (below 0x20, or 0x7F) other than
// the tab, which the launch keeps inside its argument. Such a byte would reach the log
// lines that show the head.
bool commandLineHoldsControlCharacter(std::string_view head);

}  // namespace tunnel
