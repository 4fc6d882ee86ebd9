// Looks through every block of memory given back while a watch is on for a text left in it.
#include "support/freed_memory.h"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace testsupport {

namespace {

std::array<char, 256> marker;
std::size_t markerLength = 0;
std::atomic<bool> watching = false;
std::size_t holding = 0;
std::size_t freed = 0;

void inspect(void* block) {
    if (block == nullptr || !watching.load(std::memory_order_relaxed)) {
        return;
    }
    ++freed;
    if (::memmem(block, ::malloc_usable_size(block), marker.data(), markerLength) != nullptr) {
        ++holding;
    }
}

void* allocate(std::size_t size) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

void release(void* block) {
    inspect(block);
    std::free(block);
}

}  // namespace

FreedMemoryWatch::FreedMemoryWatch(std::string_view text) {
    markerLength = std::min(text.size(), marker.size());
    std::copy_n(text.begin(), markerLength, marker.begin());
    holding = 0;
    freed = 0;
    watching = true;
}

FreedMemoryWatch::~FreedMemoryWatch() {
    watching = false;
}

std::size_t FreedMemoryWatch::blocksHoldingMarker() const {
    return holding;
}

std::size_t FreedMemoryWatch::blocksFreed() const {
    return freed;
}

}  // namespace testsupport

// Every form of the global operators, so that each block is allocated and freed by one pair
// (the sanitizers check that they match).
void* operator new(std::size_t size) {
    return testsupport::allocate(size);
}
void* operator new[](std::size_t size) {
    return testsupport::allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* block) noexcept {
    testsupport::release(block);
}
void operator delete[](void* block) noexcept {
    testsupport::release(block);
}
void operator delete(void* block, std::size_t) noexcept {
    testsupport::release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    testsupport::release(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    testsupport::release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    testsupport::release(block);
}
