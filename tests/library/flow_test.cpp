// The library against the stand-in end to end: uploads with their progress, web links,
// every preview, a reload that fails after a write, and the self-test steps 0 to 6.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <tuple>

#include "core/uuid.hpp"
#include "gui/painter.hpp"
#include "pdf/image.hpp"
#include "pdf/pdf.hpp"
#include "fixture.hpp"

namespace {

using library_test::Library;
using workspace::library::LibraryView;
using Cx = LibraryView::Cx;

// Compares whole texts, so a status that merely begins with the text does not count.
bool contains(const std::vector<std::string>& seen, std::string_view text) {
    return std::find(seen.begin(), seen.end(), text) != seen.end();
}

std::string joined(const std::vector<std::string>& seen) {
    std::string out;
    for (const auto& s : seen) out += "[" + s + "] ";
    return out;
}

// Chooses `path` in the file dialog and presses "＋ 添加".
std::vector<std::string> upload_through_dialog(Library& lib, const std::string& path) {
    int asked = 0;
    std::string prompt;
    // The prompter refers to locals of this function, so it has to be taken off again before the
    // return.
    lib.window().app().set_path_prompter([&](const gui::PathPromptOptions& o) {
        ++asked;
        prompt = o.prompt;
        EXPECT_TRUE(o.files && !o.directories && !o.multiple);
        // Two paths come back although one was asked for. The second does not exist, so the upload
        // can succeed just by taking the first.
        return gui::PathPromptAnswer{std::vector<std::string>{path, "/nowhere/second.png"}};
    });
    lib.click("upload-image");
    // Before the dialog answers the view is idle as well, so busy alone would end the wait at
    // once. The count of questions tells the two apart.
    auto seen = lib.watch_statuses([&] { return asked > 0 && !lib.state().busy; }, std::chrono::seconds(60));
    // What showed before the dialog answered is not this upload's.
    auto first = std::find(seen.begin(), seen.end(), "准备上传素材…");
    EXPECT_NE(first, seen.end()) << joined(seen);
    seen.erase(seen.begin(), first);
    lib.window().app().set_path_prompter(nullptr);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(prompt, "上传 PNG / JPEG / PDF / MP4 到课程素材库");
    return seen;
}

// The parts build on one another: the three files are uploaded first, then the picture, the PDF
// and the video are previewed in turn, and each later preview has to replace the one before it.
TEST(LibraryFlow, UploadsShowTheirProgressAndEachPreviewOpens) {
    Library lib;
    // Processing takes two polls of a second each, so its text is seen.
    lib.service.call("POST", "_test/config", {{"processingPolls", 2}});
    struct Case {
        std::string file;
        std::string name;
    } cases[] = {
        {library_test::write_png("黑板.png", 300, 200).string(), "黑板.png"},
        {library_test::write_pdf("十二页.pdf", 12).string(), "十二页.pdf"},
        {library_test::test_video().string(), "video-test.mp4"},
    };
    for (const auto& c : cases) {
        auto seen = upload_through_dialog(lib, c.file);
        ASSERT_FALSE(lib.state().status_is_error) << c.name << ": " << lib.state().status;
        EXPECT_TRUE(contains(seen, "上传完成，正在处理图片…")) << joined(seen);
        // watch_statuses looks once more after the wait, so the last entry is the text the page
        // settled on.
        EXPECT_EQ(seen.back(), "素材库已更新") << joined(seen);
        EXPECT_TRUE(lib.asset_named(c.name)) << c.name;
    }
    lib.save("library-uploaded");

    // The picture: 300 x 200 is shown at 1200 x 800.
    lib.click("asset-" + lib.asset_named("黑板.png")->id);
    lib.click("preview-selected");
    // Read before wait_idle, while the load has just been started.
    EXPECT_EQ(lib.state().status, "正在加载素材预览…");
    lib.wait_idle();
    ASSERT_TRUE(lib.state().preview) << lib.state().status;
    EXPECT_EQ(lib.state().preview->image.width(), 1200);
    EXPECT_EQ(lib.state().preview->image.height(), 800);
    EXPECT_EQ(lib.state().preview->caption, "黑板.png");
    EXPECT_TRUE(lib.shows("close-preview"));

    // The PDF's first page, captioned with the page count. The picture it replaces
    // leaves the renderer's scaled copies although the test still holds it.
    const gui::Image picture = lib.state().preview->image;
    lib.draw();
    // Counted after a draw, so that the scaled copy of the picture is among the entries.
    const auto with_picture = gui::detail::scaled_image_stats().entries;
    // Documents are numbered as they are opened: the preview opens the next one.
    pdf::PdfDocument previewed;
    {
        // Opened and closed again just to learn the current number. If the probe got 7, the
        // preview's document will be 8, provided that nothing else opens one in between.
        auto probe = pdf::open_test_document();
        ASSERT_TRUE(probe) << probe.error();
        pdf::close_document(*probe);
        previewed.key = probe->key + 1;
    }
    lib.click("asset-" + lib.asset_named("十二页.pdf")->id);
    lib.click("preview-selected");
    lib.wait_idle();
    ASSERT_TRUE(lib.state().preview) << lib.state().status;
    EXPECT_EQ(lib.state().preview->caption, "十二页.pdf · 第 1 / 12 页");
    EXPECT_FALSE(pdf::worker_holds(previewed)) << "only its first page is shown: the workers let go of the document";
    lib.save("library-pdf-preview");
    lib.draw();
    // One image goes and one comes, so the count may stay the same but must not grow. Were the old
    // copy kept, it would be one higher.
    EXPECT_LE(gui::detail::scaled_image_stats().entries, with_picture) << "the replaced picture is released";
    // "关闭预览" releases the page's image in the same way.
    const gui::Image page = lib.state().preview->image;
    lib.draw();
    const auto with_page = gui::detail::scaled_image_stats().entries;
    lib.click("close-preview");
    EXPECT_FALSE(lib.state().preview);
    lib.draw();
    // Here nothing takes the place of the closed page, so the count has to fall.
    EXPECT_LT(gui::detail::scaled_image_stats().entries, with_page) << "the closed preview's image is released";
    lib.with([&](LibraryView& v, Cx& cx) { v.close_image_preview(cx); });  // nothing shown: nothing happens
    EXPECT_FALSE(lib.state().preview);
    EXPECT_FALSE(lib.state().status_is_error);
    // The PDF is opened again so that the video below has an open picture to close.
    lib.click("preview-selected");
    lib.wait_idle();
    ASSERT_TRUE(lib.state().preview) << lib.state().status;

    // The video: the picture closes, the player comes, mutes once when ready.
    lib.click("asset-" + lib.asset_named("video-test.mp4")->id);
    lib.click("preview-selected");
    lib.wait_idle();
    ASSERT_FALSE(lib.state().status_is_error) << lib.state().status;
    EXPECT_FALSE(lib.state().preview);
    ASSERT_TRUE(lib.state().preview_video);
    // This second handle keeps the preview alive as long as it is held, which matters for the
    // release check at the end.
    auto video = *lib.state().preview_video;
    // wait_idle covers the library's own task. The player goes on loading after that, so it needs
    // a wait of its own.
    EXPECT_TRUE(library_test::app().run_until([&] { return video.read().loaded(); }, std::chrono::seconds(20)))
        << video.read().state.error;
    EXPECT_TRUE(library_test::app().run_until([&] { return video.read().state.muted; }, std::chrono::seconds(5)));
    EXPECT_TRUE(lib.shows("preview-play"));
    lib.save("library-video-preview");
    // The pointer over a control shows the accent border over its own fill; held down,
    // the pressed fill of its primary flag.
    for (auto [id, rest, held] : {std::tuple{"preview-play", 0x4D7396u, 0x3E5E81u},
                                  std::tuple{"preview-start", 0xFFFFFFu, 0xEAF2F9u}}) {
        auto b = *lib.window().element_bounds(id);
        const gui::Point at{b.left() + 3, b.center().y};
        // Reads one pixel at the middle height of the button and packs it as 0xRRGGBB, to compare
        // with the table: red 0x4D, green 0x73 and blue 0x96 give 0x4D7396. Four pixels in is the
        // fill, the left edge itself is the border.
        auto seen = [&](float x) {
            lib.draw();
            gui::Rgba p = lib.window().render_to_image().pixel(int(x), int(b.center().y));
            return (std::uint32_t(p.r) << 16) | (std::uint32_t(p.g) << 8) | p.b;
        };
        lib.window().simulate_mouse_move(at);
        EXPECT_EQ(seen(b.left() + 4), rest) << id << " hovered: its own fill";
        EXPECT_EQ(seen(b.left()), 0x4D7396u) << id << " hovered: the accent border";
        lib.window().simulate_mouse_down(at);
        EXPECT_EQ(seen(b.left() + 4), held) << id << " held down";
        // Letting go 60 pixels below the button keeps the press from counting as a click. The
        // steps further down rely on playback not having started here.
        lib.window().simulate_mouse_up({b.center().x, b.bottom() + 60});
        lib.window().simulate_mouse_move({b.center().x, b.bottom() + 60});
    }
    // The buttons act on the flags they were drawn with.
    auto until = [&](auto done) {
        return library_test::app().run_until(
            [&] {
                // Drawing at each check gives the buttons the newest flags, so the next click does
                // not act on old ones.
                lib.draw();
                return done(video.read().state);
            },
            std::chrono::seconds(10));
    };
    lib.click("preview-mute");
    EXPECT_TRUE(until([](const auto& s) { return !s.muted; })) << "开启声音 turns the sound on";
    lib.click("preview-play");
    // Waiting until the position has passed 0.3 makes the next check mean something: a position
    // under 0.3 then shows that playback really went back.
    EXPECT_TRUE(until([](const auto& s) { return s.playing && s.position > 0.3; }));
    lib.click("preview-start");
    EXPECT_TRUE(until([](const auto& s) { return s.playing && s.position < 0.3; })) << "back to 0, still playing";
    lib.click("preview-play");
    EXPECT_TRUE(until([](const auto& s) { return !s.playing; }));
    // By now the player has been started, rewound and paused, and none of that brought the mute
    // back.
    EXPECT_FALSE(video.read().state.muted) << "the preview mutes only once";
    // The path is copied while the player still exists, to look for the file once the player is
    // gone.
    auto cached = video.read().file->path();
    EXPECT_TRUE(std::filesystem::exists(cached));
    auto weak = video.downgrade();
    // Drops the test's own handle. With it still held, closing could not release the preview, and
    // the two checks below would fail.
    video = {};
    lib.click("close-video-preview");
    EXPECT_FALSE(lib.state().preview_video);
    EXPECT_TRUE(weak.is_released()) << "closing drops the preview and its player";
    EXPECT_FALSE(std::filesystem::exists(cached)) << "the temporary video goes with it";
}

// The dialog's answers: a cancel and an empty list change nothing and say nothing; a
// chosen file starts its upload as the dialog answers (so the rows before it were not
// merely late).
TEST(LibraryFlow, TheFileDialogsAnswers) {
    Library lib;
    const auto before = lib.state().library->assets.size();
    const std::string status = lib.state().status;
    const std::string picture = library_test::write_png("对话框.png", 8, 8).string();
    // One dialog answer and whether an upload should follow. The uploading case comes last because
    // the asset count is compared with the one taken before the loop.
    struct Case {
        const char* name;
        gui::PathPromptAnswer answer;
        bool uploads;
    } cases[] = {
        {"cancelled", std::nullopt, false},
        {"an empty list", std::vector<std::string>{}, false},
        {"one file", std::vector<std::string>{picture}, true},
    };
    for (const auto& c : cases) {
        int asked = 0;
        lib.window().app().set_path_prompter([&](const gui::PathPromptOptions&) {
            ++asked;
            return c.answer;
        });
        lib.click("upload-image");
        // The answer goes on to the view in the same step as the dialog answers.
        ASSERT_TRUE(library_test::app().run_until([&] { return asked > 0; }, std::chrono::seconds(5))) << c.name;
        EXPECT_EQ(asked, 1) << c.name;
        // Checked before wait_idle: an upload has to be running already, while the other answers
        // must leave the view idle.
        EXPECT_EQ(lib.state().busy, c.uploads) << c.name;
        EXPECT_FALSE(lib.state().status_is_error) << c.name;
        EXPECT_EQ(lib.state().status, c.uploads ? std::string("准备上传素材…") : status) << c.name;
        lib.wait_idle();
        EXPECT_EQ(lib.state().library->assets.size(), before + (c.uploads ? 1 : 0)) << c.name;
        // The prompter refers to this turn's counter and case, so it goes before they do.
        lib.window().app().set_path_prompter(nullptr);
    }
}

// A picture over the side limit says the decode failed; what the library had stays.
TEST(LibraryFlow, APictureThatCannotBeDecodedSaysSo) {
    Library lib;
    // At two pixels high the picture has just 32,770 pixels, so it is the length of its side that
    // is refused and not its area.
    const auto wide = library_test::write_png("超宽.png", 16385, 2);
    for (const auto& file : {wide}) {
        upload_through_dialog(lib, file.string());
        const auto* asset = lib.asset_named(file.filename().string());
        // The upload itself goes through, because the decode is tried when the preview opens.
        ASSERT_TRUE(asset) << lib.state().status;
        lib.click("asset-" + asset->id);
        lib.click("preview-selected");
        lib.wait_idle();
        EXPECT_FALSE(lib.state().preview) << file;
        EXPECT_TRUE(lib.state().status_is_error) << file;
        EXPECT_EQ(lib.state().status, "图片解码失败或超出限制") << file;
        EXPECT_TRUE(lib.asset_named(file.filename().string())) << "the list stays";
    }
}

// Web-link manifests the preview cannot open: each says why, and the open picture stays.
TEST(LibraryFlow, WebLinkManifestsThePreviewRefuses) {
    Library lib;
    // A picture is previewed first, so that every refusal below can be checked for leaving it
    // open.
    const auto* picture = lib.asset_named("课堂插图.png");
    ASSERT_TRUE(picture);
    lib.click("asset-" + picture->id);
    lib.click("preview-selected");
    lib.wait_idle();
    ASSERT_TRUE(lib.state().preview) << lib.state().status;
    using Json = nlohmann::ordered_json;
    const std::string missing = "网页地址缺失";
    // A content for the manifest and the text expected for it. The first four have no usable url:
    // no content, no url in it, a number, and a bare string in place of an object. The last three
    // have a url that is refused.
    struct Case {
        Json content;  // null: no "content" member
        std::string failure;
    } cases[] = {
        {nullptr, missing},
        {Json{{"title", "课堂"}}, missing},
        {Json{{"url", 5}}, missing},
        {Json("https://example.com/"), missing},
        {Json{{"url", "http://example.com/"}}, "网页仅支持不含账号密码的 HTTPS 地址"},
        {Json{{"url", "https://teacher@example.com/"}}, "网页仅支持不含账号密码的 HTTPS 地址"},
        {Json{{"url", "课堂"}}, "请输入完整 HTTPS 地址"},
    };
    for (const auto& c : cases) {
        Json manifest{{"kind", "web_link"}};
        // A null content leaves the member out altogether, which is not the same as sending null.
        if (!c.content.is_null()) manifest["content"] = c.content;
        // The reply is a success with this body, so the refusal comes from what the manifest holds
        // and not from a failed request.
        lib.service.call("POST", "_test/faults",
                         {{"match", "/manifest"}, {"method", "GET"}, {"mode", "status"}, {"status", 200}, {"body", manifest}});
        lib.click("preview-selected");
        lib.wait_idle();
        EXPECT_TRUE(lib.state().status_is_error) << manifest.dump();
        EXPECT_EQ(lib.state().status, c.failure) << manifest.dump();
        EXPECT_TRUE(lib.state().preview) << manifest.dump() << ": the open picture stays";
        EXPECT_FALSE(lib.state().preview_web) << manifest.dump();
    }
}

// Saves a link through the form, sends the service good and bad addresses directly, then previews
// the saved link. The variable is set before the library is made and removed at the end, so that
// it does not reach the tests that follow.
TEST(LibraryFlow, WebLinkIsSavedAndPreviewedOnTheTestPage) {
    ::setenv("YALO_WEB_SCENE_TEST", "1", 1);
    Library lib;
    lib.click("add-web");
    lib.type(lib.state().fields.web_name_input, " 网页课堂 ");
    // The capitals are deliberate: the preview later has to show the scheme and host in lower
    // case, with the path as it was.
    lib.type(lib.state().fields.web_url_input, "HTTPS://Classroom-Fixture.invalid/fixture");
    lib.click("save-web");
    EXPECT_EQ(lib.state().status, "正在保存网页素材…");
    lib.wait_idle();
    ASSERT_FALSE(lib.state().status_is_error) << lib.state().status;
    EXPECT_TRUE(lib.state().web_form_open) << "the form stays open";
    const auto* link = lib.asset_named(" 网页课堂 ");
    ASSERT_TRUE(link) << "the name is sent as typed";
    EXPECT_EQ(link->kind, "web_link");

    // The service refuses what the rule refuses, whoever sends it.
    auto token = lib.state().client.access_token();
    ASSERT_TRUE(token);
    // The base is 20 characters long, so 8173 letters make an address of 8193, which is refused,
    // and 8172 make one of 8192, which is taken. The two rows stand on either side of the limit.
    const std::string base = "https://example.com/";
    struct Sent {
        std::string url;
        long status;
    } sent[] = {
        {"https://user:pw@example.com/", 400},
        {"https://user@example.com/", 400},
        {"http://example.com/", 400},
        {"example", 400},
        {base + std::string(8193 - base.size(), 'a'), 400},
        {base + std::string(8192 - base.size(), 'a'), 201},
    };
    for (const auto& c : sent) {
        // Goes straight to the service with the view's token, past the checks of the form. A fresh
        // key for each request keeps one from being taken for a repeat of another.
        auto reply = lib.service.call("POST", "asset-api/v1/tenants/" + lib.state().tenant_id + "/web-links",
                                      {{"courseId", lib.course_id}, {"name", "x"}, {"url", c.url}}, *token,
                                      {"Idempotency-Key: " + core::Uuid::random().to_string()});
        // The long addresses are cut to 40 characters in the message, and the length tells them
        // apart.
        EXPECT_EQ(reply.status, c.status) << c.url.substr(0, 40) << " " << c.url.size();
    }

    // The link accepted above was sent past the view, which has not reloaded its list, so this
    // pointer still holds.
    lib.click("asset-" + link->id);
    lib.click("preview-selected");
    lib.wait_idle();
    ASSERT_TRUE(lib.state().preview_web) << lib.state().status;
    EXPECT_EQ(lib.state().preview_web->read().url, "https://classroom-fixture.invalid/fixture");
    auto web = *lib.state().preview_web;
    EXPECT_TRUE(library_test::app().run_until(
        [&] {
            lib.draw();
            return web.read().loaded();
        },
        std::chrono::seconds(30)))
        << web.read().state.error << web.read().open_error;
    EXPECT_TRUE(lib.shows("web-preview-interact"));
    lib.click("web-preview-interact");
    // The same button switches interaction on and off. After it is off there has to be a snapshot
    // to show.
    EXPECT_TRUE(web.read().interacting);
    lib.click("web-preview-interact");
    EXPECT_FALSE(web.read().interacting);
    EXPECT_TRUE(web.read().snapshot);
    lib.save("library-web-preview");
    auto weak = web.downgrade();
    // As with the video, the test's handle has to go first, or the weak one could not report a
    // release.
    web = {};
    lib.click("close-web-preview");
    EXPECT_TRUE(weak.is_released());
    EXPECT_FALSE(lib.state().preview_web);
    ::unsetenv("YALO_WEB_SCENE_TEST");
}

// Three failures on one preparation, one after another: the reload after a create, the reload
// after a save, and a save itself. The first two have written their data and so must leave nothing
// unsaved, while the third must keep what was typed.
TEST(LibraryFlow, AWriteThatWentThroughIsNeverShownAsFailed) {
    Library lib;
    // A created preparation whose reload fails is still opened: no second one on retry.
    lib.service.call("POST", "_test/faults",
                     {{"match", "preparations?courseId"}, {"method", "GET"}, {"mode", "status"}, {"status", 503}, {"times", 1}});
    // The fault matches the GET of the list and is used up after one hit, so the create succeeds
    // and just the reload after it fails.
    lib.click("new-preparation");
    lib.wait_idle();
    ASSERT_TRUE(lib.state().preparation);
    EXPECT_EQ(lib.state().preparation->title, "新备课");
    EXPECT_TRUE(lib.state().status_is_error);
    // rfind from position 0 that yields 0 means "begins with". What follows the colon is the
    // cause, which is not fixed here.
    EXPECT_EQ(lib.state().status.rfind("备课已打开，但素材库未能刷新：", 0), 0u) << lib.state().status;
    EXPECT_FALSE(lib.state().dirty());

    // A save whose reload fails keeps the new revision, so the next save is not stale.
    lib.type(lib.state().fields.preparation_title_input, "第二课");
    lib.service.call("POST", "_test/faults",
                     {{"match", "preparations?courseId"}, {"method", "GET"}, {"mode", "status"}, {"status", 503}, {"times", 1}});
    lib.click("save-preparation");
    lib.wait_idle();
    EXPECT_TRUE(lib.state().status_is_error);
    EXPECT_EQ(lib.state().status.rfind("备课已保存，但素材库未能刷新：", 0), 0u) << lib.state().status;
    // Had the view kept the old revision, the next save would be sent against a version the
    // service has already replaced. That next save gives 3.
    EXPECT_EQ(lib.state().preparation->revision, "2");
    EXPECT_FALSE(lib.state().dirty());
    lib.save("library-stale");
    lib.type(lib.state().fields.preparation_title_input, "第二课 · 修订");
    lib.click("save-preparation");
    lib.wait_idle();
    EXPECT_FALSE(lib.state().status_is_error) << lib.state().status;
    EXPECT_EQ(lib.state().preparation->revision, "3");
    ASSERT_TRUE(lib.state().library);
    // A second preparation made by mistake after the failed reload would make this three.
    EXPECT_EQ(lib.state().library->preparations.size(), 2u) << "one sample and one new";

    // A failed save keeps everything typed and shows the failure.
    lib.type(lib.state().fields.preparation_title_input, "第三课");
    // The save fails once. The one that closing starts further down can therefore go through.
    lib.service.call("POST", "_test/faults", {{"match", "/save"}, {"mode", "status"}, {"status", 500}, {"times", 1}});
    lib.click("save-preparation");
    lib.wait_idle();
    EXPECT_TRUE(lib.state().status_is_error);
    EXPECT_TRUE(lib.state().dirty());
    EXPECT_EQ(lib.state().fields.preparation_title_input.read().value(), "第三课");
    EXPECT_TRUE(lib.state().fields.preparation_title_input.read().is_enabled());
    // There are still unsaved changes, so closing saves first and leaves the library when that has
    // succeeded.
    lib.click("close-library");
    EXPECT_EQ(lib.state().status, "保存后返回课程…");
    lib.wait_idle();
    EXPECT_FALSE(lib.root.read().library_view) << "closed after its save went through";
}

TEST(LibraryFlow, ClosingDuringAnUploadStopsItsWait) {
    Library lib;
    // At about a second for each poll, 30 of them keep the upload waiting far longer than this
    // test needs.
    lib.service.call("POST", "_test/config", {{"processingPolls", 30}});
    // Taken before the view goes, because the flag is read after the view has been released.
    auto cancel = lib.state().upload_cancel;
    lib.with([&](LibraryView& v, Cx& cx) { v.upload(library_test::write_png("慢.png", 20, 20).string(), cx); });
    // The view must be dropped during the wait for processing, not while the file is still being
    // sent, so this text is awaited first.
    EXPECT_TRUE(library_test::app().run_until([&] { return lib.state().status == "上传完成，正在处理图片…"; },
                                              std::chrono::seconds(20)))
        << lib.state().status;
    auto weak = lib.view().downgrade();
    // The root lets go of the view directly, without the close button and the save it may start.
    lib.root.update([](workspace::product::ProductRoot& p, auto& cx) {
        p.library_view.reset();
        cx.notify();
    });
    lib.draw();  // the last frame let go of the view too
    EXPECT_TRUE(weak.is_released());
    EXPECT_TRUE(cancel->load());
    // Longer than one poll, so a wait that had not stopped would come back now, with its view
    // gone.
    library_test::app().run_for(std::chrono::milliseconds(1500));
    lib.draw();
    EXPECT_FALSE(lib.root.read().library_view);
}

// One kind of material for the self-test, with the name used in failure messages.
struct FixtureKind {
    const char* name;
    std::string file;  // empty: the web link
};

// Walks one kind through the steps in order on a course without material. The environment chooses
// the kind: the web switch for the link, a file path for the others. Both variables are removed at
// the end, so that the next kind starts clean.
void run_fixture_steps(const FixtureKind& kind) {
    if (kind.file.empty()) {
        ::setenv("YALO_WEB_SCENE_TEST", "1", 1);
    } else {
        ::unsetenv("YALO_WEB_SCENE_TEST");
        ::setenv("YALO_MATERIAL_FIXTURE", kind.file.c_str(), 1);
    }
    // Made after the environment is set, so that the library and its steps find the choice in
    // place.
    Library lib(Library::Empty{});
    for (int step = 0; step <= 6; ++step) {
        lib.with([&](LibraryView& v, Cx& cx) { v.test_material_fixture(step, cx); });
        // A step that closes the library leaves no view to probe.
        if (!lib.root.read().library_view) break;
        EXPECT_TRUE(library_test::app().run_until(
            [&] {
                // The library may also close during the wait, as the last step saves first or runs
                // a task. Without this test the probe would reach for a view that is gone.
                if (!lib.root.read().library_view) return true;
                lib.draw();
                return lib.with([](LibraryView& v, Cx& cx) { return v.test_preview_ready(cx); });
            },
            std::chrono::seconds(60)))
            << kind.name << " step " << step;
        if (step == 4) {
            // Looked at after step 4, when the work of step 3 has settled: there is still one
            // item, and the title has kept its emoji.
            EXPECT_EQ(lib.state().preparation->items.size(), 1u) << "step 3 leaves the items as they were";
            EXPECT_EQ(lib.state().preparation->title, "真实备课界面 🪴");
        }
    }
    lib.draw();
    EXPECT_FALSE(lib.root.read().library_view) << kind.name << ": step 6 closes the library";
    ::unsetenv("YALO_WEB_SCENE_TEST");
    ::unsetenv("YALO_MATERIAL_FIXTURE");
}

TEST(LibraryFlow, SelfTestStepsForEveryKind) {
    // The files are written while this list is built, before the first kind runs. The web link has
    // no file and comes last.
    for (const auto& kind : {FixtureKind{"picture", library_test::write_png("fixture.png", 64, 48).string()},
                             FixtureKind{"pdf", library_test::write_pdf("fixture.pdf", 2).string()},
                             FixtureKind{"video", library_test::test_video().string()}, FixtureKind{"web", ""}})
        run_fixture_steps(kind);
}

// The self-test's readiness probe: a running task, and an open preview that has not
// shown its page or frame yet, keep it false; an idle view without error is ready.
TEST(LibraryFlow, ReadinessProbeWaitsForTheTaskAndTheOpenPreview) {
    Library lib;
    auto ready = [&] { return lib.with([](LibraryView& v, Cx& cx) { return v.test_preview_ready(cx); }); };
    EXPECT_TRUE(ready()) << "idle, no preview, no error";
    // The delay of 1.5 seconds keeps the reload running long enough to see the probe say no.
    lib.service.call("POST", "_test/faults", {{"match", "assets?courseId"}, {"mode", "delay"}, {"seconds", 1.5}});
    lib.click("refresh-library");
    ASSERT_TRUE(lib.state().busy);
    EXPECT_FALSE(ready()) << "a task runs";
    lib.wait_idle();
    ASSERT_FALSE(lib.state().status_is_error) << lib.state().status;
    EXPECT_TRUE(ready());

    // Previews made without a native page or player, their states set by hand.
    auto pixel = [] { return pdf::bgra_to_image(std::vector<std::uint8_t>(4, 0xFF), 1, 1); };
    // One open preview and the answer expected. Ready takes three things together: the page or
    // player is ready, a picture has arrived, and there is no error. Each row that expects false
    // lacks one of them.
    struct Case {
        const char* what;
        bool web;  // otherwise a video preview
        bool page_ready;
        std::string error;
        bool shown;  // a snapshot or a frame arrived
        bool expected;
    } cases[] = {
        {"web page still loading", true, false, "", true, false},
        {"web page ready, no snapshot yet", true, true, "", false, false},
        {"web page ready with a page error", true, true, "网页预览解码失败", true, false},
        {"web page ready with its snapshot", true, true, "", true, true},
        {"video not ready", false, false, "", true, false},
        {"video ready, no frame yet", false, true, "", false, false},
        {"video ready with a frame", false, true, "", true, true},
    };
    for (const auto& c : cases) {
        // Puts a bare preview of the chosen kind into the view, as if it had been opened, and sets
        // just the fields named by the row.
        lib.with([&](LibraryView& v, Cx& cx) {
            if (c.web) {
                auto web = cx.app().create<workspace::library_web::Preview>(
                    [](gui::Context<workspace::library_web::Preview>&) { return workspace::library_web::Preview{}; });
                web.update([&](workspace::library_web::Preview& p, auto&) {
                    p.state.ready = c.page_ready;
                    p.state.error = c.error;
                    if (c.shown) p.snapshot = pixel();
                });
                v.preview_web = web;
            } else {
                auto video = cx.app().create<workspace::library_video::Preview>(
                    [](gui::Context<workspace::library_video::Preview>&) { return workspace::library_video::Preview{}; });
                video.update([&](workspace::library_video::Preview& p, auto&) {
                    // The row's error is not set on a video, since a failed player stops the whole
                    // process. The death test below covers that case.
                    p.state.ready = c.page_ready;
                    if (c.shown) p.frame = pixel();
                });
                v.preview_video = video;
            }
        });
        EXPECT_EQ(ready(), c.expected) << c.what;
        // Both are cleared, so that the next row is judged by its own preview alone.
        lib.with([](LibraryView& v, Cx&) {
            v.preview_web.reset();
            v.preview_video.reset();
        });
    }
}

// An error shown while idle, and a video preview whose player failed, stop the self-test
// with their texts.
TEST(LibraryFlowDeathTest, ReadinessProbeStopsOnAnError) {
    // In this style the child process runs the test binary anew instead of going on from a fork,
    // which matters with threads about. The library is made inside each statement and so lives in
    // the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Library lib;
            lib.with([&](LibraryView& v, Cx& cx) {
                // No preparation is open, so adding is refused and leaves an error in the status
                // while the view is idle. The probe then has to stop with that text.
                v.add_to_preparation(*lib.asset_named("课堂插图.png"), cx);
                (void)v.test_preview_ready(cx);
            });
        },
        "library effect failed: 先新建或打开一份备课");
    EXPECT_DEATH(
        {
            Library lib;
            lib.with([&](LibraryView& v, Cx& cx) {
                // The library's own status has no error here: the failure sits in the video
                // preview alone, so the text must come from there.
                auto video = cx.app().create<workspace::library_video::Preview>(
                    [](gui::Context<workspace::library_video::Preview>&) { return workspace::library_video::Preview{}; });
                video.update([](workspace::library_video::Preview& p, auto&) { p.state.error = "视频纹理初始化失败"; });
                v.preview_video = video;
                (void)v.test_preview_ready(cx);
            });
        },
        "video preview: 视频纹理初始化失败");
}

TEST(LibraryFlowDeathTest, FixtureWithoutMaterialStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::unsetenv("YALO_WEB_SCENE_TEST");
    ::unsetenv("YALO_MATERIAL_FIXTURE");
    // With both variables removed there is neither a web link nor a file to use, and step 0 has to
    // stop the process. The text is looked for in what the child writes to stderr.
    EXPECT_DEATH(
        {
            Library lib(Library::Empty{});
            lib.with([](LibraryView& v, Cx& cx) { v.test_material_fixture(0, cx); });
        },
        "material fixture");
}

}  // namespace
