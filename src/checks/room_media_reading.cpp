/*
 * Lets the teacher and then the student scroll the shared PDF while the other side watches. For
 * each turn the teacher passes control, both sides poll until they see the transfer, meet, run a
 * fixed number of scroll rounds and wait for the durable anchor before they meet again. All
 * judgements are made on a `ReadingProbe` read inside a window update, so the loop itself holds no
 * rules about the reading state.
 */
#include "checks/room_media_reading.hpp"

#include "checks/room_media_flow.hpp"

namespace checks::room_media {

bool shared_pdf_hydrated(const View& view) {
    const auto& v = view.read();
    // Synced first: it ends the run on an error text of the room view.
    const bool synced = v.test_assert_scene_synced();
    return single_pdf_hydrated(synced, v.cloud.read().board_pdf_pages().size());
}

// Any turn other than 1 sends the second action. Only the teacher's side calls this, also for the
// turn that gives control to the student.
void pdf_control_handover(const View& view, std::uint32_t turn) {
    view.update([turn](auto& v, auto& cx) { v.test_action(turn == 1 ? 22 : 27, cx); });
}

// The values are filled in by position, so their order must follow the fields of `ReadingProbe`;
// two swapped flags would still compile.
ReadingProbe pdf_reading_lease(const View& view) {
    const auto& v = view.read();
    const auto lease = v.cloud.read().reading_lease_for_test();
    return ReadingProbe{lease.control_epoch, lease.sequence, lease.holds_control, lease.shows_live_view,
                        lease.shows_durable_anchor, v.accepted_pdf_views()};
}

// The controller's probe is read after its scroll in the same update, so it already reflects what
// the scroll changed locally.
ReadingProbe pdf_live_scroll(const View& view, std::string_view role, std::string_view controller) {
    if (controls(role, controller)) view.update([](auto& v, auto&) { v.run_pdf_live_view(); });
    return pdf_reading_lease(view);
}

gui::Task<> pdf_view_check(const gui::WindowHandle& window, const View& view) {
    using namespace std::chrono_literals;
    const Role role = must(role_from_env());
    const BarrierFolder barrier = must(BarrierFolder::from_env());

    const std::function<bool()> hydrated = [&] {
        return step(window, [&](gui::Window&, gui::App&) { return shared_pdf_hydrated(view); });
    };
    const std::function<std::string()> not_hydrated = [] { return std::string("PDF view test did not hydrate"); };
    co_await poll_until(hydrated, 50ms, 15, not_hydrated);

    for (const PdfTurn& turn : PDF_TURNS) {
        if (role.teacher) step(window, [&](gui::Window&, gui::App&) { pdf_control_handover(view, turn.turn); });
        const std::function<bool()> transferred = [&] {
            const ReadingProbe probe = step(window, [&](gui::Window&, gui::App&) { return pdf_reading_lease(view); });
            return control_transferred(probe, turn, role.text);
        };
        const std::function<std::string()> not_transferred = [&] {
            return "PDF control did not transfer to " + std::string(turn.controller);
        };
        co_await poll_until(transferred, 50ms, 15, not_transferred);

        const std::function<std::string(std::string_view)> ready = [&](std::string_view word) {
            return view_ready_file(turn.turn, word);
        };
        const std::string not_ready = "PDF peer not ready";
        co_await meet_pair(barrier, ready, role.text, "ready", not_ready);

        // A new object per turn, so a preview seen in turn 1 cannot count for turn 2. The viewer
        // is the student in turn 1 and the teacher in turn 2.
        LiveScroll scroll(!controls(role.text, turn.controller));
        // 60 rounds of 50 ms give at least 3 seconds. The loop does not stop early when the viewer
        // has seen a preview, so both sides go through the same number of rounds.
        for (std::uint32_t i = 0; i < PDF_SCROLLS; ++i) {
            co_await gui::timer(50ms);
            scroll.observe(step(window, [&](gui::Window&, gui::App&) {
                return pdf_live_scroll(view, role.text, turn.controller);
            }));
        }
        must(scroll.verdict());

        const std::function<bool()> handed_off = [&] {
            return reading_handed_off(step(window, [&](gui::Window&, gui::App&) { return pdf_reading_lease(view); }));
        };
        const std::function<std::string()> not_handed_off = [] {
            return std::string("PDF preview did not hand off to durable anchor");
        };
        co_await poll_until(handed_off, 50ms, 10, not_handed_off);

        const std::function<std::string(std::string_view)> done = [&](std::string_view word) {
            return view_done_file(turn.turn, word);
        };
        const std::string not_settled = "PDF peer did not settle";
        // Without this meeting the teacher could start the next turn while the student still polls
        // this one, and the new epoch would replace the sequence that poll reads.
        co_await meet_pair(barrier, done, role.text, "done", not_settled);
    }
    say(PDF_VIEW_LINE);
}

}  // namespace checks::room_media
