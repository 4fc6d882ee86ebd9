// Whether only root can change what a path leads to: every directory, link and the entry itself.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_handle.h"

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

// Walks the absolute path of a directory as whoCanChange does, one descriptor at a time, and
// passes through the directory at its end: its sticky bit makes up for others' write access,
// so that the caller must then check each entry it takes from it (an entry of a sticky
// directory is safe when root or the caller owns it). When root alone can change the way
// there, `directory` is left open on that very directory (O_PATH): what was checked is what
// is held, whatever is renamed on the way afterwards.
PathOwnership openRootOnlyDirectory(const std::string& path, FileHandle& directory);

}  // namespace platform
