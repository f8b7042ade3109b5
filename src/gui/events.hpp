#pragma once
// Input events as listeners receive them; positions are window coordinates.
#include <optional>

#include "gui/geometry.hpp"
#include "gui/keys.hpp"

namespace gui {

enum class MouseButton : std::uint8_t { Left, Right, Middle, Back, Forward };
enum class DispatchPhase : std::uint8_t { Capture, Bubble };

struct MouseDownEvent {
    MouseButton button = MouseButton::Left;
    Point position;
    Modifiers modifiers;
    int click_count = 1;
};

struct MouseUpEvent {
    MouseButton button = MouseButton::Left;
    Point position;
    Modifiers modifiers;
    int click_count = 1;
};

struct MouseMoveEvent {
    Point position;
    std::optional<MouseButton> pressed_button;
    Modifiers modifiers;
};

enum class DragEnd : std::uint8_t { Dropped, Cancelled };

struct ClickEvent {
    MouseDownEvent down;
    MouseUpEvent up;
};

// Wheel and touchpad scrolling. Positive y scrolls toward the top of the content
// (the wheel turned away from the user).
struct ScrollDelta {
    bool in_lines = false;
    Point delta;
    // Lines count as `line_height` pixels each.
    Point pixel_delta(float line_height) const { return in_lines ? delta * line_height : delta; }
};

struct ScrollWheelEvent {
    Point position;
    ScrollDelta delta;
    Modifiers modifiers;
};

struct KeyDownEvent {
    Keystroke keystroke;
    bool is_held = false;  // auto-repeat
};

struct KeyUpEvent {
    Keystroke keystroke;
};

}  // namespace gui
