// The end of a test's work done in a child process (a death-test child in a namespace of its own).
#pragma once

// Prints the current test's failures to standard error, where the parent's death test shows
// them, and ends the child: exit code 1 when any check failed, else 0.
[[noreturn]] void endWithTheFailuresShown();
