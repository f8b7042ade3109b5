// Board hooks of the classroom media check's ink on PDF pages: the teacher's edits of
// the lesson's PDF while a stroke is open on it.
#include <cmath>

#include "workspace/room/room_view.hpp"

namespace workspace::room {

void RoomView::run_synthetic_stroke_step(std::uint64_t step) {
    board.update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
        // The start: the first PDF's frame origin plus (40, 30), else (60, 60), in board units.
        scene::Vec2 start{60, 60};
        for (const auto& o : b.model.doc.objects)
            if (o.content.is<scene::Content::Pdf>()) {
                start = {o.rect.x + 40, o.rect.y + 30};
                break;
            }
        const scene::Vec2 origin{start.x * b.model.zoom + b.model.pan.x, start.y * b.model.zoom + b.model.pan.y};
        if (step == 0) {
            b.finish_gesture();
            b.model.tool = static_cast<std::uint8_t>(scene::Tool::Pen);
            b.pointer_down(origin);
        } else if (step <= 50) {
            const float s = static_cast<float>(step);
            b.pointer_move({origin.x + 3.0f * s, origin.y + 20.0f * std::sin(s / 4.0f)});
        } else {
            b.finish_gesture();
            b.sync_resources(cx);
            return;
        }
        cx.notify();
    });
}

core::Status RoomView::run_ink_live_step(std::uint32_t code) {
    core::Status outcome = core::ok();
    board.update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
        const scene::BoardObject* pdf = nullptr;
        for (const auto& o : b.model.doc.objects)
            if (o.content.is<scene::Content::Pdf>()) {
                pdf = &o;
                break;
            }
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
                b.model.tool = static_cast<std::uint8_t>(scene::Tool::Select);
                // The frame's lower right corner, less 10 board units, as a point of the board element.
                const scene::Rect frame = b.model.doc.get(id)->rect;
                const auto at = b.window_rect(frame);
                const float z = b.model.zoom;
                const scene::Vec2 press{at.origin.x - b.bounds.origin.x + at.size.width - 10 * z,
                                        at.origin.y - b.bounds.origin.y + at.size.height - 10 * z};
                b.pointer_down(press);
                b.pointer_move({press.x + 80, press.y + 25});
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
