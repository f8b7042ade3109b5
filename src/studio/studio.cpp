/*
 * Draws the studio window and turns its clicks into calls on the two holders of the real state:
 * the native media host and the board entity. The host is polled by a timer loop that create
 * starts, while the board sends its statistics through a subscription; both paths store a copy in
 * the studio and notify, so that render runs again. Render draws from the board's model and those
 * stored copies, so a handler that changes something on screen has to notify as well. File dialogs
 * run as detached coroutines that come back with a path once the user answers.
 */
#include "studio/studio.hpp"

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

#include "core/text.hpp"
#include "media_diagnostics/log.hpp"
#include "rtc_auth/credentials.hpp"
#include "yalo_rtc.h"

namespace studio {

namespace {

using Cx = gui::Context<Studio>;

const gui::Hsla TEXT = gui::rgb(0x29493E);
const gui::Hsla LINE = gui::rgb(0xDCE5DD);
const gui::Hsla REST = gui::rgb(0xF6F8F3);
// Fill of a button that is switched on. The call and scene buttons also use it as their pressed
// fill.
const gui::Hsla ACTIVE = gui::rgb(0xE2EEE5);
const gui::Hsla TOOL_PRESSED = gui::rgb(0xE7EEE5);
const gui::Hsla GREEN = gui::rgb(0x28785E);
const gui::Hsla TOOL_IDLE = gui::rgb(0x738677);
const gui::Hsla MUTED = gui::rgb(0x80958A);
const gui::Hsla CLOSING = gui::rgb(0x99A691);
const gui::Hsla SIDEBAR = gui::rgb(0xFAFCF8);

// A pen colour and the element id of its swatch. The colour stays a plain number so that
// color_swatch can compare it with the pen's current colour.
struct Swatch {
    const char* id;
    std::uint32_t color;
};
// Render walks this array, so the order here is the order in the sidebar. Each id becomes an
// element id and has to differ from the others.
constexpr Swatch SWATCHES[] = {
    {"red", 0xD36555}, {"blue", 0x5A83AE}, {"green", 0x52846A}, {"gold", 0xCAA64D}, {"ink", 0x364D43}};

using Handler = std::function<void(Studio&, gui::Window&, Cx&)>;

// The two button kinds differ only in their text and pressed colours.
gui::Div button_base(const char* id, std::string label, bool active, gui::Hsla text, gui::Hsla pressed) {
    // The pressed style refines the background alone, so the text keeps its colour while the
    // button is held down.
    return gui::div()
        .id(id)
        .cursor_pointer()
        .px(gui::rems(0.75))
        .py(gui::rems(0.5))
        .rounded(gui::rems(0.375))
        .text_size(gui::px(12))
        .bg(active ? ACTIVE : REST)
        .text_color(text)
        .pressed(gui::StyleRefinement().bg(pressed))
        .child(std::move(label));
}

// Here `active` sets the text colour as well as the fill. The listener keeps its own copy of the
// handler and drops the click event, which no toolbar action needs.
gui::Div tool_button(const char* id, std::string label, bool active, Handler on_click, Cx& cx) {
    return button_base(id, std::move(label), active, active ? GREEN : TOOL_IDLE, TOOL_PRESSED)
        .on_click(cx.listener([on_click](Studio& s, const gui::ClickEvent&, gui::Window& w, Cx& c) { on_click(s, w, c); }));
}

// A toolbar action, run on the board; the studio then draws the new tool, width or page.
template <class F>
Handler on_board(F f) {
    // `f` is copied into the handler, which outlives the render that made it. The inner lambda
    // borrows `f` and `w` by reference and so relies on update running it before returning. `bcx`
    // is the board's context, so the `auto& c` of the toolbar lambdas is a gui::Context<Board>;
    // the notify after it goes to the studio, which draws the toolbar and labels itself.
    return [f](Studio& s, gui::Window& w, Cx& c) {
        s.board.update([&](Board& b, gui::Context<Board>& bcx) { f(b, w, bcx); });
        c.notify();
    };
}

gui::Div divider(float height) {
    return gui::div().w(gui::px(1)).h(gui::px(height)).bg(LINE).mx(gui::rems(0.5));
}

gui::Div text(std::string s, float size, gui::Hsla color) {
    return gui::div().text_size(gui::px(size)).text_color(color).child(std::move(s));
}


// An empty area whose bounds go to the native host each frame, where it places one of
// its own views (slot 0 the call preview, slot 1 the scene's video or web page).
gui::Canvas video_area(std::shared_ptr<scene::media::NativeHost> host, std::uint32_t slot) {
    // The callback draws nothing and only passes on the origin and size that layout gave the area.
    // It owns a share of the host, so the host cannot be destroyed while this canvas still exists.
    return gui::canvas([host = std::move(host), slot](gui::Bounds b, gui::Window&, gui::Painter&) {
               host->place_view(slot, b.origin.x, b.origin.y, b.size.width, b.size.height);
           })
        .size_full();
}

// One file from the system dialog: the first chosen path, none for a cancel.
gui::Task<std::optional<std::string>> choose_file(gui::App* app, const char* prompt) {
    // Both callers pass string literals as the prompt, so the pointer stays valid however long the
    // dialog is open. `app` is a plain pointer too and has to outlive the wait.
    gui::PathPromptOptions options;
    options.prompt = prompt;
    co_return first_path(co_await app->prompt_for_paths(options));
}

}  // namespace

// Holds only a weak handle while the dialog is open, so a waiting dialog does not keep the studio
// alive. If the studio is gone when the answer comes, the update does not run, and its result is
// dropped on purpose.
gui::Task<> Studio::video_pick_task(gui::WeakEntity<Studio> studio, gui::App* app) {
    auto path = co_await choose_file(app, "选择 MP4 / MOV 视频");
    if (path) (void)studio.update([&](Studio& s, Cx& cx) { s.open_video_path(*path, cx); });
}

// Holds the board until the dialog answers, so a chosen file still opens on it.
gui::Task<> Studio::pdf_pick_task(gui::Entity<Board> board, gui::App* app) {
    auto path = co_await choose_file(app, "选择本地 PDF");
    // u8path reads the string as UTF-8, so a name with Chinese characters does not depend on the
    // platform's narrow encoding.
    if (path) board.update([&](Board& b, gui::Context<Board>& bcx) { b.open_pdf(std::filesystem::u8path(*path), bcx); });
}

// The 2 px border is there in both cases, so choosing a colour does not change the swatch's
// layout. An unselected swatch hides it by using its own colour: with the pen at 0x5A83AE, the
// blue swatch gets a white ring and the red one a 0xD36555 border that cannot be told from its
// fill.
gui::Div Studio::color_swatch(const char* id, std::uint32_t colour, std::uint32_t pen_colour, Cx& cx) {
    return gui::div()
        .id(id)
        .cursor_pointer()
        .size(gui::px(22))
        .rounded(gui::px(9999))
        .bg(gui::rgb(colour))
        .border(gui::px(2))
        .border_color(colour == pen_colour ? gui::rgb(0xFFFFFF) : gui::rgb(colour))
        .on_click(cx.listener([colour](Studio& st, const gui::ClickEvent&, gui::Window&, Cx& c) {
            // The pen colour only: the canvas takes no focus from it.
            st.board.update([colour](Board& b, gui::Context<Board>& bcx) { b.set_pen_colour(colour, bcx); });
            // The ring is drawn by the studio from the board's model, so the studio needs its own
            // redraw after the board's update.
            c.notify();
        }));
}

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// Style and script are inline and the page names no outside resource. The script reaches `count`
// and `result` as the globals a browser makes from element ids, so renaming either id stops the
// counter; it also has to stay after those elements.
const std::string& test_page() {
    // CRLF line ends, as the page was written.
    static const std::string page =
        "<!doctype html>\r\n"
        "<html lang=\"zh\">\r\n"
        "<head>\r\n"
        "<meta charset=\"utf-8\">\r\n"
        "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\r\n"
        "<style>\r\n"
        "body{font:18px -apple-system,sans-serif;color:#29493e;background:#fffdf5;max-width:740px;margin:56px auto;padding:24px}\r\n"
        "h1{font-size:38px}\r\n"
        "button,input{font:inherit;padding:12px;border:1px solid #b8cbb8;border-radius:8px}\r\n"
        "button{background:#28785e;color:white;cursor:pointer}\r\n"
        "section{margin:28px 0;padding:24px;border:1px solid #d5e3d0;border-radius:12px}\r\n"
        "#ball{width:44px;height:44px;background:#d8ab56;border-radius:50%;animation:slide 3s alternate infinite ease-in-out}\r\n"
        "@keyframes slide{to{transform:translateX(500px)}}\r\n"
        "small{color:#728578}\r\n"
        "p{line-height:1.8}\r\n"
        "</style>\r\n"
        "</head>\r\n"
        "<body>\r\n"
        "<small>YALO / VEMO + WEBKIT</small>\r\n"
        "<h1>网页素材，也能在课堂内操作</h1>\r\n"
        "<p>这是内嵌网页测试：输入、点击、动画和滚动都由 WebKit 原生处理。</p>\r\n"
        "<section><label>学生回答 <input id=\"answer\" placeholder=\"试试输入中文\"></label>\r\n"
        "<p><button id=\"count\">点击互动</button> <b id=\"result\">0</b> 次</p></section>\r\n"
        "<section><div id=\"ball\"></div><p>移动圆点用于检查动画与窗口缩放。</p></section>\r\n"
        "<section><h2>滚动测试</h2><p>继续向下滚动。切换到 PDF 后再返回，页面状态应保留。</p>\r\n"
        "<div style=\"height:360px\"></div><p id=\"bottom\">已到达页面底部。</p></section>\r\n"
        "<script>count.onclick=()=>result.textContent=Number(result.textContent)+1</script>\r\n"
        "</body>\r\n"
        "</html>\r\n";
    return page;
}

// For an executable at /opt/yalo/app this tries /opt/yalo/assets/video-test.mp4 first. An empty
// path, or one without a parent, goes straight to the project folder named by a build-time macro.
// That second path is returned without checking that the file exists.
std::string test_video_path(const std::filesystem::path& executable) {
    std::error_code ec;
    if (!executable.empty() && executable.has_parent_path()) {
        const auto beside = executable.parent_path() / "assets" / "video-test.mp4";
        // With an error code, exists returns false instead of throwing when the path cannot be
        // examined, so such a failure ends in the fallback.
        if (std::filesystem::exists(beside, ec)) return core::to_valid_utf8(beside.string());
    }
    return core::to_valid_utf8((std::filesystem::path(YALO_PROJECT_DIR) / "assets" / "video-test.mp4").string());
}

// The optional is tested before the list, and the list before front(), which is undefined on an
// empty one. When several paths come back, the rest are ignored.
std::optional<std::string> first_path(const gui::PathPromptAnswer& answer) {
    if (!answer || answer->empty()) return std::nullopt;
    return answer->front();
}

// Rounds to the nearest whole percent instead of cutting off: 0.667 becomes 66.7 and shows as 67%,
// while 0.333 shows as 33%.
std::string zoom_label(float zoom) {
    return std::to_string(static_cast<long long>(std::lround(zoom * 100.0F))) + "%";
}

// `page` counts from zero and `pages` is a total, so page 0 of 3 reads "1 / 3".
std::string page_label(std::size_t page, std::size_t pages) {
    return std::to_string(page + 1) + " / " + std::to_string(pages);
}

std::string stroke_count_line(const CanvasStats& stats) {
    return std::to_string(stats.strokes) + " 笔  /  " + std::to_string(stats.points) + " 点";
}

// snprintf never writes past the buffer and ends the text itself, so an unusually large time would
// be cut short. A build_ms of 1.234 shows as 1.23. The note's last lines tell the user that this
// is CPU time for drawing commands, not the delay from input to screen.
std::string build_note(const CanvasStats& stats) {
    char ms[64];
    std::snprintf(ms, sizeof ms, "%.2f", stats.build_ms);
    return std::string("最近一次画布构建：") + ms + " ms\n已绘制 " + std::to_string(stats.frames) +
           " 帧\n仅 CPU 绘制指令耗时，\n不是输入到屏幕的延迟。";
}

// The wait comes before the first update because create starts this loop while it is still
// building the studio it returns. The weak handle keeps the loop from holding the studio alive,
// and a failed update is its only way out.
gui::Task<> Studio::status_loop(gui::WeakEntity<Studio> studio) {
    for (;;) {
        co_await gui::timer(std::chrono::milliseconds(250));
        if (!studio.update([](Studio& s, Cx& cx) { s.status_tick(cx); })) co_return;
    }
}

// The order matters: the host has to be in its field before it is loaded, and the board has to
// exist before the subscription that names it. The subscription handle is stored in the studio so
// that it lives as long as the studio does.
Studio Studio::create(std::shared_ptr<scene::media::NativeHost> host, Cx& cx) {
    Studio s;
    s.host = std::move(host);
    s.board = cx.app().create<Board>([](gui::Context<Board>& bcx) { return Board::create(bcx); });
    s.stats_subscription = cx.subscribe<CanvasStats>(
        s.board, [](Studio& st, const gui::Entity<Board>&, const CanvasStats& stats, Cx& c) { st.on_canvas_stats(stats, c); });
    // The host gets the test video and the test page up front, so both are ready when
    // their scenes are first shown.
    std::error_code ec;
    // /proc/self/exe is the Linux link to the running program. Where it cannot be read,
    // read_symlink reports through `ec` and returns an empty path, which sends test_video_path to
    // the project folder. The same load_web call takes a file path here, markup on the next line
    // and a web address in prompt_web_address, so the string is all that tells them apart in the
    // call.
    s.host->load_web(test_video_path(std::filesystem::read_symlink("/proc/self/exe", ec)));
    s.host->load_web(test_page());
    // Detached because nothing waits for the loop; it ends by itself once the studio is gone.
    gui::spawn(status_loop(cx.weak_entity())).detach();
    // Without the variable, initial_room_name gets a null pointer and decides on the name.
    // join_rtc checks whatever name results before the host sees it.
    const auto room = core::env("YALO_RTC_TEST_ROOM");
    s.room_name = initial_room_name(room ? room->c_str() : nullptr);
    return s;
}

// The redraw comes after this call has returned, so the statistics are copied instead of kept by
// reference.
void Studio::on_canvas_stats(const CanvasStats& stats, Cx& cx) {
    canvas_stats = stats;
    cx.notify();
}

// Comparing first saves an idle window from redrawing four times a second. When same_host_state
// finds no difference the older copy stays, so a value shown on screen has to be one that this
// comparison looks at.
void Studio::status_tick(Cx& cx) {
    auto state = host->state();
    if (same_host_state(state, host_state)) return;
    host_state = std::move(state);
    cx.notify();
}

// Notifies first because each way out changes `notice` or starts a call. The name is checked
// before the credentials are loaded, so a bad name is the error shown when both are wrong.
void Studio::join_rtc(bool synthetic, Cx& cx) {
    cx.notify();
    if (!media_diagnostics::is_valid_rtc_id(room_name)) {
        notice = "房间名格式无效";
        return;
    }
    // Loaded on each attempt and not kept in the studio. On failure the error text itself becomes
    // the notice.
    auto credentials = rtc_auth::load_credentials();
    if (!credentials) {
        notice = credentials.error();
        return;
    }
    // Cleared only after both checks pass; otherwise status_text would still be given the old
    // error during the new call.
    notice.clear();
    // The studio does not learn the outcome here. It arrives later through the polled host state.
    host->enter_room(*credentials, room_name, synthetic, true, true);
}

// The name can be changed only while the host reports the integer phase 0. A state that is not an
// object, or a phase that is missing, of another type or of another value, returns before the
// prompt opens. The host is asked directly because host_state can be a tick old.
void Studio::edit_room(Cx& cx) {
    cx.notify();
    auto state = host->state();
    // Both arms give an iterator into the same local `state`, so one comparison with end() covers
    // a state that is not an object and an object without a phase. Iterators taken from two
    // separate host->state() results could not be compared.
    const auto phase = state.is_object() ? state.find("phase") : state.end();
    if (phase == state.end() || !phase->is_number_integer() || phase->get<std::int64_t>() != 0) return;
    // The 0 selects the room prompt, as the 1 in prompt_web_address selects the address prompt. An
    // empty answer leaves both the name and the notice as they were.
    const std::string answer = host->query_text(0, room_name);
    if (answer.empty()) return;
    if (media_diagnostics::is_valid_rtc_id(answer)) {
        room_name = answer;
        notice.clear();
    } else {
        // The rejected answer is not stored, so room_name keeps its earlier value.
        notice = "房间名仅支持 1–32 位字母、数字、下划线和短横线";
    }
}

// Sends the opposite of what the host reports now: a `mic` of true sends false. With no boolean
// there it sends true, so a click before any state is known turns the microphone on. The contains
// test comes first because operator[] on a mutable object would insert the missing key.
void Studio::toggle_mic(Cx& cx) {
    auto state = host->state();
    const auto* v = state.is_object() && state.contains("mic") ? &state["mic"] : nullptr;
    host->set_mic(v && v->is_boolean() ? !v->get<bool>() : true);
    // The button's label comes from host_state, so it changes once a later tick has stored the new
    // value, not with this redraw.
    cx.notify();
}

// Follows the same rule as toggle_mic, using the `camera` flag: false or missing sends true, and
// true sends false.
void Studio::toggle_camera(Cx& cx) {
    auto state = host->state();
    const auto* v = state.is_object() && state.contains("camera") ? &state["camera"] : nullptr;
    host->set_camera(v && v->is_boolean() ? !v->get<bool>() : true);
    cx.notify();
}

// Room name and notice stay as they are, so the same room can be joined again without typing it.
void Studio::leave_rtc(Cx& cx) {
    host->leave_room();
    cx.notify();
}

// The enum is sent to the host as its number, so reordering StudioScene would change which scene
// the host shows. Setting `scene` without this method would leave the window and the host on
// different scenes.
void Studio::set_scene(StudioScene next, Cx& cx) {
    scene = next;
    host->show_scene(static_cast<std::uint32_t>(next));
    cx.notify();
}

void Studio::show_pdf_scene(Cx& cx) { set_scene(StudioScene::Pdf, cx); }

// Asks the host directly because host_state can lag: just after a click that started the video,
// the copy may still say that it is stopped.
void Studio::show_video_scene(Cx& cx) {
    set_scene(StudioScene::Video, cx);
    if (!flag_true(host->state(), "videoPlaying")) host->video_command(0);
}

void Studio::show_web_scene(Cx& cx) { set_scene(StudioScene::Web, cx); }

// Returns at once while the dialog is open. The scene stays as it is unless a path comes back.
void Studio::pick_video(Cx& cx) {
    gui::spawn(video_pick_task(cx.weak_entity(), &cx.app())).detach();
    cx.notify();
}

// Loads the file, then shows the scene, then starts it. Unlike show_video_scene it does not look
// at `videoPlaying`, since that could describe the video that was loaded before.
void Studio::open_video_path(const std::string& path, Cx& cx) {
    host->load_web(core::to_valid_utf8(path));
    set_scene(StudioScene::Video, cx);
    host->video_command(0);
}

// An empty answer returns before anything is loaded, so the current page and scene both stay.
void Studio::prompt_web_address(Cx& cx) {
    cx.notify();
    const std::string answer = host->query_text(1, SAMPLE_ADDRESS);
    if (answer.empty()) return;
    host->load_web(answer);
    set_scene(StudioScene::Web, cx);
}

// Sends the page to the host again, whereas show_web_scene only switches the scene and leaves the
// loaded content alone.
void Studio::load_test_page(Cx& cx) {
    host->load_web(test_page());
    set_scene(StudioScene::Web, cx);
}

void Studio::web_back(Cx& cx) {
    host->web_command(1);
    cx.notify();
}

// Passes the board and not the studio, so the file opens on the board whichever scene is shown,
// and the scene itself does not change.
void Studio::pick_pdf(Cx& cx) { gui::spawn(pdf_pick_task(board, &cx.app())).detach(); }

// Builds the whole window anew on each redraw. `b` and `m` refer into the board and serve this
// call only; the click handlers live longer, so they capture plain values or member pointers and
// never these references.
gui::Div Studio::render(gui::Window&, Cx& cx) {
    const Board& b = board.read();
    const auto& m = b.model;
    using model::CanvasTool;

    auto title_bar = gui::div()
                         .h(gui::px(67))
                         .flex_shrink_0()
                         .px(gui::rems(1.25))
                         .flex_row()
                         .items_center()
                         .justify_between()
                         .border_b(gui::px(1))
                         .border_color(LINE)
                         .child(gui::div()
                                    .flex_row()
                                    .items_center()
                                    .gap(gui::rems(1))
                                    .child(gui::div()
                                               .text_size(gui::px(25))
                                               .font_weight(700)
                                               .text_color(GREEN)
                                               .child("yalo"))
                                    .child(gui::div().text_size(gui::px(13)).child("课堂 · 原生画布体验")))
                         .child(text("原生媒体测试 0.3.0  /  C++ + Qt", 11, MUTED));

    // `f` is a handler of the studio, or one taking it and its context.
    auto call_button = [&](const char* id, std::string label, bool active, auto f) {
        // std::invoke accepts both forms of `f`: a member pointer such as &Studio::edit_room, and
        // a lambda such as the one `join` returns. The text colour is the same whether or not the
        // button is active, unlike in tool_button.
        return button_base(id, std::move(label), active, TEXT, ACTIVE)
            .on_click(cx.listener([f](Studio& s, const gui::ClickEvent&, gui::Window&, Cx& c) { std::invoke(f, s, c); }));
    };
    // Fixes the flag when the button is built, so the real call and the test picture share
    // join_rtc and differ only in this argument.
    const auto join = [](bool synthetic) { return [synthetic](Studio& s, Cx& c) { s.join_rtc(synthetic, c); }; };
    // The preview column keeps its 340 px and the other takes the rest. The minimum width of 0
    // lets that column become narrower than its content; without it a long statistics line would
    // push the panel wider than the window.
    auto call_panel =
        gui::div()
            .id("call-panel")
            .h(gui::px(130))
            .flex_shrink_0()
            .flex_row()
            .gap(gui::rems(1))
            .p(gui::rems(0.75))
            .border_b(gui::px(1))
            .border_color(LINE)
            .child(gui::div()
                       .w(gui::px(340))
                       .flex_shrink_0()
                       .flex_col()
                       .gap(gui::rems(0.25))
                       .child(text("我的画面                                   对方画面", 11, MUTED))
                       .child(video_area(host, 0)))
            .child(gui::div()
                       .flex_1()
                       .min_w(gui::px(0))
                       .flex_col()
                       .gap(gui::rems(0.5))
                       .child(gui::div()
                                  .flex_row()
                                  .items_center()
                                  .gap(gui::rems(0.5))
                                  .child(text(room_line(room_name), 12, TEXT))
                                  .child(call_button("room", "修改", false, &Studio::edit_room)))
                       .child(gui::div()
                                  .flex_row()
                                  .gap(gui::rems(0.5))
                                  .child(call_button("rtc-join", "加入通话", in_call(host_state), join(false)))
                                  .child(call_button("rtc-synthetic", "测试画面", false, join(true)))
                                  .child(call_button("rtc-mic", flag_true(host_state, "mic") ? "静音" : "开麦", false,
                                                     &Studio::toggle_mic))
                                  .child(call_button("rtc-camera", flag_true(host_state, "camera") ? "关摄像头" : "开摄像头",
                                                     false, &Studio::toggle_camera))
                                  .child(call_button("rtc-leave", "离开", false, &Studio::leave_rtc)))
                       // The panel's 106 px inside its padding hold two rows of buttons and
                       // one of text: the status and the statistics share it, the
                       // statistics cut short rather than spilling out of the panel.
                       .child(gui::div()
                                  .flex_row()
                                  .items_center()
                                  .overflow_hidden()
                                  .gap(gui::rems(1))
                                  .min_w(gui::px(0))
                                  .child(text(status_text(notice, host_state), 11, GREEN)
                                             .id("call-status")
                                             .flex_shrink_0()
                                             .whitespace_nowrap())
                                  .child(text(statistics_line(host_state), 10, MUTED)
                                             .id("call-statistics")
                                             .min_w(gui::px(0))
                                             .whitespace_nowrap()
                                             .text_ellipsis()
                                             .overflow_hidden())));

    // `scene` holds one value, so at most one of these buttons is lit.
    auto scene_button = [&](const char* id, const char* label, StudioScene which, void (Studio::*f)(Cx&)) {
        return call_button(id, label, scene == which, f);
    };
    auto scene_bar = gui::div()
                         .h(gui::px(46))
                         .flex_shrink_0()
                         .px(gui::rems(1))
                         .flex_row()
                         .items_center()
                         .gap(gui::rems(0.5))
                         .border_b(gui::px(1))
                         .border_color(LINE)
                         .child(scene_button("scene-pdf", "PDF 画布", StudioScene::Pdf, &Studio::show_pdf_scene))
                         .child(scene_button("scene-video", "内嵌视频", StudioScene::Video, &Studio::show_video_scene))
                         .child(scene_button("scene-web", "内嵌网页", StudioScene::Web, &Studio::show_web_scene))
                         .child(divider(20))
                         .child(call_button("open-video", "打开视频文件", false, &Studio::pick_video))
                         .child(call_button("open-web", "输入网址", false, &Studio::prompt_web_address))
                         .child(call_button("web-demo", "测试网页", false, &Studio::load_test_page))
                         .child(call_button("web-back", "网页后退", false, &Studio::web_back));

    // Only the three tools can be lit, because they are modes held in m.tool. Undo, redo and clear
    // act once and pass false.
    auto tools = gui::div()
                     .flex_row()
                     .items_center()
                     .gap(gui::rems(0.5))
                     .child(tool_button("pen", "画笔  P", m.tool == CanvasTool::Pen,
                                        on_board([](Board& b, gui::Window& w, auto& c) { b.set_tool(CanvasTool::Pen, w, c); }), cx))
                     .child(tool_button("select", "选择  V", m.tool == CanvasTool::Select,
                                        on_board([](Board& b, gui::Window& w, auto& c) { b.set_tool(CanvasTool::Select, w, c); }), cx))
                     .child(tool_button("pan", "漫游  H", m.tool == CanvasTool::Pan,
                                        on_board([](Board& b, gui::Window& w, auto& c) { b.set_tool(CanvasTool::Pan, w, c); }), cx))
                     .child(divider(21))
                     .child(tool_button("undo", "撤销", false, on_board([](Board& b, gui::Window& w, auto& c) { b.undo_on_page(w, c); }), cx))
                     .child(tool_button("redo", "重做", false, on_board([](Board& b, gui::Window& w, auto& c) { b.redo_on_page(w, c); }), cx))
                     .child(tool_button("clear", "清空笔迹", false, on_board([](Board& b, gui::Window& w, auto& c) { b.clear_page_strokes(w, c); }), cx));
    // The label has a fixed width, so the buttons beside it do not shift when the text grows from
    // "90%" to "100%".
    auto zoom = gui::div()
                    .flex_row()
                    .items_center()
                    .gap(gui::rems(0.5))
                    .child(tool_button("zoom-out", "−", false, on_board([](Board& b, gui::Window& w, auto& c) { b.zoom_out(w, c); }), cx))
                    .child(gui::div().w(gui::px(45)).text_center().text_size(gui::px(11)).child(zoom_label(m.zoom)))
                    .child(tool_button("zoom-in", "＋", false, on_board([](Board& b, gui::Window& w, auto& c) { b.zoom_in(w, c); }), cx))
                    .child(tool_button("fit", "复位视角", false, on_board([](Board& b, gui::Window& w, auto& c) { b.reset_view(w, c); }), cx));
    auto toolbar = gui::div()
                       .h(gui::px(55))
                       .flex_shrink_0()
                       .px(gui::rems(1))
                       .flex_row()
                       .items_center()
                       .justify_between()
                       .border_b(gui::px(1))
                       .border_color(LINE)
                       .child(std::move(tools))
                       .child(std::move(zoom));

    auto swatches = gui::div().flex_row().items_center().gap(gui::rems(0.5));
    // Calling child on a named div adds to it in place, so the result can be ignored.
    for (const auto& s : SWATCHES) swatches.child(color_swatch(s.id, s.color, m.color, cx));

    auto set_width = [](float width) {
        return on_board([width](Board& b, gui::Window& w, gui::Context<Board>& c) { b.set_pen_width(width, w, c); });
    };
    // The width buttons compare floats exactly, so each number appears twice on its line, once for
    // the highlight and once for set_width, and both have to change together. At any other width
    // neither button is lit. The stretching div near the end pushes the closing note to the
    // bottom, and a low window scrolls the column instead.
    auto sidebar =
        gui::div()
            .id("sidebar")
            .overflow_y_scroll()
            .w(gui::px(224))
            .flex_shrink_0()
            .p(gui::rems(1.25))
            .bg(SIDEBAR)
            .border_l(gui::px(1))
            .border_color(LINE)
            .flex_col()
            .gap(gui::rems(1))
            .child(gui::div().text_size(gui::px(13)).font_weight(600).child("体验一下操作手感"))
            .child(text(scene_status(scene, b.pdf_status, host_state), 11, GREEN))
            .child(text("高密度笔迹 · 保留全部移动点", 11, GREEN))
            .child(text("画笔：在课件上写字、画圈。\n选择：拖动 PDF 页面。\n漫游：拖动整个画布。", 12, MUTED)
                       .line_height(gui::px(24)))
            .child(gui::div().border_t(gui::px(1)).border_color(LINE).pt(gui::rems(1)).child(std::move(swatches)))
            .child(gui::div()
                       .flex_row()
                       .gap(gui::rems(0.5))
                       .child(tool_button("thin", "细", m.width == 3.0F, set_width(3.0F), cx))
                       .child(tool_button("thick", "粗", m.width == 7.0F, set_width(7.0F), cx)))
            .child(text("滚轮 / 双指：平移画布\n⌘ + 滚轮：以指针为中心缩放\n⌘Z / ⇧⌘Z：撤销 / 重做", 11, MUTED)
                       .line_height(gui::px(22)))
            .child(text("当前页状态", 11, MUTED).mt(gui::rems(0.75)).border_t(gui::px(1)).border_color(LINE).pt(gui::rems(1)))
            .child(text(stroke_count_line(canvas_stats), 21, TEXT))
            .child(text(build_note(canvas_stats), 11, MUTED).line_height(gui::px(21)))
            .child(tool_button("stress", "添加 100 笔测试", false, on_board([](Board& b, gui::Window& w, auto& c) { b.add_stress_test(w, c); }), cx))
            .child(gui::div().flex_1())
            .child(text("视频 / 网页先体验播放与交互，\n批注仅在 PDF 画布中生效。\n重新打开或关闭会清空批注。", 10, CLOSING)
                       .line_height(gui::px(20)));

    // Video and web share slot 1, since the host already knows from set_scene which one to show.
    // Outside the PDF scene the board is not in the tree, but the studio still holds its entity,
    // so the strokes survive a change of scene.
    auto body = gui::div()
                    .flex_row()
                    .flex_1()
                    .min_h(gui::px(0))
                    .child(scene == StudioScene::Pdf
                               ? gui::div().flex_1().min_w(gui::px(0)).child(gui::AnyView(board))
                               : gui::div().flex_1().min_w(gui::px(0)).child(video_area(host, 1)))
                    .child(std::move(sidebar));

    // The open button is built by hand because it keeps the ACTIVE fill and calls the studio's
    // pick_pdf, while its neighbours act on the board through on_board.
    auto page_bar =
        gui::div()
            .h(gui::px(65))
            .flex_shrink_0()
            .border_t(gui::px(1))
            .border_color(LINE)
            .px(gui::rems(1.25))
            .flex_row()
            .items_center()
            .gap(gui::rems(0.75))
            .child(gui::div()
                       .id("open-pdf")
                       .cursor_pointer()
                       .px(gui::rems(0.75))
                       .py(gui::rems(0.5))
                       .rounded(gui::rems(0.375))
                       .bg(ACTIVE)
                       .text_size(gui::px(12))
                       .on_click(cx.listener([](Studio& s, const gui::ClickEvent&, gui::Window&, Cx& c) { s.pick_pdf(c); }))
                       .child("打开 PDF"))
            .child(tool_button("demo-pdf", "测试 PDF", false, on_board([](Board& b, gui::Window& w, auto& c) { b.open_test_pdf(w, c); }), cx))
            .child(tool_button("previous", "上一页", false,
                               on_board([](Board& b, gui::Window& w, auto& c) { b.previous_page(w, c); }), cx))
            .child(text(page_label(m.page, m.pages.size()), 12, TEXT))
            .child(tool_button("next", "下一页", false, on_board([](Board& b, gui::Window& w, auto& c) { b.next_page(w, c); }), cx))
            .child(gui::div().flex_1())
            .child(text("每页独立批注 · 本次打开期间保留", 10, MUTED));

    // The five fixed bands take 67 + 130 + 46 + 55 + 65 = 363 px, so a window 900 px high leaves
    // 537 px for the body, the only band that grows or shrinks.
    return gui::div()
        .size_full()
        .flex_col()
        .font_family("Segoe UI")
        .text_color(TEXT)
        .bg(gui::rgb(0xFFFFFF))
        .child(std::move(title_bar))
        .child(std::move(call_panel))
        .child(std::move(scene_bar))
        .child(std::move(toolbar))
        .child(std::move(body))
        .child(std::move(page_bar));
}

}  // namespace studio
