/*
 * Drives a live board window through scripted smoke scenarios, one small step per call, and prints
 * a result line to stderr as stages pass. One scenario covers imports, ink, undo, page reading and
 * fitting; the other joins a call and checks that views on the board and the call itself live
 * independently. The caller keeps the state object between calls and calls again while the result
 * is false; true means finished. A call draws first, then looks at the board's counters and
 * documents, and either waits or acts and moves to the next step.
 */
#include "scene/checks.hpp"

#include <cmath>
#include <cstdio>
#include <string>

namespace scene::checks {

namespace {

using Steady = std::chrono::steady_clock;

// Flushes at once, so that a reader of stderr gets the line even if the process ends abruptly
// afterwards.
void line(const std::string& text) {
    std::fputs((text + "\n").c_str(), stderr);
    std::fflush(stderr);
}

core::Result<bool> failed(std::string text) { return core::fail(std::move(text)); }

// The cast truncates, so 2.9 s counts as 2 and a test such as "< 3" holds until three full seconds
// have passed. The steady clock keeps this independent of changes to the system time.
std::uint64_t whole_seconds(Steady::time_point since) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(Steady::now() - since).count());
}

// Ends an open gesture before changing the tool, so the next simulated press begins a stroke of
// its own.
void use_pen(gui::Window& window, const gui::Entity<Board>& board) {
    board.update([&](Board& b, gui::Context<Board>& cx) {
        b.finish_gesture();
        b.set_tool(Tool::Pen, &window, cx);
    });
}

// Gives nullopt both for an unknown id and for an object that has no frame at present, such as ink
// bound to a page that isn't showing. Use doc.get to tell deleted from hidden.
std::optional<Rect> frame_of(const Board& b, const Id& id) {
    const auto* o = b.model.doc.get(id);
    return o ? b.model.doc.frame(*o) : std::nullopt;
}

}  // namespace

// Compares only the first count entries, and exactly, without tolerance. A list shorter than count
// gives false, a count of 0 gives true, and a NaN coordinate makes the frames unequal.
bool frames_equal(const std::vector<Rect>& a, const std::vector<Rect>& b, std::size_t count) {
    if (a.size() < count || b.size() < count) return false;
    for (std::size_t i = 0; i < count; ++i)
        if (!(a[i].x == b[i].x && a[i].y == b[i].y && a[i].width == b[i].width && a[i].height == b[i].height)) return false;
    return true;
}

// The path is fixed at compile time by a macro, which has to expand to a string.
std::string packaged_test_video() { return YALO_TEST_VIDEO_PATH; }

// Plays one straight drag: hover to a, press, move to b with the left button held, release. Both
// points are window coordinates.
void draw_stroke(gui::Window& window, Vec2 a, Vec2 b) {
    window.simulate_mouse_move({a.x, a.y});
    window.simulate_mouse_down({a.x, a.y});
    window.simulate_mouse_move({b.x, b.y}, gui::MouseButton::Left);
    window.simulate_mouse_up({b.x, b.y});
}

// A missing, negative or non-numeric phase reads as 0, the value that call_left takes as ended.
// The JSON library reports a number built from a signed integer as not unsigned, so whoever fills
// the status must store an unsigned value.
std::uint64_t status_phase(const nlohmann::ordered_json& status) {
    if (!status.is_object()) return 0;
    auto it = status.find("phase");
    if (it == status.end() || !it->is_number_unsigned()) return 0;
    return it->get<std::uint64_t>();
}

// Unlike status_phase, keeps "no count" apart from a count of zero, so callers can fail when the
// field is absent.
std::optional<std::uint64_t> status_decoded_audio(const nlohmann::ordered_json& status) {
    if (!status.is_object()) return std::nullopt;
    auto it = status.find("decodedAudioFrames");
    if (it == status.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

bool call_left(const nlohmann::ordered_json& status) { return status_phase(status) == 0; }

// Steps run 10, 11, 1, 2, 3, 4, 5, 6, 20, 21, so a complete run starts with s.step at 10; the
// numbers are labels, not an order. s.ids fills up on the way: 0 and 1 are the two PDF objects, 2
// is the ink on the first PDF, and the last is the ink drawn while reading.
core::Result<bool> import_step(gui::Window& window, const gui::Entity<Board>& board, ImportState& s) {
    window.draw_now();
    // The checks read b again after board.update and expect the new state, so this has to stay a
    // reference to the live board rather than a copy.
    const Board& b = board.read();
    // Stores the step for the next call and notifies the board; the false it returns is the "not
    // finished" result.
    auto next = [&](std::uint32_t n) {
        s.step = n;
        board.update([](Board&, gui::Context<Board>& cx) { cx.notify(); });
        return false;
    };
    // Takes the path by value, so the extension is changed on a copy: "a/lesson.pdf" becomes
    // "a/lesson.missing" and s.pdf_path stays usable for the retry.
    auto missing = [](std::filesystem::path p) {
        p.replace_extension("missing");
        return p.string();
    };
    switch (s.step) {
        case 10: {
            draw_stroke(window, {10, 10}, {20, 20});
            board.update([&](Board& bd, gui::Context<Board>& cx) { bd.open_pdf(missing(s.pdf_path), Vec2{80, 50}, cx); });
            return next(11);
        }
        case 11: {
            if (b.loading) return false;
            // After the failed open no PDF source may remain, and the stroke drawn before it must
            // still be the single object on the board.
            BOARD_CHECK(b.pdfs.empty());
            BOARD_CHECK(b.model.doc.objects.size() == 1);
            board.update([&](Board& bd, gui::Context<Board>& cx) { bd.open_pdf(s.pdf_path.string(), Vec2{80, 50}, cx); });
            return next(1);
        }
        case 1: {
            if (b.loading) return false;
            BOARD_CHECK(b.model.doc.objects.size() == 2);
            BOARD_CHECK(b.model.selection.has_value());
            Id p1 = *b.model.selection;
            s.ids.push_back(p1);
            board.update([&](Board& bd, gui::Context<Board>& cx) {
                bd.scale_selection(0.5f, cx);
                bd.open_pdf(s.pdf_path.string(), Vec2{450, 50}, cx);
            });
            // Checked without waiting for a load: the file is already open, so the second object
            // has to be there and selected as soon as open_pdf returns.
            BOARD_CHECK(b.model.selection.has_value());
            Id p2 = *b.model.selection;
            s.ids.push_back(p2);
            board.update([&](Board& bd, gui::Context<Board>& cx) { bd.scale_selection(0.5f, cx); });
            BOARD_CHECK(p1 != p2);
            BOARD_CHECK_OR(b.pdfs.size() == 1, "same file should share source");
            board.update([&](Board& bd, gui::Context<Board>& cx) {
                bd.model.selection = p1;
                bd.turn_page(1, cx);
            });
            use_pen(window, board);
            window.draw_now();
            draw_stroke(window, {100, 80}, {200, 180});
            // The stroke starts inside the first PDF, placed at (80, 50), so it must be attached
            // to that object and to the page just turned to, index 1.
            const auto& last = b.model.doc.objects.back();
            BOARD_CHECK(last.attachment && last.attachment->parent == p1 && last.attachment->page == 1u);
            s.ids.push_back(last.id);
            return next(2);
        }
        case 2: {
            if (!(b.pdf_paints >= 4 && b.ink_bitmap_paints > 0 && b.pending_textures.empty())) return false;
            Id p1 = s.ids[0], p2 = s.ids[1], stroke = s.ids[2];
            BOARD_CHECK(frame_of(b, stroke).has_value());
            board.update([&](Board& bd, gui::Context<Board>& cx) {
                bd.model.selection = p1;
                bd.turn_page(1, cx);
            });
            // Ink belongs to one page of its parent: once the PDF shows another page, the stroke
            // stays in the document but has no frame.
            BOARD_CHECK(!frame_of(b, stroke).has_value());
            board.update([&](Board& bd, gui::Context<Board>& cx) {
                bd.undo_redo(0, cx);
                bd.undo_redo(1, cx);
            });
            BOARD_CHECK(frame_of(b, stroke).has_value());
            board.update([&](Board& bd, gui::Context<Board>& cx) { bd.delete_selection(cx); });
            // Deleting the first PDF takes its attached ink along, while the second PDF, which
            // shares the source, stays.
            BOARD_CHECK(!b.model.doc.get(stroke) && b.model.doc.get(p2));
            board.update([&](Board& bd, gui::Context<Board>& cx) { bd.undo_redo(0, cx); });
            BOARD_CHECK(b.model.doc.get(stroke) != nullptr);
            board.update([&](Board& bd, gui::Context<Board>& cx) {
                bd.insert_live_video({"test", "offline"}, std::nullopt, cx);
                bd.insert_live_video({"test", "offline"}, std::nullopt, cx);
            });
            BOARD_CHECK(b.model.selection.has_value());
            Id tile = *b.model.selection;
            board.update([&](Board& bd, gui::Context<Board>& cx) { bd.delete_selection(cx); });
            BOARD_CHECK(!b.model.doc.get(tile));
            // Two live tiles were inserted and one deleted, yet the media session must still have
            // no host: placing a tile doesn't start a call.
            BOARD_CHECK_OR(!b.media.read().host(), "objects must not create RTC sessions");
            board.update([&](Board& bd, gui::Context<Board>& cx) { bd.undo_redo(0, cx); });
            return next(3);
        }
        case 3: {
            board.update([&](Board& bd, gui::Context<Board>&) {
                for (int i = 0; i < 100; ++i) {
                    auto points = std::make_shared<std::vector<Vec2>>();
                    for (int j = 0; j < 80; ++j)
                        points->push_back({4.0f + 2.0f * static_cast<float>(j),
                                           12.0f + 8.0f * std::sin(static_cast<float>(j) / 8.0f)});
                    // Lays the strokes out in 5 columns of 20. The integer division must happen
                    // before the cast: i = 47 gives column 2, row 7, so x = 30 + 380 = 410 and y =
                    // 420 + 98 = 518.
                    Rect r{30.0f + 190.0f * static_cast<float>(i / 20), 420.0f + 14.0f * static_cast<float>(i % 20), 166, 26};
                    bd.model.doc.add(BoardObject{Id::random(), "pressure ink", std::nullopt,
                                                 Content::Ink{std::move(points), {166, 26}, 0x80C6A0, 2}, r});
                }
            });
            return next(4);
        }
        case 4: {
            std::size_t strokes = std::count_if(b.model.doc.objects.begin(), b.model.doc.objects.end(),
                                                [](const BoardObject& o) { return o.content.is<Content::Ink>(); });
            std::size_t bitmaps = 0;
            for (const auto& [k, t] : b.textures)
                if (k.kind == TextureKey::Kind::InkBitmap) ++bitmaps;
            // 102 is the 100 strokes just added plus the one from step 10 and the one on the PDF.
            // Until all have bitmaps, the notify keeps the board updating.
            if (!(b.pending_textures.empty() && bitmaps >= 102 && bitmaps >= strokes)) {
                board.update([](Board&, gui::Context<Board>& cx) { cx.notify(); });
                return false;
            }
            // Taken once every stroke has its bitmap. The next call draws before it compares, so a
            // stroke still painted as a path would raise the counter.
            s.vector_baseline = b.ink_path_paints;
            return next(5);
        }
        case 5: {
            BOARD_CHECK_OR(b.ink_path_paints == s.vector_baseline, "completed strokes still use vector fallback");
            BOARD_CHECK(b.draws > 4);
            line("SCENE_SMOKE_OK objects=" + std::to_string(b.model.doc.objects.size()) +
                 " pdf_paints=" + std::to_string(b.pdf_paints) + " ink_bitmap_paints=" + std::to_string(b.ink_bitmap_paints) +
                 " stable_ids=true independent_pages=true delete_undo=true no_implicit_rtc=true");
            board.update([&](Board& bd, gui::Context<Board>& cx) { bd.open_image(s.png_path.string(), cx); });
            return next(6);
        }
        case 6: {
            if (b.loading) return false;
            BOARD_CHECK(b.images.size() == 1);
            BOARD_CHECK(std::any_of(b.model.doc.objects.begin(), b.model.doc.objects.end(),
                              [](const BoardObject& o) { return o.content.is<Content::Image>(); }));
            line("SCENE_IMPORT_OK unicode_pdf=true retry_preserves_ink=true png=true");
            Id p1 = s.ids[0];
            BOARD_CHECK(b.model.doc.get(p1));
            std::optional<Rect> before;
            board.update([&](Board& bd, gui::Context<Board>& cx) {
                bd.model.selection = p1;
                // Brought to the front so that later pointer input at its position reaches this
                // PDF, and reset to page 0 so the check below can tell whether reading moved the
                // page.
                bd.model.doc.bring_to_front(p1);
                bd.model.doc.set_page(p1, 0);
                before = bd.model.doc.get(p1)->rect;
                // A refused reading shows in step 20: no adjacent page is exposed.
                (void)bd.enter_pdf_reading(p1, {0, -0.55f * before->height}, std::nullopt, cx);
            });
            const auto* o = b.model.doc.get(p1);
            // Reading scrolls inside the object: neither its rectangle on the board nor its stored
            // page may change.
            BOARD_CHECK_OR(o && o->rect == *before, "scroll changed board placement");
            const auto* pdf = o->content.as<Content::Pdf>();
            BOARD_CHECK_OR(pdf && pdf->page == 0, "free reading changed classroom page");
            return next(20);
        }
        case 20: {
            const auto* o = b.model.doc.get(s.ids[0]);
            BOARD_CHECK(o && o->content.is<Content::Pdf>());
            auto pages = b.object_page_rect(*o);
            BOARD_CHECK_OR(pages.size() > 1, "continuous scroll did not expose adjacent page");
            const auto& document = o->content.as<Content::Pdf>()->document;
            // Waits for the textures of all exposed pages, not just the queue, before drawing on
            // one of them.
            bool ready = b.pending_textures.empty();
            for (const auto& [page, rect] : pages) ready = ready && b.textures.contains(TextureKey::pdf_page(document, page));
            if (!ready) return false;
            auto [page, rect] = pages.back();
            const Rect& f = o->rect;
            // Clips the last exposed page to the PDF's frame and aims at the middle of what is
            // visible. With a frame at y 100 to 500 and a page at y 300 to 700, the overlap is 300
            // to 500 and the stroke starts at y = 400; the page's own middle, 500, would lie on
            // the frame's edge.
            float l = std::max(rect.x, f.x), t = std::max(rect.y, f.y);
            float r = std::min(rect.x + rect.width, f.x + f.width), bt = std::min(rect.y + rect.height, f.y + f.height);
            BOARD_CHECK(r > l && bt > t);
            Vec2 at{(l + r) / 2, (t + bt) / 2};
            use_pen(window, board);
            window.draw_now();
            // The same point serves as a window position here and as a board position in the
            // contains check below, so the step relies on a view that is neither panned nor
            // zoomed. Adding the stroke may also move the stored objects, so o, f and document
            // shouldn't be used after it.
            draw_stroke(window, at, {at.x + 12, at.y + 8});
            const auto& last = b.model.doc.objects.back();
            BOARD_CHECK(last.content.is<Content::Ink>() && last.attachment && last.attachment->parent == s.ids[0] &&
                  last.attachment->page == page);
            s.ids.push_back(last.id);
            auto ink_frame = b.model.doc.frame(last);
            BOARD_CHECK(ink_frame && ink_frame->contains(at));
            return next(21);
        }
        // Reached as step 21, but any unlisted number lands here too, and ids.back() needs a
        // non-empty list.
        default: {
            Id ink = s.ids.back();
            if (!b.textures.contains(TextureKey::ink(ink))) return false;
            board.update([&](Board& bd, gui::Context<Board>& cx) {
                bd.model.selection = s.ids[0];
                bd.return_to_class_page(cx);
            });
            // The ink is bound to the adjacent page, so it must lose its frame once the PDF is
            // back on page 0.
            BOARD_CHECK_OR(!frame_of(b, ink).has_value(), "detached-page ink leaked onto followed page");
            BOARD_CHECK(!b.pdf_reading());
            auto stored = [&] {
                std::vector<Rect> out;
                for (const auto& o : b.model.doc.objects) out.push_back(o.rect);
                return out;
            };
            // Fitting may change only pan and zoom, so the stored rectangles are compared exactly,
            // before and after.
            auto before = stored();
            board.update([&](Board& bd, gui::Context<Board>& cx) { bd.fit_content(cx); });
            auto after = stored();
            BOARD_CHECK_OR(before.size() == after.size() && frames_equal(before, after, before.size()),
                     "fit changed shared object placement");
            BOARD_CHECK(std::isfinite(b.model.zoom) && std::isfinite(b.model.pan.x) && std::isfinite(b.model.pan.y));
            line("FIT_CONTENT_OK local_view_only=true");
            line("PDF_READING_UI_OK continuous_pages=true placement_unchanged=true classroom_page_unchanged=true "
                 "ink_page_bound=true reset_follow=true");
            return true;
        }
    }
}

// Returns the first key of another user that already has a video frame. Own streams and streams
// without a frame are passed over, and nullopt means keep waiting. The keys are taken by value so
// that the match can be moved out.
std::optional<media::MediaKey> find_remote_stream(std::vector<media::MediaKey> keys, const media::MediaSession& session) {
    for (auto& key : keys)
        if (key.second != session.own_user_id() && session.video_frame(key)) return std::move(key);
    return std::nullopt;
}

// Runs steps 0 to 5 in order. Steps 2 to 4 each require a minimum time as well as growing
// counters, measured from step_start, so a transition into them must pass restart = true.
core::Result<bool> rtc_step(gui::Window& window, const gui::Entity<Board>& board, RtcState& s) {
    window.draw_now();
    const Board& b = board.read();
    auto media = b.media;
    const auto& session = media.read();
    const auto& status = session.status();
    auto next = [&](std::uint32_t n, bool restart) {
        s.step = n;
        if (restart) s.step_start = Steady::now();
        board.update([](Board&, gui::Context<Board>& cx) { cx.notify(); });
        return false;
    };
    auto notify = [&] { board.update([](Board&, gui::Context<Board>& cx) { cx.notify(); }); };
    switch (s.step) {
        case 0: {
            auto joined = media.update([&](media::MediaSession& m, gui::Context<media::MediaSession>& cx) {
                return m.join_test_room("scene-test", true, window, cx);
            });
            if (!joined) return failed("TRTC credentials/join " + joined.error());
            return next(1, false);
        }
        case 1: {
            // The key is tested first because indexing a const JSON object with a missing key
            // isn't allowed.
            if (status.is_object() && status.contains("error") && !status["error"].is_null())
                return failed("RTC error: " + status["error"].dump());
            const std::optional<media::MediaKey> remote = find_remote_stream(session.video_users(), session);
            if (!remote) {
                notify();
                return false;
            }
            media::MediaKey own{remote->first, session.own_user_id()};
            board.update([&](Board& bd, gui::Context<Board>& cx) {
                // The order matters: this view becomes the front object that step 2 deletes, while
                // its duplicate is kept in s.second to prove that it survives.
                bd.add_object(Content::Live{remote->first, remote->second}, "通话画面", 320, 180, bd.to_board({50, 50}), cx);
                s.second = bd.add_object(Content::Live{remote->first, remote->second}, "通话画面", 320, 180,
                                         bd.to_board({420, 50}), cx);
                bd.add_object(Content::Live{own.first, own.second}, "通话画面", 320, 180, bd.to_board({50, 290}), cx);
                bd.insert_video(packaged_test_video(), cx);
            });
            return next(2, true);
        }
        case 2: {
            for (const auto& [id, v] : b.videos)
                if (v.state.ready && !v.state.playing) {
                    // The id is copied and the loop is left straight after the commands, so
                    // iteration doesn't go on over a map that they may have changed.
                    Id vid = id;
                    board.update([&](Board& bd, gui::Context<Board>& cx) {
                        bd.model.selection = vid;
                        bd.video_command(3, 1, cx);
                        bd.video_command(1, 0, cx);
                    });
                    break;
                }
            if (!(b.live_paints >= 20 && b.movie_paints >= 10)) return false;
            if (whole_seconds(s.step_start) < 3) return false;
            if (!(status.contains("rxAudio") && status["rxAudio"].is_number_unsigned() && status["rxAudio"].get<std::uint64_t>() > 0))
                return false;
            s.frame_baseline = session.frames_received();
            // A missing count becomes 0 here, so later steps need just a positive one; there a
            // missing count is a failure.
            s.audio_baseline = status_decoded_audio(status).value_or(0);
            BOARD_CHECK(!b.model.doc.objects.empty());
            Id first = b.model.doc.objects.front().id;
            board.update([&](Board& bd, gui::Context<Board>& cx) {
                bd.model.selection = first;
                bd.delete_selection(cx);
            });
            BOARD_CHECK(s.second && b.model.doc.get(*s.second));
            board.update([&](Board& bd, gui::Context<Board>& cx) {
                bd.model.selection = s.second;
                bd.scale_selection(1.2f, cx);
            });
            return next(3, true);
        }
        case 3: {
            BOARD_CHECK_OR(status_phase(status) == 2, "deleting view ended call");
            // Needs both three seconds and more than 10 new frames: from a baseline of 200, the
            // step goes on at 211.
            if (whole_seconds(s.step_start) < 3 || session.frames_received() <= s.frame_baseline + 10) return false;
            // Ids are collected first, since removing objects while walking the list would disturb
            // the iteration.
            std::vector<Id> ids;
            for (const auto& o : b.model.doc.objects) ids.push_back(o.id);
            board.update([&](Board& bd, gui::Context<Board>& cx) {
                for (const auto& id : ids) bd.remove_with_children(id, cx);
            });
            auto audio = status_decoded_audio(status);
            BOARD_CHECK_OR(audio && *audio > s.audio_baseline, "audio stopped after deleting one view");
            s.audio_baseline = *audio;
            s.frame_baseline = session.frames_received();
            // Brings players in line with the now empty document, so no video may be left.
            board.update([&](Board& bd, gui::Context<Board>& cx) { bd.sync_resources(cx); });
            BOARD_CHECK(b.videos.empty());
            return next(4, true);
        }
        case 4: {
            // With no view on the board, the call must stay in phase 2 and go on receiving frames
            // and decoding audio.
            BOARD_CHECK_OR(status_phase(status) == 2, "no objects must not hang up");
            if (whole_seconds(s.step_start) < 2 || session.frames_received() <= s.frame_baseline + 5) return false;
            auto audio = status_decoded_audio(status);
            BOARD_CHECK_OR(audio && *audio > s.audio_baseline, "audio stopped after deleting all views");
            line("LIVE_OBJECTS_OK frames=" + std::to_string(session.frames_received()) +
                 " video_paints=" + std::to_string(b.live_paints) +
                 " duplicate_views=true movie_concurrent=true delete_all_keeps_call=true decoded_audio_frames=" +
                 nlohmann::ordered_json(*audio).dump());
            media.update([](media::MediaSession& m, gui::Context<media::MediaSession>& cx) { m.hang_up(cx); });
            return next(5, false);
        }
        default: {
            // Hanging up may take time, so this polls until the phase reads 0; only then must the
            // frame cache be empty.
            if (!call_left(status)) {
                notify();
                return false;
            }
            BOARD_CHECK(session.cached_frames() == 0);
            line("SCENE_RTC_SMOKE_OK exit_seen=true frames_cleared=true");
            return true;
        }
    }
}

}  // namespace scene::checks
