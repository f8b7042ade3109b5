// Hooks of the room view that draw and read as a user would on the classroom board,
// for the live PDF view and live ink checks.
#include <cmath>

#include "core/text.hpp"
#include "workspace/room/room_view.hpp"
#include "workspace/room/synthetic_stroke.hpp"

namespace workspace::room {

namespace {

const scene::BoardObject* first_pdf(const scene::BoardModel& model) {
    for (const auto& o : model.doc.objects)
        if (o.content.is<scene::Content::Pdf>()) return &o;
    return nullptr;
}

// The pointer operations take view points.
scene::Vec2 view_point(const scene::BoardModel& model, scene::Vec2 p) {
    return {p.x * model.zoom + model.pan.x, p.y * model.zoom + model.pan.y};
}

}  // namespace

scene::Vec2 synthetic_stroke_start(const std::optional<scene::Rect>& pdf) {
    if (!pdf) return {60.0f, 60.0f};
    return {pdf->x + 40.0f, pdf->y + 30.0f};
}

scene::Vec2 synthetic_stroke_point(scene::Vec2 start, std::uint64_t step) {
    const float s = static_cast<float>(step);
    return {start.x + 3.0f * s, start.y + 20.0f * std::sin(s / 4.0f)};
}

void RoomView::run_synthetic_stroke_step(std::uint64_t step) {
    board.update([step](scene::Board& b, gui::Context<scene::Board>& bcx) {
        if (step > SYNTHETIC_STROKE_MOVES) {
            b.finish_gesture();
            b.sync_resources(bcx);
            bcx.notify();
            return;
        }
        std::optional<scene::Rect> pdf;
        if (const auto* o = first_pdf(b.model)) pdf = b.model.doc.frame(*o).value_or(o->rect);
        const scene::Vec2 start = synthetic_stroke_start(pdf);
        if (step == 0) {
            b.finish_gesture();
            b.model.tool = static_cast<std::uint8_t>(scene::Tool::Pen);
            b.pointer_down(view_point(b.model, start));
        } else {
            b.pointer_move(view_point(b.model, synthetic_stroke_point(start, step)));
        }
        bcx.notify();
    });
}

void RoomView::run_pdf_live_view() {
    board.update([](scene::Board& b, gui::Context<scene::Board>& bcx) {
        const auto* pdf = first_pdf(b.model);
        if (!pdf) core::fatal("no PDF on the classroom board");
        b.enter_pdf_reading(pdf->id, {0.0f, -4.0f}, std::nullopt, bcx);
    });
}

}  // namespace workspace::room
