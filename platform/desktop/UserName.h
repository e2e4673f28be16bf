// The logged-on user's name, as Win32's GetUserNameA gives it.
#pragma once

#include "platform/messages/WinTypes.h"

// Copies the name of the user running the program, with its terminating NUL, into `buffer`,
// which has room for `*size` bytes; on success `*size` is the bytes written, NUL included.
// Returns false when the name cannot be had, or when it does not fit (then `*size` is the
// room it would need).
bool GetUserNameA(char* buffer, DWORD* size);
