// Checks the agent's updater program before it runs, against the public key
// of the updater_public_key setting (base64 of the 32 raw key bytes). Its
// signature file is the updater's version on a line of its own,
// "<major>.<minor>\n", then a detached Ed25519 signature over kSignedPrefix,
// that line and the exact bytes of the program together: the version is
// signed with the program, so an old signed updater served again under a
// newer version document is refused. The bytes are read through the
// descriptor that will later be executed.
#pragma once

#include <cstddef>
#include <string>

class CUpdaterSignature {
public:
    static constexpr const char* kSignedPrefix = "ondriva-updater ";
    enum Result {
        kOk = 0,
        kNoKey = 1,       // the key is empty or not a base64 Ed25519 key
        kBadFile = 2,     // not a regular file of ours, too large, or unreadable
        kMismatch = 3,    // the signature does not match the bytes
        kBadSignatureFile = 4,  // no version line, or not one signature after it
        kNotNewer = 5,    // signed as a version not newer than the installed one
    };

    struct Version {
        int major;
        int minor;
    };

    // Reads the whole regular file open at fd (at most maxBytes, from
    // offset 0) and checks signatureFile over it with publicKeyBase64; kOk
    // only when it is signed as a version newer than installed.
    [[nodiscard]] static int VerifyFd(int fd, size_t maxBytes, const std::string& signatureFile,
                                      const std::string& publicKeyBase64, Version installed);
    // The same over bytes in memory.
    [[nodiscard]] static int Verify(const std::string& bytes, const std::string& signatureFile,
                                    const std::string& publicKeyBase64, Version installed);
    // The version line and the signature of a signature file; false when it
    // is not "<digits>.<digits>\n" followed by 64 bytes.
    [[nodiscard]] static bool Split(const std::string& signatureFile, Version* version, std::string* line,
                                    std::string* signature);
    // A short text for a result, for the log.
    static const char* Describe(int result);
};
