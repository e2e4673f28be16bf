// Lets a test running as root meet file permissions: the user becomes "nobody" for the scope.
#pragma once

#include <sys/types.h>

class UnprivilegedScope
{
public:
    // As root, switches the real and effective group and user to 65534; otherwise changes nothing.
    UnprivilegedScope();
    // Switches back to root when the constructor switched.
    ~UnprivilegedScope();
    UnprivilegedScope(const UnprivilegedScope&) = delete;
    UnprivilegedScope& operator=(const UnprivilegedScope&) = delete;

    // False when permissions still do not apply (root, and the switch failed).
    bool permissionsApply() const { return permissionsApply_; }

    static constexpr uid_t nobody = 65534;

private:
    bool switched_ = false;
    bool permissionsApply_ = true;
};
