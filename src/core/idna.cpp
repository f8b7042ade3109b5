/*
 * Turns a Unicode domain name into its ASCII form, or none if a label breaks the rules. to_ascii
 * maps each code point, normalises the result to NFC, splits it at dots and decodes labels that
 * are already Punycode. Each label is then validated and, if it holds non-ASCII characters,
 * encoded behind "xn--". The character properties come from sorted range tables in the included
 * data, which range_index searches.
 */
#include "core/idna.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

namespace core::idna {
namespace {

#include "core/idna_data.inc"

// The low two bits of a status entry. For kMapped the higher bits locate the replacement text.
enum Status : std::uint32_t { kValid = 0, kMapped = 1, kIgnored = 2, kDisallowed = 3 };
// The order is part of the data format: these values are compared with the low five bits of a
// property entry.
enum Bidi : std::uint8_t {
    L, R, AL, EN, ES, ET, AN, CS, NSM, BN, B, S, WS, ON,
};
// Compared with the property bits from bit 6 up, so the order must agree with the tables.
enum Joining : std::uint8_t { kJoinU, kJoinT, kJoinL, kJoinR, kJoinD, kJoinC };

// Finds the last range that starts at or before cp: with starts 0, 65, 91, cp 70 gives index 1.
// The table must be sorted and its first start must not exceed cp, or the subtraction wraps.
template <std::size_t N>
std::size_t range_index(const std::uint32_t (&starts)[N], char32_t cp) {
    return static_cast<std::size_t>(std::upper_bound(std::begin(starts), std::end(starts), cp) - std::begin(starts)) - 1;
}

std::uint32_t status_info(char32_t cp) { return kStatusInfo[range_index(kStatusStart, cp)]; }
// Bits 0 to 4 hold the bidi class, bit 5 the mark flag, and the bits above the joining type.
std::uint16_t props(char32_t cp) { return kPropValue[range_index(kPropStart, cp)]; }
std::uint8_t bidi(char32_t cp) { return props(cp) & 0x1F; }
bool is_mark(char32_t cp) { return (props(cp) >> 5) & 1; }
std::uint8_t joining(char32_t cp) { return static_cast<std::uint8_t>(props(cp) >> 6); }
// Combining class, 0 for a starter. Code points below 0x300 are answered without a table search.
std::uint8_t ccc(char32_t cp) { return cp < 0x300 ? 0 : kCccValue[range_index(kCccStart, cp)]; }

// --- NFC -------------------------------------------------------------------------

constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
constexpr char32_t kLCount = 19, kVCount = 21, kTCount = 28, kNCount = kVCount * kTCount, kSCount = kLCount * kNCount;

// Appends the canonical decomposition of cp, or cp itself. Hangul syllables are computed: U+AC01
// has s = 1 and gives U+1100, U+1161, U+11A8. Table results are not decomposed again, so the table
// has to hold full expansions.
void decompose(char32_t cp, std::u32string& out) {
    if (cp >= kSBase && cp < kSBase + kSCount) {
        const char32_t s = cp - kSBase;
        out += kLBase + s / kNCount;
        out += kVBase + (s % kNCount) / kTCount;
        if (s % kTCount) out += kTBase + s % kTCount;
        return;
    }
    const auto it = std::lower_bound(std::begin(kDecompKey), std::end(kDecompKey), cp);
    if (it == std::end(kDecompKey) || *it != cp) {
        out += cp;
        return;
    }
    const std::uint32_t info = kDecompInfo[it - std::begin(kDecompKey)];
    // The upper bits are the offset into kDecomp, the low three the length.
    out.append(kDecomp + (info >> 3), info & 7);
}

// Returns the single code point for the pair, or 0 if there is none. Hangul is computed again:
// U+1100 with U+1161 gives U+AC00, and that with U+11A8 gives U+AC01.
char32_t compose(char32_t a, char32_t b) {
    if (a >= kLBase && a < kLBase + kLCount && b >= kVBase && b < kVBase + kVCount)
        return kSBase + ((a - kLBase) * kVCount + (b - kVBase)) * kTCount;
    if (a >= kSBase && a < kSBase + kSCount && (a - kSBase) % kTCount == 0 && b > kTBase && b < kTBase + kTCount)
        return a + (b - kTBase);
    // A code point fits in 21 bits, so each pair has its own key. kComposeKey must be sorted by
    // it.
    const std::uint64_t key = (std::uint64_t{a} << 21) | b;
    const auto it = std::lower_bound(std::begin(kComposeKey), std::end(kComposeKey), key);
    if (it == std::end(kComposeKey) || *it != key) return 0;
    return kComposeValue[it - std::begin(kComposeKey)];
}

// Works in three passes: decompose everything, put marks in canonical order, then compose each
// character with the last starter where possible.
std::u32string nfc(const std::u32string& text) {
    std::u32string d;
    d.reserve(text.size());
    for (char32_t cp : text) decompose(cp, d);
    // Canonical order: a stable sort of each run of non-starters by combining class.
    for (std::size_t i = 0; i < d.size();) {
        if (ccc(d[i]) == 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < d.size() && ccc(d[j]) != 0) ++j;
        std::stable_sort(d.begin() + static_cast<std::ptrdiff_t>(i), d.begin() + static_cast<std::ptrdiff_t>(j),
                         [](char32_t x, char32_t y) { return ccc(x) < ccc(y); });
        i = j;
    }
    std::u32string out;
    out.reserve(d.size());
    std::size_t starter = std::u32string::npos;  // index in out of the last starter
    int last_ccc = -1;
    for (char32_t cp : d) {
        const int c = ccc(cp);
        // A character may join the starter if it follows it directly or if the last character kept
        // has a lower, non-zero class. An equal or higher class in between blocks it. A composed
        // character is not appended, so last_ccc stays as it was.
        if (starter != std::u32string::npos && (last_ccc < c || (last_ccc == 0 && starter == out.size() - 1))) {
            if (const char32_t composed = compose(out[starter], cp)) {
                out[starter] = composed;
                continue;
            }
        }
        if (c == 0) starter = out.size();
        last_ccc = c;
        out += cp;
    }
    return out;
}

// --- Punycode (RFC 3492) -----------------------------------------------------------

constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700, kInitialBias = 72,
                        kInitialN = 128;

// Computes the bias for the next number from the size of the last delta, so thresholds suit deltas
// of similar size. Encoder and decoder must call it with the same values or they drift apart. For
// delta 745, 6 points and first set: 745 / 700 = 1, 1 / 6 adds 0, and 36 * 1 / 39 gives 0.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
        delta /= kBase - kTMin;
        k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

char digit(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

// ASCII characters are copied first, then the others are added in rising code point order, each as
// a delta in variable-length digits. "bücher" gives "bcher-" and then "kva".
std::optional<std::string> punycode_encode(const std::u32string& input) {
    std::string out;
    for (char32_t cp : input)
        if (cp < 0x80) out += static_cast<char>(cp);
    const std::uint32_t basic = static_cast<std::uint32_t>(out.size());
    std::uint32_t handled = basic;
    if (basic > 0) out += '-';
    std::uint32_t n = kInitialN, delta = 0, bias = kInitialBias;
    while (handled < input.size()) {
        std::uint32_t m = UINT32_MAX;
        for (char32_t cp : input)
            if (cp >= n && cp < m) m = cp;
        // Tests by division that the product and sum fit in 32 bits, since they would wrap
        // silently.
        if ((m - n) > (UINT32_MAX - delta) / (handled + 1)) return std::nullopt;
        delta += (m - n) * (handled + 1);
        n = m;
        for (char32_t cp : input) {
            // Smaller code points are already placed, so each one passed moves the insertion
            // position on by one.
            if (cp < n && ++delta == 0) return std::nullopt;
            if (cp != n) continue;
            std::uint32_t q = delta;
            for (std::uint32_t k = kBase;; k += kBase) {
                // The threshold is k - bias kept within 1 to 26; a digit below it ends the number.
                // For "bücher", delta is (252 - 128) * 6 + 1 = 745, and bias 72 gives thresholds
                // 1, 1, 26 and digits 10, 21, 0, which is "kva".
                const std::uint32_t t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
                if (q < t) break;
                out += digit(t + (q - t) % (kBase - t));
                q = (q - t) / (kBase - t);
            }
            out += digit(q);
            bias = adapt(delta, handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
        ++delta;
        ++n;
    }
    return out;
}

// Reverses punycode_encode: copies the part before the last dash, then reads deltas that each give
// a code point and its position. None on a bad digit, a number cut short, overflow or an invalid
// code point.
std::optional<std::u32string> punycode_decode(std::string_view input) {
    std::u32string out;
    // A delimiter at the very start is no delimiter: it is then read as a (bad) digit.
    const std::size_t dash = input.rfind('-');
    std::size_t pos = 0;
    if (dash != std::string_view::npos && dash > 0) {
        for (std::size_t i = 0; i < dash; ++i) {
            if (static_cast<unsigned char>(input[i]) >= 0x80) return std::nullopt;
            out += static_cast<char32_t>(input[i]);
        }
        pos = dash + 1;
    }
    std::uint32_t n = kInitialN, i = 0, bias = kInitialBias;
    while (pos < input.size()) {
        const std::uint32_t old_i = i;
        std::uint32_t w = 1;
        for (std::uint32_t k = kBase;; k += kBase) {
            if (pos >= input.size()) return std::nullopt;
            const char c = input[pos++];
            std::uint32_t d;
            if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0') + 26;
            else if (c >= 'a' && c <= 'z') d = static_cast<std::uint32_t>(c - 'a');
            else if (c >= 'A' && c <= 'Z') d = static_cast<std::uint32_t>(c - 'A');
            else return std::nullopt;
            // Checked before i grows, as is w below, because a wrapped value would still look like
            // a valid position.
            if (d > (UINT32_MAX - i) / w) return std::nullopt;
            i += d * w;
            const std::uint32_t t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
            if (d < t) break;
            if (w > UINT32_MAX / (kBase - t)) return std::nullopt;
            w *= kBase - t;
        }
        const auto count = static_cast<std::uint32_t>(out.size() + 1);
        // old_i is 0 only in the first round, since i is raised after each insertion; it thus
        // marks the first delta.
        bias = adapt(i - old_i, count, old_i == 0);
        if (i / count > 0x10FFFF - n) return std::nullopt;
        // i counts positions and code points together. For "bcher-kva" i is 745 and count 6, so n
        // = 128 + 124 = 252 (ü) and the position is 745 % 6 = 1.
        n += i / count;
        i %= count;
        // Surrogates are not characters and may not come out of a label.
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
        out.insert(out.begin() + i, static_cast<char32_t>(n));
        ++i;
    }
    return out;
}

// --- UTF-8 -----------------------------------------------------------------------

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        for (int k = 1; k < len && i + static_cast<std::size_t>(k) < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3F);
        out += cp;
        i += static_cast<std::size_t>(len);
    }
    return out;
}

// --- Validity ----------------------------------------------------------------------

bool has_non_ascii(const std::u32string& s) {
    return std::any_of(s.begin(), s.end(), [](char32_t c) { return c >= 0x80; });
}

// RFC 5892 appendix A: ZWJ only after a virama; ZWNJ after a virama or between
// joining letters (L|D) T* ZWNJ T* (R|D).
bool joiners_ok(const std::u32string& label) {
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] != 0x200C && label[i] != 0x200D) continue;
        // Combining class 9 is the virama, which permits either joiner.
        if (i > 0 && ccc(label[i - 1]) == 9) continue;
        if (label[i] == 0x200D) return false;
        // Looks outwards past transparent letters on both sides; a ZWNJ with no letter left on one
        // side fails.
        std::size_t b = i;
        while (b > 0 && joining(label[b - 1]) == kJoinT) --b;
        if (b == 0 || (joining(label[b - 1]) != kJoinL && joining(label[b - 1]) != kJoinD)) return false;
        std::size_t a = i + 1;
        while (a < label.size() && joining(label[a]) == kJoinT) ++a;
        if (a == label.size() || (joining(label[a]) != kJoinR && joining(label[a]) != kJoinD)) return false;
    }
    return true;
}

// RFC 5893 section 2, for every label of a domain that has a right-to-left label.
bool bidi_ok(const std::u32string& label) {
    const std::uint8_t first = bidi(label.front());
    if (first != L && first != R && first != AL) return false;
    const bool rtl = first != L;
    // Trailing non-spacing marks do not count as the label's last character.
    std::size_t end = label.size();
    while (end > 0 && bidi(label[end - 1]) == NSM) --end;
    if (end == 0) return false;
    const std::uint8_t last = bidi(label[end - 1]);
    bool en = false, an = false;
    for (char32_t cp : label) {
        const std::uint8_t b = bidi(cp);
        en |= b == EN;
        an |= b == AN;
        const bool common = b == EN || b == ES || b == CS || b == ET || b == ON || b == BN || b == NSM;
        if (rtl ? !(common || b == R || b == AL || b == AN) : !(common || b == L)) return false;
    }
    // A right-to-left label may hold European or Arabic digits, but not both.
    if (rtl) return (last == R || last == AL || last == EN || last == AN) && !(en && an);
    return last == L || last == EN;
}

// An empty label passes, so a trailing dot survives. The NFC and status checks matter most for
// labels decoded from Punycode, which did not go through the mapping in to_ascii.
bool label_ok(const std::u32string& label, bool bidi_domain) {
    if (label.empty()) return true;
    if (nfc(label) != label) return false;
    if (label.size() >= 4 && label.compare(0, 4, U"xn--") == 0) return false;
    if (is_mark(label.front())) return false;
    for (char32_t cp : label)
        if (cp == '.' || (status_info(cp) & 3) != kValid) return false;
    if (!joiners_ok(label)) return false;
    return !bidi_domain || bidi_ok(label);
}

}  // namespace

std::optional<std::string> to_ascii(std::string_view domain) {
    std::u32string mapped;
    mapped.reserve(domain.size());
    for (char32_t cp : decode_utf8(domain)) {
        const std::uint32_t info = status_info(cp);
        switch (info & 3) {
        case kValid: mapped += cp; break;
        // The offset into kMapping lies above bit 6, the length in bits 2 to 6.
        case kMapped: mapped.append(kMapping + (info >> 7), (info >> 2) & 31); break;
        case kIgnored: break;
        default: return std::nullopt;  // a disallowed code point fails its label's check
        }
    }
    // Comes after mapping, which can yield unnormalised text, and before the split, so a dot
    // produced by a mapping separates labels too.
    const std::u32string normal = nfc(mapped);

    std::vector<std::u32string> labels;
    for (std::size_t start = 0;;) {
        const std::size_t dot = normal.find(U'.', start);
        std::u32string label = normal.substr(start, dot == std::u32string::npos ? std::u32string::npos : dot - start);
        if (label.size() >= 4 && label.compare(0, 4, U"xn--") == 0) {
            if (has_non_ascii(label)) return std::nullopt;
            const std::string rest(label.begin() + 4, label.end());
            auto decoded = punycode_decode(rest);
            // A Punycode label must decode to something that needs Punycode: "xn--abc-" decodes to
            // plain "abc" and is refused.
            if (!decoded || decoded->empty() || !has_non_ascii(*decoded)) return std::nullopt;
            label = std::move(*decoded);
        }
        labels.push_back(std::move(label));
        if (dot == std::u32string::npos) break;
        start = dot + 1;
    }
    // One right-to-left character puts every label under the bidi rule, so all labels must be
    // decoded before the first is checked.
    const bool bidi_domain = std::any_of(labels.begin(), labels.end(), [](const std::u32string& label) {
        return std::any_of(label.begin(), label.end(), [](char32_t cp) {
            const std::uint8_t b = bidi(cp);
            return b == R || b == AL || b == AN;
        });
    });

    std::string out;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (!label_ok(labels[i], bidi_domain)) return std::nullopt;
        if (i > 0) out += '.';
        // Labels that were Punycode on input are encoded afresh here, so "bücher.de" and
        // "xn--bcher-kva.de" both give the latter.
        if (has_non_ascii(labels[i])) {
            const auto encoded = punycode_encode(labels[i]);
            if (!encoded) return std::nullopt;
            out += "xn--";
            out += *encoded;
        } else {
            for (char32_t cp : labels[i]) out += static_cast<char>(cp);
        }
    }
    return out;
}

}  // namespace core::idna
