// The library page drawn offscreen against the stand-in's sample course: what it
// shows in each state, the controls driven through the window, drags and previews.
#include <gtest/gtest.h>

#include "core/uuid.hpp"
#include "fixture.hpp"

namespace {

using library_test::Library;
using workspace::library::LibraryView;
using Cx = LibraryView::Cx;

std::vector<std::string> item_ids(const LibraryView& v) {
    std::vector<std::string> out;
    if (v.preparation)
        for (const auto& i : v.preparation->items) out.push_back(i.id);
    return out;
}

TEST(LibraryPage, FirstLoadCardsSelectionAndFilters) {
    Library lib;
    const LibraryView& v = lib.state();
    ASSERT_TRUE(v.library) << v.status;
    EXPECT_FALSE(v.status_is_error);
    // The view's five fields, made in this order, empty, plain and switched on.
    const auto& f = v.fields;
    const std::pair<const gui::Entity<workspace::input::TextInput>*, std::string_view> fields[] = {
        {&f.search_input, "搜索素材"},
        {&f.preparation_title_input, "备课标题"},
        {&f.note_input, "只给老师看的提示，不发送给学生"},
        {&f.web_name_input, "网页素材名称"},
        {&f.web_url_input, "https://…"},
    };
    std::uint64_t previous_id = 0;
    for (const auto& [field, placeholder] : fields) {
        const auto& t = field->read();
        EXPECT_EQ(t.placeholder.view(), placeholder);
        EXPECT_EQ(t.value(), "") << placeholder;
        EXPECT_FALSE(t.masked || t.large) << placeholder;
        EXPECT_TRUE(t.is_enabled()) << placeholder;
        EXPECT_GT(field->entity_id(), previous_id) << placeholder << " is made in order";
        previous_id = field->entity_id();
    }
    ASSERT_EQ(v.library->assets.size(), 4u);
    ASSERT_EQ(v.library->preparations.size(), 1u);
    for (const auto& a : v.library->assets) EXPECT_TRUE(lib.shows("asset-" + a.id)) << a.name;
    EXPECT_TRUE(lib.shows("prep-" + v.library->preparations[0].id));
    EXPECT_TRUE(lib.shows("preparation-tabs"));
    EXPECT_FALSE(lib.shows("preview-selected")) << "nothing selected yet";
    EXPECT_FALSE(lib.shows("save-preparation")) << "no preparation open";
    lib.save("library-loaded");

    // Select the picture, then filter by video: it stays selected, its card is hidden.
    const auto* picture = lib.asset_named("课堂插图.png");
    ASSERT_TRUE(picture);
    const std::string picture_id = picture->id;
    lib.click("asset-" + picture_id);
    EXPECT_EQ(lib.state().selected_asset, picture_id);
    EXPECT_TRUE(lib.shows("preview-selected"));
    EXPECT_TRUE(lib.shows("add-selected"));
    EXPECT_FALSE(lib.shows("recover-selected"));
    lib.click("filter#3");
    EXPECT_EQ(lib.state().kind_filter, std::optional<std::string>("video"));
    EXPECT_FALSE(lib.shows("asset-" + picture_id));
    EXPECT_TRUE(lib.shows("preview-selected")) << "the selection bar keeps a hidden selection";
    lib.click("filter#4");
    lib.click("filter#0");
    EXPECT_FALSE(lib.state().kind_filter);
    EXPECT_TRUE(lib.shows("asset-" + picture_id));

    // Search: capitals find small letters through the window's typing.
    lib.type(lib.state().fields.search_input, "MP4");
    int shown = 0;
    for (const auto& a : lib.state().library->assets) shown += lib.shows("asset-" + a.id);
    EXPECT_EQ(shown, 1);
    lib.type(lib.state().fields.search_input, "");

    // The web-link form keeps its texts when it closes.
    lib.click("add-web");
    EXPECT_TRUE(lib.shows("save-web"));
    lib.type(lib.state().fields.web_name_input, "课外阅读");
    lib.click("add-web");
    EXPECT_FALSE(lib.shows("save-web"));
    EXPECT_EQ(lib.state().fields.web_name_input.read().value(), "课外阅读");
}

// With the web-link form and a picture preview open in the smallest window, the
// material list keeps a row of cards in view and the card scrolls to the rest.
TEST(LibraryPage, TheCardScrollsAndTheListKeepsItsRow) {
    for (gui::Size size : {gui::Size{1000, 720}, gui::Size{1300, 900}}) {
        Library lib(size);
        lib.click("add-web");
        lib.click("asset-" + lib.asset_named("课堂插图.png")->id);
        lib.click("preview-selected");
        lib.wait_idle();
        ASSERT_TRUE(lib.state().preview) << lib.state().status;
        ASSERT_TRUE(lib.shows("library-assets-scroll"));
        const auto list = *lib.window().element_bounds("library-assets-scroll");
        const auto card = *lib.window().element_bounds("library-card");
        EXPECT_GE(list.size.height, 200) << size.width;
        EXPECT_LE(list.bottom(), card.bottom() + 0.5f) << size.width;
        ASSERT_TRUE(lib.window().scroll_into_view("close-preview"));
        lib.draw();
        const auto close = *lib.window().element_bounds("close-preview");
        EXPECT_GE(close.top(), card.top()) << size.width;
        EXPECT_LE(close.bottom(), card.bottom() + 0.5f) << size.width << ": the preview is reached inside the card";
        lib.save("library-card-" + std::to_string(int(size.width)));
    }
}

// The standard buttons, cards included: the accent border under the pointer over the
// button's own fill, and the held-down fill of its primary flag only while pressed.
TEST(LibraryPage, HoverBorderAndHeldDownFill) {
    Library lib;
    const std::string card = "asset-" + lib.asset_named("课堂插图.png")->id;
    lib.click(card);
    struct Case {
        std::string id;
        std::uint32_t rest, held;
    };
    for (const Case& c : std::vector<Case>{{"close-library", 0xFFFFFF, 0xEAF2F9},
                                           {"add-selected", 0x4D7396, 0x3E5E81},
                                           {card, 0xF3F8F5, 0xEAF2F9}}) {
        auto b = *lib.window().element_bounds(c.id);
        const gui::Point at{b.left() + 3, b.center().y};
        auto look = [&] {
            lib.draw();
            gui::Image img = lib.window().render_to_image();
            auto rgb = [&](float x) {
                gui::Rgba p = img.pixel(int(x), int(b.center().y));
                return (std::uint32_t(p.r) << 16) | (std::uint32_t(p.g) << 8) | p.b;
            };
            return std::pair{rgb(b.left() + 4), rgb(b.left())};
        };
        lib.window().simulate_mouse_move({b.center().x, b.bottom() + 60});
        EXPECT_EQ(look().first, c.rest) << c.id << " at rest";
        lib.window().simulate_mouse_move(at);
        auto [fill, edge] = look();
        EXPECT_EQ(fill, c.rest) << c.id << " hovered: no fill of its own";
        EXPECT_EQ(edge, 0x4D7396u) << c.id << " hovered: the accent border";
        lib.window().simulate_mouse_down(at);
        EXPECT_EQ(look().first, c.held) << c.id << " held down";
        // Released away from it: nothing runs.
        lib.window().simulate_mouse_up({b.center().x, b.bottom() + 60});
    }
    EXPECT_TRUE(lib.shows("close-library"));
}

TEST(LibraryPage, WidthRuleAtTheBoundary) {
    for (auto [width, card] : {std::pair{1150.f, 158.f}, std::pair{1151.f, 178.f}}) {
        Library lib(gui::Size{width, 900});
        lib.draw();
        const auto& asset = lib.state().library->assets.front();
        auto bounds = lib.window().element_bounds("asset-" + asset.id);
        ASSERT_TRUE(bounds);
        EXPECT_FLOAT_EQ(bounds->size.width, card) << "window " << width;
        lib.save("library-" + std::to_string(int(width)));
    }
}

TEST(LibraryPage, PreparationEditingThroughTheWindow) {
    Library lib;
    // A new preparation: created, opened, title in the input, not dirty.
    lib.click("new-preparation");
    EXPECT_TRUE(lib.state().busy);
    EXPECT_EQ(lib.state().status, "正在打开备课…");
    // Only the title and the note are switched off while the task runs; the search
    // still filters the list.
    EXPECT_FALSE(lib.state().fields.preparation_title_input.read().is_enabled());
    EXPECT_FALSE(lib.state().fields.note_input.read().is_enabled());
    for (const auto* field : {&lib.state().fields.search_input, &lib.state().fields.web_name_input,
                              &lib.state().fields.web_url_input})
        EXPECT_TRUE(field->read().is_enabled());
    lib.save("library-busy");
    lib.type(lib.state().fields.search_input, "MP4");
    ASSERT_TRUE(lib.state().busy) << "the search was typed while the task ran";
    int shown = 0;
    for (const auto& a : lib.state().library->assets) shown += lib.shows("asset-" + a.id);
    EXPECT_EQ(shown, 1);
    lib.type(lib.state().fields.search_input, "");
    lib.wait_idle();
    EXPECT_TRUE(lib.state().fields.note_input.read().is_enabled());
    ASSERT_TRUE(lib.state().preparation) << lib.state().status;
    EXPECT_EQ(lib.state().fields.preparation_title_input.read().value(), "新备课");
    EXPECT_FALSE(lib.state().dirty());
    EXPECT_EQ(lib.state().library->preparations.size(), 2u);

    // Drag every material card onto the list: four items, unsaved.
    std::vector<std::string> names;
    for (const auto& a : lib.state().library->assets) {
        lib.drag("asset-" + a.id, "preparation-scroll");
        EXPECT_TRUE(lib.state().busy) << a.name;
        EXPECT_EQ(lib.state().status, "正在加入备课…");
        lib.wait_idle();
        EXPECT_FALSE(lib.state().status_is_error) << lib.state().status;
        names.push_back(a.name);
    }
    ASSERT_EQ(item_ids(lib.state()).size(), 4u);
    EXPECT_TRUE(lib.state().dirty());
    lib.save("library-items");
    auto start = item_ids(lib.state());
    const std::string A = start[0], B = start[1], C = start[2], D = start[3];

    // Row drags: A onto C's row, then D onto B's row.
    lib.drag("prep-item-" + A, "prep-item-" + C);
    EXPECT_EQ(item_ids(lib.state()), (std::vector<std::string>{B, C, A, D}));
    lib.drag("prep-item-" + D, "prep-item-" + C);
    EXPECT_EQ(item_ids(lib.state()), (std::vector<std::string>{B, D, C, A}));

    // Buttons: "↑" on row 0 does nothing; "↓" on the last keeps it last; Enter works.
    lib.click("up#0");
    EXPECT_EQ(item_ids(lib.state()), (std::vector<std::string>{B, D, C, A}));
    lib.click("down#3");
    EXPECT_EQ(item_ids(lib.state()), (std::vector<std::string>{B, D, C, A}));
    lib.click("up#2");
    EXPECT_EQ(item_ids(lib.state()), (std::vector<std::string>{B, C, D, A}));
    EXPECT_TRUE(lib.shows("prep-item-" + C));

    // A note typed for the first item, then "笔记" on another: the first keeps its note.
    lib.click("note#0");
    ASSERT_EQ(lib.state().note_item, B);
    lib.type(lib.state().fields.note_input, "先读标题");
    lib.click("note#1");
    EXPECT_EQ(lib.state().note_item, C);
    EXPECT_EQ(lib.state().fields.note_input.read().value(), "");
    EXPECT_EQ(lib.state().preparation->items[0].teacher_note, "先读标题");
    lib.type(lib.state().fields.note_input, "未点完成也要保存");
    lib.type(lib.state().fields.preparation_title_input, "问候课");

    // Publishing with unsaved changes is refused and sends nothing.
    lib.service.clear_requests();
    lib.click("publish-preparation");
    EXPECT_FALSE(lib.state().busy);
    EXPECT_TRUE(lib.state().status_is_error);
    EXPECT_EQ(lib.state().status, "请先保存当前修改，再发布课堂快照");
    EXPECT_TRUE(lib.service.requests().empty());
    lib.save("library-refused");

    // Saving takes the note that was typed but never applied.
    lib.click("save-preparation");
    EXPECT_EQ(lib.state().status, "正在保存备课…");
    lib.wait_idle();
    ASSERT_FALSE(lib.state().status_is_error) << lib.state().status;
    EXPECT_FALSE(lib.state().dirty());
    EXPECT_EQ(lib.state().preparation->title, "问候课");
    EXPECT_EQ(lib.state().preparation->items[1].teacher_note, "未点完成也要保存");
    EXPECT_EQ(lib.state().preparation->revision, "2");
    EXPECT_EQ(lib.state().status, "备课已保存");
    EXPECT_FALSE(lib.shows("library-status")) << "a success draws no status line";

    lib.click("publish-preparation");
    EXPECT_EQ(lib.state().status, "正在发布备课快照…");
    lib.wait_idle();
    EXPECT_FALSE(lib.state().status_is_error) << lib.state().status;
    EXPECT_EQ(lib.state().status.rfind("已发布固定快照 · ", 0), 0u) << lib.state().status;
    EXPECT_FALSE(lib.shows("library-status")) << "a success draws no status line";

    // Remove closes the note editor.
    lib.click("remove#0");
    EXPECT_FALSE(lib.state().note_item);
    EXPECT_EQ(item_ids(lib.state()).size(), 3u);
    EXPECT_TRUE(lib.state().dirty());

    // A row dropped outside the list changes nothing; a card dropped on a row adds.
    auto before = item_ids(lib.state());
    lib.drag("prep-item-" + before[0], "library-assets-scroll");
    EXPECT_EQ(item_ids(lib.state()), before);
    lib.drag("asset-" + lib.state().library->assets.front().id, "prep-item-" + before[1]);
    lib.wait_idle();
    EXPECT_EQ(item_ids(lib.state()).size(), 4u);
    EXPECT_EQ(lib.state().preparation->items.back().label, lib.state().library->assets.front().name);
}

TEST(LibraryPage, RefusalsWhileBusyLeaveTheProgress) {
    Library lib;
    lib.click("new-preparation");
    lib.wait_idle();
    lib.click("add-web");
    lib.type(lib.state().fields.web_url_input, "http://example.com/");
    // A slow reload keeps the next task running.
    lib.service.call("POST", "_test/faults", {{"match", "assets?courseId"}, {"mode", "delay"}, {"seconds", 1.5}});
    // The current filter's accent underline, dimmed while busy.
    auto underline = [&] {
        lib.draw();
        auto b = *lib.window().element_bounds("filter#0");
        return lib.window().render_to_image().pixel(int(b.center().x), int(b.bottom() - 1));
    };
    const gui::Rgba accent{0x4D, 0x73, 0x96, 255};
    EXPECT_EQ(underline(), accent);
    lib.click("refresh-library");
    ASSERT_TRUE(lib.state().busy);
    EXPECT_NE(underline(), accent);
    lib.save("library-dimmed");
    const auto* picture = lib.asset_named("课堂插图.png");
    ASSERT_TRUE(picture);
    lib.click("asset-" + picture->id);
    EXPECT_FALSE(lib.state().selected_asset) << "cards do nothing while busy";
    lib.click("filter#3");
    EXPECT_FALSE(lib.state().kind_filter) << "the tabs do nothing while busy";
    bool asked = false;
    lib.window().app().set_path_prompter([&](const gui::PathPromptOptions&) {
        asked = true;
        return gui::PathPromptAnswer{};
    });
    lib.click("upload-image");
    lib.click("publish-preparation");
    lib.with([&](LibraryView& v, Cx& cx) {
        v.add_to_preparation(*lib.asset_named("课堂插图.png"), cx);
        v.save_web_link(cx);
    });
    lib.draw();
    EXPECT_FALSE(asked);
    EXPECT_EQ(lib.state().status, "正在读取课程素材…");
    EXPECT_FALSE(lib.state().status_is_error);
    lib.wait_idle();
    EXPECT_FALSE(lib.state().status_is_error) << lib.state().status;
    EXPECT_FALSE(lib.shows("preparation-scroll") && lib.state().status_is_error);

    // After it, the same refusals speak.
    lib.with([&](LibraryView& v, Cx& cx) { v.save_web_link(cx); });
    EXPECT_EQ(lib.state().status, "网页仅支持不含账号密码的 HTTPS 地址");
    lib.type(lib.state().fields.web_url_input, "https://example.com/lesson");
    lib.type(lib.state().fields.web_name_input, "  \u3000");
    lib.with([&](LibraryView& v, Cx& cx) { v.save_web_link(cx); });
    EXPECT_EQ(lib.state().status, "请输入网页素材名称");
    EXPECT_EQ(lib.state().fields.web_name_input.read().value(), "  \u3000") << "what was typed is kept";
    lib.click("filter#3");
    EXPECT_EQ(lib.state().kind_filter, std::optional<std::string>("video")) << "the same tab once the task ended";
    lib.window().app().set_path_prompter(nullptr);
}

// A material without a current version: only "恢复版本" in the selection bar, and a
// failed check shows its text until the next task starts.
TEST(LibraryPage, AMaterialStillProcessingOffersOnlyRecovery) {
    Library lib;
    const std::string id = core::Uuid::random().to_string();
    nlohmann::ordered_json page{
        {"items", nlohmann::ordered_json::array({{{"id", id}, {"name", "处理中.png"}, {"kind", "image"}, {"revision", "1"}}})}};
    lib.service.call("POST", "_test/faults",
                     {{"match", "assets?courseId"}, {"method", "GET"}, {"mode", "status"}, {"status", 200}, {"body", page}});
    lib.click("refresh-library");
    lib.wait_idle();
    ASSERT_FALSE(lib.state().status_is_error) << lib.state().status;
    ASSERT_EQ(lib.state().library->assets.size(), 1u);
    EXPECT_FALSE(lib.shows("library-status")) << "a plain reload says nothing";
    lib.click("asset-" + id);
    EXPECT_TRUE(lib.shows("recover-selected"));
    EXPECT_FALSE(lib.shows("preview-selected"));
    EXPECT_FALSE(lib.shows("add-selected"));

    lib.service.clear_requests();
    lib.click("recover-selected");
    EXPECT_EQ(lib.state().status, "正在核对已完成版本…");
    lib.wait_idle();
    EXPECT_TRUE(lib.state().status_is_error);
    EXPECT_TRUE(lib.shows("library-status"));
    bool asked = false;
    for (const auto& r : lib.service.requests()) asked |= r["path"].get<std::string>().find("assets/" + id) != std::string::npos;
    EXPECT_TRUE(asked) << "the check asks about the selected material";
    EXPECT_EQ(lib.state().selected_asset, id);
    lib.click("refresh-library");
    lib.wait_idle();
    EXPECT_FALSE(lib.shows("library-status")) << "the next task ends the error";
}

// Opening another preparation saves the unsaved one first; when that save fails
// nothing is opened and what was typed stays.
TEST(LibraryPage, OpeningSavesTheUnsavedPreparationFirst) {
    Library lib;
    ASSERT_TRUE(lib.state().library);
    const control::Summary sample = lib.state().library->preparations.at(0);
    lib.click("new-preparation");
    lib.wait_idle();
    ASSERT_TRUE(lib.state().preparation) << lib.state().status;
    const std::string created = lib.state().preparation->id;
    const auto& title = lib.state().fields.preparation_title_input;
    lib.type(title, "改过的标题");
    ASSERT_TRUE(lib.state().dirty());
    auto sent = [&](std::string_view method, std::string_view path_end) {
        for (const auto& r : lib.service.requests()) {
            const std::string path = r["path"];
            if (r["method"] == method && path.size() >= path_end.size() &&
                path.compare(path.size() - path_end.size(), path_end.size(), path_end) == 0)
                return true;
        }
        return false;
    };

    lib.service.call("POST", "_test/faults", {{"match", "/save"}, {"mode", "status"}, {"status", 500}, {"times", 1}});
    lib.service.clear_requests();
    lib.click("prep-" + sample.id);
    EXPECT_EQ(lib.state().status, "正在打开备课…");
    lib.wait_idle();
    EXPECT_TRUE(lib.state().status_is_error);
    EXPECT_TRUE(sent("POST", "preparations/" + created + "/save"));
    EXPECT_FALSE(sent("GET", "preparations/" + sample.id)) << "a failed save opens nothing";
    ASSERT_TRUE(lib.state().preparation);
    EXPECT_EQ(lib.state().preparation->id, created);
    EXPECT_TRUE(lib.state().dirty());
    EXPECT_EQ(title.read().value(), "改过的标题");
    EXPECT_TRUE(title.read().is_enabled());

    lib.service.clear_requests();
    lib.click("prep-" + sample.id);
    lib.wait_idle();
    ASSERT_FALSE(lib.state().status_is_error) << lib.state().status;
    EXPECT_TRUE(sent("POST", "preparations/" + created + "/save"));
    EXPECT_TRUE(sent("GET", "preparations/" + sample.id));
    ASSERT_TRUE(lib.state().preparation);
    EXPECT_EQ(lib.state().preparation->id, sample.id);
    EXPECT_FALSE(lib.state().dirty());
    EXPECT_EQ(title.read().value(), sample.title);
    bool stored = false;
    for (const auto& s : lib.state().library->preparations) stored |= s.id == created && s.title == "改过的标题";
    EXPECT_TRUE(stored) << "the unsaved title went to the service first";
}

// While a task runs, the note and move operations leave the preparation and the
// inputs as they are; nothing is folded in either.
TEST(LibraryPage, NoteAndMoveWaitWhileATaskRuns) {
    Library lib;
    lib.click("new-preparation");
    lib.wait_idle();
    for (const char* name : {"课堂插图.png", "课堂插图.png"}) {
        lib.with([&](LibraryView& v, Cx& cx) { v.add_to_preparation(*lib.asset_named(name), cx); });
        lib.wait_idle();
    }
    const auto ids = item_ids(lib.state());
    ASSERT_EQ(ids.size(), 2u) << lib.state().status;
    lib.click("note#0");
    lib.type(lib.state().fields.note_input, "先看图");
    lib.type(lib.state().fields.preparation_title_input, "看图说话");
    const auto before = *lib.state().preparation;

    lib.service.call("POST", "_test/faults", {{"match", "assets?courseId"}, {"mode", "delay"}, {"seconds", 1.5}});
    lib.click("refresh-library");
    ASSERT_TRUE(lib.state().busy);
    lib.with([&](LibraryView& v, Cx& cx) {
        v.begin_note_edit(ids[1], "别的备注", cx);
        v.move_item(ids[0], 1, cx);
        v.move_item("no-such-item", 0, cx);
    });
    for (const char* id : {"down#0", "up#1", "note#1", "apply-note", "remove#0"}) lib.click(id);
    ASSERT_TRUE(lib.state().busy) << "the task still runs";
    EXPECT_EQ(item_ids(lib.state()), ids);
    EXPECT_EQ(lib.state().note_item, ids[0]);
    EXPECT_EQ(lib.state().fields.note_input.read().value(), "先看图");
    EXPECT_EQ(lib.state().preparation->title, before.title) << "the typed title is not folded in";
    EXPECT_EQ(lib.state().preparation->items[0].teacher_note, before.items[0].teacher_note);
    lib.wait_idle();
    EXPECT_EQ(item_ids(lib.state()), ids);
    EXPECT_TRUE(lib.state().dirty());
}

TEST(LibraryPage, LauncherRefusalsAt199And200Items) {
    Library lib;
    const control::Asset picture = *lib.asset_named("课堂插图.png");
    lib.with([&](LibraryView& v, Cx& cx) { v.add_to_preparation(picture, cx); });
    EXPECT_EQ(lib.state().status, "先新建或打开一份备课");
    EXPECT_TRUE(lib.state().status_is_error);
    lib.click("new-preparation");
    lib.wait_idle();
    // 199 items: the 200th is added; then the next one is refused.
    lib.with([&](LibraryView& v, Cx&) {
        control::Item filler;
        filler.label = "填充";
        filler.source.value = model::Source::AssetVersion{picture.id, *picture.current_version_id, "m"};
        for (int i = 0; i < 199; ++i) {
            filler.id = core::Uuid::random().to_string();
            v.preparation->items.push_back(filler);
        }
    });
    lib.click("asset-" + picture.id);
    lib.click("add-selected");
    EXPECT_TRUE(lib.state().busy);
    lib.wait_idle();
    ASSERT_FALSE(lib.state().status_is_error) << lib.state().status;
    EXPECT_EQ(lib.state().preparation->items.size(), 200u);
    EXPECT_EQ(lib.state().preparation->items.back().label, "课堂插图.png");
    lib.click("add-selected");
    EXPECT_FALSE(lib.state().busy);
    EXPECT_EQ(lib.state().status, "每份备课最多 200 项");
    EXPECT_TRUE(lib.state().status_is_error);
    EXPECT_EQ(lib.state().preparation->items.size(), 200u);
    lib.save("library-200");
}

}  // namespace

namespace {

TEST(LibraryPage, OpenedFromEachEntryOfTheWorkbenchAndClosedBack) {
    Library lib;  // opened with "打开备课" on the preparation space page
    lib.service.clear_requests();
    lib.click("close-library");
    EXPECT_FALSE(lib.root.read().library_view) << "nothing unsaved: closes at once";
    EXPECT_TRUE(lib.service.requests().empty()) << "without a request";
    using workspace::product::Route;
    EXPECT_EQ(lib.root.read().route, Route::course(lib.course_id)) << "‹ 返回课程 leads to the course";
    EXPECT_TRUE(lib.shows("open-library"));

    lib.click("courses");
    lib.click("course-" + lib.course_id);
    lib.click("open-library");
    ASSERT_TRUE(lib.root.read().library_view);
    lib.wait_idle();
    EXPECT_EQ(lib.state().course_id, lib.course_id);
    lib.click("close-library");
    EXPECT_FALSE(lib.root.read().library_view);
    EXPECT_EQ(lib.root.read().route, Route::course(lib.course_id));

    lib.click("home");
    lib.click("home-prep");
    ASSERT_TRUE(lib.root.read().library_view);
    lib.wait_idle();
    EXPECT_TRUE(lib.state().library);
    const std::string from_home = lib.state().course_id;
    lib.click("close-library");
    EXPECT_EQ(lib.root.read().route, Route::course(from_home)) << "also when opened from home";
}

}  // namespace
