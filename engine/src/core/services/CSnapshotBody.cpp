/*
 * Assembles a multipart/form-data body in memory. One string from DrawBoundary must go to both
 * Build and ContentType, because the receiver splits the body at the boundary named in the header.
 */
#include "CSnapshotBody.h"

#include <cstdlib>

namespace {

void AppendField(std::string& out, const std::string& boundary, const char* name, const std::string& value)
{
    // These two dashes are the delimiter's prefix, not part of the boundary, so the line starts
    // with 14 dashes.
    out += "--";
    out += boundary;
    out += "\r\nContent-Disposition: form-data; name=\"";
    out += name;
    out += "\"\r\n\r\n";
    out += value;
    out += "\r\n";
}

}  // namespace

std::string CSnapshotBody::DrawBoundary()
{
    std::string b(kDashes, '-');
    for (size_t i = 0; i < kDrawnChars; ++i) {
        const bool letter = (std::rand() & 1) != 0;
        const int second = std::rand();  // never negative
        // A second draw of 27 gives 'b' as a letter (27 mod 26 is 1) or '7' as a digit.
        b += letter ? static_cast<char>('a' + second % 26) : static_cast<char>('0' + second % 10);
    }
    b.append(kDashes, '-');
    return b;
}

std::string CSnapshotBody::Build(const std::string& boundary, const SnapshotFields& f)
{
    std::string out;
    // Six boundaries: up to five parts and the closing line.
    out.reserve(f.pictureBytes + 512 + boundary.size() * 6 + (f.uniqId ? f.uniqId->size() : 0));
    out += "--";
    out += boundary;
    out += "\r\nContent-Disposition: form-data; name=\"userfile1\"; filename=\"";
    out += kFileName;
    out += "\"\r\nContent-type: image/pjpeg\r\n\r\n";
    if (f.pictureBytes > 0) out.append(reinterpret_cast<const char*>(f.picture), f.pictureBytes);
    // This line end belongs to the next delimiter, not to the picture.
    out += "\r\n";
    if (f.uniqId) AppendField(out, boundary, "uniq_id", *f.uniqId);
    if (f.rootId != -1) AppendField(out, boundary, "rprgmid", std::to_string(f.rootId));
    AppendField(out, boundary, "prgmid", std::to_string(f.channelId));
    AppendField(out, boundary, "lock", f.locked ? "true" : "false");
    out += "--";
    out += boundary;
    out += "--\r\n";
    return out;
}

std::string CSnapshotBody::ContentType(const std::string& boundary)
{
    return "multipart/form-data; boundary=" + boundary;
}
