// The agent's version text, "<version> (<build>)", as the About box and the
// web log's "version=" record show it.
#pragma once

#include <cstddef>

// Characters kept of the text; the buffer has one more for the terminator.
constexpr size_t kBundleVersionChars = 15;

// Writes "<version> (<build>)" (UTF-8 in, wide out) into out, cut to
// kBundleVersionChars characters and always terminated. Null texts count as
// empty.
void FormatBundleVersion(const char* version, const char* build, wchar_t (&out)[kBundleVersionChars + 1]);

// This build's project version, as "1.2.3", and its build number.
const char* ProjectVersion();
const char* ProjectBuildNumber();

// The text for this build's project version and build number, in one
// process-wide buffer that every call rewrites (main thread only).
const wchar_t* getBundleVersion();
