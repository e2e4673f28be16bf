// CountingFileCalls: the system's file calls, each counted by name and the path it names, one of them failing on ask.
#pragma once

#include "platform/profile/PosixFileCalls.h"

#include <cerrno>
#include <map>
#include <string>

class CountingFileCalls : public PosixFileCalls
{
public:
    // How often each call was made ("open", "pread", "fsync", "rename", ...).
    std::map<std::string, int> counts;
    // The renames, by the path they renamed to.
    std::map<std::string, int> renamedTo;
    // The call of this name fails with EIO (open and rename with -1 and errno; pread with -1).
    std::string failing;

    int count(const std::string& call) const
    {
        const auto found = counts.find(call);
        return found == counts.end() ? 0 : found->second;
    }

    int open(const char* path, int flags, mode_t mode) override
    {
        return noted("open") ? failed() : PosixFileCalls::open(path, flags, mode);
    }
    ssize_t pread(int fd, void* buffer, size_t size, off_t offset) override
    {
        return noted("pread") ? failed() : PosixFileCalls::pread(fd, buffer, size, offset);
    }
    ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) override
    {
        return noted("pwrite") ? failed() : PosixFileCalls::pwrite(fd, buffer, size, offset);
    }
    int fsync(int fd) override { return noted("fsync") ? failed() : PosixFileCalls::fsync(fd); }
    int rename(const char* from, const char* to) override
    {
        if (noted("rename"))
            return failed();
        ++renamedTo[to];
        return PosixFileCalls::rename(from, to);
    }

private:
    // Counts the call; true when it is the one to fail.
    bool noted(const std::string& call)
    {
        ++counts[call];
        return call == failing;
    }
    static int failed()
    {
        errno = EIO;
        return -1;
    }
};
