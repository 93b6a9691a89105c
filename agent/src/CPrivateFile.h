// Writes a file into a private directory of the agent: the directory is made
// with mode 0700 when missing and refused when it is a symbolic link, not
// ours or open to others; the file is created new (an old entry of the name,
// a symbolic link too, is removed, never followed).
#pragma once

#include <sys/types.h>

#include <string>

class CPrivateFile {
public:
    // 0, or an errno value (EPERM for a directory that is not private).
    static int Write(const std::string& dir, const std::string& name, const std::string& bytes, mode_t mode);
};
