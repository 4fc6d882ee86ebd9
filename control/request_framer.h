// Framing of a control request: the bytes a client sent so far in, a complete request out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/secret.h"

namespace control {

// At most this many bytes of a request are taken; without a newline among them the
// request is refused.
inline constexpr std::size_t kMaxRequestBytes = 2047;

// What the bytes received so far make. The request is the bytes up to and including the
// first newline, whatever comes after it, so the same bytes make the same request however
// they are split on the way. A zero byte before the first newline, or kMaxRequestBytes bytes
// without one, can never make a request: refused. Bytes past kMaxRequestBytes are not looked
// at.
struct FrameResult {
    enum class Kind { needMore, complete, refused };
    Kind kind;
    std::string_view request;  // complete only; points into the bytes given

    bool operator==(const FrameResult&) const = default;
};

FrameResult frame(std::string_view received);

// The same rule for bytes that arrive in pieces, in time linear in their number: after each
// piece, the result is what frame() gives for all the pieces so far. Once the result is no
// longer needMore, further pieces change nothing. The bytes may hold a password: they are
// kept in a Secret, so no copy stays behind when the framer grows or goes.
class RequestFramer {
public:
    FrameResult add(std::string_view piece);
    FrameResult result() const;
    std::size_t receivedCount() const { return received_.size(); }
    // How many more bytes could still matter: 0 once the request is complete or refused.
    std::size_t room() const;

private:
    platform::Secret received_;
    // The leading bytes known to hold neither a newline nor a zero byte.
    std::size_t searched_ = 0;
};

}  // namespace control
