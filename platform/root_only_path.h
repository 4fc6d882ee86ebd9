// Whether only root can change what a path leads to: every directory, link and the entry itself.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// What the walk along a path found.
struct PathOwnership {
    enum class Verdict {
        rootAlone,       // no one but root can change what the path leads to
        othersMayWrite,  // `entry` can be changed by someone else
        unreadable,      // the path cannot be walked: an entry is missing or may not be examined,
                         // or links lead round in a circle
    };
    Verdict verdict = Verdict::rootAlone;
    std::string entry;        // the first entry found open to others, or the one that failed
    std::uint32_t owner = 0;  // its owner and mode, for othersMayWrite
    std::uint32_t mode = 0;
};

// Walks the absolute path as the kernel resolves it, following every symbolic link (and the
// links in a link's target), and finds the first entry that someone other than root could
// change: a link or directory passed through that root does not own, or whose group or
// others may write it (for a directory passed through, the sticky bit makes up for that: no
// one else may replace root's entries in it), or the entry the path ends at when root does not
// own it or its group or others may write it.
PathOwnership whoCanChange(const std::string& path);

}  // namespace platform
