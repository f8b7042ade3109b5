/*
 * Lays out, places and paints the elements of a window: boxes, text, images, tinted vector images,
 * custom drawing and embedded views. The passes run in the order request_layout, prepaint, paint,
 * and each relies on what the earlier ones stored in the element, such as the resolved style, the
 * layout id and the scroll offset. A box drives the same pass of its children and passes context
 * down through stacks kept in the window, so every push needs its pop before the pass returns.
 * Text and images have a size of their own and give the layout a measuring callback, while the
 * other leaves depend on their style for it.
 */
#include <QFontMetricsF>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>

#include "gui/app.hpp"
#include "gui/qt_detail.hpp"
#include "gui/window.hpp"

namespace gui {

// ---------------------------------------------------------------- Div

Div&& Div::id(ElementId id) {
    id_ = std::move(id);
    return std::move(*this);
}
Div&& Div::child(AnyElement element) {
    // An empty element is dropped here, so the three passes can dereference their children without
    // a check.
    if (element) children_.push_back(std::move(element));
    return std::move(*this);
}
Div&& Div::child(std::string text) { return child(AnyElement(std::make_unique<Text>(std::move(text)))); }
Div&& Div::child(AnyView view) { return child(AnyElement(std::make_unique<ViewElement>(std::move(view)))); }
Div&& Div::children(std::vector<AnyElement> elements) {
    for (auto& e : elements) child(std::move(e));
    return std::move(*this);
}
// The refinement setters replace an earlier value, unlike the listener setters below, which
// append, so that calling one of those twice registers two handlers.
Div&& Div::hover(StyleRefinement r) {
    hover_ = std::move(r);
    return std::move(*this);
}
Div&& Div::pressed(StyleRefinement r) {
    pressed_ = std::move(r);
    return std::move(*this);
}
Div&& Div::focused(StyleRefinement r) {
    focused_ = std::move(r);
    return std::move(*this);
}
Div&& Div::key_context(std::string context) {
    key_context_ = std::move(context);
    return std::move(*this);
}
Div&& Div::track_focus(const FocusHandle& handle) {
    focus_ = handle.shared();
    return std::move(*this);
}
Div&& Div::tab_stop(bool stop) {
    tab_stop_ = stop;
    return std::move(*this);
}
Div&& Div::ignore_pointer() {
    ignores_pointer_ = true;
    return std::move(*this);
}
Div&& Div::on_mouse_down(MouseButton button, Listener<MouseDownEvent> f) {
    mouse_down_.emplace_back(button, std::move(f));
    return std::move(*this);
}
Div&& Div::capture_mouse_down(Listener<MouseDownEvent> f) {
    capture_mouse_down_.push_back(std::move(f));
    return std::move(*this);
}
Div&& Div::on_mouse_up(MouseButton button, Listener<MouseUpEvent> f) {
    mouse_up_.emplace_back(button, std::move(f));
    return std::move(*this);
}
Div&& Div::on_mouse_up_out(MouseButton button, Listener<MouseUpEvent> f) {
    mouse_up_out_.emplace_back(button, std::move(f));
    return std::move(*this);
}
Div&& Div::on_mouse_move(Listener<MouseMoveEvent> f) {
    mouse_move_.push_back(std::move(f));
    return std::move(*this);
}
Div&& Div::on_click(Listener<ClickEvent> f) {
    click_.push_back(std::move(f));
    return std::move(*this);
}
Div&& Div::on_scroll_wheel(Listener<ScrollWheelEvent> f) {
    wheel_.push_back(std::move(f));
    return std::move(*this);
}
Div&& Div::on_key_down(Listener<KeyDownEvent> f) {
    key_down_.push_back(std::move(f));
    return std::move(*this);
}
Div&& Div::capture_key_down(Listener<KeyDownEvent> f) {
    capture_key_down_.push_back(std::move(f));
    return std::move(*this);
}
Div&& Div::on_key_up(Listener<KeyUpEvent> f) {
    key_up_.push_back(std::move(f));
    return std::move(*this);
}
Div&& Div::on_hover(std::function<void(bool, Window&, App&)> f) {
    hover_listeners_.push_back(std::move(f));
    return std::move(*this);
}
Div&& Div::on_focus_in(std::function<void(Window&, App&)> f) {
    focus_in_.push_back(std::move(f));
    return std::move(*this);
}
Div&& Div::on_focus_out(std::function<void(Window&, App&)> f) {
    focus_out_.push_back(std::move(f));
    return std::move(*this);
}
Div&& Div::on_drag_end(std::function<void(DragEnd, Window&, App&)> f) {
    // With a drag source already set, the handler goes into it; otherwise it waits in drag_end_.
    if (drag_) drag_->end = std::move(f);
    else drag_end_ = std::move(f);
    return std::move(*this);
}
Div&& Div::tooltip(TooltipBuilder builder) {
    tooltip_ = std::move(builder);
    return std::move(*this);
}

// Resolves the style for this frame and lays out the children before the box itself. Refinements
// are applied on top of the base style in the order hover, pressed, focused, drag-over, so a later
// one can override an earlier one. The layout is given the address of effective_, so the element
// must stay where it is while the layout uses it.
LayoutId Div::request_layout(Window& window) {
    // Comes first because the hover, pressed, drag and scroll lookups are keyed by this id.
    global_id_ = window.current_global_id(id_, 0);
    effective_ = style_;
    if (hover_ && window.hovered_.count(global_id_)) hover_->apply_to(effective_);
    // An id still in pressed_ has no effect once no button is held.
    if (pressed_ && window.held_button_ && window.pressed_.count(global_id_)) pressed_->apply_to(effective_);
    if (focused_ && focus_ && window.focused_ == *focus_) focused_->apply_to(effective_);
    if (window.drag_ && window.drag_->started && window.hovered_.count(global_id_))
        for (auto& [type, r] : drag_over_)
            if (type == window.drag_->source.type) r.apply_to(effective_);
    // A hidden box never lays out its children, so they have no layout id for this frame; prepaint
    // and paint return early for the same condition.
    if (effective_.display == Display::None) return layout_id = window.request_layout(&effective_, {});
    window.push_text_style(effective_.text);
    // Pushed together with a fresh child counter and popped after the loop. The stack holds a
    // pointer to the member, not a copy of the id.
    window.id_stack_.push_back(&global_id_);
    window.child_counter_.push_back(0);
    // The children's ids go on a stack shared with the nested divs: no vector per div.
    auto& kids = window.layout_children_;
    // Marks where this div's own ids begin. With 5 ids already on the stack and 3 children, the
    // span covers entries 5 to 7 and the resize cuts back to 5. Nested divs restore the size
    // before they return, so the ids of one div stay contiguous.
    const std::size_t mark = kids.size();
    for (auto& c : children_) {
        LayoutId id = c->layout_id = c->request_layout(window);
        kids.push_back(id);
    }
    window.child_counter_.pop_back();
    window.id_stack_.pop_back();
    window.pop_text_style();
    // The span is taken only after the loop because a push_back may move the storage.
    layout_id = window.layout_.add(&effective_, std::span<const LayoutId>(kids.data() + mark, kids.size() - mark));
    kids.resize(mark);
    return layout_id;
}

// Registers the box for hit testing and focus, settles its scroll offset and gives the children
// their final bounds. The box's own node is added before those of its children, so a parent's
// index is lower than its descendants' indices.
void Div::prepaint(Bounds b, Window& window) {
    bounds = b;
    if (effective_.display == Display::None) return;
    Bounds clip = window.clip_stack_.back();
    const bool hits_before = window.register_hits_;
    // Holds for the whole subtree until the old value is restored at the end. The focus handles in
    // it are not registered either, which also keeps them out of the tab order.
    if (ignores_pointer_) window.register_hits_ = false;
    if (window.register_hits_) {
        // Read before the push_back, so it is the index of the new node. The node gets the clip of
        // its ancestors; the box's own clip is applied further down and affects only its children.
        hit_index_ = int(window.nodes_.size());
        window.nodes_.push_back({this, window.hit_parent_stack_.back(), b, clip});
        if (focus_) {
            // When several elements share a handle, the last one prepainted becomes its focus
            // node, while its place in the tab order is that of the first tab stop.
            window.focus_nodes_[*focus_] = hit_index_;
            // A handle that several elements track is one stop: Tab must move past it.
            if (tab_stop_ && std::find(window.tab_order_.begin(), window.tab_order_.end(), *focus_) ==
                                 window.tab_order_.end())
                window.tab_order_.push_back(*focus_);
        }
    }
    scroll_offset_ = {};
    bool scrolls = effective_.overflow_x == Overflow::Scroll || effective_.overflow_y == Overflow::Scroll;
    if (scrolls) {
        auto it = window.scroll_offsets_.find(global_id_);
        if (it != window.scroll_offsets_.end()) {
            // Content or box may have changed size since the last scroll, so the stored offset is
            // corrected in place. With content 500 high in a box of 200, an offset of 350 becomes
            // 300; if the content shrinks to 150 it becomes 0. The inner max matters because
            // std::clamp requires that the upper bound is not below the lower one.
            Size extent = window.layout_extent(layout_id);
            it->second.x = std::clamp(it->second.x, 0.f, std::max(0.f, extent.width - b.size.width));
            it->second.y = std::clamp(it->second.y, 0.f, std::max(0.f, extent.height - b.size.height));
            scroll_offset_ = it->second;
        }
    }
    bool clips = effective_.overflow_x != Overflow::Visible || effective_.overflow_y != Overflow::Visible;
    if (clips) clip = clip.intersect(b);
    window.clip_stack_.push_back(clip);
    // Without a node of its own the box repeats its parent's index, which keeps pushes and pops
    // paired and avoids using a hit_index_ that was not set in this pass.
    window.hit_parent_stack_.push_back(window.register_hits_ ? hit_index_ : window.hit_parent_stack_.back());
    window.push_text_style(effective_.text);
    for (auto& c : children_) {
        Bounds cb = window.layout_bounds(c->layout_id);
        // Layout bounds are relative to the parent. A child at y 40 in a box at y 100 scrolled by
        // 30 lands at 110.
        cb.origin = b.origin + cb.origin - scroll_offset_;
        c->bounds = cb;
        c->prepaint(cb, window);
    }
    window.pop_text_style();
    window.hit_parent_stack_.pop_back();
    window.clip_stack_.pop_back();
    window.register_hits_ = hits_before;
}

// Paints from back to front: shadows, the box with its border, children, scrollbars. Opacity is
// pushed first and popped last so that it covers all of them.
void Div::paint(Bounds b, Window& window, Painter& painter) {
    if (effective_.display == Display::None) return;
    const Style& s = effective_;
    float rem = window.rem_size();
    float w = b.size.width;
    // Corners and borders are all resolved against the box's width, the vertical ones included.
    Corners<float> radii{s.radius.top_left.resolve_or_zero(rem, w), s.radius.top_right.resolve_or_zero(rem, w),
                         s.radius.bottom_right.resolve_or_zero(rem, w), s.radius.bottom_left.resolve_or_zero(rem, w)};
    bool faded = s.opacity < 1;
    if (faded) painter.push_opacity(s.opacity);
    if (!s.shadows.empty()) painter.paint_shadows(b, radii, s.shadows);
    Edges<float> borders{s.border.top.resolve_or_zero(rem, w), s.border.right.resolve_or_zero(rem, w),
                         s.border.bottom.resolve_or_zero(rem, w), s.border.left.resolve_or_zero(rem, w)};
    if (s.background || s.border_color)
        painter.paint_quad(Quad{b, radii, s.background.value_or(transparent_black()), borders,
                                s.border_color.value_or(transparent_black())});
    bool clips = s.overflow_x != Overflow::Visible || s.overflow_y != Overflow::Visible;
    // Pushed after the shadows and the box so that shadows can reach beyond the bounds; children
    // and scrollbars are cut to them.
    if (clips) painter.push_mask(b);
    window.push_text_style(s.text);
    // A box that clips and lies outside the mask paints nothing inside it either.
    if (!clips || b.intersects(painter.content_mask()))
        for (auto& c : children_) c->paint(c->bounds, window, painter);
    window.pop_text_style();
    if (s.overflow_x == Overflow::Scroll || s.overflow_y == Overflow::Scroll) paint_scrollbars(b, window, painter);
    if (clips) painter.pop_mask();
    if (faded) painter.pop_opacity();
}

// Returns the thumb's start, measured from the box's edge, and its length. Content must be larger
// than view, or the range is not positive. For view 200, content 800 and offset 300, with an inset
// of 2 and a minimum length below 49, the track is 196, the thumb 49 and its start 2 + 147 * 0.5 =
// 75.5.
std::pair<float, float> scrollbar_thumb(float view, float content, float offset) {
    const float track = view - 2 * SCROLLBAR_INSET;
    // The track is the outer limit, so in a very small box the minimum length cannot push the
    // thumb past the end.
    const float len = std::min(track, std::max(SCROLLBAR_MIN_THUMB, track * view / content));
    const float range = content - view;
    return std::pair{SCROLLBAR_INSET + (track - len) * std::clamp(offset / range, 0.f, 1.f), len};
}

// Thin bars over the content's edge while the pointer is over the box or a while after
// it scrolled; none when the content fits.
void Div::paint_scrollbars(Bounds b, Window& window, Painter& painter) {
    auto at = window.scrolled_at_.find(global_id_);
    const bool recent = at != window.scrolled_at_.end() && std::chrono::steady_clock::now() - at->second < SCROLLBAR_SHOWS;
    if (!recent && !window.hovered_.count(global_id_)) return;
    const Size extent = window.layout_extent(layout_id);
    const Hsla thumb = hsla(0, 0, 0, 0.32f);
    constexpr float THICK = SCROLLBAR_THICK, INSET = SCROLLBAR_INSET;
    const auto thumb_span = scrollbar_thumb;
    // The half pixel of tolerance keeps rounding in the layout from showing a bar, and ensures the
    // positive range that scrollbar_thumb needs.
    if (effective_.overflow_y == Overflow::Scroll && extent.height > b.size.height + 0.5f) {
        auto [pos, len] = thumb_span(b.size.height, extent.height, scroll_offset_.y);
        painter.paint_quad(Quad{{{b.right() - THICK - INSET, b.top() + pos}, {THICK, len}},
                                {THICK / 2, THICK / 2, THICK / 2, THICK / 2}, thumb, {}, transparent_black()});
    }
    if (effective_.overflow_x == Overflow::Scroll && extent.width > b.size.width + 0.5f) {
        auto [pos, len] = thumb_span(b.size.width, extent.width, scroll_offset_.x);
        painter.paint_quad(Quad{{{b.left() + pos, b.bottom() - THICK - INSET}, {len, THICK}},
                                {THICK / 2, THICK / 2, THICK / 2, THICK / 2}, thumb, {}, transparent_black()});
    }
}

// ---------------------------------------------------------------- Text

namespace {

// The ranges index the string given to wrap_text, which is the result of with_breaks and not the
// stored UTF-8 text. The width is that of the widest line and may be less than the width asked
// for.
struct Wrapped {
    std::vector<std::pair<int, int>> lines;  // utf16 start, length
    float width = 0;
};

// "\r\n" and "\n" become the line separator, where the layout always breaks.
QString with_breaks(const std::string& text) {
    QString qs = QString::fromStdString(text);
    // Must come first, or a carriage return would be left in front of each separator.
    qs.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    qs.replace(u'\n', QChar::LineSeparator);
    return qs;
}

// Breaks at word boundaries, and inside a word only when it does not fit on a line by itself.
Wrapped wrap_text(const QString& text, const QFont& font, float width) {
    QTextLayout layout(text, font);
    QTextOption opt;
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(opt);
    Wrapped out;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // Setting the width is what breaks the line, so start, length and natural width can only
        // be read afterwards.
        line.setLineWidth(std::max(0.f, width));
        out.lines.emplace_back(line.textStart(), line.textLength());
        out.width = std::max(out.width, float(line.naturalTextWidth()));
    }
    layout.endLayout();
    return out;
}

// At width 0 each line holds just one unbreakable piece, so the widest line is the longest word.
// This needs WordWrap, since the mode used in wrap_text would also break inside words.
float longest_word(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    QTextOption opt;
    opt.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(opt);
    float widest = 0;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(0);
        widest = std::max(widest, float(line.naturalTextWidth()));
    }
    layout.endLayout();
    return widest;
}

}  // namespace

LayoutId Text::request_layout(Window& window) {
    // Pushed only to merge this element's text style with the inherited one; the result is kept
    // for measure and paint.
    window.push_text_style(style_.text);
    resolved_ = window.text_style();
    window.pop_text_style();
    line_ = detail::cached_text(text_, resolved_.font, resolved_.font_size);
    max_width_ = line_->width;
    // Negative means not yet computed; measure fills it in only when the layout asks for the
    // minimum width.
    min_width_ = -1;
    // The callback captures this, so the element must neither move nor be destroyed before the
    // layout has been computed.
    return window.request_measured_layout(&style_, [this](std::optional<float> kw, std::optional<float>, AvailableSpace aw,
                                                           AvailableSpace) { return measure(kw, aw); });
}

// A width already fixed by the layout is returned unchanged; otherwise the text picks one from the
// space offered. Real wrapping is costly and happens only when the width is below the unwrapped
// one. The 0.01 tolerance keeps a rounded copy of the text's own width from causing a wrap.
Size Text::measure(std::optional<float> known_width, AvailableSpace aw) {
    const float lh = resolved_.line_height;
    const float natural = lh * float(line_->breaks + 1);  // the lines at full width
    if (known_width && *known_width >= max_width_ - 0.01f) return {*known_width, natural};
    if (!known_width && aw.kind == AvailableSpace::Kind::MaxContent) return {max_width_, natural};
    const bool nowrap = resolved_.white_space == WhiteSpace::NoWrap;
    // Text that must not wrap keeps its full-width height even in a narrower box; paint then
    // elides it or lets it run over.
    if (nowrap) return {known_width ? *known_width : max_width_, natural};
    const QFont& font = line_->face->qfont;
    float width;
    if (known_width) width = *known_width;
    else if (aw.kind == AvailableSpace::Kind::MinContent) {
        if (min_width_ < 0) min_width_ = longest_word(with_breaks(text_), font);
        width = min_width_;
    } else width = std::min(aw.value, max_width_);
    if (width >= max_width_ - 0.01f) return {known_width ? *known_width : max_width_, natural};
    Wrapped w = wrap_text(with_breaks(text_), font, width);
    // The box shrinks to its widest line: with 100 available, lines of 92 and 60 and a line height
    // of 20, the result is 92 by 40. At least one line is counted, so the height never collapses
    // to 0.
    return {known_width ? *known_width : std::min(width, w.width), lh * float(std::max<std::size_t>(1, w.lines.size()))};
}

// Plain left-aligned single lines take a short path with the cached static text; everything else
// is drawn line by line. Wrapping uses the same helpers and tolerance as measure, so the lines
// painted match the height reserved for them.
void Text::paint(Bounds b, Window&, Painter& painter) {
    if (text_.empty() || !line_) return;
    const float lh = resolved_.line_height;
    const bool nowrap = resolved_.white_space == WhiteSpace::NoWrap;
    const bool unwrapped = nowrap || b.size.width >= max_width_ - 0.01f;
    const bool one_line = unwrapped && line_->breaks == 0;
    const detail::FontFace& face = *line_->face;
    // A line well outside the mask paints nothing (glyphs may overhang a short line
    // height; wrapped text may reach below its box).
    if (one_line && !Bounds{b.origin - Point{face.height, face.height}, {b.size.width + 2 * face.height, b.size.height + 2 * face.height}}
                          .intersects(painter.content_mask()))
        return;
    detail::PainterImpl& impl = *painter.impl();
    QPainter& p = *impl.painter;
    // Skips setFont when the face is unchanged. Code that sets another font on this painter must
    // update impl.font too, or later text is drawn in the wrong one.
    if (impl.font != &face) {
        p.setFont(face.qfont);
        impl.font = &face;
    }
    p.setPen(detail::to_qcolor(resolved_.color));
    if (one_line) {
        bool elide = resolved_.text_overflow == TextOverflow::Ellipsis && max_width_ > b.size.width + 0.01f;
        if (!elide && !resolved_.background && resolved_.text_align == TextAlign::Left) {
            // drawStaticText takes the top left corner, while drawText below takes the baseline. A
            // face 18 high in a line of 24 starts 3 below the top.
            p.drawStaticText(QPointF(b.origin.x, b.origin.y + (lh - face.height) / 2), line_->text);
            return;
        }
    }
    QFontMetricsF fm(face.qfont);
    // Takes the top of the line as y. The width is measured on the string actually drawn, so
    // elided text is aligned by its shortened form, and the background covers only that width.
    auto draw_line = [&](const QString& line, float y) {
        float lw = float(fm.horizontalAdvance(line));
        float x = b.origin.x;
        if (resolved_.text_align == TextAlign::Center) x += (b.size.width - lw) / 2;
        else if (resolved_.text_align == TextAlign::Right) x += b.size.width - lw;
        // Centres ascent plus descent in the line height: with a line height of 24, ascent 14 and
        // descent 4, the baseline lies 3 + 14 = 17 below y.
        float baseline = y + (lh - (face.ascent + face.descent)) / 2 + face.ascent;
        if (resolved_.background)
            p.fillRect(QRectF(x, y, lw, lh), detail::to_qcolor(*resolved_.background));
        p.drawText(QPointF(x, baseline), line);
    };
    const bool elide = resolved_.text_overflow == TextOverflow::Ellipsis && max_width_ > b.size.width + 0.01f;
    // A line that already fits comes back unchanged, so this can be applied to wrapped lines as
    // well.
    auto fitted = [&](const QString& line) { return elide ? fm.elidedText(line, Qt::ElideRight, b.size.width) : line; };
    if (one_line) {
        draw_line(fitted(QString::fromStdString(text_)), b.origin.y);
        return;
    }
    const QString qs = with_breaks(text_);
    const Bounds mask = painter.content_mask();
    // Lines break only where the text says when it does not wrap.
    Wrapped w = wrap_text(qs, face.qfont, unwrapped ? std::numeric_limits<float>::max() / 4 : b.size.width);
    float y = b.origin.y;
    for (auto [start, len] : w.lines) {
        // Lines outside the mask are skipped, with one face height of margin for overhanging
        // glyphs, but y still advances past them. Trimming removes the separator and the space at
        // a break, which would otherwise shift centred and right-aligned lines.
        if (y + lh >= mask.top() - face.height && y <= mask.bottom() + face.height)
            draw_line(fitted(qs.mid(start, len).trimmed()), y);
        y += lh;
    }
}

// ---------------------------------------------------------------- Img, Svg, Canvas, views

LayoutId Img::request_layout(Window& window) {
    // The asset is looked up at layout time because its size is needed here. If it is not found,
    // image_ stays null and the next request tries again.
    if (image_.is_null() && !asset_.empty()) {
        if (auto i = window.app().asset_image(asset_)) image_ = *i;
    }
    float iw = float(image_.width()), ih = float(image_.height());
    // Captures the two sizes by value, so the callback does not depend on the image. One known
    // side sets the other by the aspect ratio: a 400 by 200 image with width 100 becomes 50 high.
    return window.request_measured_layout(&style_, [iw, ih](std::optional<float> kw, std::optional<float> kh,
                                                            AvailableSpace, AvailableSpace) {
        // Without a usable size there is no ratio to divide by, so unknown sides become 0.
        if (iw <= 0 || ih <= 0) return Size{kw.value_or(0), kh.value_or(0)};
        if (kw && kh) return Size{*kw, *kh};
        if (kw) return Size{*kw, *kw * ih / iw};
        if (kh) return Size{*kh * iw / ih, *kh};
        return Size{iw, ih};
    });
}

void Img::paint(Bounds b, Window& window, Painter& painter) {
    float rem = window.rem_size(), w = b.size.width;
    Corners<float> radii{style_.radius.top_left.resolve_or_zero(rem, w), style_.radius.top_right.resolve_or_zero(rem, w),
                         style_.radius.bottom_right.resolve_or_zero(rem, w), style_.radius.bottom_left.resolve_or_zero(rem, w)};
    if (style_.opacity < 1) painter.push_opacity(style_.opacity);
    painter.paint_image(image_, b, fit_, radii, smoothing_);
    if (style_.opacity < 1) painter.pop_opacity();
}

LayoutId Svg::request_layout(Window& window) {
    // The element's own text colour wins over the inherited one, which is read here while the
    // parent's text style is on the stack.
    tint_ = style_.text.color.value_or(window.text_style().color);
    return window.request_layout(&style_, {});
}

void Svg::paint(Bounds b, Window& window, Painter& painter) {
    // The size is rounded up to whole pixels, so a box 15.2 wide asks for 16, and the result is
    // then fitted to the exact bounds.
    auto img = window.svg_image(path_, int(std::ceil(b.size.width)), int(std::ceil(b.size.height)), tint_);
    if (img) painter.paint_image(*img, b, ObjectFit::Fill);
}

LayoutId Canvas::request_layout(Window& window) { return window.request_layout(&style_, {}); }
void Canvas::paint(Bounds b, Window& window, Painter& painter) {
    if (!paint_) return;
    // Confines whatever the callback draws to the element's bounds.
    painter.push_mask(b);
    paint_(b, window, painter);
    painter.pop_mask();
}

// Renders the view afresh on each layout request and keeps the resulting element for the other two
// passes, which therefore must not run first. Both share one layout id, so the view adds no box of
// its own.
LayoutId ViewElement::request_layout(Window& window) {
    element_ = view_.render(window);
    return element_->layout_id = element_->request_layout(window);
}
void ViewElement::prepaint(Bounds b, Window& window) {
    // A parent div sets bounds only on this wrapper, so they are passed on to the rendered element
    // here.
    element_->bounds = b;
    element_->prepaint(b, window);
}
void ViewElement::paint(Bounds b, Window& window, Painter& painter) { element_->paint(b, window, painter); }

}  // namespace gui
