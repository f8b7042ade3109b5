#pragma once
// A board with three shared materials and the shared board bound to it, without a room
// connection unless a test gives it one: what the board's edits and commands record
// stays to be read.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/fixture.hpp"
#include "shared_board/ids.hpp"
#include "workspace/cloud_scene/cloud_scene.hpp"

namespace shared_board_test {

using workspace::cloud_scene::CloudScene;
using Cx = gui::Context<CloudScene>;
using BoardCx = gui::Context<scene::Board>;

inline const core::Uuid ME = id_n(7);
inline const core::Uuid PICTURE = id_n(10), OTHER = id_n(11), PDF = id_n(12);
inline const core::Uuid PDF_CONTENT = id_n(22);
inline core::Uuid page_id(int i) { return id_n(30 + i); }

inline model::Material material(const core::Uuid& id, int content, float x, std::int32_t z) {
    model::Material m;
    m.id = id;
    m.placement = model::Placement{x, 40, 200, 150, z};
    m.scene_revision = "1";
    m.source = model::MaterialSource{model::MaterialSource::File{id_n(content), id_n(90), id_n(91), id_n(92)}};
    return m;
}

// A stroke made on the board, free or on a parent (and on one of its pages).
inline scene::BoardObject stroke(float x, float y, std::optional<scene::Attachment> on = std::nullopt) {
    auto points = std::make_shared<std::vector<scene::Vec2>>(std::vector<scene::Vec2>{{1, 1}, {20, 12}});
    return scene::BoardObject{core::Uuid::random(), "笔迹", on, scene::Content::Ink{points, {24, 16}, 0x3366FF, 3},
                              {x, y, 24, 16}};
}

// A board with three shared materials (a picture, another picture and a three-page PDF
// on its first page, in that zIndex order) and the shared board bound to it.
struct Detection {
    std::unique_ptr<board_test::BoardWindow> window = board_test::open_board();
    gui::Entity<CloudScene> shared;

    Detection(bool teacher, bool editable, bool can_write)
        : shared(workspace::cloud_scene::open_cloud_scene(board_test::app(), window->board, "course")) {
        shared.update([&](CloudScene& s, Cx& cx) {
            s.core.teacher = teacher;
            s.core.editable = editable;
            s.core.can_write_board = can_write;
            s.core.own_participant_id = ME;
            auto pdf = material(PDF, 22, 500, 2);
            pdf.page_id = page_id(0);
            EXPECT_TRUE(s.core.replica.apply_snapshot(
                model::Snapshot{"1", {material(PICTURE, 20, 0, 0), material(OTHER, 21, 250, 1), pdf}, {}}));
            pdf::PdfDocument record;
            record.page_sizes = {{200, 150}, {200, 150}, {200, 150}};
            s.pdf_documents[PDF_CONTENT] = workspace::cloud_scene::HydratedPdf{
                std::make_shared<pdf::PdfDocument>(record), {page_id(0), page_id(1), page_id(2)}};
            s.board.update([&](scene::Board& b, BoardCx& bcx) { b.install_pdf(PDF_CONTENT, record, bcx); });
            s.refresh_board_objects(cx);
        });
    }
    ~Detection() { window->settle = false; }

    // An edit of the board, followed by the board's own resynchronisation (which tells
    // the shared board that the board changed).
    template <class F>
    void edit(F&& f) {
        window->update([&](scene::Board& b, BoardCx& cx) {
            f(b, cx);
            b.sync_resources(cx);
        });
    }
    const workspace::cloud_scene::InkState& ink() const { return shared.read().core.ink; }
    const workspace::cloud_scene::SceneReplica& replica() const { return shared.read().core.replica; }
};

// A session client whose requests fail at once (nothing listens on the port).
inline workspace::cloud_scene::SessionClient unreachable_client() {
    auto control = control::ControlClient::create("http://127.0.0.1:9");
    EXPECT_TRUE(control);
    return workspace::cloud_scene::SessionClient{*control, "tenant", "session", "conn", "1"};
}

}  // namespace shared_board_test
