// The updater's signature file as downloaded: its version line and signature
// are split without reading past the text, a split puts the text back whole,
// and a check never passes without the key's signature.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "CUpdaterSignature.h"

namespace {

void check(bool ok)
{
    if (!ok) __builtin_trap();
}

// A valid Ed25519 public key (all-zero private seed); nothing here is signed
// with it.
const char* const kKey = "O2onvM62pC1io6jQKm8Nc2UyFXcd4kOmOsBIoYtZ2ik=";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string file(reinterpret_cast<const char*>(data), size);
    CUpdaterSignature::Version version{};
    std::string line, signature;
    if (CUpdaterSignature::Split(file, &version, &line, &signature)) {
        check(line + signature == file);
        check(signature.size() == 64 && !line.empty() && line.back() == '\n');
        check(version.major >= 0 && version.minor >= 0);
    }
    const int checked = CUpdaterSignature::Verify("program", file, kKey, CUpdaterSignature::Version{0, 0});
    check(checked != CUpdaterSignature::kOk && checked != CUpdaterSignature::kNotNewer);
    return 0;
}
