// Switching the effective user for a scope.
#include "tests/support/UnprivilegedScope.h"

#include <unistd.h>

UnprivilegedScope::UnprivilegedScope()
{
    if (geteuid() != 0)
        return;
    // Real and effective ids both change (access() checks the real one); the saved id stays
    // root so the destructor can switch back.
    switched_ = setresgid(nobody, nobody, 0) == 0 && setresuid(nobody, nobody, 0) == 0;
    // Going back to root cannot fail: the saved ids are root's.
    if (!switched_ && setresgid(0, 0, 0) != 0)
        return;
    permissionsApply_ = switched_;
}

UnprivilegedScope::~UnprivilegedScope()
{
    if (!switched_)
        return;
    // Cannot fail: the saved ids are root's.
    if (setresuid(0, 0, 0) != 0 || setresgid(0, 0, 0) != 0)
        return;
}
