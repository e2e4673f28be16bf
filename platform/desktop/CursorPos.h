// GetCursorPos: the mouse cursor's position on the screen.
#pragma once

struct POINT
{
    long x = 0;
    long y = 0;
};

// Fills `point` with the cursor's position in screen coordinates; returns false when
// there is no screen to ask (point is then left alone).
bool GetCursorPos(POINT& point);
