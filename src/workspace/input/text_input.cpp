/*
 * Implements a single-line text field: editing, selection, input-method composition and drawing.
 * Key actions and mouse events registered in render, and platform calls arriving through
 * TextInputHandler, change the content, selection and marked range held in TextInput. Typed,
 * composed, cut, pasted and deleted text goes through splice, which can refuse it, while clear and
 * set_text write the content directly. TextInputElement turns that state into a shaped line and
 * stores it back after painting, so mouse hits and input-method positions are measured against the
 * last painted line rather than the current content. Masked fields add a mapping between byte
 * offsets and asterisk positions.
 */
#include "workspace/input/text_input.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/text.hpp"
#include "gui/graphemes.hpp"
#include "workspace/ui/colors.hpp"
#include "workspace/ui/style.hpp"

namespace workspace::input {

namespace {

// A hue of two thirds of a turn at full saturation is pure blue. The function-local static is
// built on the first call, so it doesn't depend on initialization order between source files.
const gui::Hsla& caret_color() {
    static const gui::Hsla c = gui::hsla(2.f / 3.f, 1, 0.5f, 1);
    return c;
}

// The platform input method reaches the field through this while it has the focus.
class TextInputHandler : public gui::InputHandler {
public:
    // The bounds are those of the element at the paint that installed this handler. The weak
    // handle keeps the handler from extending the field's life.
    TextInputHandler(gui::WeakEntity<TextInput> field, gui::Bounds bounds) : field_(std::move(field)), bounds_(bounds) {}

    std::optional<Selection> selected_text_range() override {
        return read<std::optional<Selection>>([](const TextInput& t) { return t.selection_utf16(); });
    }
    std::optional<Utf16Range> marked_text_range() override {
        return read<std::optional<Utf16Range>>([](const TextInput& t) { return t.composition_range_utf16(); });
    }
    // For a masked field the result is nullopt and adjusted is left as the caller passed it.
    std::optional<std::string> text_for_range(Utf16Range range, Utf16Range& adjusted) override {
        return read<std::optional<std::string>>([&](const TextInput& t) { return t.text_for_range(range, adjusted); });
    }
    void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text) override {
        (void)field_.update([&](TextInput& t, gui::Context<TextInput>& cx) { t.replace_text_in_range(range, text, cx); });
    }
    void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                        std::optional<Utf16Range> selected) override {
        (void)field_.update([&](TextInput& t, gui::Context<TextInput>& cx) {
            t.replace_and_mark_text_in_range(range, text, selected, cx);
        });
    }
    // Ends the composition by dropping the mark; the composed text stays in the content as
    // ordinary text.
    void unmark_text() override {
        (void)field_.update([](TextInput& t, gui::Context<TextInput>&) { t.clear_composition(); });
    }
    std::optional<gui::Bounds> bounds_for_range(Utf16Range range) override {
        return read<std::optional<gui::Bounds>>([&](const TextInput& t) { return t.bounds_for_range(range, bounds_); });
    }
    std::optional<std::size_t> character_index_for_point(gui::Point point) override {
        return read<std::optional<std::size_t>>([&](const TextInput& t) { return t.character_index_for_point(point); });
    }
    // Also while revealed: the input method never keeps a password.
    bool hides_text() override {
        return read<bool>([](const TextInput& t) { return t.masked; });
    }

private:
    // Runs a query on the field through update, since a weak handle may outlive its entity. If the
    // update gives no result, the caller gets an empty R: nullopt for the optional queries, false
    // for hides_text.
    template <class R, class F>
    R read(F&& f) {
        auto r = field_.update([&](TextInput& t, gui::Context<TextInput>&) -> R { return f(t); });
        if (!r) return R{};
        return std::move(*r);
    }
    gui::WeakEntity<TextInput> field_;
    gui::Bounds bounds_;
};

// The custom element inside the frame: shapes, paints and hands the input method over.
class TextInputElement : public gui::Element {
public:
    explicit TextInputElement(gui::Entity<TextInput> field) : field_(std::move(field)) {}

    // Takes the full width and the height of one text line, rounded to a whole pixel. The line
    // height comes from the window, where render's 26 px setting on the frame applies.
    gui::LayoutId request_layout(gui::Window& window) override {
        style_ = gui::Style();
        style_.width = gui::relative(1);
        style_.height = gui::px(std::round(window.line_height()));
        return window.request_layout(&style_, {});
    }

    void prepaint(gui::Bounds b, gui::Window& window) override {
        const TextInput& f = field_.read();
        // The content itself is handed on shared; only the asterisks are a new text.
        SharedText display = f.shows_asterisks() ? SharedText(f.display_text()) : f.content;
        // These three are positions in the displayed text, not the content. In a masked field
        // holding two three-byte characters, content offset 6 becomes 2, the end of "**".
        std::size_t sel_start = f.display_index(f.selected_range.start);
        std::size_t sel_end = f.display_index(f.selected_range.end);
        std::size_t cursor = f.display_index(f.cursor_offset());
        const gui::TextStyle& style = window.text_style();
        gui::Hsla color = style.color;
        std::optional<Range> marked;
        // Empty content shows the placeholder instead. The offsets computed above are then 0, so
        // the caret stands at the left edge, before the placeholder.
        if (display.empty()) {
            display = f.placeholder;
            color = ui::PLACEHOLDER;
        } else if (f.marked_range) {
            // The mark is converted to display positions too, because the run lengths below are
            // measured in bytes of the displayed text.
            marked = Range{f.display_index(f.marked_range->start), f.display_index(f.marked_range->end)};
        }
        std::vector<gui::TextRun> runs;
        // Appends one styled stretch of the line; zero lengths are skipped, for example when the
        // mark begins at the very start of the text.
        auto add = [&](std::size_t len, bool underline) {
            if (len == 0) return;
            gui::TextRun r;
            r.len = len;
            r.font = style.font;
            r.color = color;
            if (underline) r.underline = gui::Underline{color, 1};
            runs.push_back(r);
        };
        // The run lengths must add up to the whole displayed text. With 10 displayed bytes and a
        // mark of {3, 6} the runs are 3, 3 and 4 long, the middle one underlined.
        if (marked) {
            add(marked->start, false);
            add(marked->end - marked->start, true);
            add(display.size() - marked->end, false);
        } else {
            add(display.size(), false);
        }
        line_ = gui::text_system::shape_line(display.view(), style.font_size, runs);
        // A prepaint leaves either a caret or a selection quad, so both are cleared before one of
        // them is set.
        caret_.reset();
        selection_.reset();
        if (sel_start < sel_end) {
            float x0 = line_.x_for_index(sel_start), x1 = line_.x_for_index(sel_end);
            selection_ = gui::fill({{b.left() + x0, b.top()}, {x1 - x0, b.size.height}}, gui::rgba(0x4D739630));
        } else {
            caret_ = gui::fill({{b.left() + line_.x_for_index(cursor), b.top()}, {2, b.size.height}}, caret_color());
        }
    }

    void paint(gui::Bounds b, gui::Window& window, gui::Painter& painter) override {
        gui::FocusHandle focus = field_.read().focus_handle;
        // A new handler is handed over at each paint, so it carries the current element bounds
        // along with the field's focus handle.
        window.handle_input(focus, std::make_unique<TextInputHandler>(field_.downgrade(), b));
        // The order sets the layering: selection behind the glyphs, caret on top. The caret needs
        // the focus, whereas a selection is drawn without it.
        if (selection_) painter.paint_quad(*selection_);
        line_.paint(painter, b.origin, window.line_height());
        if (caret_ && focus.is_focused(window)) painter.paint_quad(*caret_);
        // Keeps a copy of the line and its bounds for later hit tests and input-method queries. It
        // doesn't notify, as nothing visible changes and a notification from inside paint would
        // ask for another redraw.
        field_.update([&](TextInput& t, gui::Context<TextInput>&) { t.store_layout(line_, b); });
    }

private:
    gui::Entity<TextInput> field_;
    gui::Style style_;
    gui::ShapedLine line_;
    std::optional<gui::Quad> caret_, selection_;
};

}  // namespace

// ---------------------------------------------------------------- construction

TextInput TextInput::make(SharedText placeholder, SharedText content, bool large) {
    // The selection keeps its default {0, 0}, so a field made with a first text starts with the
    // caret before that text, unlike set_text, which puts it at the end.
    TextInput t;
    t.placeholder = std::move(placeholder);
    t.content = std::move(content);
    t.focus_handle = gui::FocusHandle::create();
    t.large = large;
    return t;
}

TextInput TextInput::make_masked(std::string_view placeholder) {
    TextInput t = make(SharedText(std::string(placeholder)), SharedText(), false);
    t.masked = true;
    return t;
}

// The initializer runs inside app.create and moves the two texts out of the by-value parameters.
// The masked branch passes the placeholder as a view and fills in the first text and size
// afterwards, since make_masked takes neither.
gui::Entity<TextInput> TextInput::create(gui::App& app, SharedText placeholder, SharedText first_text, bool masked,
                                         bool large) {
    return app.create<TextInput>([&](gui::Context<TextInput>&) {
        if (!masked) return make(std::move(placeholder), std::move(first_text), large);
        TextInput t = make_masked(placeholder.view());
        t.content = std::move(first_text);
        t.large = large;
        return t;
    });
}

// ---------------------------------------------------------------- queries

std::size_t TextInput::display_index(std::size_t offset) const {
    // Without asterisks the displayed text is the content itself, so offsets pass through
    // unchanged.
    if (!shows_asterisks()) return offset;
    std::string_view s = content.view();
    std::size_t chars = 0;
    // Counts the characters that start before the offset, one asterisk each. For "é1", which is
    // three bytes, offset 2 gives 1 and offset 3 gives 2.
    for (std::size_t i = 0; i < s.size() && i < offset; i += core::utf8_lead_length(s, i)) ++chars;
    return chars;
}

// The inverse of display_index, used for hits on the painted line. With asterisks it walks forward
// one character per index and stops at the end of the content. Without them it steps back over
// UTF-8 continuation bytes (10xxxxxx): index 1 in a single three-byte character returns 0.
std::size_t TextInput::offset_for_display_index(std::size_t index) const {
    std::string_view s = content.view();
    if (!shows_asterisks()) {
        // The painted line may be older than the content (an edit before the next paint):
        // its index can fall inside a character of the text as it is now.
        std::size_t i = std::min(index, s.size());
        while (i > 0 && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
        return i;
    }
    std::size_t i = 0;
    for (std::size_t n = 0; n < index && i < s.size(); ++n) i += core::utf8_lead_length(s, i);
    return i;
}

std::string TextInput::display_text() const {
    if (!shows_asterisks()) return content.str();
    return std::string(display_index(content.size()), '*');
}

// Moves by grapheme cluster rather than code point, so a letter with a combining accent is crossed
// or deleted as one. Past the last cluster start the answer is the end of the content.
std::size_t TextInput::next_boundary(std::size_t offset) const {
    for (std::size_t start : gui::text_system::grapheme_starts(content.view()))
        if (start > offset) return start;
    return content.size();
}

// Searches from the back for the nearest cluster start strictly before the offset; at offset 0
// there is none and the result is 0.
std::size_t TextInput::previous_boundary(std::size_t offset) const {
    auto starts = gui::text_system::grapheme_starts(content.view());
    for (auto it = starts.rbegin(); it != starts.rend(); ++it)
        if (*it < offset) return *it;
    return 0;
}

// The two encodings differ in length: a Chinese character is three bytes but one UTF-16 unit, and
// a character outside the basic plane is four bytes but two units.
std::size_t TextInput::offset_to_utf16(std::size_t offset) const { return core::utf16_offset(content.view(), offset); }

std::size_t TextInput::offset_from_utf16(std::size_t offset) const { return core::utf8_offset_of_utf16(content.view(), offset); }

Utf16Range TextInput::range_to_utf16(Range r) const { return {offset_to_utf16(r.start), offset_to_utf16(r.end)}; }

Range TextInput::range_from_utf16(Utf16Range r) const { return {offset_from_utf16(r.start), offset_from_utf16(r.end)}; }

// A drag may leave the line vertically: above it counts as the start of the text, below it as the
// end. Before the first paint there is no line to measure, so the answer is 0.
std::size_t TextInput::index_for_mouse_position(gui::Point p) const {
    if (content.empty() || !last_bounds || !last_layout) return 0;
    if (p.y < last_bounds->top()) return 0;
    if (p.y > last_bounds->bottom()) return content.size();
    return offset_for_display_index(last_layout->closest_index_for_x(p.x - last_bounds->left()));
}

// Bounds both ends by the content size and puts them in order, so that substr can't throw and end
// - start can't wrap. In a 6-byte text {9, 4} becomes {6, 4} and then {4, 6}.
Range TextInput::clamp(Range r) const {
    std::size_t len = content.size();
    r.start = std::min(r.start, len);
    r.end = std::min(r.end, len);
    if (r.end < r.start) std::swap(r.start, r.end);
    return r;
}

// ---------------------------------------------------------------- editing

bool TextInput::splice(std::optional<Utf16Range> range, std::string_view text, Range& target) {
    if (!enabled) return false;
    // An explicit range wins, then the composition, then the selection. This is how successive
    // composition steps replace one another: with "ni" marked, a new text without a range takes
    // the place of "ni" rather than being added after it.
    target = clamp(range ? range_from_utf16(*range) : marked_range ? *marked_range : selected_range);
    std::string_view s = content.view();
    // Measures the resulting size, not the inserted text alone. With 16380 bytes and 3 of them
    // selected, 7 new bytes give exactly 16384 and pass; 8 are refused and the content stays
    // untouched.
    if (text.size() + target.start + (s.size() - target.end) > MAX_CONTENT_BYTES) return false;
    std::string next;
    next.reserve(text.size() + target.start + (s.size() - target.end));
    // The text is built in a new string because s still views the old content, which must live
    // until the copy is finished.
    next.append(s.substr(0, target.start)).append(text).append(s.substr(target.end));
    content = SharedText(std::move(next));
    return true;
}

void TextInput::replace_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                      gui::Context<TextInput>& cx) {
    Range target;
    if (!splice(range, text, target)) return;
    // target was filled in by splice and refers to the old text. Its start is still valid in the
    // new one, so the caret lands just behind the insertion.
    std::size_t caret = target.start + text.size();
    // selection_reversed may keep its old value here: on an empty range both ends give the same
    // cursor offset, and extend_selection_to corrects the direction when the ends cross.
    selected_range = {caret, caret};
    marked_range.reset();
    cx.notify();
}

void TextInput::replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                               std::optional<Utf16Range> selected, gui::Context<TextInput>& cx) {
    Range target;
    if (!splice(range, text, target)) return;
    // An empty text ends the composition: the replaced stretch is gone, the mark is dropped and
    // the caret stays where the stretch began.
    if (text.empty()) {
        marked_range.reset();
        selected_range = {target.start, target.start};
    } else {
        marked_range = Range{target.start, target.start + text.size()};
        if (selected) {
            // The selection from the input method counts UTF-16 units within the new text, not the
            // whole content. With target.start 2 and two three-byte characters inserted, a
            // selected start of 1 becomes byte 3, and so content offset 5.
            std::size_t a = std::min(core::utf8_offset_of_utf16(text, selected->start), text.size());
            std::size_t b = std::min(core::utf8_offset_of_utf16(text, selected->end), text.size());
            selected_range = {target.start + a, target.start + b};
        } else {
            std::size_t caret = target.start + text.size();
            selected_range = {caret, caret};
        }
    }
    cx.notify();
}

// Stores the offset without clamping it, so callers must pass a character boundary within the
// content.
void TextInput::move_caret_to(std::size_t offset, gui::Context<TextInput>& cx) {
    selected_range = {offset, offset};
    selection_reversed = false;
    cx.notify();
}

void TextInput::extend_selection_to(std::size_t offset, gui::Context<TextInput>& cx) {
    // Moves the end where the cursor is and leaves the other as the anchor. When they cross, the
    // ends are swapped and the direction flips: {2, 5} extended to 1 becomes {2, 1}, then {1, 2}
    // with selection_reversed set, and the cursor is at 1.
    if (selection_reversed) selected_range.start = offset;
    else selected_range.end = offset;
    if (selected_range.end < selected_range.start) {
        std::swap(selected_range.start, selected_range.end);
        selection_reversed = !selection_reversed;
    }
    cx.notify();
}

void TextInput::copy(gui::App& app) const {
    // Tests masked rather than shows_asterisks, so a password can't be copied even while it is
    // revealed. An empty selection leaves the clipboard as it was.
    if (masked || selected_range.empty()) return;
    Range r = clamp(selected_range);
    app.write_to_clipboard({std::string(content.view().substr(r.start, r.end - r.start))});
}

void TextInput::cut(gui::App& app, gui::Context<TextInput>& cx) {
    if (masked || selected_range.empty()) return;
    // The copy must come first, since the replacement removes the text and collapses the
    // selection.
    copy(app);
    replace_text_in_range(std::nullopt, "", cx);
}

void TextInput::paste(gui::App& app, gui::Context<TextInput>& cx) {
    auto item = app.read_from_clipboard();
    if (!item || item->text.empty()) return;
    std::string text = std::move(item->text);
    // Each line feed becomes one space to keep the field on a single line; the byte count doesn't
    // change, so the size limit applies to the text as it was on the clipboard.
    std::replace(text.begin(), text.end(), '\n', ' ');
    replace_text_in_range(std::nullopt, text, cx);
}

// ---------------------------------------------------------------- input method

gui::InputHandler::Selection TextInput::selection_utf16() const {
    return {range_to_utf16(selected_range), selection_reversed};
}

std::optional<Utf16Range> TextInput::composition_range_utf16() const {
    if (!marked_range) return std::nullopt;
    return range_to_utf16(*marked_range);
}

std::optional<std::string> TextInput::text_for_range(Utf16Range range, Utf16Range& adjusted) const {
    if (masked) return std::nullopt;
    Range r = range_from_utf16(range);
    // adjusted reports the range after conversion to byte offsets and back, before clamping; the
    // returned text uses the clamped range so that substr stays within the content.
    adjusted = range_to_utf16(r);
    Range c = clamp(r);
    return std::string(content.view().substr(c.start, c.end - c.start));
}

// Combines x positions from the last painted line with the element bounds given by the handler.
// Both offsets pass through display_index, because the line may consist of asterisks. There is no
// answer until a line has been painted, or after toggle_revealed has dropped it.
std::optional<gui::Bounds> TextInput::bounds_for_range(Utf16Range range, gui::Bounds element) const {
    if (!last_layout) return std::nullopt;
    Range r = range_from_utf16(range);
    float x0 = last_layout->x_for_index(display_index(r.start));
    float x1 = last_layout->x_for_index(display_index(r.end));
    return gui::Bounds{{element.left() + x0, element.top()}, {x1 - x0, element.size.height}};
}

std::optional<std::size_t> TextInput::character_index_for_point(gui::Point p) const {
    if (!last_bounds) return std::nullopt;
    const gui::Bounds& b = *last_bounds;
    // Unlike index_for_mouse_position, a point outside the field gets no answer instead of the
    // nearest end.
    if (p.x < b.left() || p.x > b.right() || p.y < b.top() || p.y > b.bottom()) return std::nullopt;
    if (!last_layout) return std::nullopt;
    if (content.empty()) return 0;
    std::size_t offset = offset_for_display_index(last_layout->closest_index_for_x(p.x - b.left()));
    // The caller is the platform input method, so the byte offset is converted to UTF-16 before it
    // is returned.
    return offset_to_utf16(offset);
}

// ---------------------------------------------------------------- actions

void TextInput::backspace(gui::Context<TextInput>& cx) {
    // With a bare caret the previous cluster is selected first, so one replacement with an empty
    // text serves both cases. At the start of the text the range stays empty and nothing is
    // removed.
    if (selected_range.empty()) extend_selection_to(previous_boundary(cursor_offset()), cx);
    replace_text_in_range(std::nullopt, "", cx);
}

void TextInput::delete_forward(gui::Context<TextInput>& cx) {
    if (selected_range.empty()) extend_selection_to(next_boundary(cursor_offset()), cx);
    replace_text_in_range(std::nullopt, "", cx);
}

void TextInput::left(gui::Context<TextInput>& cx) {
    // With a selection, the arrow collapses it to its left edge and doesn't move a further step;
    // right does the same with the right edge.
    if (!selected_range.empty()) move_caret_to(selected_range.start, cx);
    else move_caret_to(previous_boundary(cursor_offset()), cx);
}

void TextInput::right(gui::Context<TextInput>& cx) {
    if (!selected_range.empty()) move_caret_to(selected_range.end, cx);
    else move_caret_to(next_boundary(cursor_offset()), cx);
}

void TextInput::select_left(gui::Context<TextInput>& cx) { extend_selection_to(previous_boundary(cursor_offset()), cx); }
void TextInput::select_right(gui::Context<TextInput>& cx) { extend_selection_to(next_boundary(cursor_offset()), cx); }

void TextInput::select_all(gui::Context<TextInput>& cx) {
    // Going to 0 first clears selection_reversed, so the extension moves the end and leaves the
    // cursor at the end of the text.
    move_caret_to(0, cx);
    extend_selection_to(content.size(), cx);
}

void TextInput::home(gui::Context<TextInput>& cx) { move_caret_to(0, cx); }
void TextInput::end(gui::Context<TextInput>& cx) { move_caret_to(content.size(), cx); }

void TextInput::show_character_palette(gui::Window& window) { window.show_character_palette(); }

void TextInput::mouse_down(const gui::MouseDownEvent& event, gui::Window& window, gui::Context<TextInput>& cx) {
    window.focus(focus_handle);
    // Opens the drag: until mouse_up clears the flag, mouse_move keeps extending the selection
    // from the anchor set here. With shift the existing anchor is kept.
    is_selecting = true;
    std::size_t offset = index_for_mouse_position(event.position);
    if (event.modifiers.shift) extend_selection_to(offset, cx);
    else move_caret_to(offset, cx);
}

void TextInput::mouse_move(const gui::MouseMoveEvent& event, gui::Context<TextInput>& cx) {
    if (is_selecting) extend_selection_to(index_for_mouse_position(event.position), cx);
}

void TextInput::mouse_up() { is_selecting = false; }

// ---------------------------------------------------------------- the views' operations

void TextInput::set_enabled(bool flag, gui::Context<TextInput>& cx) {
    enabled = flag;
    // A running composition is given up, as splice refuses further steps while the field is
    // disabled. The text and the selection stay.
    if (!flag) marked_range.reset();
    cx.notify();
}

// Works on a disabled field too, because it doesn't go through splice. Hiding the text again means
// that a password typed next starts out as asterisks.
void TextInput::clear(gui::Context<TextInput>& cx) {
    content = SharedText();
    revealed = false;
    marked_range.reset();
    selected_range = {0, 0};
    selection_reversed = false;
    cx.notify();
}

void TextInput::set_text(std::string text, gui::Context<TextInput>& cx) {
    // The size is taken before the string is moved away. Neither MAX_CONTENT_BYTES nor the enabled
    // flag is checked here; those rules belong to splice.
    std::size_t n = text.size();
    content = SharedText(std::move(text));
    revealed = false;
    selected_range = {n, n};
    marked_range.reset();
    selection_reversed = false;
    cx.notify();
}

void TextInput::toggle_revealed(gui::Context<TextInput>& cx) {
    revealed = !revealed;
    // The old line's indices don't fit the new display: index 1 means byte 3 after one three-byte
    // character shown as an asterisk, but byte 1 in the plain text. Until the next paint, clicks
    // therefore resolve to 0.
    last_layout.reset();
    cx.notify();
}

// The static forms are for callers that hold the entity and are outside an update; they open one
// and call the member of the same name.
void TextInput::set_enabled(const gui::Entity<TextInput>& field, bool flag) {
    field.update([&](TextInput& t, gui::Context<TextInput>& cx) { t.set_enabled(flag, cx); });
}

void TextInput::clear(const gui::Entity<TextInput>& field) {
    field.update([](TextInput& t, gui::Context<TextInput>& cx) { t.clear(cx); });
}

void TextInput::set_text(const gui::Entity<TextInput>& field, std::string text) {
    field.update([&](TextInput& t, gui::Context<TextInput>& cx) { t.set_text(std::move(text), cx); });
}

// Line and bounds are stored together, since hit tests subtract the bounds' left edge before
// asking the line for an index.
void TextInput::store_layout(gui::ShapedLine line, gui::Bounds bounds) {
    last_layout = std::move(line);
    last_bounds = bounds;
}

// ---------------------------------------------------------------- the frame

gui::Div TextInput::render(gui::Window&, gui::Context<TextInput>& cx) {
    // Binds each callback to this field through the context, so the lambdas below receive the
    // TextInput as their first argument.
    auto on = [&](auto f) { return cx.listener(f); };
    using Cx = gui::Context<TextInput>;
    // The release is listened for both inside and outside the frame; without the outside one, a
    // drag that ends elsewhere would leave is_selecting set and later moves would go on selecting.
    gui::Div frame =
        gui::div()
            .id("text-field")
            .flex()
            .key_context("TextInput")
            .track_focus(focus_handle)
            .cursor_text()
            .on_action<text_input::Backspace>(on([](TextInput& t, auto&, gui::Window&, Cx& c) { t.backspace(c); }))
            .on_action<text_input::Delete>(on([](TextInput& t, auto&, gui::Window&, Cx& c) { t.delete_forward(c); }))
            .on_action<text_input::Left>(on([](TextInput& t, auto&, gui::Window&, Cx& c) { t.left(c); }))
            .on_action<text_input::Right>(on([](TextInput& t, auto&, gui::Window&, Cx& c) { t.right(c); }))
            .on_action<text_input::SelectLeft>(on([](TextInput& t, auto&, gui::Window&, Cx& c) { t.select_left(c); }))
            .on_action<text_input::SelectRight>(on([](TextInput& t, auto&, gui::Window&, Cx& c) { t.select_right(c); }))
            .on_action<text_input::SelectAll>(on([](TextInput& t, auto&, gui::Window&, Cx& c) { t.select_all(c); }))
            .on_action<text_input::Home>(on([](TextInput& t, auto&, gui::Window&, Cx& c) { t.home(c); }))
            .on_action<text_input::End>(on([](TextInput& t, auto&, gui::Window&, Cx& c) { t.end(c); }))
            .on_action<text_input::ShowCharacterPalette>(
                on([](TextInput& t, auto&, gui::Window& w, Cx&) { t.show_character_palette(w); }))
            .on_action<text_input::Paste>(on([](TextInput& t, auto&, gui::Window& w, Cx& c) { t.paste(w.app(), c); }))
            .on_action<text_input::Cut>(on([](TextInput& t, auto&, gui::Window& w, Cx& c) { t.cut(w.app(), c); }))
            .on_action<text_input::Copy>(on([](TextInput& t, auto&, gui::Window& w, Cx&) { t.copy(w.app()); }))
            .on_mouse_down(gui::MouseButton::Left,
                           on([](TextInput& t, const gui::MouseDownEvent& e, gui::Window& w, Cx& c) { t.mouse_down(e, w, c); }))
            .on_mouse_up(gui::MouseButton::Left, on([](TextInput& t, auto&, gui::Window&, Cx&) { t.mouse_up(); }))
            .on_mouse_up_out(gui::MouseButton::Left, on([](TextInput& t, auto&, gui::Window&, Cx&) { t.mouse_up(); }))
            .on_mouse_move(on([](TextInput& t, const gui::MouseMoveEvent& e, gui::Window&, Cx& c) { t.mouse_move(e, c); }))
            .w_full()
            .min_w(gui::px(0))
            .overflow_hidden()
            .border(gui::px(1))
            .border_color(large ? ui::transparent() : ui::LINE.hsla())
            .rounded(gui::rems(0.375))
            .line_height(gui::px(26))
            .text_size(gui::px(14));
    // The large variant has a transparent border instead of a line, with the same 1 px width, and
    // gets its hover style here.
    if (large) frame = ui::field_hover(std::move(frame));
    gui::Div inner = gui::div()
                         .h(gui::px(large ? 45 : 38))
                         .w_full()
                         .py(gui::px(large ? 9 : 4))
                         .px(gui::px(large ? 12 : 4))
                         .bg(gui::white())
                         .child(gui::AnyElement(std::make_unique<TextInputElement>(cx.entity())));
    return std::move(frame).child(std::move(inner));
}

}  // namespace workspace::input
