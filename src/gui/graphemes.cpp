#include "gui/graphemes.hpp"

#include <QString>
#include <QTextBoundaryFinder>

#include "core/text.hpp"

namespace gui::text_system {

namespace {

// The Indic conjunct rule: consonant, virama (linker), consonant stay one cluster, in
// the six scripts whose virama links conjuncts.
bool is_linker(char32_t c) {
    return c == 0x094D || c == 0x09CD || c == 0x0ACD || c == 0x0B4D || c == 0x0C4D || c == 0x0D4D;
}

bool is_conjunct_consonant(char32_t c) {
    static constexpr std::pair<char32_t, char32_t> ranges[] = {
        {0x0915, 0x0939}, {0x0958, 0x095F}, {0x0978, 0x097F},                                      // Devanagari
        {0x0995, 0x09A8}, {0x09AA, 0x09B0}, {0x09B2, 0x09B2}, {0x09B6, 0x09B9}, {0x09DC, 0x09DD},  // Bengali
        {0x09DF, 0x09DF}, {0x09F0, 0x09F1},
        {0x0A95, 0x0AA8}, {0x0AAA, 0x0AB0}, {0x0AB2, 0x0AB3}, {0x0AB5, 0x0AB9}, {0x0AF9, 0x0AF9},  // Gujarati
        {0x0B15, 0x0B28}, {0x0B2A, 0x0B30}, {0x0B32, 0x0B33}, {0x0B35, 0x0B39}, {0x0B5C, 0x0B5D},  // Oriya
        {0x0B5F, 0x0B5F}, {0x0B71, 0x0B71},
        {0x0C15, 0x0C28}, {0x0C2A, 0x0C39}, {0x0C58, 0x0C5A},                                      // Telugu
        {0x0D15, 0x0D3A},                                                                          // Malayalam
    };
    for (auto [lo, hi] : ranges)
        if (c >= lo && c <= hi) return true;
    return false;
}

// Marks that may stand between a consonant and its linker or after the linker
// (nuktas, the zero-width joiner and the combining marks of these blocks).
bool is_conjunct_extend(char32_t c) {
    if (c == 0x200D) return true;
    if (c < 0x0900 || c > 0x0D7F) return false;
    switch (c & 0x7F) {
        case 0x3C:  // nukta
        case 0x01: case 0x02: case 0x03: case 0x3E: case 0x3F: case 0x40: case 0x41: case 0x42:
        case 0x43: case 0x44: case 0x47: case 0x48: case 0x4B: case 0x4C: case 0x55: case 0x56:
        case 0x57: case 0x62: case 0x63:
            return !is_linker(c);
        default: return false;
    }
}

void append_valid(std::string_view part, std::size_t base, std::vector<std::size_t>& out) {
    if (part.empty()) return;
    QString q = QString::fromUtf8(part.data(), qsizetype(part.size()));
    auto to_byte = core::utf16_to_utf8_offsets(part);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, q);
    finder.toStart();
    for (qsizetype p = 0; p >= 0 && p < q.size(); p = finder.toNextBoundary())
        out.push_back(base + to_byte[std::size_t(p)]);
}

// Removes the cluster starts that the conjunct rule joins to the cluster before.
void join_conjuncts(std::string_view s, std::vector<std::size_t>& starts) {
    // state: 0 nothing, 1 after a consonant (and marks), 2 after consonant ... linker
    int state = 0;
    std::vector<std::size_t> kept;
    kept.reserve(starts.size());
    std::size_t next_start = 0;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = core::utf8_sequence_length(s, i);
        bool boundary = next_start < starts.size() && starts[next_start] == i;
        if (boundary) ++next_start;
        if (!n) {
            if (boundary) kept.push_back(i);
            state = 0;
            ++i;
            continue;
        }
        char32_t c = core::utf8_decode(s, i, n);
        bool consonant = is_conjunct_consonant(c);
        if (boundary && !(consonant && state == 2)) kept.push_back(i);
        if (consonant) state = 1;
        else if (is_linker(c) && state >= 1) state = 2;
        else if (!(is_conjunct_extend(c) && state >= 1)) state = 0;
        i += n;
    }
    starts = std::move(kept);
}

}  // namespace

std::vector<std::size_t> grapheme_starts(std::string_view s) {
    std::vector<std::size_t> out;
    // Valid stretches are segmented whole; each bad byte stands alone.
    std::size_t run = 0, i = 0;
    while (i < s.size()) {
        std::size_t n = core::utf8_sequence_length(s, i);
        if (n) {
            i += n;
            continue;
        }
        append_valid(s.substr(run, i - run), run, out);
        out.push_back(i);
        run = ++i;
    }
    append_valid(s.substr(run), run, out);
    join_conjuncts(s, out);
    return out;
}

}  // namespace gui::text_system
