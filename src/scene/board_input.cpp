// The six listeners of the board element.
#include <cmath>

#include "scene/board.hpp"

namespace scene {

namespace {
constexpr float LINE_PIXELS = 20;
}

// The undo shortcut returns before the tool keys are looked at; undo_redo gets 1 with shift held
// and 0 without.
void Board::on_key_down(const gui::KeyDownEvent& e, gui::Window&, gui::Context<Board>& cx) {
    const auto& k = e.keystroke;
    if (k.key == "z" && k.modifiers.platform) {
        undo_redo(k.modifiers.shift ? 1 : 0, cx);
        return;
    }
    if (k.key == "p" || k.key == "v" || k.key == "h") {
        // The open gesture closes while the old tool is still set, so it ends under the tool that
        // began it.
        finish_gesture();
        model.tool = k.key == "p" ? Tool::Pen : k.key == "v" ? Tool::Select : Tool::Pan;
        sync_resources(cx);
    } else if (k.key == "left" || k.key == "right") {
        turn_page(k.key == "left" ? -1 : 1, cx);
        sync_resources(cx);
    } else if (k.key == "delete" || k.key == "backspace") {
        delete_selection(cx);
        sync_resources(cx);
    } else if (k.key == "escape") {
        finish_gesture();
        model.selection.reset();
        sync_resources(cx);
    }
}

void Board::on_mouse_down(const gui::MouseDownEvent& e, gui::Window& window, gui::Context<Board>& cx) {
    if (web_interaction) hide_web_views();
    focus.focus(window);
    Vec2 c{e.position.x - bounds.origin.x, e.position.y - bounds.origin.y};
    // Hit testing needs board coordinates, while pointer_down below takes the position relative to
    // the element.
    Vec2 b = to_board(c);
    auto hit = model.doc.hit_test(b, true);
    const BoardObject* o = hit ? model.doc.get(*hit) : nullptr;
    if (model.tool == Tool::Pen && o && o->content.is<Content::Web>()) {
        hint = "普通网页的内容和滚动各自独立，暂不能附着共享笔迹";
        cx.notify();
        return;
    }
    if (model.tool == Tool::Pen && annotation_permission == AnnotationPermission::Refused) {
        hint = "当前不能标注 · 请等待老师授权或连接恢复";
        cx.notify();
        return;
    }
    if (model.tool == Tool::Select && o && is_read_only(o->id)) {
        finish_gesture();
        // A read-only object is selected directly; pointer_down is skipped, so the press starts no
        // gesture on it.
        model.selection = o->id;
    } else {
        pointer_down(c);
    }
    sync_resources(cx);
}

void Board::on_mouse_move(const gui::MouseMoveEvent& e, gui::Window&, gui::Context<Board>& cx) {
    if (std::holds_alternative<Gesture::Idle>(model.gesture.value)) return;
    if (e.pressed_button == gui::MouseButton::Left) {
        pointer_move({e.position.x - bounds.origin.x, e.position.y - bounds.origin.y});
        cx.notify();
    } else {
        // A move without the left button means the release was not seen here, so the gesture is
        // closed now.
        finish_gesture();
        sync_resources(cx);
    }
}

void Board::on_mouse_up(const gui::MouseUpEvent& e, gui::Window&, gui::Context<Board>& cx) {
    // The release position is applied first, so the gesture ends where the pointer was let go.
    pointer_move({e.position.x - bounds.origin.x, e.position.y - bounds.origin.y});
    finish_gesture();
    sync_resources(cx);
}

void Board::on_mouse_up_out(const gui::MouseUpEvent&, gui::Window&, gui::Context<Board>& cx) {
    // Outside the element the release position is ignored; the gesture keeps its last move.
    finish_gesture();
    sync_resources(cx);
}

void Board::on_wheel(const gui::ScrollWheelEvent& e, gui::Window& window, gui::Context<Board>& cx) {
    gui::Point d = e.delta.pixel_delta(LINE_PIXELS);
    Vec2 c{e.position.x - bounds.origin.x, e.position.y - bounds.origin.y};
    Vec2 b = to_board(c);
    auto hit = model.doc.hit_test(b, false);
    const BoardObject* o = hit ? model.doc.get(*hit) : nullptr;
    bool zoom_key = e.modifiers.control || e.modifiers.platform;
    // With the pan tool the wheel moves or zooms the board even over a PDF.
    if (o && o->content.is<Content::Pdf>() && model.tool != Tool::Pan) {
        std::optional<std::pair<Vec2, float>> anchor;
        if (zoom_key) anchor = std::pair{b, std::exp(-0.006f * d.y)};
        // Pixels become board units: 40 pixels at zoom 2 are 20 units.
        enter_pdf_reading(o->id, {d.x / model.zoom, d.y / model.zoom}, anchor, cx);
    } else if (zoom_key) {
        finish_gesture();
        float z = std::min(3.0f, std::max(0.2f, model.zoom * std::exp(-0.006f * d.y)));
        // Keeps the board point under the pointer fixed. With c.x 100, pan.x 20 and zoom going
        // from 1 to 2, the new pan.x is 100 - 2 * 80 = -60, and point 80 still lands on -60 + 160
        // = 100.
        model.pan = {c.x - z * (c.x - model.pan.x) / model.zoom, c.y - z * (c.y - model.pan.y) / model.zoom};
        model.zoom = z;
        sync_resources(cx);
    } else {
        finish_gesture();
        model.pan = {model.pan.x + d.x, model.pan.y + d.y};
        sync_resources(cx);
    }
    window.stop_propagation();
}

}  // namespace scene
