// The caret of the focused text widget, hidden and shown with a count as the Win32 caret is.
#pragma once

#include "platform/messages/WinTypes.h"

// The caret belongs to the plain text widget (QPlainTextEdit) that has the keyboard focus, or
// whose viewport has it; it is gone with the focus, and a widget that takes the focus again
// starts with its caret shown. A message window never owns a caret, so `window` must be null.

// Hides the caret one count more. Returns false when no widget of the program owns a caret.
bool HideCaret(HWND window);
// Takes one count off; the caret shows again at zero. Returns false when no widget owns a
// caret or its caret is not hidden.
bool ShowCaret(HWND window);
