// The one virtual display of the test program: an Xvfb started before the
// first test and ended after the last, its number chosen by Xvfb itself, in
// DISPLAY for this process and every child. It also points the agent's
// directories and settings at a private temporary root.
#pragma once

#include <string>

namespace desktoptest {

// Why GUI tests cannot run; nullptr when the display is up.
const char* NoDisplay();
// The private root (settings file "<root>/settings", XDG dirs below it).
const std::string& Root();

}  // namespace desktoptest
