/*
 * Supplies the basic COM values and their text forms: comparing, printing and parsing GUIDs,
 * printing result codes, and converting between UTF-16 and UTF-8. The functions share no changing
 * state. parseGuid() reads what guidText() writes in either letter case, and both text conversions
 * put U+FFFD in place of input they cannot decode instead of failing.
 */
#include "pcomtypes.h"

#include <cstdio>
#include <cstring>

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

bool operator==(const GUID &a, const GUID &b)
{
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3
           && std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

namespace PShellCom {

std::string guidText(const GUID &g, HexCase hexCase)
{
    const char *format = hexCase == HexCase::Upper
                             ? "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}"
                             : "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}";
    // The text has 38 characters with braces and dashes, plus the closing null.
    char text[40];
    std::snprintf(text, sizeof text, format, unsigned(g.Data1), unsigned(g.Data2), unsigned(g.Data3),
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

namespace {
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
}

bool parseGuid(const std::string &text, GUID *guid)
{
    // A dot stands for a hex digit; other characters must match exactly. The groups have 8, 4, 4,
    // 4 and 12 digits, all even, so reading digits in pairs never crosses a dash or runs past the
    // end.
    static const char shape[] = "{........-....-....-....-............}";
    if (text.size() != sizeof shape - 1)
        return false;
    std::uint8_t bytes[16];
    int n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (shape[i] != '.') {
            if (text[i] != shape[i])
                return false;
            continue;
        }
        const int high = hexDigit(text[i]);
        const int low = hexDigit(text[++i]);
        if (high < 0 || low < 0 || shape[i] != '.')
            return false;
        bytes[n++] = std::uint8_t(high * 16 + low);
    }
    // The first three fields are put together from the highest byte down, whatever the byte order
    // of the machine: 00000001 gives 1. The target is written only here, so a refused text leaves
    // it untouched.
    guid->Data1 = (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8) | bytes[3];
    guid->Data2 = std::uint16_t((bytes[4] << 8) | bytes[5]);
    guid->Data3 = std::uint16_t((bytes[6] << 8) | bytes[7]);
    std::memcpy(guid->Data4, bytes + 8, 8);
    return true;
}

std::string hresultText(HRESULT hr)
{
    char text[16];
    // The cast prints the bit pattern, so a negative code such as -1 reads 0xFFFFFFFF.
    std::snprintf(text, sizeof text, "0x%08X", unsigned(hr));
    return text;
}

std::string toUtf8(const std::u16string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written
            // below as F0 9F 98 80. The second unit is consumed here.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A surrogate without its partner has no UTF-8 form.
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string fromUtf8(const std::string &text)
{
    std::u16string out;
    // Enough for any input, as no sequence yields more UTF-16 units than it has bytes.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        // The leading bits tell how many bytes follow; -1 marks a byte that cannot start a
        // character, such as a stray continuation byte.
        int extra = lead < 0x80 ? 0 : (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : -1;
        char32_t c = extra == 0 ? lead : extra == 1 ? (lead & 0x1F) : extra == 2 ? (lead & 0x0F) : (lead & 0x07);
        bool valid = extra >= 0 && i + size_t(extra) < text.size() + (extra == 0 ? 1 : 0);
        for (int k = 1; valid && k <= extra; ++k) {
            if (i + size_t(k) >= text.size() || (static_cast<unsigned char>(text[i + k]) >> 6) != 2)
                valid = false;
            else
                c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        if (!valid) {
            // Only one byte is skipped, so decoding picks up again at the next possible start. A
            // text ending in E2 82 gives two replacement characters, one for each byte.
            out += u'\uFFFD';
            ++i;
            continue;
        }
        i += size_t(extra) + 1;
        if (c >= 0x10000) {
            // Reverses the joining in toUtf8(): 0x1F600 leaves 0xF600, which splits into D83D and
            // DE00.
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        } else {
            out += char16_t(c);
        }
    }
    return out;
}

}
