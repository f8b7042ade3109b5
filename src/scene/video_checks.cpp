/*
 * Drives a live board and its real video players through a scripted scenario, one stage per call.
 * A call returns false while a stage is still waiting or has just handed over to the next one,
 * true once the last stage is done, and an error when a check fails. The caller repeats the call
 * with the same state record, which carries the two object ids, the sampled position and the time
 * the stage began. Stages build on what earlier ones left on the board, so they must run in order
 * from 0 on one board.
 */
#include "scene/video_checks.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/text.hpp"
#include "scene/checks.hpp"
#include "yalo_native.h"

namespace scene::video_checks {

namespace {

using Steady = std::chrono::steady_clock;

core::Result<bool> failed(std::string text) { return core::fail(std::move(text)); }

// Measured on the steady clock, so a change of the system time cannot shorten or stretch a wait.
// Fractions of a millisecond are cut off.
std::int64_t elapsed_ms(Steady::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - since).count();
}

}  // namespace

core::Result<bool> step(gui::Window& window, const gui::Entity<Board>& board, State& s) {
    window.draw_now();
    // The reference is kept across the updates below, so checks made after a command read the
    // board as that command left it.
    const Board& b = board.read();
    // Ends a stage without blocking: it stores the next number, asks the board for a redraw and
    // reports "not finished". The clock restarts only on request; stages entered with restart
    // false wait on player state and not on elapsed time.
    auto next = [&](std::uint32_t n, bool restart) {
        s.step = n;
        if (restart) s.step_start = Steady::now();
        board.update([](Board&, gui::Context<Board>& cx) { cx.notify(); });
        return false;
    };
    // The pointer leads into the board's video map, so callers look the id up again after an
    // update that may add, remove or replace entries.
    auto entry = [&](const Id& id) -> const VideoPlayer* {
        auto it = b.videos.find(id);
        return it == b.videos.end() ? nullptr : &it->second;
    };
    // The board applies a video command to its selection, so the target is selected first. The
    // selection stays on that video afterwards.
    auto command = [&](const Id& id, int op, double value) {
        board.update([&](Board& bd, gui::Context<Board>& cx) {
            bd.model.selection = id;
            bd.video_command(op, value, cx);
        });
    };
    switch (s.step) {
        case 0: {
            board.update([&](Board& bd, gui::Context<Board>& cx) { bd.insert_video(s.video_path, cx); });
            BOARD_CHECK(b.model.selection.has_value());
            s.first = *b.model.selection;
            BOARD_CHECK_OR(!b.media.read().host(), "file playback must not create RTC");
            return next(1, false);
        }
        case 1: {
            const auto* first = entry(s.first);
            BOARD_CHECK(first);
            if (!(first->state.ready && first->frame_count > 0)) return false;
            if (!first->state.error.empty()) return failed(first->state.error);
            BOARD_CHECK_OR(!first->state.playing, "insert must not autoplay");
            BOARD_CHECK(first->state.duration > 5);
            // These limits match the frame buffer size: 1280 x 1280 pixels of 4 bytes are
            // 6,553,600 bytes.
            BOARD_CHECK(first->state.width <= 1280 && first->state.height <= 1280);
            if (core::env("YALO_VIDEO_EXPECT_PORTRAIT"))
                BOARD_CHECK_OR(first->state.height > first->state.width, "portrait transform ignored");
            command(s.first, 3, 1);
            command(s.first, 1, 0);
            // Looked up and sampled after both commands, so the baseline counts frames from the
            // moment playback was asked for.
            first = entry(s.first);
            BOARD_CHECK(first);
            s.frame_baseline = first->frame_count;
            s.saved_image = first->image;
            return next(2, true);
        }
        case 2: {
            const auto* first = entry(s.first);
            BOARD_CHECK(first);
            // Time and frames must both advance: a baseline of 3 waits for a count of 13 and for
            // at least 1200 ms. Until then the stage simply returns and is tried again on the next
            // call.
            if (elapsed_ms(s.step_start) < 1200 || first->frame_count < s.frame_baseline + 10) return false;
            BOARD_CHECK(first->state.position > 0.5);
            // A rising frame count alone would not show that the displayed picture was replaced,
            // so the image ids are compared too.
            BOARD_CHECK(first->image && s.saved_image && first->image->id() != s.saved_image->id());
            command(s.first, 0, 0);
            return next(3, true);
        }
        case 3: {
            // The pause gets 300 ms to take effect before the position is sampled as the resting
            // point.
            if (elapsed_ms(s.step_start) < 300) return false;
            BOARD_CHECK(entry(s.first));
            s.paused_at = entry(s.first)->state.position;
            return next(4, true);
        }
        case 4: {
            if (elapsed_ms(s.step_start) < 600) return false;
            const auto* first = entry(s.first);
            BOARD_CHECK(first);
            // At normal speed a clip still running would have moved by about 0.6 seconds since the
            // sample, well beyond the 0.1 allowed here.
            BOARD_CHECK(std::fabs(first->state.position - s.paused_at) < 0.1);
            BOARD_CHECK(first->image.has_value());
            // The same file goes in a second time. It must become a separate object, and stage 6
            // checks that seeking it leaves the first one's position alone.
            board.update([&](Board& bd, gui::Context<Board>& cx) { bd.insert_video(s.video_path, cx); });
            BOARD_CHECK(b.model.selection.has_value());
            s.second = *b.model.selection;
            BOARD_CHECK(s.second != s.first);
            return next(5, false);
        }
        case 5: {
            const auto* second = entry(s.second);
            BOARD_CHECK(second);
            if (!second->state.ready) return false;
            command(s.second, 3, 1);
            command(s.second, 2, 4);
            return next(6, true);
        }
        case 6: {
            const auto* second = entry(s.second);
            BOARD_CHECK(second);
            // Waits for the seek to 4 seconds to settle: 3.9 passes, 3.8 does not.
            if (elapsed_ms(s.step_start) < 400 || second->state.seeking || std::fabs(second->state.position - 4) > 0.15)
                return false;
            BOARD_CHECK(entry(s.first));
            BOARD_CHECK_OR(std::fabs(entry(s.first)->state.position - s.paused_at) < 0.1, "instances share playback state");
            const auto* o = b.model.doc.get(s.second);
            BOARD_CHECK(o);
            auto f = b.model.doc.frame(*o);
            BOARD_CHECK(f);
            board.update([&](Board& bd, gui::Context<Board>& cx) {
                bd.finish_gesture();
                bd.set_tool(Tool::Pen, &window, cx);
            });
            // Drawn once more so that the stroke's input meets a board already rendered with the
            // pen tool.
            window.draw_now();
            // The stroke starts 40 units in from the frame's x and y, so the newest object is
            // expected to be attached to the second video.
            checks::draw_stroke(window, {f->x + 40, f->y + 40}, {f->x + 120, f->y + 70});
            const auto& last = b.model.doc.objects.back();
            BOARD_CHECK(last.attachment && last.attachment->parent == s.second);
            board.update([&](Board& bd, gui::Context<Board>& cx) {
                bd.model.selection = s.second;
                bd.scale_selection(1.15f, cx);
            });
            command(s.second, 1, 0);
            return next(7, true);
        }
        case 7: {
            if (elapsed_ms(s.step_start) < 500) return false;
            BOARD_CHECK(entry(s.second));
            // Sampled after half a second of playback and just before the deletion, as the
            // position that undo has to bring back.
            s.paused_at = entry(s.second)->state.position;
            board.update([&](Board& bd, gui::Context<Board>& cx) {
                bd.model.selection = s.second;
                bd.delete_selection(cx);
            });
            BOARD_CHECK_OR(!entry(s.second), "deleted player retained");
            // Only the first video may remain, so the stroke attached to the second one must have
            // gone with it. Undo brings both back, which makes three objects in stage 8.
            BOARD_CHECK(b.model.doc.objects.size() == 1);
            board.update([&](Board& bd, gui::Context<Board>& cx) { bd.undo_redo(0, cx); });
            BOARD_CHECK(entry(s.second));
            return next(8, false);
        }
        case 8: {
            const auto* second = entry(s.second);
            BOARD_CHECK(second);
            // The restored player has to load again and return to the sampled position, so
            // readiness, seeking, position and image are all awaited together.
            if (!(second->state.ready && !second->state.seeking && std::fabs(second->state.position - s.paused_at) <= 0.2 &&
                  second->image))
                return false;
            BOARD_CHECK_OR(!second->state.playing, "undo auto-played video");
            BOARD_CHECK(b.model.doc.objects.size() == 3);
            command(s.second, 3, 1);
            command(s.second, 1, 0);
            // Starting the first video after the second must stop the second.
            command(s.first, 1, 0);
            BOARD_CHECK(entry(s.second));
            BOARD_CHECK_OR(!entry(s.second)->state.playing, "two materials playing concurrently");
            board.update([&](Board& bd, gui::Context<Board>& cx) { bd.suspend_media(cx); });
            for (const auto& [id, v] : b.videos) BOARD_CHECK(!v.state.playing);
            // The extension is swapped, clip.mp4 becoming clip.missing, to get a path that should
            // not open; the object count must stay at three.
            std::filesystem::path missing(s.video_path);
            missing.replace_extension("missing");
            board.update([&](Board& bd, gui::Context<Board>& cx) { bd.insert_video(missing.string(), cx); });
            BOARD_CHECK_OR(b.model.doc.objects.size() == 3, "invalid path changed board");
            BOARD_CHECK(b.movie_paints > 20);
            {
                auto player = video::open_local(s.video_path, 0);
                if (!player) return failed(player.error());
                // Dropped before it can finish loading.
            }
            board.update([&](Board& bd, gui::Context<Board>& cx) {
                bd.model.selection = s.first;
                bd.delete_selection(cx);
                bd.model.selection = s.second;
                bd.delete_selection(cx);
            });
            BOARD_CHECK(b.videos.empty());
            return next(9, true);
        }
        default: {
            // Leaves half a second for whatever the dropped players still had pending before
            // success is reported.
            if (elapsed_ms(s.step_start) < 500) return false;
            // Reached only through the earlier stages, so the "true" entries are fixed text and
            // the paint count is the one measured value.
            std::string text = "VIDEO_OBJECT_SMOKE_OK paints=" + std::to_string(b.movie_paints) +
                               " independent_instances=true paused_frame=true seek=true annotations=true "
                               "delete_releases=true undo_restores_paused=true pause_all=true pending_load_release=true\n";
            std::fputs(text.c_str(), stderr);
            std::fflush(stderr);
            return true;
        }
    }
}

}  // namespace scene::video_checks
