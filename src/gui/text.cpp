/*
 * Turns font descriptions into Qt fonts, and UTF-8 text into widths, prepared static texts or
 * shaped lines. Repeated text goes through face_entry, which keeps an entry per font and whole
 * pixel size, and cached_text, which files prepared texts under that entry. shape_line builds a
 * new QTextLayout on each call and records caret stops in bytes, which the ShapedLine methods then
 * search. Qt counts in UTF-16 units, so shape_line translates offsets both ways. The caches are
 * function statics without a lock, so their callers must share one thread.
 */
#include <QFontDatabase>
#include <QGlyphRun>
#include <QTextLine>

#include <map>
#include <unordered_map>

#include "core/text.hpp"
#include "gui/painter.hpp"
#include "gui/qt_detail.hpp"

namespace gui {

namespace detail {

namespace {
// Qt tries the families in order for each character: the requested one if installed, then the
// system font, then the two named fallbacks. Lookups are remembered in `known`, so a family
// installed after its first lookup is not noticed.
QFont make_qfont(const Font& font, float size) {
    static const QString system = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    static std::map<std::string, bool> known;
    QStringList families;
    if (font.family != "system-ui") {
        auto it = known.find(font.family);
        if (it == known.end())
            it = known.emplace(font.family, QFontDatabase::hasFamily(QString::fromStdString(font.family))).first;
        if (it->second) families << QString::fromStdString(font.family);
    }
    families << system << QStringLiteral("Noto Sans CJK SC") << QStringLiteral("DejaVu Sans");
    QFont f;
    f.setFamilies(families);
    // Qt takes only positive pixel sizes: 13.6 becomes 14, and 0.3 rounds to 0 and is raised to 1.
    f.setPixelSize(std::max(1, int(std::lround(size))));
    f.setWeight(QFont::Weight(std::clamp(font.weight, 1, 1000)));
    f.setItalic(font.italic);
    return f;
}

// With is_transparent here and equal_to<> in the map, find takes a string_view directly and a
// cache hit builds no std::string.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct FaceEntry {
    FontFace face;
    std::unordered_map<std::string, std::shared_ptr<const CachedText>, StringHash, std::equal_to<>> texts;
};

// Few faces are in use at once: a list searched in order beats hashing a key.
std::vector<std::unique_ptr<FaceEntry>>& faces() {
    // Held by pointer so that an entry keeps its address while the vector grows: font_face hands
    // out references into entries and CachedText::face points at one.
    static std::vector<std::unique_ptr<FaceEntry>> all;
    return all;
}

FaceEntry& face_entry(const Font& font, float size) {
    // The same rounding as in make_qfont, so that sizes 13.6 and 14.2 share the 14 pixel face.
    const int px = std::max(1, int(std::lround(size)));
    auto& all = faces();
    for (auto& e : all)
        if (e->face.pixel_size == px && e->face.font == font) return *e;
    auto e = std::make_unique<FaceEntry>();
    e->face.font = font;
    e->face.pixel_size = px;
    e->face.qfont = make_qfont(font, size);
    QFontMetricsF fm(e->face.qfont);
    e->face.ascent = float(fm.ascent());
    e->face.descent = float(fm.descent());
    e->face.height = float(fm.height());
    all.push_back(std::move(e));
    return *all.back();
}
}  // namespace

const FontFace& font_face(const Font& font, float size) { return face_entry(font, size).face; }

std::shared_ptr<const CachedText> cached_text(std::string_view text, const Font& font, float size) {
    static std::size_t count = 0;
    FaceEntry& e = face_entry(font, size);
    auto it = e.texts.find(text);
    if (it != e.texts.end()) return it->second;
    // Past the limit the texts of every face go at once, but the faces stay, so `e` remains valid.
    // Callers still holding a shared_ptr keep their text alive.
    if (count > 20000) {
        for (auto& f : faces()) f->texts.clear();
        count = 0;
    }
    QString qs = QString::fromUtf8(text.data(), qsizetype(text.size()));
    auto c = std::make_shared<CachedText>();
    c->text = QStaticText(qs);
    c->text.setTextFormat(Qt::PlainText);
    // Lays the text out now, with the font it is cached under, so that drawing it with that font
    // need not do so again.
    c->text.prepare(QTransform(), e.face.qfont);
    QFontMetricsF metrics(e.face.qfont);
    if (qs.contains(u'\n')) {
        // Explicit line breaks: as wide as the widest line.
        const auto lines = qs.split(u'\n');
        c->breaks = std::uint32_t(lines.size() - 1);
        // horizontalAdvance knows no line breaks, so each line is measured alone: "ab\nabcd" gives
        // one break and the width of "abcd".
        for (const QString& line : lines) c->width = std::max(c->width, float(metrics.horizontalAdvance(line)));
    } else {
        c->width = float(metrics.horizontalAdvance(qs));
    }
    c->face = &e.face;
    ++count;
    return e.texts.emplace(std::string(text), std::move(c)).first->second;
}

}  // namespace detail

// A default-constructed line has no data: the accessors then answer zero or refer to an empty
// static, which outlives the line.
float ShapedLine::width() const { return d_ ? d_->width : 0; }
float ShapedLine::font_size() const { return d_ ? d_->font_size : 0; }
float ShapedLine::height() const { return d_ ? d_->height : 0; }
std::size_t ShapedLine::len() const { return d_ ? d_->text.size() : 0; }
const std::string& ShapedLine::text() const {
    static const std::string empty;
    return d_ ? d_->text : empty;
}
const std::vector<GlyphPosition>& ShapedLine::positions() const {
    static const std::vector<GlyphPosition> none;
    return d_ ? d_->positions : none;
}

// Ids are relative to the font of their run, so equal numbers from two runs may be different
// glyphs.
std::vector<std::uint32_t> ShapedLine::glyph_ids() const {
    std::vector<std::uint32_t> ids;
    if (!d_) return ids;
    for (const QGlyphRun& run : d_->layout->glyphRuns())
        for (quint32 g : run.glyphIndexes()) ids.push_back(g);
    return ids;
}

// Stops are stored in text order, so the first match has the smallest index. In "aéb" the stops
// are bytes 0, 1 and 3: index 2, inside the é, gives the x of byte 3, and index 4 gives the width.
float ShapedLine::x_for_index(std::size_t index) const {
    for (const auto& p : positions())
        if (p.index >= index) return p.x;
    return width();
}

std::size_t ShapedLine::closest_index_for_x(float x) const {
    if (!d_ || x <= 0) return 0;
    if (x >= d_->width) return d_->text.size();
    // The line's end is no stored stop, so it is the starting candidate. With stops at x 0 and 10
    // and a width of 20, x 14 picks the second stop, while x 15 is a tie and stays at the end.
    std::size_t best = d_->text.size();
    float best_d = std::fabs(d_->width - x);
    for (const auto& p : d_->positions) {
        float d = std::fabs(p.x - x);
        if (d < best_d) {
            best_d = d;
            best = p.index;
        }
    }
    return best;
}

core::Status ShapedLine::paint(Painter& painter, Point origin, float line_height) const {
    return painter.paint_line(*this, origin, line_height);
}

namespace text_system {

std::vector<std::string> all_font_names() {
    std::vector<std::string> out;
    for (const QString& f : QFontDatabase::families()) out.push_back(f.toStdString());
    return out;
}

ShapedLine shape_line(std::string_view text, float font_size, std::span<const TextRun> runs) {
    auto d = std::make_shared<detail::ShapedLineData>();
    d->text = std::string(text);
    d->font_size = font_size;
    QString qs = QString::fromUtf8(text.data(), qsizetype(text.size()));
    auto offsets = core::utf16_to_utf8_offsets(text);
    // byte -> utf16 index
    auto to16 = [&](std::size_t byte) {
        // `offsets` holds a byte offset per UTF-16 unit in rising order. In "éa" the a is byte 2
        // but unit 1, so to16(2) finds 1.
        auto it = std::lower_bound(offsets.begin(), offsets.end(), byte);
        return int(it - offsets.begin());
    };
    // Text that no run covers keeps the first run's font, or the default font when there are no
    // runs.
    Font base = runs.empty() ? Font{} : runs.front().font;
    d->layout = std::make_unique<QTextLayout>(qs, detail::to_qfont(base, font_size));
    QList<QTextLayout::FormatRange> formats;
    std::size_t at = 0;
    for (const TextRun& r : runs) {
        if (r.len == 0) continue;
        QTextLayout::FormatRange fr;
        fr.start = to16(at);
        // Both ends are translated before subtracting, as the byte length is not the unit length.
        // The min keeps a run that is too long within the text.
        fr.length = to16(std::min(text.size(), at + r.len)) - fr.start;
        fr.format.setFont(detail::to_qfont(r.font, font_size));
        fr.format.setForeground(detail::to_qcolor(r.color));
        if (r.background) fr.format.setBackground(detail::to_qcolor(*r.background));
        if (r.underline) {
            fr.format.setFontUnderline(true);
            fr.format.setUnderlineColor(detail::to_qcolor(r.underline->color));
        }
        if (r.strikethrough) fr.format.setFontStrikeOut(true);
        formats.push_back(fr);
        at += r.len;
    }
    d->layout->setFormats(formats);
    QTextOption opt;
    opt.setWrapMode(QTextOption::NoWrap);
    d->layout->setTextOption(opt);
    // Keeps the shaped glyphs after endLayout, so that glyph_ids and painting can use them without
    // shaping again.
    d->layout->setCacheEnabled(true);
    d->layout->beginLayout();
    QTextLine line = d->layout->createLine();
    if (line.isValid()) line.setPosition(QPointF(0, 0));
    d->layout->endLayout();
    if (line.isValid()) {
        d->width = float(line.naturalTextWidth());
        d->height = float(line.ascent() + line.descent());
        // Positions inside a surrogate pair or a combined character are skipped, since a caret
        // cannot stand there. The end of the text is left out too, which is why the searches above
        // fall back on the width.
        for (int i = 0; i < qs.size(); ++i)
            if (d->layout->isValidCursorPosition(i))
                d->positions.push_back({float(line.cursorToX(i)), offsets[std::size_t(i)]});
    }
    return ShapedLine(std::move(d));
}

float line_width(std::string_view text, float font_size, const Font& font) {
    QFontMetricsF fm(detail::to_qfont(font, font_size));
    return float(fm.horizontalAdvance(QString::fromUtf8(text.data(), qsizetype(text.size()))));
}

}  // namespace text_system

}  // namespace gui
