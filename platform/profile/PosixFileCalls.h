// PosixFileCalls: the file calls of the whole-file write, straight to the system.
#pragma once

#include "platform/profile/FileCalls.h"

class PosixFileCalls : public FileCalls
{
public:
    int open(const char* path, int flags, mode_t mode) override;
    ssize_t pread(int fd, void* buffer, size_t size, off_t offset) override;
    ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) override;
    int fsync(int fd) override;
    int close(int fd) override;
    int fchmod(int fd, mode_t mode) override;
    int ftruncate(int fd, off_t length) override;
    int fallocate(int fd, int mode, off_t offset, off_t length) override;
    int posix_fallocate(int fd, off_t offset, off_t length) override;
    int rename(const char* from, const char* to) override;
    int unlink(const char* path) override;
};

// The one the program writes its files with.
FileCalls& systemFileCalls();
