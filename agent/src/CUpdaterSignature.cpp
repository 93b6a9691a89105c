/*
 * Decides whether an updater program may run, by checking its Ed25519 signature and then its
 * signed version. VerifyFd reads the file into memory and passes it to Verify, which loads the
 * key, has Split take the signature file apart, rebuilds the signed message and compares versions
 * last. The version from Split counts for nothing until the signature has matched, because the
 * line is part of the signed message.
 */
#include "CUpdaterSignature.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace {

constexpr size_t kKeyBytes = 32;
constexpr size_t kSignatureBytes = 64;
// Each number of the version line; more would overflow an int.
constexpr size_t kMaxDigits = 9;

struct PKeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Base64 of exactly 32 bytes (44 characters with one '=').
std::unique_ptr<EVP_PKEY, PKeyFree> LoadKey(const std::string& base64)
{
    if (base64.size() != 44) return nullptr;
    unsigned char raw[48];
    // EVP_DecodeBlock counts the '=' padding as a zero byte, so 44 characters give 44 / 4 * 3 = 33
    // bytes. Only the first 32 are the key.
    if (EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(base64.data()), 44) != 33) return nullptr;
    return std::unique_ptr<EVP_PKEY, PKeyFree>(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw, kKeyBytes));
}

bool ReadAll(int fd, size_t length, std::string* out)
{
    out->resize(length);
    size_t got = 0;
    while (got < length) {
        // pread leaves the descriptor's own offset alone. A return of 0 before length is reached
        // means the file shrank, which fails the read.
        const ssize_t n = pread(fd, out->data() + got, length - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    // Nothing may follow what fstat reported.
    char extra;
    return pread(fd, &extra, 1, static_cast<off_t>(length)) == 0;
}

}  // namespace

bool CUpdaterSignature::Split(const std::string& signatureFile, Version* version, std::string* line,
                              std::string* signature)
{
    const size_t end = signatureFile.find('\n');
    // The first newline ends the version line; later ones may be signature bytes. For "2.15\n" and
    // a signature, the size is 69 and end is 4, leaving 64.
    if (end == std::string::npos || signatureFile.size() - end - 1 != kSignatureBytes) return false;
    int parts[2] = {0, 0};
    int part = 0;
    size_t digits = 0;
    for (size_t i = 0; i < end; ++i) {
        const char c = signatureFile[i];
        // Accepts one dot, and only after a digit, so ".5" and "1.2.3" are refused. "2.15" gives
        // parts {2, 15}.
        if (c == '.' && part == 0 && digits > 0) {
            part = 1;
            digits = 0;
        } else if (c >= '0' && c <= '9' && digits < kMaxDigits) {
            parts[part] = parts[part] * 10 + (c - '0');
            ++digits;
        } else {
            return false;
        }
    }
    // Refuses a line without a dot, such as "2", or without a minor number, such as "2.". The
    // outputs are written only after this point.
    if (part != 1 || digits == 0) return false;
    *version = Version{parts[0], parts[1]};
    *line = signatureFile.substr(0, end + 1);
    *signature = signatureFile.substr(end + 1);
    return true;
}

int CUpdaterSignature::Verify(const std::string& bytes, const std::string& signatureFile,
                              const std::string& publicKeyBase64, Version installed)
{
    const auto key = LoadKey(publicKeyBase64);
    if (!key) return kNoKey;
    Version signedAs{};
    std::string line, signature;
    if (!Split(signatureFile, &signedAs, &line, &signature)) return kBadSignatureFile;
    std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
    // Ed25519 takes no separate digest, hence the null type, and needs the whole message in one
    // call, which is why it is joined in memory below.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return kNoKey;
    // The order and the newline kept in line must match what was signed: "ondriva-updater 2.15\n",
    // then the program's bytes.
    const std::string message = kSignedPrefix + line + bytes;
    const int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                    signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                                    message.size());
    // Zero means a mismatch and a negative value an error; both refuse the program.
    if (ok != 1) return kMismatch;
    // Compared as numbers: over an installed 2.9, 2.15 is newer, while 2.9 itself and 1.99 give
    // kNotNewer.
    const bool newer = signedAs.major > installed.major ||
                       (signedAs.major == installed.major && signedAs.minor > installed.minor);
    return newer ? kOk : kNotNewer;
}

int CUpdaterSignature::VerifyFd(int fd, size_t maxBytes, const std::string& signatureFile,
                                const std::string& publicKeyBase64, Version installed)
{
    struct stat st;
    // A negative size is ruled out before the cast, which would turn it into a huge number.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_size < 0 ||
        static_cast<unsigned long long>(st.st_size) > maxBytes)
        return kBadFile;
    std::string bytes;
    if (!ReadAll(fd, static_cast<size_t>(st.st_size), &bytes)) return kBadFile;
    return Verify(bytes, signatureFile, publicKeyBase64, installed);
}

const char* CUpdaterSignature::Describe(int result)
{
    switch (result) {
    case kOk: return "ok";
    case kNoKey: return "no usable public key";
    case kBadFile: return "unusable file";
    case kMismatch: return "signature mismatch";
    case kBadSignatureFile: return "unusable signature file";
    case kNotNewer: return "signed as a version not newer than the installed one";
    // A Result added without a case here would be logged as "unknown".
    default: return "unknown";
    }
}
