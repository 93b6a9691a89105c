// Checks the agent's updater program before it runs: a detached Ed25519
// signature over the exact bytes of the file, against the public key of the
// updater_public_key setting (base64 of the 32 raw key bytes). The bytes are
// read through the descriptor that will later be executed.
#pragma once

#include <cstddef>
#include <string>

class CUpdaterSignature {
public:
    enum Result {
        kOk = 0,
        kNoKey = 1,       // the key is empty or not a base64 Ed25519 key
        kBadFile = 2,     // not a regular file of ours, too large, or unreadable
        kMismatch = 3,    // the signature does not match the bytes
    };

    // Reads the whole regular file open at fd (at most maxBytes, from
    // offset 0) and checks signature over it with publicKeyBase64.
    static int VerifyFd(int fd, size_t maxBytes, const std::string& signature, const std::string& publicKeyBase64);
    // The same over bytes in memory.
    static int Verify(const std::string& bytes, const std::string& signature, const std::string& publicKeyBase64);
    // A short text for a result, for the log.
    static const char* Describe(int result);
};
