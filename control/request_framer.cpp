// Framing of a control request: the bytes a client sent so far in, a complete request out.
#include "control/request_framer.h"

namespace control {

namespace {

// frame() for `received`, whose first `searched` bytes hold neither a newline nor a zero
// byte; moves `searched` on as far as that stays true.
FrameResult frameAfter(std::string_view received, std::size_t& searched) {
    received = received.substr(0, kMaxRequestBytes);
    constexpr std::string_view kLineEndOrZero("\n\0", 2);
    const std::size_t stop = received.find_first_of(kLineEndOrZero, searched);
    searched = stop == std::string_view::npos ? received.size() : stop;
    if (stop == std::string_view::npos) {
        return {
            received.size() == kMaxRequestBytes ? FrameResult::Kind::refused : FrameResult::Kind::needMore,
            {}};
    }
    if (received[stop] == '\0') {
        return {FrameResult::Kind::refused, {}};
    }
    return {FrameResult::Kind::complete, received.substr(0, stop + 1)};
}

}  // namespace

FrameResult frame(std::string_view received) {
    std::size_t searched = 0;
    return frameAfter(received, searched);
}

FrameResult RequestFramer::add(std::string_view piece) {
    received_.append(piece.substr(0, room()));
    return frameAfter(received_.reveal(), searched_);
}

FrameResult RequestFramer::result() const {
    std::size_t searched = searched_;
    return frameAfter(received_.reveal(), searched);
}

std::size_t RequestFramer::room() const {
    if (searched_ < received_.size()) {  // a newline or a zero byte has come: nothing more matters
        return 0;
    }
    return kMaxRequestBytes - received_.size();
}

}  // namespace control
