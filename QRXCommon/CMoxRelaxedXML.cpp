#include "CMoxRelaxedXML.h"

#include <cstring>

namespace {

bool isWs(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The name characters tinyxml2 accepts (bytes of UTF-8 sequences included).
bool isNameStart(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u >= 128 || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == ':' || u == '_';
}

bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

bool startsWith(const char* t, size_t i, size_t n, const char* mark) {
    size_t m = std::strlen(mark);
    return n - i >= m && std::memcmp(t + i, mark, m) == 0;
}

// Copies t[i..] up to and including the end mark (or to the end of the text).
size_t copyThrough(const char* t, size_t i, size_t n, const char* mark, std::string& out) {
    size_t m = std::strlen(mark);
    size_t j = i;
    while (j < n && !startsWith(t, j, n, mark)) ++j;
    j = (j < n) ? j + m : n;
    out.append(t + i, j - i);
    return j;
}

// "/>" or ">" at the end of a line.
bool isLineEndClose(const char* t, size_t i, size_t n) {
    return startsWith(t, i, n, "/>\r\n") || startsWith(t, i, n, "/>\n") || startsWith(t, i, n, ">\r\n") ||
           startsWith(t, i, n, ">\n");
}

void emitAttribute(std::string& out, const char* name, size_t nameLen, const char* value, size_t valueLen) {
    // Keep the value's bytes: pick a quote it does not contain; only a value
    // holding both kinds needs a reference.
    bool hasDouble = std::memchr(value, '"', valueLen) != nullptr;
    bool hasSingle = std::memchr(value, '\'', valueLen) != nullptr;
    char quote = (hasDouble && !hasSingle) ? '\'' : '"';
    out.append(name, nameLen);
    out += '=';
    out += quote;
    if (hasDouble && hasSingle) {
        for (size_t k = 0; k < valueLen; ++k) {
            if (value[k] == '"')
                out += "&quot;";
            else
                out += value[k];
        }
    } else {
        out.append(value, valueLen);
    }
    out += quote;
}

// One start tag from its '<'. Returns the index after what was consumed, or
// n + 1 when the text ends inside an attribute value.
size_t startTag(const char* t, size_t i, size_t n, std::string& out) {
    size_t j = i + 1;
    while (j < n && isNameChar(t[j])) ++j;
    out.append(t + i, j - i);
    i = j;
    for (;;) {
        size_t ws = i;
        while (i < n && isWs(t[i])) ++i;
        out.append(t + ws, i - ws);
        if (i >= n) return n;  // an unclosed tag is tinyxml2's to report
        if (t[i] == '>') {
            out += '>';
            return i + 1;
        }
        if (t[i] == '/' && i + 1 < n && t[i + 1] == '>') {
            out += "/>";
            return i + 2;
        }
        if (!isNameStart(t[i])) {
            // Not an attribute: left as it stands for tinyxml2 to judge.
            return copyThrough(t, i, n, ">", out);
        }
        if (ws == i && !out.empty() && !isWs(out.back())) out += ' ';

        size_t nameStart = i;
        while (i < n && isNameChar(t[i])) ++i;
        size_t nameLen = i - nameStart;
        size_t k = i;
        while (k < n && isWs(t[k])) ++k;
        if (k >= n || t[k] != '=') {
            // A name alone: empty value; go on right after the name.
            emitAttribute(out, t + nameStart, nameLen, "", 0);
            continue;
        }
        size_t v = k + 1;
        while (v < n && isWs(t[v])) ++v;
        if (v >= n) return n + 1;
        if (t[v] == '"' || t[v] == '\'') {
            const char quote = t[v];
            size_t p = v + 1;
            for (;;) {
                if (p >= n) return n + 1;
                if (isLineEndClose(t, p, n)) {
                    // The value ran into the end of the tag: empty value, and
                    // the tag ends here.
                    emitAttribute(out, t + nameStart, nameLen, "", 0);
                    i = p;
                    break;
                }
                if (t[p] == quote) {
                    size_t r = p + 1;
                    while (r < n && t[r] != '=' && t[r] != '>' && t[r] != quote) ++r;
                    if (r >= n || t[r] != quote) {
                        emitAttribute(out, t + nameStart, nameLen, t + v + 1, p - v - 1);
                        i = p + 1;
                        break;
                    }
                    // Another quote follows before any '=' or '>': this one
                    // belongs to the value.
                }
                ++p;
            }
        } else {
            size_t p = v;
            while (p < n && !isWs(t[p]) && t[p] != '/' && t[p] != '>') ++p;
            if (p >= n) return n + 1;
            emitAttribute(out, t + nameStart, nameLen, t + v, p - v);
            i = p;
        }
    }
}

}  // namespace

bool CMoxRelaxedXML::Normalise(const char* text, size_t len, std::string& out) {
    out.clear();
    if (!text) return true;
    // tinyxml2 reads up to the first NUL; so does the rewrite.
    len = (len == static_cast<size_t>(-1)) ? std::strlen(text) : strnlen(text, len);
    const size_t n = len;
    out.reserve(n + n / 8 + 16);
    size_t i = 0;
    while (i < n) {
        if (text[i] != '<') {
            const void* lt = std::memchr(text + i, '<', n - i);
            size_t j = lt ? static_cast<size_t>(static_cast<const char*>(lt) - text) : n;
            out.append(text + i, j - i);
            i = j;
            continue;
        }
        if (startsWith(text, i, n, "<?")) {
            i = copyThrough(text, i, n, "?>", out);
        } else if (startsWith(text, i, n, "<!--")) {
            i = copyThrough(text, i, n, "-->", out);
        } else if (startsWith(text, i, n, "<![CDATA[")) {
            i = copyThrough(text, i, n, "]]>", out);
        } else if (startsWith(text, i, n, "<!") || startsWith(text, i, n, "</")) {
            i = copyThrough(text, i, n, ">", out);
        } else if (i + 1 < n && isNameStart(text[i + 1])) {
            i = startTag(text, i, n, out);
            if (i > n) return false;
        } else {
            out += '<';
            ++i;
        }
    }
    return true;
}

tinyxml2::XMLError CMoxRelaxedXML::Parse(tinyxml2::XMLDocument& doc, const char* text, size_t len) {
    std::string normalised;
    if (!Normalise(text, len, normalised)) {
        // tinyxml2 may stop quietly before a cut-off tag, and its error
        // setter is private: a fixed text with a broken attribute leaves the
        // document with the matching error.
        doc.Parse("<_ a=>");
        return tinyxml2::XML_ERROR_PARSING_ATTRIBUTE;
    }
    return doc.Parse(normalised.data(), normalised.size());
}
