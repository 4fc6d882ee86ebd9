// The words and field markers of the control protocol's request lines.
#pragma once

#include <string_view>

namespace control {

// Requests are told apart by their first letters, CONNECT first.
inline constexpr std::string_view kConnectWord = "CONNECT";
inline constexpr std::string_view kDisconnectWord = "DISCONNECT";
inline constexpr std::string_view kStatusWord = "STATUS";
inline constexpr std::string_view kDetailWord = "DETAIL";

// A CONNECT field is its start marker, the value and the end marker.
inline constexpr std::string_view kUsernameMarker = "~~~~logonname=";
inline constexpr std::string_view kPasswordMarker = "~~~~pass=";
inline constexpr std::string_view kCmdlineMarker = "~~~~comdline=";
inline constexpr std::string_view kEndMarker = "~~";

}  // namespace control
