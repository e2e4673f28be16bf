// Switching the effective user for a scope.
#include "UnprivilegedScope.h"

#include <unistd.h>

UnprivilegedScope::UnprivilegedScope()
{
    if (geteuid() != 0)
        return;
    switched_ = setegid(nobody) == 0 && seteuid(nobody) == 0;
    if (!switched_)
        static_cast<void>(setegid(0));
    permissionsApply_ = switched_;
}

UnprivilegedScope::~UnprivilegedScope()
{
    if (!switched_)
        return;
    static_cast<void>(seteuid(0));
    static_cast<void>(setegid(0));
}
