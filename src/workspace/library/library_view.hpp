/*
 * Declares the view, the outcomes its tasks can end in and the state they share. Each outcome
 * struct carries just the data `apply_outcome` needs to update the view, so background work never
 * writes to the view itself. An open preparation is spread over `preparation`, the input fields
 * and `note_item`; `draft_preparation` joins them, and `saved_fingerprint` tells whether the
 * result differs from what was last stored. The upload's progress and cancel flag are shared
 * pointers because the background work may outlive the view.
 */
#pragma once
// The material library of one course with its lesson preparation editor. All service
// work runs as one library task at a time; its outcome is applied on the UI thread.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "control/client.hpp"
#include "control/materials.hpp"
#include "gui/gui.hpp"
#include "scene/video.hpp"
#include "workspace/input/forms.hpp"
#include "workspace/ui/focus.hpp"
#include "workspace/library/rules.hpp"
#include "workspace/library_video/preview.hpp"
#include "workspace/library_web/preview.hpp"

namespace workspace::library {

using control::materials::CourseLibrary;

// The success of a library task. A write whose reload failed afterwards still
// carries what the service stored; `warning` then holds the text to show as an error.
namespace outcome {
// Result of a plain load and of writes that change only the course's materials. Without a library
// the view keeps the list it has.
struct Library {
    std::optional<CourseLibrary> library;
    std::string warning;
};
struct Opened {
    control::Preparation preparation;
    std::optional<CourseLibrary> library;
    std::string warning;
};
// Also the result of opening another preparation when the save before it succeeded but the opening
// failed. `library` is then empty and `warning` says why.
struct PreparationSaved {
    control::Preparation preparation;
    std::optional<CourseLibrary> library;
    std::string warning;
};
// Holds the whole extended draft, not just the new entry, and it has not been saved yet.
struct Added {
    control::Preparation preparation;
};
struct SnapshotPublished {
    std::string snapshot_id;
};
// Used for pictures and for the first page of a PDF.
struct ImagePreview {
    gui::Image image;
    std::string caption;
};
struct VideoPreview {
    std::shared_ptr<const scene::video::CacheFile> file;
    std::string name;
};
struct WebPreview {
    std::string url;
};
// Says that the edits were saved and the library may close now; it carries no data because nothing
// is shown afterwards.
struct Closed {};
}  // namespace outcome

using LibraryOutcome =
    std::variant<outcome::Library, outcome::Opened, outcome::PreparationSaved, outcome::Added,
                 outcome::SnapshotPublished, outcome::ImagePreview, outcome::VideoPreview, outcome::WebPreview,
                 outcome::Closed>;
using TaskResult = core::Result<LibraryOutcome>;

// Emitted when the library is to be closed.
struct LibraryClosed {};

// Clear it through `release_image_preview`, so that the app drops the image too.
struct ImagePreviewState {
    gui::Image image;
    std::string caption;
};

class LibraryView {
public:
    using Cx = gui::Context<LibraryView>;

    control::ControlClient client;
    std::string tenant_id;
    std::string course_id;
    std::string course_title;
    std::optional<CourseLibrary> library;
    std::optional<std::string> kind_filter;
    std::optional<std::string> selected_asset;
    // Tab reaches every button of the page.
    ui::ControlFocus controls;
    // Can lag behind the title and note fields until `fold_inputs` runs; read `draft_preparation`
    // for the current content.
    std::optional<control::Preparation> preparation;
    // Renewed only when a preparation is opened or saved. Adding, moving or removing entries must
    // leave it alone, or those edits would no longer count as unsaved.
    std::string saved_fingerprint;
    // The entry that the note field's text belongs to. Change it only after folding the field in.
    std::optional<std::string> note_item;
    input::LibraryFields fields;
    bool web_form_open = false;
    std::optional<ImagePreviewState> preview;
    std::optional<gui::Entity<library_video::Preview>> preview_video;
    std::optional<gui::Entity<library_web::Preview>> preview_web;
    // Set by `run_task` and cleared by `apply_outcome`; while it is set, user actions are ignored.
    bool busy = false;
    // True while a progress loop exists, which can be shortly after `busy` has cleared. It keeps a
    // second loop from starting.
    bool progress_polling = false;
    std::string status;
    bool status_is_error = false;
    std::shared_ptr<control::materials::UploadProgress> upload_progress =
        std::make_shared<control::materials::UploadProgress>();
    // One flag for the view's whole life: only the destructor sets it, and nothing sets it back.
    std::shared_ptr<std::atomic<bool>> upload_cancel = std::make_shared<std::atomic<bool>>(false);
    gui::Subscription search_observation;

    explicit LibraryView(control::ControlClient c) : client(std::move(c)) {}
    LibraryView(LibraryView&&) = default;
    LibraryView& operator=(LibraryView&&) = default;
    ~LibraryView();

    static gui::Entity<LibraryView> create(gui::App& app, control::ControlClient client, std::string tenant_id,
                                           std::string course_id, std::string course_title);

    // ---- state rules ----
    bool dirty() const;
    std::optional<control::Preparation> draft_preparation() const;
    static std::string preparation_fingerprint(const control::Preparation& p) { return fingerprint(p); }
    static void drop_entries_with_key(std::vector<control::Item>& items, std::string_view key) {
        // The namespace is needed here, since the bare name would find this member and call itself
        // without end.
        library::drop_entries_with_key(items, key);
    }
    void begin_note_edit(const std::string& item_id, const std::string& note_text, Cx& cx);
    void move_item(const std::string& item_id, std::size_t index, Cx& cx);

    // ---- task launchers ----
    void refresh(Cx& cx);
    void open_preparation(std::optional<std::string> id, Cx& cx);
    void save_preparation(Cx& cx);
    void close_library(Cx& cx);
    void publish(Cx& cx);
    void add_to_preparation(control::Asset asset, Cx& cx);
    void preview_asset(control::Asset asset, Cx& cx);
    void upload(std::string path, Cx& cx);
    void save_web_link(Cx& cx);
    void verify_finished_versions(std::string asset_id, Cx& cx);
    void run_task(std::string progress, std::function<TaskResult()> work, Cx& cx);
    void apply_outcome(TaskResult result, Cx& cx);
    // While a task runs its progress is read every PROGRESS_PERIOD; an idle library sets no timer.
    static constexpr std::chrono::milliseconds PROGRESS_PERIOD{150};
    bool progress_tick(Cx& cx);  // false: the loop ends

    // ---- handlers ----
    void select_asset(const std::string& id, Cx& cx);
    void set_kind_filter(std::optional<std::string> kind, Cx& cx);
    void toggle_web_form(Cx& cx);
    void close_web_form(Cx& cx);
    void pick_upload_file(Cx& cx);
    void close_image_preview(Cx& cx);
    void close_web_preview(Cx& cx);
    void close_video_preview(Cx& cx);
    void apply_note(Cx& cx);
    void remove_item(const std::string& item_id, Cx& cx);
    void move_up(const std::string& item_id, std::size_t row, Cx& cx);
    void move_down(const std::string& item_id, std::size_t row, Cx& cx);
    void drop_prep_item(const std::string& item_id, std::size_t row, Cx& cx);
    void drop_asset(const control::Asset& asset, Cx& cx);

    // ---- self-test hooks ----
    void test_material_fixture(int step, Cx& cx);
    bool test_preview_ready(Cx& cx);

    gui::Div render(gui::Window& window, Cx& cx);

private:
    // The page's regions (page.cpp).
    gui::Div render_header(Cx& cx);
    gui::Div render_library_card(const PageWidths& widths, Cx& cx);
    gui::Div render_assets(const PageWidths& widths, Cx& cx);
    gui::Div render_selection(Cx& cx);
    void add_card_panels(gui::Div& card, Cx& cx);
    gui::Div render_preparation_column(const PageWidths& widths, Cx& cx);
    gui::Div render_preparation_items(Cx& cx);

    void fold_inputs();
    void release_image_preview(gui::App& app);
};

}  // namespace workspace::library
