#pragma once
// `workspace::cloud_scene::CloudScene`: the entity that makes one classroom board the
// shared board of a live class. It takes the room state, turns the board's edits into
// shared changes, writes them one at a time under the room connection's lease (on the
// background executor) and projects the confirmed and local state onto the board.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "control/pdf_view/pdf_view.hpp"
#include "control/records/preparation.hpp"
#include "control/room/room.hpp"
#include "gui/gui.hpp"
#include "scene/board.hpp"
#include "scene/pdf_live_view.hpp"
#include "workspace/cloud_scene/core.hpp"
#include "workspace/cloud_scene/hydration/hydration.hpp"
#include "workspace/cloud_scene/material_drag.hpp"
#include "workspace/cloud_scene/playback.hpp"
#include "workspace/cloud_scene/strokes.hpp"

namespace workspace::cloud_scene {

inline constexpr std::chrono::milliseconds SYNC_PERIOD{150};

namespace texts {
inline constexpr std::string_view NO_LAYOUT_PERMISSION = "当前没有课件操作权限";
inline constexpr std::string_view FINISH_GESTURE_FIRST = "请先结束当前绘制或拖动";
inline constexpr std::string_view LAYOUT_UNDONE = "已在本机撤销布局 · 正在同步";
inline constexpr std::string_view LAYOUT_REDONE = "已在本机重做布局 · 正在同步";
inline constexpr std::string_view INK_STROKE_NAME = "共享笔迹";
inline constexpr std::string_view TEACHER_ONLY_INSERT = "仅老师可以插入课堂对象";
inline constexpr std::string_view WAIT_FOR_CONNECTION = "请等待课堂连接恢复后插入";
inline constexpr std::string_view TILE_OFFLINE = "此画面已离线，请等待通话恢复";
inline constexpr std::string_view LOADING_PREPARATIONS = "正在读取本课备课…";
inline constexpr std::string_view PREPARATIONS_LOADED = "打开备课后，可拖入或点击插入课件";
inline constexpr std::string_view PINNING = "正在固定本次使用的备课版本…";
inline constexpr std::string_view PINNED = "已固定备课版本 · 拖入白板即与学生共享";
inline constexpr std::string_view BAD_SNAPSHOT_ID = "备课版本编号无效";
}  // namespace texts

// What the self-tests read of the board's ink, PDFs and readings.
struct BoardStroke {
    core::Uuid id;
    scene::Rect frame;
    std::optional<core::Uuid> parent;
    std::optional<std::uint64_t> page;
    bool operator==(const BoardStroke&) const = default;
};
struct ReadingLease {
    std::uint64_t control_epoch = 0;
    std::uint64_t sequence = 0;
    bool holds_control = false;
    bool shows_live_view = false;
    bool shows_durable_anchor = false;
    bool operator==(const ReadingLease&) const = default;
};

inline constexpr std::uint32_t LAST_SELF_TEST_STEP = 40;

// A call tile's stream in the real-time room: provider room id and vendor user id.
struct CallTileKey {
    std::string room;
    std::string user;
};

class CloudScene {
public:
    static CloudScene create(gui::Entity<scene::Board> board, std::string course_id, gui::Context<CloudScene>& cx);

    // The room view's tick (or a test's): the room state as the worker holds it.
    void apply_room_state(std::optional<SessionClient> client, bool teacher, const Json& me, const Json& participants,
                          const Json& media_plan, const Json& scene, gui::Context<CloudScene>& cx);
    // The same read from a joined room.
    void apply_room(const control::room::RoomHandle& room, bool teacher, gui::Context<CloudScene>& cx);

    void sync(gui::Context<CloudScene>& cx);
    void on_board_changed(gui::Context<CloudScene>& cx);
    void refresh_board_objects(gui::Context<CloudScene>& cx);
    void reconcile(gui::Context<CloudScene>& cx);
    // The projection: prunes content no material carries, hands pictures to the board
    // and starts the next hydration.
    void apply_to_board(gui::Context<CloudScene>& cx);
    void on_hydrated(const core::Uuid& object, const core::Uuid& content, Hydrated result,
                     gui::Context<CloudScene>& cx);
    void refresh_pdf_pages(gui::Context<CloudScene>& cx);
    // Each shared PDF's current page as its index in the document; whether a PDF on the
    // board shows another page than that.
    std::unordered_map<core::Uuid, std::uint64_t> shared_page_indexes() const;
    bool pdf_pages_astray() const;
    void retry_images(gui::Context<CloudScene>& cx);
    // Nothing when the step went through, else the refusal text (also shown).
    std::optional<std::string> layout_undo_redo(std::uint8_t redo, gui::Context<CloudScene>& cx);
    void ink_undo_redo(std::uint8_t redo, gui::Context<CloudScene>& cx);
    // Every shared video's position and play state, by the service clock.
    void align_playback(gui::Context<CloudScene>& cx);
    void on_playback_requested(const scene::PlaybackRequest& request, gui::Context<CloudScene>& cx);
    // A new object at the drop point (board units) or at the default place, shown at
    // once and written afterwards; none for a student or without a room connection.
    std::optional<core::Uuid> insert(Proposal proposal, std::optional<scene::Vec2> at, gui::Context<CloudScene>& cx);
    // The call tile of the publisher whose stream this is.
    std::optional<core::Uuid> insert_call_tile(const CallTileKey& key, std::optional<scene::Vec2> at,
                                               gui::Context<CloudScene>& cx);

    // The course's preparations, and pinning one version for this class.
    void load_preparations(gui::Context<CloudScene>& cx);
    void pin_preparation(const std::string& id, gui::Context<CloudScene>& cx);
    // The two preparation requests, run on the background executor: the course's
    // preparation list, and the pinned version's items (published anew, then read).
    static core::Result<std::vector<control::Summary>> list_preparations_task(const SessionClient& client,
                                                                              const std::string& course);
    static core::Result<std::vector<Proposal>> fetch_preparation_snapshot(const SessionClient& client,
                                                                          const std::string& id);
    void on_preparations_loaded(core::Result<std::vector<control::Summary>> result, gui::Context<CloudScene>& cx);
    void on_preparation_pinned(core::Result<std::vector<Proposal>> result, gui::Context<CloudScene>& cx);

    // Shared reading of PDFs.
    struct ReadingRequest {
        struct Control {
            std::uint64_t expected_epoch = 0;
            std::optional<core::Uuid> owner;
        };
        struct View {
            control::pdf_view::ReadingMove move;
        };
        struct Renew {
            model::State state;
        };
        std::variant<Control, View, Renew> value;
    };
    struct ReadingOutcome {
        core::Result<model::State> written;
        std::optional<model::State> reread;
    };
    std::optional<std::string> apply_confirmed_reading(model::State state);
    void apply_reading_to_board(gui::Context<CloudScene>& cx);
    std::optional<model::Anchor> pdf_view_anchor(const core::Uuid& object,
                                                 const scene::pdf_view::PdfViewPosition& view) const;
    void on_pdf_view_changed(const scene::PdfViewChanged& event, gui::Context<CloudScene>& cx);
    void on_pdf_reading_ended(const scene::PdfReadingEnded& event, gui::Context<CloudScene>& cx);
    void follow_shared_reading(gui::Context<CloudScene>& cx);
    void set_reading_control(bool to_student, bool end, gui::Context<CloudScene>& cx);
    void reading_tick(gui::Context<CloudScene>& cx);
    void start_reading_request(const core::Uuid& instance, ReadingRequest request, gui::Context<CloudScene>& cx);
    void on_reading_result(ReadingOutcome outcome, const std::string& connection, const core::Uuid& instance,
                           std::optional<scene::pdf_view::PdfViewPosition> resume, gui::Context<CloudScene>& cx);
    // The view this client publishes on the live channel.
    std::optional<scene::PdfLiveView> local_pdf_live_view(const core::Uuid& class_session, std::int64_t media_epoch);
    // A received live view with the call layer's sender user id: the sender found in the
    // roster, then offered as below; true when taken.
    bool accept_pdf_live_view(const scene::PdfLiveView& view, std::string_view sender_user_id,
                              const core::Uuid& class_session, std::int64_t media_epoch, gui::Context<CloudScene>& cx);
    // A received live view of this sender (its roster entry with the view's connection and
    // lease term); true when it was taken as the instance's live view.
    bool apply_pdf_live_view(const scene::PdfLiveView& view, const model::ReadingIdentity& sender,
                             const core::Uuid& class_session, std::int64_t media_epoch, gui::Context<CloudScene>& cx);

    // The reading status of the selected PDF for the classroom view.
    struct ReadingStatus {
        std::string text;
        bool may_control = false;
        bool student_present = false;
        bool request_failed = false;
    };
    std::optional<ReadingStatus> reading_status_label() const;

    // Live ink previews: the parent of a stroke being drawn (0 parent only, 1 parent and
    // page, 2 no valid parent) and the frame a received preview is drawn into.
    struct PreviewParent {
        int kind = 2;
        std::optional<core::Uuid> page;
    };
    PreviewParent preview_parent(const core::Uuid& parent, bool with_page, std::uint64_t page_index) const;
    std::optional<scene::Rect> map_received_preview(const scene::InkPreview& preview) const;
    // The page ids of a shared PDF material.
    std::optional<std::vector<core::Uuid>> pdf_page_ids(const core::Uuid& object) const;

    // The side panel "本课备课".
    gui::Div render(gui::Window& window, gui::Context<CloudScene>& cx);
    gui::Div render_panel(gui::Window& window, gui::Context<CloudScene>& cx);
    // One entry of the panel's preparations ("cloud-prep", i) and of the pinned
    // preparation's materials ("cloud-item", i), drawn by the library's list builders.
    gui::Div cloud_prep_row(std::size_t index, const control::Summary& summary, gui::Context<CloudScene>& cx);
    gui::Div cloud_item_row(std::size_t index, const Proposal& entry, gui::Context<CloudScene>& cx);

    // Forgets every live view received (the live channel lost or changed its context).
    void reset_pdf_live_views(gui::Context<CloudScene>& cx);

    // Queries of the self-tests, read from the board as it is now.
    // Ink objects sorted by stroke id, and the same in the board's paint order.
    std::vector<BoardStroke> board_object_ids() const;
    std::vector<BoardStroke> board_ink_strokes() const;
    // Shared PDF objects with their current page, sorted by object id.
    std::vector<std::pair<core::Uuid, std::uint64_t>> board_pdf_pages() const;
    // Every PDF object with its view (the local-reading entry, else its page whole),
    // and the PDF objects with a local-reading entry; both sorted by object id.
    std::vector<std::pair<core::Uuid, scene::pdf_view::PdfViewPosition>> board_pdf_views() const;
    std::vector<core::Uuid> board_pdf_ids() const;
    std::map<core::Uuid, scene::video::VideoPlayerState> board_players() const;
    // For the first PDF with a reading state; all zero and false without one.
    ReadingLease reading_lease_for_test() const;

    // One numbered step of the shared board's self-test: the failure text of its
    // first failed check, or nothing. `run_self_test_step` stops the program on one.
    std::optional<std::string> self_test(std::uint32_t step, gui::Context<CloudScene>& cx);
    void run_self_test_step(std::uint32_t step, gui::Context<CloudScene>& cx);
    // The ink steps' board actions, done through the board as a user does them.
    // A pen stroke of 100 points drawn over the board object; false when it is not on the board.
    bool draw_test_stroke(const core::Uuid& object);
    // Up to step 38 the board's undo (its redo at 38); later steps select the stroke of the
    // newest ink undo step and scale it by 1.2 (39) or delete it. A failure text, or nothing.
    std::optional<std::string> ink_history_test_step(std::uint32_t step);
    // Pen tool, nothing selected, then the board's undo or redo command.
    void test_board_undo_redo(bool redo);
    // The stroke selected, then scaled by 1.2 or deleted; false when it is not on the board.
    bool test_edit_stroke(const core::Uuid& stroke, bool scale);

    // The side panel's commands.
    void retry_scene(gui::Context<CloudScene>& cx);
    void discard_scene(gui::Context<CloudScene>& cx);
    void retry_ink(gui::Context<CloudScene>& cx);
    void discard_ink_changes(gui::Context<CloudScene>& cx);

    std::vector<ReplicaObject> objects() const { return replica_objects(core.replica); }
    // Nothing waits to be written or loaded and the board holds what the replica shows.
    bool is_settled() const;
    // What keeps the board from ever settling, as the self-tests report it: a refused
    // scene write or a failed material download; none while it may still settle.
    std::optional<std::string> settle_failure() const;

    gui::Entity<scene::Board> board;
    std::string course_id;
    BoardCore core;
    std::string notice;
    std::string error;  // the last preparation load or pin failure
    bool loading_preparations = false;  // a list or a pin request runs; either start waits for it
    std::vector<control::Summary> preparations;
    std::vector<Proposal> pinned_items;
    // The instant of local edits (playback intents); tests give their own.
    std::function<Monotonic::time_point()> now = [] { return Monotonic::now(); };

    // Content by asset version id. A picture's large form only while its object is near.
    struct Picture {
        gui::Image small;
        std::optional<gui::Image> large;
    };
    std::map<core::Uuid, Picture> images;
    std::map<core::Uuid, HydratedPdf> pdf_documents;
    std::map<core::Uuid, std::shared_ptr<const scene::video::CacheFile>> video_sources;
    std::map<core::Uuid, std::string> web_addresses;
    std::map<core::Uuid, std::string> hydration_failures;
    bool hydrating = false;
    std::map<core::Uuid, control::pdf_view::SharedReading> readings;
    std::set<core::Uuid> detached;
    std::map<core::Uuid, Monotonic::time_point> local_moves;
    bool reading_in_flight = false;
    std::string reading_text;
    // The roster and media plan of the last intake (live view senders).
    Json participants;
    Json media_plan;
    // The board's PDF page indexes after the last page refresh (a turn is what
    // differs from it).
    std::map<core::Uuid, std::uint64_t> recorded_pdf_pages;

    std::vector<ReplicaObject> pushed_objects;
    bool pushed_editable = false;
    Publishers pushed_publishers;

private:
    void sync_ink(gui::Context<CloudScene>& cx);
    // The shared-reading part of the room-state intake.
    void take_readings(const Json& scene);
    void ink_pass(const scene::Board& b);
    // The z a board stroke is ordered by: its pending placement's, else its head's, else
    // the count of strokes shown.
    std::int32_t ink_sort_key(const scene::BoardObject& stroke) const { return core.ink.sort_key(stroke.id); }
    void layout_pass(const scene::Board& b);
    // The index of a page in a shared PDF's page list.
    std::optional<std::uint64_t> page_index(const core::Uuid& pdf, const core::Uuid& page) const;
    void show_notice(std::string text, gui::Context<CloudScene>& cx);
    void refuse_insert(std::string_view text, gui::Context<CloudScene>& cx);
    // The new object becomes the selection under the select tool; a gesture ends first.
    void select_inserted(const core::Uuid& id);

    // The shared ink as the board shows it, brought up to date by each reconcile.
    StrokeProjection strokes_;
    // A reconcile found a gesture running; the next intake does it.
    bool reconcile_deferred_ = false;
    std::vector<gui::Subscription> subscriptions_;
};

// Creates the entity for a board and starts its 150 ms cycle.
gui::Entity<CloudScene> open_cloud_scene(gui::App& app, gui::Entity<scene::Board> board, std::string course_id);

}  // namespace workspace::cloud_scene
