// Each local user's remembered CONNECT fields, for a bounded number of users.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>

#include "control/request_fields.h"

namespace control {

// What each local user's CONNECTs leave for that same user's later ones: per user id, the
// user name, password and command-line head last carried. At most `capacity` users are
// kept; the one unused longest is dropped first. Passwords are Secrets: their bytes are
// overwritten when they are replaced or dropped.
class RequestMemory {
public:
    explicit RequestMemory(std::size_t capacity);
    RequestMemory(const RequestMemory&) = delete;
    RequestMemory& operator=(const RequestMemory&) = delete;

    // What this user's earlier CONNECTs left (nothing for a user not kept); counts as a use.
    RequestFields recall(std::uint32_t userId);
    // Keeps these values for the user in place of what it had, as its most recent use; they
    // are moved out of `fields`, whose password is left overwritten.
    void keep(std::uint32_t userId, RequestFields& fields);

    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::uint32_t userId;
        RequestFields fields;
    };
    // Moves the user's entry to the front; end() when the user is not kept.
    std::list<Entry>::iterator touch(std::uint32_t userId);

    std::size_t capacity_;
    std::list<Entry> entries_;  // most recently used first
};

}  // namespace control
