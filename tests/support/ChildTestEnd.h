// The end of a test's work done in a child process (a death-test child in a namespace of its own).
#pragma once

#include <functional>

// Prints the current test's failures to standard error, where the parent's death test shows
// them, and ends the child: exit code 1 when any check failed, else 0.
[[noreturn]] void endWithTheFailuresShown();

// Runs `work` in the child when `entered` (its namespace was made) and ends as above; when not,
// ends with exit code 4 and `notEntered` on standard error.
[[noreturn]] void runAndEnd(bool entered, const char* notEntered, const std::function<void()>& work);
