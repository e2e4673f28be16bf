// FileCalls: the POSIX file calls the whole-file write makes, behind one small interface so that a test can fail one.
#pragma once

#include <sys/types.h>

// Each call is the POSIX one of the same name, with its return value and errno.
class FileCalls
{
public:
    virtual ~FileCalls() = default;

    virtual int open(const char* path, int flags, mode_t mode) = 0;
    virtual ssize_t pread(int fd, void* buffer, size_t size, off_t offset) = 0;
    virtual ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) = 0;
    virtual int fsync(int fd) = 0;
    virtual int close(int fd) = 0;
    virtual int fchmod(int fd, mode_t mode) = 0;
    virtual int ftruncate(int fd, off_t length) = 0;
    virtual int fallocate(int fd, int mode, off_t offset, off_t length) = 0;
    // Returns the error number (0 on success), as posix_fallocate does.
    virtual int posix_fallocate(int fd, off_t offset, off_t length) = 0;
    virtual int rename(const char* from, const char* to) = 0;
    virtual int unlink(const char* path) = 0;
};
