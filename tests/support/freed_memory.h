// Looks through every block of memory given back while a watch is on for a text left in it.
#pragma once

#include <cstddef>
#include <string_view>

namespace testsupport {

// While one of these lives, every block the program frees through operator delete (every
// std::string, vector, list node, ...) is searched for the marker just before it is given
// back. A secret's copy that was not overwritten shows up as a block holding the marker.
// The marker is kept in a buffer of the watch's own: the test's copies of it must outlive
// the watch. One watch at a time, on one thread.
class FreedMemoryWatch {
public:
    explicit FreedMemoryWatch(std::string_view marker);
    ~FreedMemoryWatch();
    FreedMemoryWatch(const FreedMemoryWatch&) = delete;
    FreedMemoryWatch& operator=(const FreedMemoryWatch&) = delete;

    // How many blocks freed so far held the marker.
    std::size_t blocksHoldingMarker() const;
    // How many blocks were freed so far: a watch that saw none tests nothing.
    std::size_t blocksFreed() const;
};

}  // namespace testsupport
