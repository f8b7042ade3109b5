// The numbered self-test of the shared board run on a teacher's and a student's board
// of one lesson, the way its drivers order the steps, with both boards settled in
// between; and the refusals and failure texts of single steps.
#include "shared_board/two_boards.hpp"

namespace {

using namespace shared_board_test;
using workspace::cloud_scene::BoardStroke;

struct SelfTest : TwoBoards {
    // One step on one board: its failure text, or nothing.
    std::optional<std::string> step(Participant& p, std::uint32_t n) {
        return p.on([&](CloudScene& c, gui::Context<CloudScene>& cx) { return c.self_test(n, cx); });
    }
    void pass(Participant& p, std::uint32_t n) {
        auto failure = step(p, n);
        ASSERT_FALSE(failure) << (p.teacher ? "teacher" : "student") << " step " << n << ": " << *failure;
    }
    static std::vector<core::Uuid> stroke_ids(const Participant& p) {
        std::vector<core::Uuid> out;
        for (const auto& s : p.read().board_object_ids()) out.push_back(s.id);
        return out;
    }
    // Both boards show the same revision with nothing left to write or load.
    bool settle(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        return until(
            [&] {
                return t.read().is_settled() && s.read().is_settled() &&
                       t.read().core.replica.revision == s.read().core.replica.revision &&
                       stroke_ids(t) == stroke_ids(s);
            },
            limit);
    }
    void select(Participant& p, const core::Uuid& id) {
        p.window->update([&](scene::Board& b, gui::Context<scene::Board>&) { b.model.selection = id; });
    }
    void grant_student(bool materials, bool board) {
        Lesson::grant(*t.room, *s.room, materials, board,
                      [&] { return s.read().core.editable == materials && s.read().core.can_write_board == board; },
                      [&] {
                          until([&] { return s.read().core.editable == materials && s.read().core.can_write_board == board; },
                                std::chrono::seconds(2));
                      });
    }
};

TEST_F(SelfTest, StepsZeroToFortyOnATeachersAndAStudentsBoard) {
    // 0: pinning needs the course's preparations, which only the teacher loads.
    EXPECT_EQ(step(s, 0), "published prep missing");
    t.on([](CloudScene& c, gui::Context<CloudScene>& cx) { c.load_preparations(cx); });
    ASSERT_TRUE(until([&] { return !t.read().preparations.empty(); }));
    pass(t, 0);
    ASSERT_TRUE(until([&] { return t.read().pinned_items.size() == 4; })) << t.read().error;

    // 1 to 5 run before the service answers the insert: the undo brings nothing back.
    for (std::uint32_t n = 1; n <= 5; ++n) ASSERT_NO_FATAL_FAILURE(pass(t, n));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(t.read().objects().empty());
    EXPECT_TRUE(s.window->read().model.doc.objects.empty());

    // 6 to 9: a student without the edit permission changes nothing; two instances of
    // one PDF keep their own pages.
    ASSERT_NO_FATAL_FAILURE(pass(t, 1));
    ASSERT_TRUE(settle());
    EXPECT_EQ(step(t, 6), "assertion failed: !self.teacher");
    ASSERT_NO_FATAL_FAILURE(pass(s, 6));
    EXPECT_TRUE(s.read().core.replica.desired.empty());
    ASSERT_NO_FATAL_FAILURE(pass(t, 7));
    ASSERT_TRUE(settle());
    EXPECT_EQ(s.read().board_pdf_pages(), t.read().board_pdf_pages());
    ASSERT_NO_FATAL_FAILURE(pass(t, 8));
    ASSERT_TRUE(settle());
    ASSERT_NO_FATAL_FAILURE(pass(t, 9));
    ASSERT_TRUE(settle());
    const auto pdf = t.read().objects().at(0).id;
    EXPECT_EQ(s.read().board_pdf_pages(), (std::vector<std::pair<core::Uuid, std::uint64_t>>{{pdf, 1}}));

    // 10 to 12: strokes on the PDF's page reach the other board; a student keeps off
    // the teacher's stroke.
    EXPECT_EQ(step(t, 40), "ink history missing");
    EXPECT_EQ(step(s, 10), "student permission not delivered");
    // The test strokes need their object on the board: nothing is drawn, selected or deleted.
    const auto nowhere = core::Uuid::random();
    const auto on_board_before = t.window->read().model.doc.objects.size();
    const auto tool_before = t.window->read().model.tool;
    t.on([&](CloudScene& c, gui::Context<CloudScene>&) {
        EXPECT_FALSE(c.draw_test_stroke(nowhere));
        EXPECT_FALSE(c.test_edit_stroke(nowhere, false));
    });
    EXPECT_TRUE(t.read().board_object_ids().empty());
    EXPECT_EQ(t.window->read().model.doc.objects.size(), on_board_before);
    EXPECT_EQ(t.window->read().model.tool, tool_before) << "no pen taken up for an absent object";
    ASSERT_NO_FATAL_FAILURE(grant_student(false, true));
    ASSERT_NO_FATAL_FAILURE(pass(t, 10));
    ASSERT_TRUE(settle());
    ASSERT_NO_FATAL_FAILURE(pass(s, 11));
    ASSERT_TRUE(settle());
    const auto strokes = t.read().board_object_ids();
    ASSERT_EQ(strokes.size(), 2u);
    for (const auto& stroke : strokes) {
        EXPECT_EQ(stroke.parent, pdf);
        EXPECT_EQ(stroke.page, 1u) << "drawn on the page the PDF shows";
    }
    EXPECT_EQ(s.read().board_object_ids(), strokes);
    keep_picture(s.window->window(), "student-board-strokes-on-page");
    EXPECT_EQ(step(t, 12), "assertion failed: !self.teacher");
    ASSERT_NO_FATAL_FAILURE(pass(s, 12));
    ASSERT_TRUE(settle());
    EXPECT_EQ(stroke_ids(t).size(), 2u);

    // 19 to 21: a student's own reading and its return to the class page.
    EXPECT_EQ(s.read().board_pdf_views(), t.read().board_pdf_views()) << "both show page 1 whole";
    EXPECT_TRUE(s.read().board_pdf_ids().empty());
    ASSERT_NO_FATAL_FAILURE(pass(t, 19));
    ASSERT_NO_FATAL_FAILURE(pass(s, 19));
    EXPECT_EQ(s.read().board_pdf_ids(), std::vector<core::Uuid>{pdf});
    ASSERT_EQ(s.read().board_pdf_views().size(), 1u);
    EXPECT_EQ(s.read().board_pdf_views()[0].second.page, 3u);
    select(t, pdf);
    ASSERT_NO_FATAL_FAILURE(pass(t, 20));
    ASSERT_TRUE(settle());
    ASSERT_TRUE(until([&] { return s.read().board_pdf_pages() == t.read().board_pdf_pages(); }));
    ASSERT_NO_FATAL_FAILURE(pass(s, 20));
    ASSERT_NO_FATAL_FAILURE(pass(s, 21));
    ASSERT_NO_FATAL_FAILURE(pass(t, 21));
    ASSERT_TRUE(settle());

    // 22 to 29: reading control taken, handed to the student, ended.
    ASSERT_NO_FATAL_FAILURE(pass(t, 22));
    ASSERT_TRUE(until([&] { return t.read().reading_lease_for_test().holds_control && settle(); }));
    EXPECT_FALSE(s.read().reading_lease_for_test().holds_control);
    for (std::uint32_t n : {23u, 24u, 25u, 26u}) {
        ASSERT_NO_FATAL_FAILURE(pass(t, n));
        ASSERT_NO_FATAL_FAILURE(pass(s, n));
        ASSERT_TRUE(settle());
    }
    ASSERT_NO_FATAL_FAILURE(pass(t, 27));
    ASSERT_TRUE(until([&] { return s.read().reading_lease_for_test().holds_control; }));
    ASSERT_NO_FATAL_FAILURE(pass(s, 28));
    ASSERT_TRUE(settle());
    EXPECT_GE(t.read().reading_lease_for_test().sequence, 1u) << "the student's view was published";
    ASSERT_NO_FATAL_FAILURE(pass(t, 29));
    ASSERT_TRUE(until([&] { return !s.read().reading_lease_for_test().holds_control && settle(); }));
    EXPECT_EQ(step(t, 30), std::nullopt);

    // 31 and 32: a revocation during the student's drag puts the PDF back.
    ASSERT_NO_FATAL_FAILURE(grant_student(true, true));
    ASSERT_TRUE(settle());
    ASSERT_NO_FATAL_FAILURE(pass(s, 31));
    ASSERT_NO_FATAL_FAILURE(grant_student(false, true));
    ASSERT_NO_FATAL_FAILURE(pass(s, 32));
    EXPECT_EQ(step(t, 32), "assertion failed: !self.editable");
    ASSERT_TRUE(settle());

    // 33 to 36: the teacher's move is undone and redone; once the student moved the
    // PDF since, a layout undo is refused and changes nothing.
    ASSERT_NO_FATAL_FAILURE(pass(t, 2));
    ASSERT_TRUE(settle());
    const float moved = t.read().objects().at(0).placement.x;
    ASSERT_NO_FATAL_FAILURE(pass(t, 33));
    ASSERT_TRUE(settle());
    EXPECT_LT(s.read().objects().at(0).placement.x, moved);
    ASSERT_NO_FATAL_FAILURE(pass(t, 34));
    ASSERT_TRUE(settle());
    EXPECT_EQ(s.read().objects().at(0).placement.x, moved);
    ASSERT_NO_FATAL_FAILURE(grant_student(true, true));
    ASSERT_NO_FATAL_FAILURE(pass(s, 2));
    ASSERT_TRUE(settle());
    ASSERT_NO_FATAL_FAILURE(pass(t, 35));
    ASSERT_NO_FATAL_FAILURE(pass(t, 36));
    ASSERT_TRUE(settle());

    // 37 to 40: ink undo and redo, then the newest stroke of the history scaled and deleted.
    const auto teacher_stroke = t.read().core.ink.history.undo_entries().back().object;
    ASSERT_NO_FATAL_FAILURE(pass(t, 37));
    ASSERT_TRUE(settle());
    EXPECT_FALSE(s.on_board(teacher_stroke)) << "undone for the student too";
    ASSERT_NO_FATAL_FAILURE(pass(t, 38));
    ASSERT_TRUE(settle());
    ASSERT_TRUE(s.on_board(teacher_stroke));
    const auto before = s.on_board(teacher_stroke)->rect;
    ASSERT_NO_FATAL_FAILURE(pass(t, 39));
    ASSERT_TRUE(settle());
    EXPECT_GT(s.on_board(teacher_stroke)->rect.width, before.width) << "scaled on the student's board";
    ASSERT_NO_FATAL_FAILURE(pass(t, 40));
    ASSERT_TRUE(settle());
    EXPECT_FALSE(s.on_board(teacher_stroke));
    // Frames differ while one board reads the PDF scrolled; the strokes and their pages agree.
    auto attachments = [](const Participant& p) {
        std::vector<std::tuple<core::Uuid, std::optional<core::Uuid>, std::optional<std::uint64_t>>> out;
        for (const auto& stroke : p.read().board_object_ids()) out.emplace_back(stroke.id, stroke.parent, stroke.page);
        return out;
    };
    EXPECT_EQ(attachments(s), attachments(t));
    EXPECT_EQ(attachments(s).size(), 1u);
    EXPECT_EQ(step(t, 41), "internal error: entered unreachable code");
}

TEST_F(SelfTest, AListOrPinAskedForWhileOneRunsIsIgnored) {
    t.on([](CloudScene& c, gui::Context<CloudScene>& cx) { c.load_preparations(cx); });
    ASSERT_TRUE(until([&] { return !t.read().preparations.empty() && !t.read().loading_preparations; }));
    // A row pressed while the list is read again pins nothing.
    t.on([](CloudScene& c, gui::Context<CloudScene>& cx) {
        c.load_preparations(cx);
        c.pin_preparation(c.preparations.front().id, cx);
    });
    EXPECT_EQ(t.read().notice, "正在读取本课备课…");
    ASSERT_TRUE(until([&] { return !t.read().loading_preparations; })) << t.read().error;
    EXPECT_TRUE(t.read().pinned_items.empty());
    // Neither a refresh nor a second pin while a pin runs.
    t.on([](CloudScene& c, gui::Context<CloudScene>& cx) {
        c.pin_preparation(c.preparations.front().id, cx);
        c.load_preparations(cx);
        c.pin_preparation(c.preparations.front().id, cx);
    });
    EXPECT_EQ(t.read().notice, "正在固定本次使用的备课版本…");
    EXPECT_TRUE(until([&] { return t.read().pinned_items.size() == 4 && !t.read().loading_preparations; }))
        << t.read().error;
    EXPECT_EQ(t.read().notice, "已固定备课版本 · 拖入白板即与学生共享");
    EXPECT_FALSE(t.read().preparations.empty());
}

TEST_F(SelfTest, StepNineNeedsTwoPdfInstancesOnTheirOwnPages) {
    t.on([](CloudScene& c, gui::Context<CloudScene>& cx) { c.load_preparations(cx); });
    ASSERT_TRUE(until([&] { return !t.read().preparations.empty(); }));
    pass(t, 0);
    ASSERT_TRUE(until([&] { return t.read().pinned_items.size() == 4; }));
    EXPECT_EQ(step(t, 9), "assertion failed: left == right (left: 0, right: 2)") << "no PDF yet";
    ASSERT_NO_FATAL_FAILURE(pass(t, 1));
    ASSERT_TRUE(settle());
    ASSERT_NO_FATAL_FAILURE(pass(t, 8));
    ASSERT_TRUE(settle());
    EXPECT_EQ(step(t, 9), "PDF instances shared page state") << "both on page 0";
    EXPECT_EQ(t.read().objects().size(), 2u) << "the failed step deletes nothing";
    ASSERT_NO_FATAL_FAILURE(pass(t, 7));  // the second, still selected, to page 1
    ASSERT_TRUE(settle());
    ASSERT_NO_FATAL_FAILURE(pass(t, 9));
    ASSERT_TRUE(settle());
    ASSERT_EQ(s.read().board_pdf_pages().size(), 1u);
    EXPECT_EQ(s.read().board_pdf_pages()[0].second, 1u) << "the one at page 0 went";
}

TEST_F(SelfTest, AVideoPlaysSeeksAndPausesThroughItsSteps) {
    auto id = t.on([&](CloudScene& c, gui::Context<CloudScene>& cx) {
        return c.insert(proposal(2), scene::Vec2{60, 90}, cx);
    });
    ASSERT_TRUE(id);
    auto ready = [&](Participant& p) {
        auto players = p.read().board_players();
        auto it = players.find(*id);
        return it != players.end() && it->second.ready;
    };
    ASSERT_TRUE(until([&] { return ready(t) && ready(s); }, std::chrono::seconds(20)));
    ASSERT_NO_FATAL_FAILURE(pass(t, 13));
    ASSERT_TRUE(until([&] { return s.read().board_players().at(*id).playing; }));
    ASSERT_NO_FATAL_FAILURE(pass(t, 14));
    ASSERT_NO_FATAL_FAILURE(pass(t, 15));
    ASSERT_TRUE(until([&] {
        const auto player = s.read().board_players().at(*id);
        return !player.playing && std::abs(player.position - 7.0) < 0.5;
    })) << "paused at 7 s on the student's board";
}

// A failed check stops the program with its text.
TEST(SelfTestStop, AFailedCheckEndsTheProgramWithItsText) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto window = board_test::open_board();
            auto shared = workspace::cloud_scene::open_cloud_scene(board_test::app(), window->board, "course");
            shared.update([](CloudScene& c, gui::Context<CloudScene>& cx) { c.run_self_test_step(41, cx); });
        },
        "internal error: entered unreachable code");
    EXPECT_DEATH(
        {
            auto window = board_test::open_board();
            auto shared = workspace::cloud_scene::open_cloud_scene(board_test::app(), window->board, "course");
            shared.update([](CloudScene& c, gui::Context<CloudScene>& cx) { c.run_self_test_step(40, cx); });
        },
        "ink history missing");
}

}  // namespace

namespace {

// What keeps a board from settling is told by its text, never left to a timeout: the
// panel's error, a reading failure, a refused scene write, failed downloads and the ink
// texts; a write lost with the connection is not one, it is written again under the
// next lease.
TEST(SelfTestStop, TheSettleCheckNamesWhatWillNeverSettle) {
    auto window = board_test::open_board();
    auto shared = workspace::cloud_scene::open_cloud_scene(board_test::app(), window->board, "course");
    auto failure = [&] { return shared.read().settle_failure().value_or(""); };
    EXPECT_EQ(failure(), "");
    const auto picture = core::Uuid::random(), other = core::Uuid::random();
    workspace::cloud_scene::Job job;
    job.id = core::Uuid::random();
    shared.update([&](CloudScene& c, gui::Context<CloudScene>&) {
        c.core.replica.failed = workspace::cloud_scene::FailedWrite{job, "课件版本冲突", true};
    });
    EXPECT_EQ(failure(), "") << "lost with the connection: written again";
    shared.update([&](CloudScene& c, gui::Context<CloudScene>&) { c.core.replica.failed->connection_lost = false; });
    // The refused write itself is named, with the service's text.
    EXPECT_EQ(failure(), "scene save failed: Some((" + model::to_string(job) + ", \"课件版本冲突\"))");
    shared.update([&](CloudScene& c, gui::Context<CloudScene>&) {
        c.core.replica.failed.reset();
        c.hydration_failures[picture] = "图片格式无效";
        c.hydration_failures[other] = "网页地址缺失";
    });
    const auto text = failure();
    EXPECT_TRUE(text.starts_with("image hydration failed: ")) << text;
    for (const auto& part : {picture.to_string() + " 图片格式无效", other.to_string() + " 网页地址缺失"})
        EXPECT_NE(text.find(part), std::string::npos) << text;

    // The ink texts, the reading text and the panel's error, each in its turn.
    shared.update([&](CloudScene& c, gui::Context<CloudScene>&) {
        c.hydration_failures.clear();
        c.core.ink.load_error = "笔迹读取失败";
    });
    EXPECT_EQ(failure(), "\nink load: 笔迹读取失败");
    shared.update([&](CloudScene& c, gui::Context<CloudScene>&) { c.core.ink.save_error = "笔迹保存失败"; });
    EXPECT_EQ(failure(), "\nink save: 笔迹保存失败");
    shared.update([&](CloudScene& c, gui::Context<CloudScene>&) { c.reading_in_flight = true; });
    EXPECT_EQ(failure(), "") << "a reading request on its way: not settled yet, no stop";
    shared.update([&](CloudScene& c, gui::Context<CloudScene>&) { c.reading_text = "PDF 视野版本倒退"; });
    EXPECT_EQ(failure(), "\nPDF view: PDF 视野版本倒退");
    shared.update([&](CloudScene& c, gui::Context<CloudScene>&) { c.error = "备课读取失败"; });
    EXPECT_EQ(failure(), "备课读取失败");
}

}  // namespace
