// Owns one file descriptor and closes it when it goes.
#pragma once

#include <unistd.h>

class CFdHolder {
public:
    explicit CFdHolder(int fd) : fd_(fd) {}
    ~CFdHolder()
    {
        if (fd_ >= 0) close(fd_);
    }
    int get() const { return fd_; }
    // Gives the descriptor up to the caller, who closes it.
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

    CFdHolder(const CFdHolder&) = delete;
    CFdHolder& operator=(const CFdHolder&) = delete;

private:
    int fd_;
};
