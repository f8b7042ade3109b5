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
                // Board points, given to the pointer as points of the board element.
                const scene::Rect frame = b.model.doc.get(id)->rect;
                auto element = [&](float x, float y) {
                    return scene::Vec2{x * b.model.zoom + b.model.pan.x, y * b.model.zoom + b.model.pan.y};
                };
                const float x = frame.x + frame.width - 10, y = frame.y + frame.height - 10;
                b.pointer_down(element(x, y));
                b.pointer_move(element(x + 80, y + 25));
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
