// Board hooks of the classroom media check's ink on PDF pages: the teacher's edits of
// the lesson's PDF while a stroke is open on it.
#include "workspace/room/room_view.hpp"

namespace workspace::room {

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
