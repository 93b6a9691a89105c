// The agent's start at login as XDG autostart entries: the .desktop files of
// $XDG_CONFIG_HOME/autostart (~/.config/autostart when unset). An entry
// names a program, not a place in a list: the order of the files means
// nothing to the session, so "inserted" only means written. Each file is
// read through CAutostartEntry (bounded); ours is "ondriva.desktop",
// written whole through a temporary file and a rename.
#pragma once

#include <string>
#include <vector>

class CLoginItems {
public:
    static constexpr const char* kEntryName = "Ondriva";
    static constexpr const char* kFileName = "ondriva.desktop";

    // The running program's path (/proc/self/exe); empty when unreadable.
    static std::string getApplicationPath();
    // true when the program of an entry exists and its path contains path.
    static bool isStartUpItem(const std::string& path);
    // Writes our entry starting the program at path with the arguments.
    static void addStartUpItem(const std::string& path, const std::vector<std::string>& arguments = {});
    // Removes every entry named "Ondriva" and writes ours for program and
    // the arguments.
    static void enableLoginForBundle(const std::string& program = getApplicationPath(),
                                     const std::vector<std::string>& arguments = {});

    static std::string AutostartDirectory();
};
