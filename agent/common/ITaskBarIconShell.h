// The GUI shell's status-bar icon, as the icon notices drive it. Called on
// the main thread only.
#pragma once

class ITaskBarIconShell {
public:
    virtual ~ITaskBarIconShell() = default;
    virtual bool IsIconInstalled() const = 0;
    // Installs the icon with the built-in image and an empty tooltip.
    virtual void InstallIcon() = 0;
    // Asked also when no icon is installed.
    virtual void RemoveIcon() = 0;
};
