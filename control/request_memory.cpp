// Keeps each user's CONNECT fields apart, for a bounded number of users.
#include "control/request_memory.h"

#include <algorithm>

namespace control {

// Keeps users' fields in a list ordered by use, where recall and keep both go through touch, which
// brings a known user to the front and so leaves the longest unused at the back to be dropped.
RequestMemory::RequestMemory(std::size_t capacity) : capacity_(capacity) {}

std::list<RequestMemory::Entry>::iterator RequestMemory::touch(std::uint32_t userId) {
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [userId](const Entry& entry) { return entry.userId == userId; });
    if (found != entries_.end()) {
        entries_.splice(entries_.begin(), entries_, found);
        return entries_.begin();
    }
    return entries_.end();
}

RequestFields RequestMemory::recall(std::uint32_t userId) {
    const auto entry = touch(userId);
    return entry == entries_.end() ? RequestFields{} : entry->fields;
}

void RequestMemory::keep(std::uint32_t userId, RequestFields& fields) {
    // Taken before the capacity check, so the caller's fields are moved out even when nothing is
    // kept.
    RequestFields taken = std::move(fields);
    if (capacity_ == 0) {
        return;
    }
    auto entry = touch(userId);
    if (entry == entries_.end()) {
        // With capacity 2 and users 7 and 5 held, 5 at the back, keeping 9 drops 5.
        if (entries_.size() == capacity_) {
            entries_.pop_back();
        }
        entries_.push_front({userId, {}});
        entry = entries_.begin();
    }
    entry->fields = std::move(taken);
}

}  // namespace control
