#pragma once

namespace platform {

// A peer that has gone away must show as a failed write, never end the process.
void ignoreBrokenPipeSignal();

}  // namespace platform
