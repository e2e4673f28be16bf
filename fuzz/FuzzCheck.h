// The check of a fuzz target: a property that does not hold is said on stderr and ends the run, which the fuzzer
// reports with the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>

class FuzzCheck
{
public:
    // `target` opens each message: which target's property broke.
    explicit constexpr FuzzCheck(const char* target) : target_(target) {}

    void operator()(bool holds, const char* what) const
    {
        if (holds)
            return;
        std::fprintf(stderr, "%s: %s\n", target_, what);
        std::abort();
    }

private:
    const char* target_;
};
