// LibraryQuiet: a per-thread depth, and a perror that the program's executable exports in place of the C library's.
#include "identserver/router/LibraryQuiet.h"

#include <dlfcn.h>

namespace {

thread_local int quietDepth = 0;

} // namespace

LibraryQuiet::LibraryQuiet()
{
    ++quietDepth;
}

LibraryQuiet::~LibraryQuiet()
{
    --quietDepth;
}

bool LibraryQuiet::Active()
{
    return quietDepth > 0;
}

// The executable defines perror, so the dynamic linker binds the libraries' calls here first;
// outside a quiet scope the call goes on to the C library's own.
extern "C" void perror(const char* what)
{
    if (LibraryQuiet::Active())
        return;
    using Perror = void (*)(const char*);
    static const auto next = reinterpret_cast<Perror>(dlsym(RTLD_NEXT, "perror"));
    if (next != nullptr)
        next(what);
}
