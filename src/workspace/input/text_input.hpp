#pragma once
// The one editable single-line text field of the application. Offsets are UTF-8 byte
// offsets into `content` on character boundaries; only the platform input method
// speaks UTF-16, converted at that boundary.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "gui/gui.hpp"
#include "workspace/input/actions.hpp"
#include "workspace/ui/shared_text.hpp"

namespace workspace::input {

using ui::SharedText;

struct Range {
    std::size_t start = 0, end = 0;
    bool empty() const { return start == end; }
    bool operator==(const Range&) const = default;
};

using gui::Utf16Range;

// An insert that would make the content longer than this is refused whole.
inline constexpr std::size_t MAX_CONTENT_BYTES = 16384;

class TextInput {
public:
    SharedText content;
    SharedText placeholder;
    gui::FocusHandle focus_handle;
    Range selected_range;
    bool selection_reversed = false;
    std::optional<Range> marked_range;
    std::optional<gui::ShapedLine> last_layout;
    std::optional<gui::Bounds> last_bounds;
    bool is_selecting = false;
    bool masked = false;
    bool revealed = false;
    bool large = false;
    bool enabled = true;

    static TextInput make(SharedText placeholder, SharedText content, bool large);
    static TextInput make_masked(std::string_view placeholder);
    // A new field entity; masked fields start from `make_masked`, then take `large`.
    static gui::Entity<TextInput> create(gui::App& app, SharedText placeholder, SharedText first_text, bool masked,
                                         bool large);

    // ----- queries
    std::string_view value() const { return content.view(); }
    bool is_enabled() const { return enabled; }
    bool password_visible() const { return revealed; }
    std::size_t cursor_offset() const { return selection_reversed ? selected_range.start : selected_range.end; }
    // Masked and not revealed: one "*" per character.
    bool shows_asterisks() const { return masked && !revealed; }
    std::size_t display_index(std::size_t offset) const;
    std::size_t offset_for_display_index(std::size_t index) const;
    std::string display_text() const;

    std::size_t next_boundary(std::size_t offset) const;
    std::size_t previous_boundary(std::size_t offset) const;
    Utf16Range range_to_utf16(Range range) const;
    Range range_from_utf16(Utf16Range range) const;
    std::size_t index_for_mouse_position(gui::Point point) const;

    // ----- editing (inside an update of the field)
    void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text, gui::Context<TextInput>& cx);
    void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                        std::optional<Utf16Range> selected, gui::Context<TextInput>& cx);
    void move_caret_to(std::size_t offset, gui::Context<TextInput>& cx);
    void extend_selection_to(std::size_t offset, gui::Context<TextInput>& cx);
    void copy(gui::App& app) const;
    void cut(gui::App& app, gui::Context<TextInput>& cx);
    void paste(gui::App& app, gui::Context<TextInput>& cx);

    // ----- input method
    gui::InputHandler::Selection selection_utf16() const;
    std::optional<Utf16Range> composition_range_utf16() const;
    std::optional<std::string> text_for_range(Utf16Range range, Utf16Range& adjusted) const;
    std::optional<gui::Bounds> bounds_for_range(Utf16Range range, gui::Bounds element_bounds) const;
    std::optional<std::size_t> character_index_for_point(gui::Point point) const;
    void clear_composition() { marked_range.reset(); }

    // ----- actions
    void backspace(gui::Context<TextInput>& cx);
    void delete_forward(gui::Context<TextInput>& cx);
    void left(gui::Context<TextInput>& cx);
    void right(gui::Context<TextInput>& cx);
    void select_left(gui::Context<TextInput>& cx);
    void select_right(gui::Context<TextInput>& cx);
    void select_all(gui::Context<TextInput>& cx);
    void home(gui::Context<TextInput>& cx);
    void end(gui::Context<TextInput>& cx);
    void show_character_palette(gui::Window& window);
    void mouse_down(const gui::MouseDownEvent& event, gui::Window& window, gui::Context<TextInput>& cx);
    void mouse_move(const gui::MouseMoveEvent& event, gui::Context<TextInput>& cx);
    void mouse_up();

    // ----- the views' operations
    void set_enabled(bool flag, gui::Context<TextInput>& cx);
    void clear(gui::Context<TextInput>& cx);
    void set_text(std::string text, gui::Context<TextInput>& cx);
    // The show-password control: flips `revealed`, drops the painted line, redraws.
    void toggle_revealed(gui::Context<TextInput>& cx);
    static void set_enabled(const gui::Entity<TextInput>& field, bool flag);
    static void disable(const gui::Entity<TextInput>& field) { set_enabled(field, false); }
    static void clear(const gui::Entity<TextInput>& field);
    static void set_text(const gui::Entity<TextInput>& field, std::string text);

    // Written by the element's paint.
    void store_layout(gui::ShapedLine line, gui::Bounds bounds);

    gui::Div render(gui::Window& window, gui::Context<TextInput>& cx);

private:
    std::size_t offset_to_utf16(std::size_t offset) const;
    std::size_t offset_from_utf16(std::size_t offset) const;
    // The splice shared by insert and composition; false when refused.
    bool splice(std::optional<Utf16Range> range, std::string_view text, Range& target);
    Range clamp(Range r) const;
};

}  // namespace workspace::input
