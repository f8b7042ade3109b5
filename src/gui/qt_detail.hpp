#pragma once
// Private to src/gui: the Qt objects behind our types.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QStaticText>
#include <QTextLayout>

#include <memory>
#include <vector>

#include "gui/color.hpp"
#include "gui/geometry.hpp"
#include "gui/image.hpp"
#include "gui/painter.hpp"
#include "gui/text.hpp"

namespace gui::detail {

struct ImageData {
    QImage image;  // Format_ARGB32_Premultiplied
    std::uint64_t id;
    ImageData() = default;
    ImageData(const ImageData&) = delete;
    ImageData& operator=(const ImageData&) = delete;
    // Its scaled copies go with it (a video's frames would otherwise crowd out the rest).
    ~ImageData() { drop_scaled_images(id); }
};

std::uint64_t next_image_id();

struct ShapedLineData {
    std::string text;
    float font_size = 0;
    float width = 0;
    float height = 0;
    std::unique_ptr<QTextLayout> layout;
    std::vector<GlyphPosition> positions;
};

struct FontFace;

struct PainterImpl {
    QPainter* painter;
    std::vector<QRectF> masks;
    std::vector<qreal> opacities;
    // The face last set on the painter by a text element (null: unknown), so that runs of
    // text in one font set it once.
    const FontFace* font = nullptr;
    // Masks in frame coordinates (before any pushed transform), and the pushed transforms.
    std::vector<Transform> transforms;
    std::vector<QTransform> worlds;
};

// Marks the start of a frame's painting, for the caches of painted pieces.
void begin_paint_pass();

inline QColor to_qcolor(Hsla c) {
    Rgba r = c.to_rgba();
    return QColor(r.r, r.g, r.b, r.a);
}
inline QRectF to_qrect(const Bounds& b) { return QRectF(b.origin.x, b.origin.y, b.size.width, b.size.height); }
// A font at a whole pixel size with its metrics; kept for the life of the process, so
// references to it stay valid.
struct FontFace {
    Font font;
    int pixel_size = 0;
    QFont qfont;
    float ascent = 0, descent = 0, height = 0;
};
const FontFace& font_face(const Font& font, float size);
inline QFont to_qfont(const Font& font, float size) { return font_face(font, size).qfont; }

// Shaped runs of plain text kept across frames: elements are rebuilt every frame, their
// texts mostly are not. Looked up by the UTF-8 text, without converting it.
struct CachedText {
    QStaticText text;
    float width = 0;  // of the widest line
    std::uint32_t breaks = 0;  // "\n" in the text
    const FontFace* face = nullptr;
};
std::shared_ptr<const CachedText> cached_text(std::string_view text, const Font& font, float size);

}  // namespace gui::detail
