// ondriva_encode [--gzip] [--key HEX32] IN OUT
// Writes IN in the service's encoded form to OUT. The key defaults to the
// agent's xor_key setting (ONDRIVA_SETTINGS may name a settings file).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "CAgentSettings.h"
#include "CEncodedDocument.h"

namespace {

// 64 MiB, which also keeps the size well inside the 32-bit counts Encode casts it to.
constexpr size_t kMaxInput = 64u * 1024u * 1024u;

int Usage()
{
    fprintf(stderr, "usage: ondriva_encode [--gzip] [--key HEX32] IN OUT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    CAgentSettings settings = CAgentSettings::Settings();
    auto wrapper = CEncodedDocument::Wrapper::Zlib;
    int i = 1;
    // Options end at the first argument without "--", so one placed after IN fails the count check
    // below; a trailing --key without a value falls through to the usage text.
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
        if (strcmp(argv[i], "--gzip") == 0) {
            wrapper = CEncodedDocument::Wrapper::Gzip;
        } else if (strcmp(argv[i], "--key") == 0 && i + 1 < argc) {
            if (!settings.ApplyLine(std::string("xor_key=") + argv[++i])) return Usage();
        } else {
            return Usage();
        }
    }
    if (argc - i != 2) return Usage();

    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
        fprintf(stderr, "ondriva_encode: cannot read %s\n", argv[i]);
        return 1;
    }
    std::string plain;
    char chunk[65536];
    // The last, short read sets the fail state but still delivers bytes, hence the gcount test:
    // 70000 bytes arrive as 65536, then 4464, and the next read yields 0 and ends the loop.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        plain.append(chunk, static_cast<size_t>(in.gcount()));
        if (plain.size() > kMaxInput) {
            fprintf(stderr, "ondriva_encode: %s is larger than %zu bytes\n", argv[i], kMaxInput);
            return 1;
        }
    }
    std::string encoded;
    if (!CEncodedDocument::Encode(plain, settings.xorKey, wrapper, &encoded)) {
        fprintf(stderr, "ondriva_encode: compression failed\n");
        return 1;
    }
    // Opened only after encoding succeeded, since trunc empties an existing OUT.
    std::ofstream out(argv[i + 1], std::ios::binary | std::ios::trunc);
    out.write(encoded.data(), static_cast<std::streamsize>(encoded.size()));
    // The flush brings out errors of buffered writes; a failed open also ends up here, as the
    // stream stays failed.
    if (!out.flush()) {
        fprintf(stderr, "ondriva_encode: cannot write %s\n", argv[i + 1]);
        return 1;
    }
    return 0;
}
