/*
 * Holds the plain data of a box's style and the setters that fill it. A setter packs its arguments
 * into a small function on a Style and hands that to the derived class's apply_style. Elements
 * such as Picture run it on their own Style straight away, while StyleRefinement stores it and
 * replays it later through apply_to. Both paths therefore run the same code, and in both the last
 * call for a field wins. Optional fields keep "not set" apart from a set value, so that a default
 * or an inherited value can be told from a chosen one.
 */
#pragma once
// The style of a box and the chaining builder that sets it. `div()` and
// `StyleRefinement` (hover, pressed, focus and drag-over looks) share the builder.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/color.hpp"
#include "gui/geometry.hpp"

namespace gui {

enum class Display : std::uint8_t { Block, Flex, None };
enum class FlexDirection : std::uint8_t { Row, Column, RowReverse, ColumnReverse };
enum class FlexWrap : std::uint8_t { NoWrap, Wrap };
// Baseline alignment is not offered: the layout knows no baselines. Nor is space
// distribution between wrapped lines (align-content between/around/evenly).
enum class Align : std::uint8_t { Start, End, Center, Stretch };
enum class Justify : std::uint8_t { Start, End, Center, SpaceBetween, SpaceAround, SpaceEvenly };
enum class Position : std::uint8_t { Relative, Absolute };
enum class Overflow : std::uint8_t { Visible, Hidden, Scroll };
enum class Cursor : std::uint8_t { Default, Pointer, IBeam, Crosshair, OpenHand, ClosedHand, Move, NotAllowed, ResizeLeftRight, ResizeUpDown };
enum class WhiteSpace : std::uint8_t { Normal, NoWrap };
enum class TextOverflow : std::uint8_t { Clip, Ellipsis };
enum class TextAlign : std::uint8_t { Left, Center, Right };

namespace font_weight {
// Plain ints, so font_weight() also takes values between these, such as 800.
inline constexpr int THIN = 100, LIGHT = 300, NORMAL = 400, MEDIUM = 500, SEMIBOLD = 600, BOLD = 700, BLACK = 900;
}

// The text style that elements inherit from their ancestors; each field set here
// replaces the inherited one.
struct TextStyleRefinement {
    std::optional<Hsla> color;
    std::optional<Length> font_size;
    std::optional<int> font_weight;
    // Unset inherits, while false turns an inherited italic off; the same difference holds for the
    // other fields.
    std::optional<bool> italic;
    std::optional<std::string> font_family;
    std::optional<Length> line_height;  // a fraction is relative to the font size
    std::optional<WhiteSpace> white_space;
    std::optional<TextOverflow> text_overflow;
    std::optional<TextAlign> text_align;
    // Separate from Style::background, which is the one bg() sets.
    std::optional<Hsla> background;
    // Names each field by hand: a field added above must be added here too, or a refinement that
    // sets only that field would count as empty.
    bool empty() const {
        return !color && !font_size && !font_weight && !italic && !font_family && !line_height && !white_space &&
               !text_overflow && !text_align && !background;
    }
};

// One shadow of a box. A Style holds a list of them, and shadow() replaces the whole list instead
// of adding to it.
struct BoxShadow {
    Hsla color;
    Point offset;
    float blur = 0;
    float spread = 0;
};

// A default Style is a visible block in normal position, without padding, margin, border or
// rounding, fully opaque and with no fill. Setters write only the fields they name, so the rest
// keep these values.
struct Style {
    // layout
    Display display = Display::Block;
    Position position = Position::Relative;
    Edges<Length> inset;  // top, right, bottom, left of an absolute box
    FlexDirection direction = FlexDirection::Row;
    FlexWrap wrap = FlexWrap::NoWrap;
    // Unset is a state of its own, distinct from Start: self_auto() returns align_self to it, so
    // that the item no longer names an alignment itself.
    std::optional<Align> align_items, align_self, align_content;
    std::optional<Justify> justify_content;
    // The horizontal and vertical gaps are kept apart; gap() sets both to the same length.
    Length gap_x = px(0), gap_y = px(0);  // between columns, between rows
    // Items may shrink but do not grow unless told to. flex_1() sets 1, 1 and a basis of
    // relative(0), flex_auto() the same factors with an automatic basis; flex_none() sets both
    // factors to 0 and leaves the basis as it was.
    float grow = 0, shrink = 1;
    Length basis;
    Length width, height, min_width, min_height, max_width, max_height;
    Edges<Length> padding{px(0), px(0), px(0), px(0)};
    Edges<Length> margin{px(0), px(0), px(0), px(0)};
    Edges<Length> border{px(0), px(0), px(0), px(0)};
    // Each axis has its own setting, so overflow_y_scroll() leaves the horizontal one untouched.
    Overflow overflow_x = Overflow::Visible, overflow_y = Overflow::Visible;
    // paint
    std::optional<Hsla> background;
    // Independent of the border widths: border() sets no colour, and border_color() gives no
    // width.
    std::optional<Hsla> border_color;
    Corners<Length> radius{px(0), px(0), px(0), px(0)};
    // 1 is fully opaque. Picture::paint pushes an opacity only when this is below 1.
    float opacity = 1;
    std::vector<BoxShadow> shadows;
    // Unset means that this box asks for no cursor, which is not the same as asking for
    // Cursor::Default.
    std::optional<Cursor> cursor;
    TextStyleRefinement text;

    bool is_flex() const { return display == Display::Flex; }
    // Looks at the direction only. Row is the default, so this is true for a plain block as well;
    // ask is_flex() first where that matters.
    bool is_row() const { return direction == FlexDirection::Row || direction == FlexDirection::RowReverse; }
};

// Chaining setters shared by every styled builder. `D` supplies `apply_style(f)`, which
// either changes its style at once (elements) or records the change (refinements).
template <class D>
class Styled {
public:
// The body is variadic because commas inside braces, as in {l, l, l, l}, would otherwise split it
// into several macro arguments. Arguments are captured by value, since a refinement runs the
// function after the setter has returned, and perhaps many times; bodies must therefore copy from
// them and not touch the builder itself. The result is an rvalue reference to the same object, so
// a chain begun on a temporary has to be stored by value before the statement ends. Inside this
// class the setter px hides the free function px, so bodies cannot write px(0); relative() stays
// reachable because the position setter is called relative_position.
#define GUI_SET(name, ...)                               \
    D&& name {                                           \
        self().apply_style([=](Style& s) { __VA_ARGS__; }); \
        return std::move(self());                        \
    }
    // display and direction
    GUI_SET(flex(), s.display = Display::Flex)
    GUI_SET(block(), s.display = Display::Block)
    GUI_SET(hidden(), s.display = Display::None)
    GUI_SET(flex_row(), s.display = Display::Flex; s.direction = FlexDirection::Row)
    GUI_SET(flex_col(), s.display = Display::Flex; s.direction = FlexDirection::Column)
    GUI_SET(flex_row_reverse(), s.display = Display::Flex; s.direction = FlexDirection::RowReverse)
    GUI_SET(flex_col_reverse(), s.display = Display::Flex; s.direction = FlexDirection::ColumnReverse)
    GUI_SET(flex_wrap(), s.wrap = FlexWrap::Wrap)
    GUI_SET(flex_nowrap(), s.wrap = FlexWrap::NoWrap)
    // flex item
    GUI_SET(flex_1(), s.grow = 1; s.shrink = 1; s.basis = relative(0))
    GUI_SET(flex_auto(), s.grow = 1; s.shrink = 1; s.basis = Length::automatic())
    GUI_SET(flex_none(), s.grow = 0; s.shrink = 0)
    GUI_SET(flex_grow(float g = 1), s.grow = g)
    GUI_SET(flex_shrink(float f = 1), s.shrink = f)
    GUI_SET(flex_shrink_0(), s.shrink = 0)
    GUI_SET(flex_basis(Length l), s.basis = l)
    // alignment
    GUI_SET(items_start(), s.align_items = Align::Start)
    GUI_SET(items_end(), s.align_items = Align::End)
    GUI_SET(items_center(), s.align_items = Align::Center)
    GUI_SET(items_stretch(), s.align_items = Align::Stretch)
    GUI_SET(self_start(), s.align_self = Align::Start)
    GUI_SET(self_end(), s.align_self = Align::End)
    GUI_SET(self_center(), s.align_self = Align::Center)
    GUI_SET(self_stretch(), s.align_self = Align::Stretch)
    GUI_SET(self_auto(), s.align_self.reset())
    GUI_SET(content_start(), s.align_content = Align::Start)
    GUI_SET(content_end(), s.align_content = Align::End)
    GUI_SET(content_center(), s.align_content = Align::Center)
    GUI_SET(content_stretch(), s.align_content = Align::Stretch)
    GUI_SET(justify_start(), s.justify_content = Justify::Start)
    GUI_SET(justify_end(), s.justify_content = Justify::End)
    GUI_SET(justify_center(), s.justify_content = Justify::Center)
    GUI_SET(justify_between(), s.justify_content = Justify::SpaceBetween)
    GUI_SET(justify_around(), s.justify_content = Justify::SpaceAround)
    GUI_SET(justify_evenly(), s.justify_content = Justify::SpaceEvenly)
    GUI_SET(gap(Length l), s.gap_x = l; s.gap_y = l)
    GUI_SET(gap_x(Length l), s.gap_x = l)
    GUI_SET(gap_y(Length l), s.gap_y = l)
    // sizes (no aspect ratio: the layout does not keep one)
    GUI_SET(w(Length l), s.width = l)
    GUI_SET(h(Length l), s.height = l)
    GUI_SET(size(Length l), s.width = l; s.height = l)
    GUI_SET(w_full(), s.width = relative(1))
    GUI_SET(h_full(), s.height = relative(1))
    GUI_SET(size_full(), s.width = relative(1); s.height = relative(1))
    GUI_SET(min_w(Length l), s.min_width = l)
    GUI_SET(min_h(Length l), s.min_height = l)
    GUI_SET(max_w(Length l), s.max_width = l)
    GUI_SET(max_h(Length l), s.max_height = l)
    // spacing; an automatic margin (Length::automatic()) takes the free space on its side
    GUI_SET(p(Length l), s.padding = {l, l, l, l})
    GUI_SET(px(Length l), s.padding.left = l; s.padding.right = l)
    GUI_SET(py(Length l), s.padding.top = l; s.padding.bottom = l)
    GUI_SET(pt(Length l), s.padding.top = l)
    GUI_SET(pr(Length l), s.padding.right = l)
    GUI_SET(pb(Length l), s.padding.bottom = l)
    GUI_SET(pl(Length l), s.padding.left = l)
    GUI_SET(m(Length l), s.margin = {l, l, l, l})
    GUI_SET(mx(Length l), s.margin.left = l; s.margin.right = l)
    GUI_SET(my(Length l), s.margin.top = l; s.margin.bottom = l)
    GUI_SET(mt(Length l), s.margin.top = l)
    GUI_SET(mr(Length l), s.margin.right = l)
    GUI_SET(mb(Length l), s.margin.bottom = l)
    GUI_SET(ml(Length l), s.margin.left = l)
    // position
    GUI_SET(relative_position(), s.position = Position::Relative)
    GUI_SET(absolute(), s.position = Position::Absolute)
    GUI_SET(top(Length l), s.inset.top = l)
    GUI_SET(right(Length l), s.inset.right = l)
    GUI_SET(bottom(Length l), s.inset.bottom = l)
    GUI_SET(left(Length l), s.inset.left = l)
    GUI_SET(inset(Length l), s.inset = {l, l, l, l})
    // overflow
    GUI_SET(overflow_hidden(), s.overflow_x = Overflow::Hidden; s.overflow_y = Overflow::Hidden)
    GUI_SET(overflow_x_hidden(), s.overflow_x = Overflow::Hidden)
    GUI_SET(overflow_y_hidden(), s.overflow_y = Overflow::Hidden)
    GUI_SET(overflow_scroll(), s.overflow_x = Overflow::Scroll; s.overflow_y = Overflow::Scroll)
    GUI_SET(overflow_x_scroll(), s.overflow_x = Overflow::Scroll)
    GUI_SET(overflow_y_scroll(), s.overflow_y = Overflow::Scroll)
    // borders, corners, fill
    GUI_SET(border(Length l), s.border = {l, l, l, l})
    GUI_SET(border_t(Length l), s.border.top = l)
    GUI_SET(border_r(Length l), s.border.right = l)
    GUI_SET(border_b(Length l), s.border.bottom = l)
    GUI_SET(border_l(Length l), s.border.left = l)
    GUI_SET(border_color(Hsla c), s.border_color = c)
    GUI_SET(rounded(Length l), s.radius = {l, l, l, l})
    GUI_SET(rounded_tl(Length l), s.radius.top_left = l)
    GUI_SET(rounded_tr(Length l), s.radius.top_right = l)
    GUI_SET(rounded_br(Length l), s.radius.bottom_right = l)
    GUI_SET(rounded_bl(Length l), s.radius.bottom_left = l)
    GUI_SET(bg(Hsla c), s.background = c)
    GUI_SET(opacity(float o), s.opacity = o)
    GUI_SET(shadow(std::vector<BoxShadow> v), s.shadows = v)
    GUI_SET(cursor(Cursor c), s.cursor = c)
    GUI_SET(cursor_pointer(), s.cursor = Cursor::Pointer)
    GUI_SET(cursor_text(), s.cursor = Cursor::IBeam)
    // text
    GUI_SET(text_color(Hsla c), s.text.color = c)
    GUI_SET(text_size(Length l), s.text.font_size = l)
    GUI_SET(font_weight(int w), s.text.font_weight = w)
    GUI_SET(font_family(std::string f), s.text.font_family = f)
    GUI_SET(italic(), s.text.italic = true)
    GUI_SET(line_height(Length l), s.text.line_height = l)
    GUI_SET(whitespace_nowrap(), s.text.white_space = WhiteSpace::NoWrap)
    GUI_SET(whitespace_normal(), s.text.white_space = WhiteSpace::Normal)
    GUI_SET(text_ellipsis(), s.text.text_overflow = TextOverflow::Ellipsis)
    GUI_SET(text_center(), s.text.text_align = TextAlign::Center)
    GUI_SET(text_right(), s.text.text_align = TextAlign::Right)
#undef GUI_SET
    // One-line ellipsis: no wrap, ellipsis, clipped.
    D&& truncate() { return std::move(self().whitespace_nowrap().text_ellipsis().overflow_hidden()); }

private:
    // Valid only when D itself derives from Styled<D>, as in `class Picture : public
    // Styled<Picture>`; with another type the cast would be undefined behaviour.
    D& self() { return static_cast<D&>(*this); }
};

// A set of style changes laid over an element's own style while a state holds.
class StyleRefinement final : public Styled<StyleRefinement> {
public:
    // The move assignment below is written by hand, which would suppress the implicit copies and
    // move constructor, and declaring those removes the default constructor. Hence all of them are
    // spelled out.
    StyleRefinement() = default;
    StyleRefinement(const StyleRefinement&) = default;
    StyleRefinement& operator=(const StyleRefinement&) = default;
    StyleRefinement(StyleRefinement&&) noexcept = default;
    // `r = std::move(r).bg(c);` assigns an object to itself: keep it intact.
    StyleRefinement& operator=(StyleRefinement&& o) noexcept {
        // Moving a vector onto itself may leave it with unspecified contents, so the recorded
        // changes could be lost without this test.
        if (this != &o) changes_ = std::move(o.changes_);
        return *this;
    }
    // Nothing is applied yet: the change is added at the end, and the order of the calls is kept.
    template <class F>
    void apply_style(F&& f) { changes_.emplace_back(std::forward<F>(f)); }
    // Replays the changes from first to last, so after bg(a).bg(b) the style has b. Fields no
    // change mentions keep what `style` already had. The list is not used up, so one refinement
    // can be applied again to a fresh Style.
    void apply_to(Style& style) const {
        for (const auto& c : changes_) c(style);
    }
    // Counts recorded calls and not their effect: a refinement with only flex_nowrap() is not
    // empty, even though NoWrap is the default.
    bool empty() const { return changes_.empty(); }

private:
    // std::function needs callables that can be copied, so whatever a setter captures must be
    // copyable; copying a refinement copies the captured values too.
    std::vector<std::function<void(Style&)>> changes_;
};

}  // namespace gui
