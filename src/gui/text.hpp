#pragma once
// Text styles and shaping with the system fonts (fallback included). Offsets into
// texts are UTF-8 byte offsets.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "gui/color.hpp"
#include "gui/geometry.hpp"
#include "gui/style.hpp"

namespace gui {

class Painter;

// The family "system-ui" (and any family the system lacks, such as
// ".AppleSystemUIFont") resolves to the system UI font with CJK fallback.
struct Font {
    std::string family = "system-ui";
    int weight = font_weight::NORMAL;
    bool italic = false;
    bool operator==(const Font&) const = default;
};

// Resolved text style of an element: sizes in pixels.
struct TextStyle {
    Hsla color = black();
    float font_size = 16;
    float line_height = 16 * 1.618034f;
    Font font;
    WhiteSpace white_space = WhiteSpace::Normal;
    TextOverflow text_overflow = TextOverflow::Clip;
    TextAlign text_align = TextAlign::Left;
    std::optional<Hsla> background;
};

struct Underline {
    Hsla color;
    float thickness = 1;
};

struct TextRun {
    std::size_t len = 0;  // bytes
    Font font;
    Hsla color = black();
    std::optional<Hsla> background;
    std::optional<Underline> underline;
    bool strikethrough = false;
};

// A caret stop of a shaped line: the start of a character cluster.
struct GlyphPosition {
    float x = 0;            // from the start of the line
    std::size_t index = 0;  // byte offset of the cluster's first character
};

namespace detail {
struct ShapedLineData;
}

// One shaped line of text.
class ShapedLine {
public:
    ShapedLine() = default;
    explicit ShapedLine(std::shared_ptr<const detail::ShapedLineData> d) : d_(std::move(d)) {}

    float width() const;
    float font_size() const;
    std::size_t len() const;  // bytes of the text
    const std::string& text() const;
    // Cluster starts in text order.
    const std::vector<GlyphPosition>& positions() const;
    // Ids of the glyphs shaped, in every font used (fallback fonts included).
    std::vector<std::uint32_t> glyph_ids() const;
    float height() const;  // ascent + descent
    // x of the first glyph whose byte index is at least `index`; the width when none is.
    float x_for_index(std::size_t index) const;
    // The byte offset of the glyph boundary nearest to x (0 left of the line, len() right of it).
    std::size_t closest_index_for_x(float x) const;
    // Paints with the line's top-left at `origin`, vertically centred in `line_height`.
    core::Status paint(Painter& painter, Point origin, float line_height) const;
    const detail::ShapedLineData* data() const { return d_.get(); }

private:
    std::shared_ptr<const detail::ShapedLineData> d_;
};

namespace text_system {
// Names of every font family the system offers.
std::vector<std::string> all_font_names();
// Shapes `text` as one line; `runs` cover the text in order (their lengths add up to it).
ShapedLine shape_line(std::string_view text, float font_size, std::span<const TextRun> runs);
// Width of a single-run line, without keeping the shaping.
float line_width(std::string_view text, float font_size, const Font& font);
}  // namespace text_system

}  // namespace gui
