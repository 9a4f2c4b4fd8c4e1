#include "report/report_utf8.h"

#include <cstdint>

#include "util/util.h"

namespace {

/* The length of the well-formed sequence at s[i] (1 to 4), or 0 when the byte there starts none:
 * the ranges of the Unicode Standard's table of well-formed UTF-8 byte sequences (no overlong
 * forms, no surrogates, nothing above U+10FFFF). */
size_t utf8_sequence_at(const std::string &s, size_t i)
{
    const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t c = b(i);
    if (c < 0x80) return 1;
    size_t n;
    uint8_t lo = 0x80, hi = 0xBF; /* the range of the second byte */
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + n > s.size() || b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (size_t k = 2; k < n; k++)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    return n;
}

} // namespace

int ReportUtf8_is_valid(const std::string &text)
{
    for (size_t i = 0; i < text.size();) {
        const size_t n = utf8_sequence_at(text, i);
        if (n == 0) return FALSE;
        i += n;
    }
    return TRUE;
}

std::string ReportUtf8_escape(const std::string &text)
{
    if (ReportUtf8_is_valid(text) == TRUE) return text;
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size();) {
        const size_t n = utf8_sequence_at(text, i);
        if (n == 0) {
            const uint8_t c = static_cast<uint8_t>(text[i]);
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
            i++;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}
