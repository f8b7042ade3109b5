/*
 * Translates keys, modifiers, mouse buttons and positions between Qt's types and the program's
 * own, and writes the first-frame mark. The event handlers of NativeWindow use key_name,
 * modifiers_of, button_of and point_of and pass the results to the owning window, while qt_key,
 * qt_modifiers and qt_button go the opposite way. The conversions keep no changing state, so their
 * order does not matter; only note_presented remembers something between calls. Keys do not
 * round-trip exactly, because key_name folds some Qt keys into one name.
 */
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "core/text.hpp"
#include "gui/window_native.hpp"

namespace gui::detail {

void note_presented() {
    // The environment is read on the first call only; without the variable the flag starts out
    // true and later frames cost one test.
    static bool reported = !core::env("YALO_REPORT_FIRST_FRAME");
    if (reported) return;
    reported = true;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds are widened before the multiplication, so 5 s and 20 ns print as 5000000020.
    std::fprintf(stderr, "FIRST_FRAME_NS %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stderr);
}

// Letters come from the key code, so Shift+A is still "a"; an empty result makes the key handlers
// drop the event.
std::string key_name(int key, const QString& text) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return std::string(1, char('a' + (key - Qt::Key_A)));
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return std::string(1, char('0' + (key - Qt::Key_0)));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return "f" + std::to_string(key - Qt::Key_F1 + 1);
    switch (key) {
        case Qt::Key_Left: return "left";
        case Qt::Key_Right: return "right";
        case Qt::Key_Up: return "up";
        case Qt::Key_Down: return "down";
        case Qt::Key_Home: return "home";
        case Qt::Key_End: return "end";
        case Qt::Key_PageUp: return "pageup";
        case Qt::Key_PageDown: return "pagedown";
        case Qt::Key_Backspace: return "backspace";
        case Qt::Key_Delete: return "delete";
        case Qt::Key_Return:
        case Qt::Key_Enter: return "enter";
        case Qt::Key_Space: return "space";
        case Qt::Key_Tab:
        // Qt reports Shift+Tab as Backtab; the name is the same and keyPressEvent sets the shift
        // modifier.
        case Qt::Key_Backtab: return "tab";
        case Qt::Key_Escape: return "escape";
        case Qt::Key_Insert: return "insert";
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Alt:
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_AltGr:
        case Qt::Key_CapsLock: return "";
        default: break;
    }
    // Other keys are named by their lower-cased text; control characters are not printable and
    // give no name.
    if (!text.isEmpty() && text.at(0).isPrint()) return text.toLower().toStdString();
    return "";
}

int qt_key(const std::string& name) {
    if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') return Qt::Key_A + (name[0] - 'a');
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') return Qt::Key_0 + (name[0] - '0');
    static const std::map<std::string, int> keys = {
        {"left", Qt::Key_Left},       {"right", Qt::Key_Right},         {"up", Qt::Key_Up},
        {"down", Qt::Key_Down},       {"home", Qt::Key_Home},           {"end", Qt::Key_End},
        {"pageup", Qt::Key_PageUp},   {"pagedown", Qt::Key_PageDown},   {"backspace", Qt::Key_Backspace},
        {"delete", Qt::Key_Delete},   {"enter", Qt::Key_Return},        {"space", Qt::Key_Space},
        {"tab", Qt::Key_Tab},         {"escape", Qt::Key_Escape},       {"insert", Qt::Key_Insert}};
    auto it = keys.find(name);
    if (it != keys.end()) return it->second;
    // "f5" gives Key_F1 + 5 - 1, which is Key_F5; the letter "f" alone has already returned above.
    if (name.size() > 1 && name[0] == 'f') return Qt::Key_F1 + std::atoi(name.c_str() + 1) - 1;
    // Qt's codes for printable Latin-1 keys equal the upper-case character, so "/" maps to
    // Key_Slash.
    if (!name.empty()) return QString::fromStdString(name).at(0).toUpper().unicode();
    return 0;
}

Modifiers modifiers_of(Qt::KeyboardModifiers m) {
    Modifiers out;
    out.control = m & Qt::ControlModifier;
    out.alt = m & Qt::AltModifier;
    out.shift = m & Qt::ShiftModifier;
    out.platform = m & Qt::MetaModifier;
    return out;
}

Qt::KeyboardModifiers qt_modifiers(const Modifiers& m) {
    Qt::KeyboardModifiers out;
    if (m.control) out |= Qt::ControlModifier;
    if (m.alt) out |= Qt::AltModifier;
    if (m.shift) out |= Qt::ShiftModifier;
    if (m.platform) out |= Qt::MetaModifier;
    return out;
}

std::optional<MouseButton> button_of(Qt::MouseButton b) {
    switch (b) {
        case Qt::LeftButton: return MouseButton::Left;
        case Qt::RightButton: return MouseButton::Right;
        case Qt::MiddleButton: return MouseButton::Middle;
        case Qt::BackButton: return MouseButton::Back;
        case Qt::ForwardButton: return MouseButton::Forward;
        // With no counterpart for the button, the press and release handlers return without
        // dispatching.
        default: return std::nullopt;
    }
}

Qt::MouseButton qt_button(MouseButton b) {
    switch (b) {
        case MouseButton::Left: return Qt::LeftButton;
        case MouseButton::Right: return Qt::RightButton;
        case MouseButton::Middle: return Qt::MiddleButton;
        case MouseButton::Back: return Qt::BackButton;
        case MouseButton::Forward: return Qt::ForwardButton;
    }
    return Qt::LeftButton;
}

Point point_of(const QPointF& p) { return {float(p.x()), float(p.y())}; }

}  // namespace gui::detail
