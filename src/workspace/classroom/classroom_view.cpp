#include "workspace/classroom/classroom_view.hpp"

#include "workspace/ui/buttons.hpp"

namespace workspace::classroom {

namespace ui = workspace::ui;
using Cx = gui::Context<ClassroomView>;
using scene::media::MediaSession;
using MediaCx = gui::Context<MediaSession>;
using BoardCx = gui::Context<scene::Board>;

namespace {

constexpr ui::Rgb ROOT_BG{0x242628};
constexpr ui::Rgb ROOT_TEXT{0xDAE0DF};
constexpr ui::Rgb LINE_DARK{0x393C3C};
constexpr ui::Rgb HEADER_LINE{0x363A3B};
constexpr ui::Rgb LABEL{0x91A1B1};
constexpr ui::Rgb NOTE{0x7F90A1};
constexpr ui::Rgb TILE_BG{0x303637};
constexpr ui::Rgb TILE_TEXT{0x98A9B9};
constexpr ui::Rgb PANEL_BG{0xF4F7FB};
constexpr ui::Rgb TOOL_BG{0x333739};
constexpr ui::Rgb TOOL_LINE{0x424D59};
constexpr ui::Rgb HINT_TITLE{0x9BAFC2};
constexpr ui::Rgb ZOOM_LABEL{0x9FB3C6};
constexpr ui::Rgb STATUS_TEXT{0xAAB8C6};

std::uint64_t phase_of(const nlohmann::ordered_json& status) {
    auto p = status.find("phase");
    if (p == status.end() || !p->is_number_unsigned()) return 0;
    return p->get<std::uint64_t>();
}

bool flag_of(const nlohmann::ordered_json& status, const char* key) {
    auto v = status.find(key);
    return v != status.end() && v->is_boolean() && v->get<bool>();
}

std::vector<gui::BoxShadow> shadow(float y1, float b1, float s1, float y2, float b2, float s2) {
    const gui::Hsla black = gui::Hsla{0, 0, 0, 0.1f};
    return {gui::BoxShadow{black, {0, y1}, b1, s1}, gui::BoxShadow{black, {0, y2}, b2, s2}};
}

gui::Div separator() { return gui::div().h(gui::px(1)).m(gui::rems(0.25)).bg(TOOL_LINE); }

// A standard button of the light menus and the object bar.
template <class H>
gui::Div plain(gui::ElementId id, std::string label, Cx& cx, H handler) {
    return ui::pressed(ui::button(std::move(id), std::move(label), false, ui::ACCENT, cx, std::move(handler)), false);
}

}  // namespace

gui::Entity<ClassroomView> ClassroomView::open(gui::App& app, std::string title,
                                               gui::Entity<scene::media::MediaSession> media) {
    auto board = app.create<scene::Board>([&](BoardCx& cx) { return scene::Board::create(media, cx); });
    auto view = app.create<ClassroomView>([&](Cx&) { return ClassroomView(std::move(title), media, board); });
    view.update([](ClassroomView& v, Cx& cx) {
        // Board and call changes redraw the view (the object bar, the tiles, the texts).
        v.subscriptions_.push_back(cx.observe(v.board, [](ClassroomView&, const auto&, Cx& cx) { cx.notify(); }));
        v.subscriptions_.push_back(cx.observe(v.media, [](ClassroomView&, const auto&, Cx& cx) { cx.notify(); }));
        v.subscriptions_.push_back(cx.template subscribe<scene::media::MediaFramesChanged>(
            v.media, [](ClassroomView&, const auto&, const auto&, Cx& cx) { cx.notify(); }));
    });
    return view;
}

void ClassroomView::attach_cloud_scene(gui::Entity<cloud_scene::CloudScene> cloud, Cx& cx) {
    cloud_scene = cloud;
    subscriptions_.push_back(cx.observe(cloud, [](ClassroomView&, const auto&, Cx& cx) { cx.notify(); }));
    cx.notify();
}

void ClassroomView::open_drawer(Cx& cx) {
    menus.drawer_open = true;
    menus.imports_open = false;
    cx.notify();
}

std::string ClassroomView::call_room_key() const {
    return room_key ? *room_key : "course-" + std::to_string(course_number);
}

void ClassroomView::join_test_call(bool synthetic, gui::Window& window, Cx& cx) {
    auto joined = media.update([&](MediaSession& s, MediaCx& mcx) {
        return s.join_test_room(call_room_key(), synthetic, window, mcx);
    });
    test_call_error = joined ? std::string() : joined.error();
    cx.notify();
}

void ClassroomView::on_back(Cx& cx) {
    board.update([](scene::Board& b, BoardCx& bcx) { b.suspend_media(bcx); });
    if (media.read().room_key() == call_room_key())
        media.update(MediaSession::hang_up_closure());
    cx.emit(ClassroomEvent{ClassroomEvent::Kind::Close});
}

void ClassroomView::on_insert_live_tile(const CallTileKey& key, std::optional<scene::Vec2> at, Cx& cx) {
    if (live) {
        if (cloud_scene)
            cloud_scene->update([&](cloud_scene::CloudScene& c, gui::Context<cloud_scene::CloudScene>& ccx) {
                c.insert_call_tile(key.room, key.user, at, ccx);
            });
    } else {
        board.update([&](scene::Board& b, BoardCx& bcx) {
            b.insert_live_video(scene::Content::Live{key.room, key.user}, at, bcx);
        });
    }
    cx.notify();
}

namespace {

gui::Task<> pick_and_open(gui::App* app, gui::WeakEntity<ClassroomView> view, gui::Entity<scene::Board> board, int kind) {
    static const char* prompts[] = {"选择 PDF 文档", "选择 PNG 图片", "选择视频文件"};
    gui::PathPromptOptions options;
    options.prompt = prompts[kind];
    auto paths = co_await app->prompt_for_paths(options);
    if (!paths || paths->empty() || view.is_released()) co_return;
    const std::string path = paths->front();
    board.update([&](scene::Board& b, BoardCx& bcx) {
        if (kind == 0) b.open_pdf(path, std::nullopt, bcx);
        else if (kind == 1) b.open_image(path, bcx);
        else b.insert_video(path, bcx);
    });
}

}  // namespace

void ClassroomView::pick_file(int kind, Cx& cx) {
    menus.imports_open = false;
    gui::spawn(pick_and_open(&cx.app(), cx.weak_entity(), board, kind)).detach();
    cx.notify();
}

// ---- rendering ------------------------------------------------------------------

std::vector<gui::AnyElement> ClassroomView::live_tiles(Cx& cx) {
    std::vector<gui::AnyElement> tiles;
    const MediaSession& session = media.read();
    for (const auto& key : session.video_users()) {
        CallTileKey tile{key.first, key.second};
        gui::Div box = gui::div()
                           .id("tile-" + key.second)
                           .relative_position()
                           .w(gui::px(194))
                           .h(gui::px(110))
                           .flex_shrink_0()
                           .rounded(gui::rems(0.375))
                           .overflow_hidden()
                           .bg(TILE_BG);
        if (auto frame = session.video_frame(key)) box.child(gui::img(*frame).size_full());
        box.child(gui::div()
                      .absolute()
                      .top(gui::px(4))
                      .right(gui::px(4))
                      .child(ui::icon_button("insert-live-" + key.second, "plus", "放入白板", false, true, cx,
                                             [tile](ClassroomView& v, gui::Window&, Cx& cx) {
                                                 v.on_insert_live_tile(tile, std::nullopt, cx);
                                             })));
        box = std::move(box).on_drag<LiveDrag>(LiveDrag{tile}, [](const LiveDrag&, gui::Window&, gui::App&) {
            return gui::AnyView(ui::ControlHint::create("通话画面"));
        });
        tiles.push_back(gui::AnyElement(std::make_unique<gui::Div>(std::move(box))));
    }
    return tiles;
}

gui::Div ClassroomView::call_strip(gui::Window& window, Cx& cx) {
    const MediaSession& session = media.read();
    const auto& status = session.status();
    const std::uint64_t phase = phase_of(status);
    const bool this_call = session.room_key() && *session.room_key() == call_room_key();

    gui::Div left = gui::div().flex_col().w(gui::px(160)).flex_shrink_0().gap(gui::rems(0.5)).child(
        ui::text("拖动画面到白板\n可作为课堂中的一个素材", 10, NOTE));
    if (!live)
        left.child(ui::dark_button("room", "房间：" + session.room_name(), false, cx,
                                   [](ClassroomView& v, gui::Window& w, Cx&) {
                                       v.media.update([&](MediaSession& s, MediaCx& mcx) { s.adopt_host_room_name(w, mcx); });
                                   })
                       .text_size(gui::px(10))
                       .max_w(gui::px(160))
                       .overflow_hidden());

    auto tiles = live_tiles(cx);
    const float viewport_width = board.read().bounds.size.width;
    gui::Div strip = ui::row()
                         .id("camera-strip")
                         .flex_1()
                         .min_w(gui::px(0))
                         .overflow_x_scroll()
                         .gap(gui::rems(0.75));
    if (strip_centred(viewport_width, tiles.size())) strip = std::move(strip).justify_center();
    if (tiles.empty())
        strip.child(gui::div()
                        .flex_col()
                        .w(gui::px(194))
                        .h(gui::px(110))
                        .bg(TILE_BG)
                        .rounded(gui::rems(0.375))
                        .items_center()
                        .justify_center()
                        .gap(gui::rems(0.5))
                        .child(ui::icon("camera").size(gui::px(22)).text_color(NOTE))
                        .child(ui::text(live ? "课堂音视频" : "加入通话后显示画面", 11, TILE_TEXT)));
    else
        strip.children(std::move(tiles));

    gui::Div controls = gui::div().flex_col().w(gui::px(140)).gap(gui::rems(0.5)).items_end();
    if (phase == 0 && !live) {
        controls.child(ui::dark_button("join", "加入通话", false, cx,
                                       [](ClassroomView& v, gui::Window& w, Cx& cx) { v.join_test_call(false, w, cx); }));
        controls.child(ui::dark_button("test-call", "测试画面", false, cx,
                                       [](ClassroomView& v, gui::Window& w, Cx& cx) { v.join_test_call(true, w, cx); }));
    } else if (phase != 0 && this_call) {
        const bool mic = flag_of(status, "mic"), camera = flag_of(status, "camera");
        controls.child(
            ui::row()
                .gap(gui::rems(0.25))
                .child(ui::icon_button("mic", "mic", std::string(mic_tooltip(session.audio_allowed(), mic)), !mic, true,
                                       cx,
                                       [mic](ClassroomView& v, gui::Window&, Cx&) {
                                           v.media.update([&](MediaSession& s, MediaCx& mcx) { s.toggle_mic(mic, mcx); });
                                       }))
                .child(ui::icon_button("camera", "camera",
                                       std::string(camera_tooltip(session.video_allowed(), camera)), !camera, true, cx,
                                       [camera](ClassroomView& v, gui::Window&, Cx&) {
                                           v.media.update(
                                               [&](MediaSession& s, MediaCx& mcx) { s.toggle_camera(camera, mcx); });
                                       })));
        if (camera_problem_text(session.camera_health()) && phase == 2 && session.video_allowed())
            controls.child(ui::dark_button("retry-camera", "重试摄像头", false, cx,
                                           [](ClassroomView& v, gui::Window&, Cx&) {
                                               v.media.update([](MediaSession& s, MediaCx& mcx) { s.restart_camera(mcx); });
                                           })
                               .text_size(gui::px(11)));
        controls.child(ui::dark_button("leave", "退出通话", false, cx,
                                       [](ClassroomView& v, gui::Window&, Cx&) {
                                           v.media.update(MediaSession::hang_up_closure());
                                       })
                           .text_size(gui::px(10)));
    }
    (void)window;
    return ui::row()
        .h(gui::px(138))
        .flex_shrink_0()
        .px(gui::rems(1.25))
        .gap(gui::rems(0.75))
        .border_b(gui::px(1))
        .border_color(LINE_DARK)
        .child(std::move(left))
        .child(std::move(strip))
        .child(std::move(controls));
}

gui::Div ClassroomView::board_area(gui::Window& window, Cx& cx) {
    const scene::Board& b = board.read();
    const scene::Vec2 viewport{b.bounds.size.width, b.bounds.size.height};
    gui::Div area = gui::div()
                        .id("object-drop-target")
                        .relative_position()
                        .flex_1()
                        .min_h(gui::px(0))
                        .child(board)
                        .on_drop<LiveDrag>([weak = cx.weak_entity()](const LiveDrag& drag, gui::Window& w, gui::App&) {
                            (void)weak.update([&](ClassroomView& v, Cx& cx) {
                                const scene::Board& b = v.board.read();
                                const auto m = w.mouse_position();
                                const scene::Vec2 at{(m.x - b.bounds.origin.x - b.model.pan.x) / b.model.zoom,
                                                     (m.y - b.bounds.origin.y - b.model.pan.y) / b.model.zoom};
                                v.on_insert_live_tile(drag.key, at, cx);
                            });
                        });
    if (b.model.doc.objects.empty())
        area.child(gui::div()
                       .absolute()
                       .left(gui::rems(1.25))
                       .top(gui::rems(1.25))
                       .flex_col()
                       .gap(gui::rems(0.5))
                       .child(ui::text("开始这堂课", 20, HINT_TITLE))
                       .child(ui::text("从本课备课拖入素材，或直接在白板上书写。", 12, NOTE)));

    // The object bar over the selection.
    const scene::BoardObject* selected = b.model.selection ? b.model.doc.get(*b.model.selection) : nullptr;
    if (selected) {
        auto at = object_bar_position(b.model.doc.frame(*selected), b.model.zoom, b.model.pan, viewport);
        auto small = [&](const char* id, const char* label, auto h) {
            return ui::action_button(id, label, false, cx, h).h(gui::px(26)).px(gui::rems(0.5));
        };
        gui::Div bar = ui::row()
                           .id("object-bar")
                           .absolute()
                           .left(gui::px(at.x))
                           .top(gui::px(at.y))
                           .max_w(gui::px(520))
                           .min_h(gui::px(32))
                           .p(gui::rems(0.25))
                           .gap(gui::rems(0.25))
                           .flex_wrap()
                           .bg(PANEL_BG)
                           .rounded(gui::rems(0.375))
                           .shadow(shadow(4, 6, -1, 2, 4, -2))
                           .child(ui::text(selected->name, 11, ui::MUTED)
                                      .max_w(gui::px(115))
                                      .whitespace_nowrap()
                                      .text_ellipsis()
                                      .overflow_hidden()
                                      .px(gui::rems(0.5)))
                           .child(small("smaller", "−",
                                        [](ClassroomView& v, gui::Window&, Cx&) {
                                            v.board.update([](scene::Board& b, BoardCx& bcx) { b.scale_selection(ZOOM_OUT, bcx); });
                                        }))
                           .child(small("bigger", "＋",
                                        [](ClassroomView& v, gui::Window&, Cx&) {
                                            v.board.update([](scene::Board& b, BoardCx& bcx) { b.scale_selection(ZOOM_IN, bcx); });
                                        }))
                           .child(small("front", "置顶",
                                        [](ClassroomView& v, gui::Window&, Cx&) {
                                            v.board.update([](scene::Board& b, BoardCx& bcx) { b.bring_selection_to_front(bcx); });
                                        }))
                           .child(ui::icon_button("remove", "close", "移除选中对象", false, false, cx,
                                                  [](ClassroomView& v, gui::Window&, Cx&) {
                                                      v.board.update([](scene::Board& b, BoardCx& bcx) { b.delete_selection(bcx); });
                                                  })
                                      .size(gui::px(26)));
        if (auto pdf = b.selected_pdf()) {
            bar.child(ui::divider(false));
            bar.child(plain("prev", "‹", cx, [](ClassroomView& v, gui::Window&, Cx&) {
                          v.board.update([](scene::Board& b, BoardCx& bcx) { b.turn_page(-1, bcx); });
                      }).h(gui::px(26)).px(gui::rems(0.5)));
            bar.child(ui::text(std::to_string(pdf->first + 1) + " / " + std::to_string(pdf->second), 11, ui::MUTED));
            bar.child(plain("next", "›", cx, [](ClassroomView& v, gui::Window&, Cx&) {
                          v.board.update([](scene::Board& b, BoardCx& bcx) { b.turn_page(1, bcx); });
                      }).h(gui::px(26)).px(gui::rems(0.5)));
        }
        area.child(std::move(bar));
    }

    // The tool column.
    const std::uint8_t tool = b.model.tool;
    auto tool_button = [&](const char* id, const char* icon, const char* tip, std::uint8_t code) {
        return ui::icon_button(id, icon, tip, tool == code, true, cx, [code](ClassroomView& v, gui::Window& w, Cx&) {
            v.board.update([&](scene::Board& b, BoardCx& bcx) { b.set_tool(code, &w, bcx); });
        });
    };
    area.child(gui::div()
                   .id("tool-column")
                   .absolute()
                   .right(gui::px(15))
                   .top(gui::px(tool_column_top(viewport.y)))
                   .flex_col()
                   .p(gui::rems(0.25))
                   .gap(gui::rems(0.25))
                   .bg(TOOL_BG)
                   .border(gui::px(1))
                   .border_color(TOOL_LINE)
                   .rounded(gui::rems(0.5))
                   .child(tool_button("select", "pointer", "选择 / 移动 · V", 1))
                   .child(tool_button("pen", "pen", "画笔 · P", 0))
                   .child(tool_button("pan", "hand", "漫游 · H", 2))
                   .child(separator())
                   .child(ui::icon_button("undo", "undo", "撤销 · ⌘Z", false, true, cx,
                                          [](ClassroomView& v, gui::Window&, Cx&) {
                                              v.board.update([](scene::Board& b, BoardCx& bcx) { b.undo_redo(0, bcx); });
                                          }))
                   .child(ui::icon_button("redo", "redo", "重做 · ⇧⌘Z", false, true, cx,
                                          [](ClassroomView& v, gui::Window&, Cx&) {
                                              v.board.update([](scene::Board& b, BoardCx& bcx) { b.undo_redo(1, bcx); });
                                          }))
                   .child(separator())
                   .child(ui::icon_button("add-material", "plus", "添加本机素材", menus.imports_open, true, cx,
                                          [](ClassroomView& v, gui::Window&, Cx&) { v.menus.toggle_imports(); }))
                   .child(ui::icon_button("fit-board", "expand", "适应白板", false, true, cx,
                                          [](ClassroomView& v, gui::Window&, Cx&) {
                                              v.board.update([](scene::Board& b, BoardCx& bcx) { b.fit_content(bcx); });
                                          })));

    // The pen palette.
    if (tool == 0) {
        gui::Div palette = ui::row()
                               .id("pen-palette")
                               .absolute()
                               .right(gui::px(62))
                               .top(gui::px(palette_top(viewport.y)))
                               .p(gui::rems(0.5))
                               .gap(gui::rems(0.5))
                               .rounded(gui::rems(0.375))
                               .bg(TOOL_BG);
        for (std::size_t i = 0; i < std::size(PEN_COLOURS); ++i) {
            const std::uint32_t colour = PEN_COLOURS[i];
            palette.child(ui::dark_button(gui::ElementId("color", i), "", false, cx,
                                          [colour](ClassroomView& v, gui::Window&, Cx&) {
                                              v.board.update([&](scene::Board& b, BoardCx& bcx) { b.set_pen_color(colour, bcx); });
                                          })
                              .size(gui::px(21))
                              .p(gui::px(0))
                              .rounded(gui::px(9999))
                              .bg(ui::Rgb{colour}.hsla())
                              .border(gui::px(2))
                              .border_color(colour == b.model.pen_color ? ui::WHITE.hsla() : ui::transparent()));
        }
        area.child(std::move(palette));
    }

    // The imports menu.
    if (menus.imports_open) {
        gui::Div menu = gui::div()
                            .id("imports-menu")
                            .absolute()
                            .bottom(gui::rems(0.75))
                            .left(gui::rems(1))
                            .w(gui::px(180))
                            .flex_col()
                            .p(gui::rems(0.5))
                            .gap(gui::rems(0.25))
                            .bg(PANEL_BG)
                            .rounded(gui::rems(0.5))
                            .shadow(shadow(10, 15, -3, 4, 6, -4))
                            .child(ui::row()
                                       .justify_between()
                                       .child(ui::text("本机素材", 12, ui::MUTED))
                                       .child(ui::icon_button("close-imports", "close", "关闭", false, false, cx,
                                                              [](ClassroomView& v, gui::Window&, Cx&) { v.menus.imports_open = false; })));
        auto entry = [&](const char* id, const char* label, int kind) {
            return plain(id, label, cx, [kind](ClassroomView& v, gui::Window&, Cx& cx) { v.pick_file(kind, cx); })
                .w_full()
                .justify_start();
        };
        if (!b.loading) {
            menu.child(entry("pdf", "PDF 文档", 0));
            menu.child(entry("image", "PNG 图片", 1));
        }
        menu.child(entry("video-file", "视频文件", 2));
        menu.child(ui::text("仅本机显示；共享请用本课备课", 10, ui::MUTED).px(gui::rems(0.5)));
        area.child(std::move(menu));
    }

    // The drawer: the shared board's panel in a live lesson, else the local drawer.
    if (menus.drawer_open) {
        if (cloud_scene) {
            area.child(gui::div()
                           .id("prep-tray")
                           .absolute()
                           .bottom(gui::rems(0.75))
                           .left(gui::rems(1))
                           .w(gui::px(580))
                           .max_h(gui::px(380))
                           .overflow_y_scroll()
                           .p(gui::rems(1))
                           .bg(PANEL_BG)
                           .rounded(gui::rems(0.5))
                           .child(*cloud_scene));
        } else {
            area.child(gui::div()
                           .id("local-drawer")
                           .absolute()
                           .bottom(gui::rems(0.75))
                           .left(gui::rems(1))
                           .w(gui::px(380))
                           .max_h(gui::px(300))
                           .flex_col()
                           .p(gui::rems(1))
                           .gap(gui::rems(0.75))
                           .bg(PANEL_BG)
                           .rounded(gui::rems(0.5))
                           .child(ui::row()
                                      .child(ui::text("本课备课", 17, ui::INK))
                                      .child(gui::div().flex_1())
                                      .child(plain("close-drawer", "收起", cx,
                                                   [](ClassroomView& v, gui::Window&, Cx&) { v.menus.drawer_open = false; })))
                           .child(ui::text("同一 PDF 可插入多次，各自翻页与标注。", 11, ui::MUTED))
                           .child(gui::div().id("course-assets").flex_col().overflow_y_scroll().gap(gui::rems(0.5))));
        }
    }
    (void)window;
    return area;
}

gui::Div ClassroomView::footer(Cx& cx) {
    const scene::Board& b = board.read();
    const MediaSession& session = media.read();
    StatusInputs in;
    in.test_call_error = test_call_error;
    in.board_status = b.hint;
    in.this_call = session.room_key() && *session.room_key() == call_room_key();
    if (auto e = session.status().find("error"); e != session.status().end()) in.media_error = *e;
    in.camera = session.camera_health();
    if (cloud_scene) {
        const auto& c = cloud_scene->read();
        SaveState s;
        s.write_failed = c.core.replica.failed.has_value();
        s.pending = !c.core.writes_settled() && !s.write_failed;
        s.images_failed = !c.hydration_failures.empty();
        in.shared = s;
    }
    return ui::row()
        .id("classroom-footer")
        .h(gui::px(44))
        .flex_shrink_0()
        .px(gui::rems(1))
        .gap(gui::rems(0.5))
        .border_t(gui::px(1))
        .border_color(LINE_DARK)
        .child(ui::dark_button("drawer", "", menus.drawer_open, cx,
                               [](ClassroomView& v, gui::Window&, Cx&) { v.menus.toggle_drawer(); })
                   .h(gui::px(29))
                   .px(gui::rems(0.5))
                   .py(gui::px(0))
                   .items_center()
                   .child(ui::row()
                              .gap(gui::rems(0.5))
                              .child(ui::icon("folder").size(gui::px(17)).text_color(ui::DARK_TEXT))
                              .child(ui::text("本课备课", 11, ui::DARK_TEXT).font_weight(gui::font_weight::SEMIBOLD))))
        .child(ui::divider(true))
        .child(ui::text(std::to_string(b.model.doc.objects.size()) + " 个对象", 11, LABEL).id("object-count"))
        .child(ui::text(status_line(in), 10, STATUS_TEXT)
                   .id("classroom-status")
                   .flex_1()
                   .min_w(gui::px(0))
                   .whitespace_nowrap()
                   .overflow_hidden()
                   .text_ellipsis())
        .child(ui::dark_button("zoom-out", "−", false, cx,
                               [](ClassroomView& v, gui::Window&, Cx&) {
                                   v.board.update([](scene::Board& b, BoardCx& bcx) { b.zoom_view(ZOOM_OUT, bcx); });
                               })
                   .px(gui::rems(0.5)))
        .child(ui::text(zoom_text(b.model.zoom), 11, ZOOM_LABEL).id("zoom-label"))
        .child(ui::dark_button("zoom-in", "＋", false, cx,
                               [](ClassroomView& v, gui::Window&, Cx&) {
                                   v.board.update([](scene::Board& b, BoardCx& bcx) { b.zoom_view(ZOOM_IN, bcx); });
                               })
                   .px(gui::rems(0.5)));
}

gui::AnyElement ClassroomView::render(gui::Window& window, Cx& cx) {
    gui::Div root = gui::div()
                        .id("classroom-view")
                        .size_full()
                        .flex_col()
                        .bg(ROOT_BG)
                        .text_color(ROOT_TEXT)
                        .track_focus(focus)
                        .on_key_down([weak = cx.weak_entity()](const gui::KeyDownEvent& e, gui::Window& w, gui::App&) {
                            if (e.keystroke.key != "escape") return;
                            auto closed = weak.update([](ClassroomView& v, Cx& cx) {
                                if (!v.menus.escape()) return false;
                                cx.notify();
                                return true;
                            });
                            if (closed && *closed) w.stop_propagation();
                        });
    if (!live)
        root.child(ui::row()
                       .id("classroom-header")
                       .h(gui::px(45))
                       .flex_shrink_0()
                       .px(gui::rems(1))
                       .gap(gui::rems(0.75))
                       .border_b(gui::px(1))
                       .border_color(HEADER_LINE)
                       .child(ui::dark_button("back", "‹ 工作台", false, cx,
                                              [](ClassroomView&, gui::Window&, Cx& cx) {
                                                  cx.emit(ClassroomEvent{ClassroomEvent::Kind::Back});
                                              }))
                       .child(ui::text(title, 13, ROOT_TEXT))
                       .child(gui::div().flex_1())
                       .child(ui::text("本机白板", 11, LABEL))
                       .child(ui::dark_button("end", "离开白板", false, cx,
                                              [](ClassroomView& v, gui::Window&, Cx& cx) { v.on_back(cx); })));
    root.child(call_strip(window, cx));
    root.child(ui::row()
                   .h(gui::px(38))
                   .flex_shrink_0()
                   .px(gui::rems(1.25))
                   .gap(gui::rems(0.5))
                   .child(ui::text("教学白板", 11, LABEL))
                   .child(gui::div().flex_1()));
    root.child(board_area(window, cx));
    root.child(footer(cx));
    return gui::AnyView::to_any(std::move(root));
}

}  // namespace workspace::classroom
