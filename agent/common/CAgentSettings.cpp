/*
 * Reads settings text and puts each value into one process-wide object. The first call of Settings
 * builds that object with its defaults; LoadFile then cuts the named file into lines and hands
 * them to ApplyLine, which trims, splits and checks them. The two local Parse helpers write their
 * output only on success, so a value they refuse leaves the old setting in force. Lines are
 * applied in order, so the last valid line for a key wins.
 */
#include "CAgentSettings.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CMiniWebCors.h"

namespace {

std::string Trim(const std::string& s)
{
    const char* ws = " \t\r\n";
    const size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Takes the whole string or nothing, up to max inclusive. Base 0 lets strtoull pick the base from
// the prefix, so "0x10" is 16 and "010" is 8, not 10. A minus sign is refused first because
// strtoull would wrap it silently: "-18446744073709551615" would come out as 1.
bool ParseUnsigned(const std::string& v, uint64_t max, uint64_t* out)
{
    if (v.empty() || v[0] == '-') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long n = strtoull(v.c_str(), &end, 0);
    // end must reach the terminator, or "5s" would pass as 5. Overflow shows only in errno, which
    // is why it is cleared before the call.
    if (errno != 0 || *end != '\0' || n > max) return false;
    *out = n;
    return true;
}

bool ParseKey(const std::string& v, uint8_t key[16])
{
    if (v.size() != 32) return false;
    // Filled first and copied at the end, so a bad digit late in the value cannot leave a
    // half-changed key.
    uint8_t parsed[16];
    for (size_t i = 0; i < 16; ++i) {
        const char pair[3] = {v[2 * i], v[2 * i + 1], 0};
        // strtoul alone would take "+5" as 5 and "0x" as 0, so both characters must be hex digits;
        // "5A" then gives 90.
        if (!isxdigit(static_cast<unsigned char>(pair[0])) || !isxdigit(static_cast<unsigned char>(pair[1])))
            return false;
        parsed[i] = static_cast<uint8_t>(strtoul(pair, nullptr, 16));
    }
    memcpy(key, parsed, 16);
    return true;
}

}  // namespace

bool CAgentSettings::ApplyLine(const std::string& rawLine)
{
    const std::string line = Trim(rawLine);
    if (line.empty() || line[0] == '#') return true;
    // Only the first '=' splits, so a value may hold more of them, and a '#' after it is part of
    // the value.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    const std::string key = Trim(line.substr(0, eq));
    const std::string value = Trim(line.substr(eq + 1));

    struct TextKey {
        const char* name;
        std::string CAgentSettings::*field;
    };
    static const TextKey texts[] = {
        {"host.production", &CAgentSettings::hostProduction}, {"host.cbt", &CAgentSettings::hostCbt},
        {"host.sandbox", &CAgentSettings::hostSandbox},       {"host.dev", &CAgentSettings::hostDev},
        {"style_sheet_url", &CAgentSettings::styleSheetUrl},  {"weblog_host", &CAgentSettings::webLogHost},
        {"weblog_click_host", &CAgentSettings::webLogClickHost}, {"weblog_stats_host", &CAgentSettings::webLogStatsHost},
        {"notice_host", &CAgentSettings::noticeHost},         {"appcast_host", &CAgentSettings::appcastHost},
        {"download_host", &CAgentSettings::downloadHost},     {"resource_dir", &CAgentSettings::resourceDir},
        {"streamer_suffix", &CAgentSettings::streamerSuffix}, {"http_helper_path", &CAgentSettings::httpHelperPath},
        {"ca_file", &CAgentSettings::caFile},
        {"webrtc_service_path", &CAgentSettings::webrtcServicePath},
        {"updater_public_key", &CAgentSettings::updaterPublicKey},
    };
    for (const TextKey& t : texts) {
        if (key == t.name) {
            this->*(t.field) = value;
            return true;
        }
    }
    uint64_t n = 0;
    if (key == "xor_key") return ParseKey(value, xorKey);
    if (key == "allowed_origins") return CMiniWebCors::ParseOrigins(value, &allowedOrigins);
    if (key == "alive_word") {
        if (value.size() != 3 || !isalpha(static_cast<unsigned char>(value[0])) ||
            !isalpha(static_cast<unsigned char>(value[1])) || !isalpha(static_cast<unsigned char>(value[2])))
            return false;
        aliveWord = value;
        return true;
    }
    // From here on, a number that is unreadable, zero or above its limit fails the condition,
    // matches no later key and falls through to the final false.
    if (key == "semaphore_key" && ParseUnsigned(value, INT32_MAX, &n) && n > 0) {
        semaphoreKey = static_cast<uint32_t>(n);
        return true;
    }
    if (key == "max_inflate_bytes" && ParseUnsigned(value, UINT32_MAX, &n) && n > 0) {
        maxInflateBytes = static_cast<uint32_t>(n);
        return true;
    }
    if (key == "max_download_bytes" && ParseUnsigned(value, UINT32_MAX, &n) && n > 0) {
        maxDownloadBytes = static_cast<uint32_t>(n);
        return true;
    }
    if (key == "max_updater_bytes" && ParseUnsigned(value, UINT32_MAX, &n) && n > 0) {
        maxUpdaterBytes = static_cast<uint32_t>(n);
        return true;
    }
    if (key == "max_notice_page_bytes" && ParseUnsigned(value, UINT32_MAX, &n) && n > 0) {
        maxNoticePageBytes = static_cast<uint32_t>(n);
        return true;
    }
    if (key == "param_timeout_s" && ParseUnsigned(value, 3600, &n) && n > 0) {
        paramTimeoutSec = static_cast<int>(n);
        return true;
    }
    return false;
}

int CAgentSettings::LoadFile(const char* path)
{
    if (path == nullptr) return -1;
    FILE* f = fopen(path, "re");
    if (f == nullptr) return -1;
    std::string text;
    // Reading stops once text passes the limit, so a huge file never puts more than 65536 + 4096
    // bytes into text.
    char chunk[4096];
    size_t got = 0;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0 && text.size() <= kMaxFileBytes) text.append(chunk, got);
    fclose(f);
    if (text.size() > kMaxFileBytes) return -1;

    int result = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (!ApplyLine(text.substr(start, end - start))) result = -1;
        start = end + 1;
    }
    return result;
}

CAgentSettings& CAgentSettings::Settings()
{
    // A local static is initialised once even when threads race to it. The object is never
    // deleted, so code that runs during exit can still read it.
    static CAgentSettings* const settings = [] {
        auto* s = new CAgentSettings();
        const char* path = getenv(kFileVariable);
        if (path != nullptr && *path != '\0' && s->LoadFile(path) != 0)
            fprintf(stderr, "ondriva: settings file %s could not be read whole\n", path);
        return s;
    }();
    return *settings;
}
