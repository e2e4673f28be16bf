// Basic types and constants of our stand-in for the Windows platform.
#pragma once

#include <cstdint>

// Gives the message and socket code Win32 names and numbers without a Windows header. The window
// class is only declared, which is enough for the HWND pointer and lets its own header include
// this one without a cycle. The helpers at the end pack two small numbers into one integer and
// split them again.
class MessageWindow;

using SOCKET = std::int32_t; // the layer's own socket number; -1 means none
using HWND = MessageWindow*; // a message window
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;

inline constexpr SOCKET INVALID_SOCKET = -1;
inline constexpr int SOCKET_ERROR = -1;

inline constexpr UINT WM_TIMER = 275;
inline constexpr UINT WM_USER = 1024;

// Network event kinds of WSAAsyncSelect.
inline constexpr long FD_READ = 1;
inline constexpr long FD_WRITE = 2;
inline constexpr long FD_OOB = 4;
inline constexpr long FD_ACCEPT = 8;
inline constexpr long FD_CONNECT = 16;
inline constexpr long FD_CLOSE = 32;

inline constexpr int AF_UNSPEC_WS = 0;
inline constexpr int AF_INET_WS = 2;
// Linux numbers this family 10, so the value needs translating before it reaches a POSIX call.
inline constexpr int AF_INET6_WS = 23;
inline constexpr int SOCK_STREAM_WS = 1;
inline constexpr std::uint32_t INADDR_ANY_WS = 0;
inline constexpr std::uint32_t INADDR_NONE_WS = 0xFFFFFFFFu;

inline constexpr long FIONBIO_WS = 0x8004667E;
inline constexpr long FIONREAD_WS = 0x4004667F;
inline constexpr int SOL_SOCKET_WS = 0xFFFF;
inline constexpr int SO_LINGER_WS = 0x0080;
inline constexpr int SD_BOTH = 2;
inline constexpr int IPPROTO_IPV6_WS = 41;
inline constexpr int IPV6_V6ONLY_WS = 27;
inline constexpr int AI_NUMERICHOST_WS = 0x04;

inline constexpr WORD MAKEWORD(int low, int high)
{
    return static_cast<WORD>((low & 0xFF) | ((high & 0xFF) << 8));
}
inline constexpr WORD LOWORD(LPARAM value)
{
    return static_cast<WORD>(value & 0xFFFF);
}
inline constexpr WORD HIWORD(LPARAM value)
{
    return static_cast<WORD>((value >> 16) & 0xFFFF);
}
inline constexpr LPARAM WSAMAKESELECTREPLY(int event, int error)
{
    // Event 16 with error 111 gives 0x006F0010, from which LOWORD takes 16 and HIWORD 111. The
    // shift is unsigned, as an error of 0x8000 or more would not fit a signed 32-bit int.
    return static_cast<LPARAM>((static_cast<DWORD>(error & 0xFFFF) << 16) | static_cast<DWORD>(event & 0xFFFF));
}
