// Inserting on the shared board: refused for a student and without a room connection,
// a call tile only for a participant who publishes video; otherwise the object is on
// the board at once, on top of everything, selected, and not yet confirmed.
#include <gtest/gtest.h>

#include <string>

#include "shared_board/detection.hpp"

namespace {

using namespace shared_board_test;

// Runs a table of insertions, each against a fresh board pair made by Detection, and checks either
// the refusal or the placed object. A case sets the role, the connection and one known publisher
// on the shared scene, then calls insert or insert_call_tile. A refusal must return no id, set the
// notice and leave the object list as it was. A success must show in the shared scene and in the
// window's board, with no service reply in between.
const core::Uuid PUBLISHER = id_n(50);

TEST(Insert, RefusalsAndWhereANewObjectGoes) {
    enum What { Item, Tile, OtherTile };
    struct Case {
        const char* what;
        bool teacher, connected;
        What insert;
        // A given point is in board coordinates and becomes the top left corner unchanged: (300,
        // 200) stays (300, 200) despite the pan and zoom.
        std::optional<scene::Vec2> at;
        std::string notice;                 // empty: inserted
        scene::Rect placed{0, 0, 0, 0};     // with pan (100, 50) and zoom 2
    } cases[] = {
        {"a student's item", false, true, Item, std::nullopt, "仅老师可以插入课堂对象"},
        {"a student's tile", false, true, Tile, std::nullopt, "仅老师可以插入课堂对象"},
        {"without a connection", true, false, Item, std::nullopt, "请等待课堂连接恢复后插入"},
        {"a tile nobody publishes", true, true, OtherTile, std::nullopt, "此画面已离线，请等待通话恢复"},
        {"an item at the default place", true, true, Item, std::nullopt, "", {-20, 10, 420, 315}},
        {"an item dropped", true, true, Item, scene::Vec2{300, 200}, "", {300, 200, 420, 315}},
        {"a tile dropped", true, true, Tile, scene::Vec2{300, 200}, "", {300, 200, 320, 180}},
        {"a tile at the default place", true, true, Tile, std::nullopt, "", {-20, 10, 320, 180}},
    };
    const auto client = unreachable_client();
    const model::Proposal item{
        model::MaterialSource{model::MaterialSource::File{id_n(60), id_n(61), id_n(62), id_n(63)}}, "课件"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Detection d(c.teacher, false, false);
        d.window->update([](scene::Board& b, BoardCx&) {
            b.model.pan = {100, 50};
            b.model.zoom = 2;
            // Starting from Pen makes the final check for Select meaningful: only a switch during
            // the insertion can satisfy it.
            b.model.tool = scene::Tool::Pen;
        });
        const auto before = d.shared.read().objects();
        std::optional<core::Uuid> id = d.shared.update([&](CloudScene& s, Cx& cx) -> std::optional<core::Uuid> {
            s.core.teacher = c.teacher;
            if (c.connected) s.core.client = client;
            // Registered in every case, so a student's tile is refused for the role and only
            // "user-2" is refused for want of a publisher.
            s.core.publishers[PUBLISHER] = {"room-1", "user-1"};
            if (c.insert == Item) return s.insert(item, c.at, cx);
            return s.insert_call_tile({"room-1", c.insert == Tile ? "user-1" : "user-2"}, c.at, cx);
        });
        const auto& shared = d.shared.read();
        if (!c.notice.empty()) {
            EXPECT_FALSE(id);
            EXPECT_EQ(shared.notice, c.notice);
            EXPECT_EQ(shared.objects(), before) << "nothing inserted";
            continue;
        }
        ASSERT_TRUE(id);
        // The new object is listed by objects() although the replica has no confirmed entry for it
        // yet.
        EXPECT_FALSE(shared.core.replica.confirmed.contains(*id));
        const auto objects = shared.objects();
        ASSERT_EQ(objects.size(), before.size() + 1);
        const auto& top = objects.back();
        EXPECT_EQ(top.id, *id) << "on top of every object";
        EXPECT_EQ(top.placement.z_index, 3) << "one above the highest zIndex, 2";
        EXPECT_EQ((scene::Rect{top.placement.x, top.placement.y, top.placement.width, top.placement.height}), c.placed);
        EXPECT_EQ(top.live, c.insert == Tile);
        if (c.insert == Tile) {
            // The tile's source is the key in publishers, not the room or user name it was asked
            // for with.
            EXPECT_EQ(top.source_id, PUBLISHER);
            EXPECT_EQ(top.label, "通话画面");
        }
        const auto& board = d.window->read();
        ASSERT_NE(board.model.doc.get(*id), nullptr) << "on the board before the service answers";
        EXPECT_EQ(board.model.selection, *id);
        EXPECT_EQ(board.model.tool, scene::Tool::Select);
    }
}

}  // namespace
