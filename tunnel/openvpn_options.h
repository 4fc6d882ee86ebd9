// Every OpenVPN option a command-line head may name, and what the head may do with it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace tunnel {

enum class OptionUse {
    // Given as the client likes.
    allowed,
    // Every parameter must name a path inside the installation directory (OpenVPN's working
    // directory): relative, without a ".." component.
    confinedPaths,
    // Never given.
    refused,
    // Refused when the parameter at `fileParameter` is given and is none of `promptWords`:
    // that parameter names a file.
    refusedWithFileParameter,
};

// Why an option is refused.
enum class RefusalReason {
    none,
    runsProgram,
    preparesScripts,
    loadsCode,
    readsConfigurationOrCredentials,
    changesDirectory,
    writesFileOrDevice,
    managementOrLifecycle,
    changesProcessIdentity,
    standaloneOperation,
    removed,
};

struct OpenVpnOption {
    std::string_view name;  // without the leading "--"
    OptionUse use = OptionUse::allowed;
    RefusalReason reason = RefusalReason::none;
    std::size_t fileParameter = 0;  // from 1; only for refusedWithFileParameter
    std::span<const std::string_view> promptWords = {};
};

// The whole table: every option of OpenVPN 2.6 (with the names of later versions and other
// platforms), each once.
std::span<const OpenVpnOption> openVpnOptions();

// The table's entry for an option name (without "--"), compared exactly; none for a name
// the table does not hold.
std::optional<OpenVpnOption> findOpenVpnOption(std::string_view name);

// A short phrase for a reason, as the refusal's log line gives it ("runs a program", ...).
std::string_view describeRefusal(RefusalReason reason);

}  // namespace tunnel
