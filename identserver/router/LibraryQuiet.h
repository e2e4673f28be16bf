// LibraryQuiet: keeps the router libraries' own error lines off stderr while one of their calls runs on this thread.
#pragma once

// libminiupnpc prints each failed socket call with perror ("sendto: Network is unreachable",
// "connect: Connection refused"), unprefixed, though the call's outcome already reaches the
// user in the program's status line. While a LibraryQuiet lives, perror on its thread prints
// nothing; on every other thread, and outside such a scope, perror is the C library's.
class LibraryQuiet
{
public:
    LibraryQuiet();
    ~LibraryQuiet();
    LibraryQuiet(const LibraryQuiet&) = delete;
    LibraryQuiet& operator=(const LibraryQuiet&) = delete;

    // Whether this thread is inside a quiet scope.
    static bool Active();
};
