// Keeps each user's CONNECT fields apart, for a bounded number of users.
#include "control/request_memory.h"

#include <algorithm>

#include "platform/secret_wipe.h"

namespace control {

void wipePassword(RequestFields& fields) {
    if (fields.password) {
        platform::wipeSecret(*fields.password);
    }
}

RequestMemory::RequestMemory(std::size_t capacity) : capacity_(capacity) {}

RequestMemory::~RequestMemory() {
    for (Entry& entry : entries_) {
        wipePassword(entry.fields);
    }
}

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
    if (capacity_ == 0) {
        wipePassword(fields);
        return;
    }
    auto entry = touch(userId);
    if (entry == entries_.end()) {
        if (entries_.size() == capacity_) {
            wipePassword(entries_.back().fields);
            entries_.pop_back();
        }
        entries_.push_front({userId, {}});
        entry = entries_.begin();
    }
    wipePassword(entry->fields);
    // Copied, so that the kept password sits in a buffer of its own and the one handed in
    // can be wiped where it is.
    entry->fields = fields;
    wipePassword(fields);
}

}  // namespace control
