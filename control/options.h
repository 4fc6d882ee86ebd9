// The daemon's command-line options, applied to the settings.
#pragma once

#include <string>
#include <vector>

#include "platform/settings.h"

namespace control {

struct ParsedOptions {
    enum class Outcome { run, help, version, invalid };
    Outcome outcome = Outcome::run;
    std::string error;  // what was wrong, for `invalid`
};

// Applies the daemon's command-line options (arguments after the program name) to the
// settings. With no options the settings keep their built-in values.
ParsedOptions applyOptions(const std::vector<std::string>& arguments, platform::Settings& settings);

std::string usageText(const std::string& programName);

// "quillwortd <version>\n".
std::string versionText();

}  // namespace control
