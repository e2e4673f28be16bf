// A private network namespace for tests that must use fixed ports (113, 79) without clashing with the machine.
#pragma once

// True when this process may make a private network namespace (tried in a short-lived child).
bool privateNetworkAvailable();
// Moves the calling thread into a new network namespace and brings its loopback up; false when not allowed.
// Only for a process that ends afterwards (a death-test child).
bool enterPrivateNetwork();
