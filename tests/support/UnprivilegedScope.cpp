// Switching the effective user for a scope.
#include "UnprivilegedScope.h"

#include <unistd.h>

UnprivilegedScope::UnprivilegedScope()
{
    if (geteuid() != 0)
        return;
    // Real and effective ids both change (access() checks the real one); the saved id stays
    // root so the destructor can switch back.
    switched_ = setresgid(nobody, nobody, 0) == 0 && setresuid(nobody, nobody, 0) == 0;
    if (!switched_)
        static_cast<void>(setresgid(0, 0, 0));
    permissionsApply_ = switched_;
}

UnprivilegedScope::~UnprivilegedScope()
{
    if (!switched_)
        return;
    static_cast<void>(setresuid(0, 0, 0));
    static_cast<void>(setresgid(0, 0, 0));
}
