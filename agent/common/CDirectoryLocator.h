// Finds or creates the user's standard directories (XDG base directories).
#pragma once

#include <string>

class CDirectoryLocator {
public:
    // $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share
    // (the password database's home when HOME is unset); empty when none.
    static std::string UserDataHome();
    // $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
    static std::string UserConfigHome();
    // Creates path with every missing parent (mode 0700). true when it is a
    // directory afterwards; else *error names the failure.
    static bool CreateDirectories(const std::string& path, std::string* error);
};
