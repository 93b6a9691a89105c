#include "CUpdaterSignature.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace {

constexpr size_t kKeyBytes = 32;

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
    if (EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(base64.data()), 44) != 33) return nullptr;
    return std::unique_ptr<EVP_PKEY, PKeyFree>(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw, kKeyBytes));
}

bool ReadAll(int fd, size_t length, std::string* out)
{
    out->resize(length);
    size_t got = 0;
    while (got < length) {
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

int CUpdaterSignature::Verify(const std::string& bytes, const std::string& signature,
                              const std::string& publicKeyBase64)
{
    const auto key = LoadKey(publicKeyBase64);
    if (!key) return kNoKey;
    std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return kNoKey;
    const int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                    signature.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                    bytes.size());
    return ok == 1 ? kOk : kMismatch;
}

int CUpdaterSignature::VerifyFd(int fd, size_t maxBytes, const std::string& signature,
                                const std::string& publicKeyBase64)
{
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_size < 0 ||
        static_cast<unsigned long long>(st.st_size) > maxBytes)
        return kBadFile;
    std::string bytes;
    if (!ReadAll(fd, static_cast<size_t>(st.st_size), &bytes)) return kBadFile;
    return Verify(bytes, signature, publicKeyBase64);
}

const char* CUpdaterSignature::Describe(int result)
{
    switch (result) {
    case kOk: return "ok";
    case kNoKey: return "no usable public key";
    case kBadFile: return "unusable file";
    case kMismatch: return "signature mismatch";
    default: return "unknown";
    }
}
