// Hooks of the room view that draw and read as a user would on the classroom board,
// for the live PDF view, live ink and ink on PDF pages checks.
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

}  // namespace

scene::Vec2 synthetic_stroke_start(const std::optional<scene::Rect>& pdf) {
    if (!pdf) return {60.0f, 60.0f};
    return {pdf->x + 40.0f, pdf->y + 30.0f};
}

scene::Vec2 synthetic_stroke_point(scene::Vec2 start, std::uint64_t step) {
    const float s = static_cast<float>(step);
    return {start.x + 3.0f * s, start.y + 20.0f * std::sin(s / 4.0f)};
}

void RoomView::draw_synthetic_stroke_step(std::uint64_t step) {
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
            b.model.tool = scene::Tool::Pen;
            b.pointer_down(b.to_element(start));
        } else {
            b.pointer_move(b.to_element(synthetic_stroke_point(start, step)));
        }
        bcx.notify();
    });
}

void RoomView::apply_pdf_live_view() {
    board.update([](scene::Board& b, gui::Context<scene::Board>& bcx) {
        const auto* pdf = first_pdf(b.model);
        if (!pdf) core::fatal("no PDF on the classroom board");
        b.enter_pdf_reading(pdf->id, {0.0f, -4.0f}, std::nullopt, bcx);
    });
}

// The teacher's edits of the lesson's PDF while a stroke is open on it.
core::Status RoomView::ink_live_step(std::uint32_t code) {
    core::Status outcome = core::ok();
    board.update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
        const scene::BoardObject* pdf = first_pdf(b.model);
        if (!pdf) {
            outcome = core::fail("no PDF on the classroom board");
            return;
        }
        const scene::Id id = pdf->id;
        b.model.selection = id;
        switch (code) {
            case 0:
            case 1:
                b.turn_page(code == 0 ? 1 : -1, cx);
                b.sync_resources(cx);
                break;
            case 2: {
                b.finish_gesture();
                b.model.tool = scene::Tool::Select;
                const scene::Rect frame = b.model.doc.get(id)->rect;
                const scene::Vec2 corner{frame.x + frame.width - 10, frame.y + frame.height - 10};
                b.pointer_down(b.to_element(corner));
                b.pointer_move(b.to_element({corner.x + 80, corner.y + 25}));
                b.finish_gesture();
                b.sync_resources(cx);
                break;
            }
            default:
                b.delete_selection(cx);
                b.sync_resources(cx);
                break;
        }
    });
    return outcome;
}

}  // namespace workspace::room
