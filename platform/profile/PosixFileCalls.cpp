// The system's file calls, one line each.
#include "platform/profile/PosixFileCalls.h"

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Passes each call unchanged to the system and hands back its result, leaving retries, short
// transfers and error handling to the caller.
int PosixFileCalls::open(const char* path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}

ssize_t PosixFileCalls::pread(int fd, void* buffer, size_t size, off_t offset)
{
    // The leading :: is needed, since the bare name would find this member and call itself without
    // end.
    return ::pread(fd, buffer, size, offset);
}

ssize_t PosixFileCalls::pwrite(int fd, const void* buffer, size_t size, off_t offset)
{
    return ::pwrite(fd, buffer, size, offset);
}

int PosixFileCalls::fsync(int fd)
{
    return ::fsync(fd);
}

int PosixFileCalls::close(int fd)
{
    return ::close(fd);
}

int PosixFileCalls::fchmod(int fd, mode_t mode)
{
    return ::fchmod(fd, mode);
}

int PosixFileCalls::ftruncate(int fd, off_t length)
{
    return ::ftruncate(fd, length);
}

int PosixFileCalls::fallocate(int fd, int mode, off_t offset, off_t length)
{
    return ::fallocate(fd, mode, offset, length);
}

int PosixFileCalls::posix_fallocate(int fd, off_t offset, off_t length)
{
    // Unlike its neighbours this call does not set errno, so a failure shows only in the returned
    // number.
    return ::posix_fallocate(fd, offset, length);
}

int PosixFileCalls::rename(const char* from, const char* to)
{
    return std::rename(from, to);
}

int PosixFileCalls::unlink(const char* path)
{
    return ::unlink(path);
}

FileCalls& systemFileCalls()
{
    // Built on the first call and shared by all callers, who must not delete it.
    static PosixFileCalls calls;
    return calls;
}
