/*
 * Runs the library page: loads a course's materials, edits and publishes a preparation, and
 * previews, uploads and links materials. A launcher copies what it needs into a closure and hands
 * it to `run_task`, which sets `busy` and runs the closure in the background; `finish_task` then
 * brings the result to `apply_outcome`, which clears `busy` and updates the view. `busy` is the
 * gate for the whole page, so launchers and handlers do nothing while it is set. Unsaved edits sit
 * partly in the input fields, so code that replaces `preparation` or `note_item` has to fold those
 * fields in first or mean to discard them.
 */
#include "workspace/library/library_view.hpp"

#include <chrono>
#include <cstdlib>

#include "control/address.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"
#include "gui/image_decode.hpp"
#include "pdf/image.hpp"
#include "pdf/pdf.hpp"
#include "yalo_native.h"

namespace workspace::library {

using input::TextInput;
namespace materials = control::materials;

namespace {

// Carries one task from the background back to the view. `work` must not touch the view: it runs
// outside `view.update`, and the view may be gone before it ends.
gui::Task<> finish_task(gui::WeakEntity<LibraryView> view, std::function<TaskResult()> work) {
    TaskResult result = co_await gui::background(std::move(work));
    // A closed library drops the result; what the service did stays done.
    (void)view.update([&](LibraryView& v, LibraryView::Cx& cx) { v.apply_outcome(std::move(result), cx); });
}

// Waits first and ticks afterwards, so a task shorter than one period ends without its upload
// progress being read. The loop stops when `progress_tick` returns false or when the view no
// longer exists.
gui::Task<> progress_loop(gui::WeakEntity<LibraryView> view) {
    for (bool more = true; more;) {
        co_await gui::timer(LibraryView::PROGRESS_PERIOD);
        if (!view.update([&](LibraryView& v, LibraryView::Cx& cx) { more = v.progress_tick(cx); })) co_return;
    }
}

// The view is held weakly while the dialog is open, so it can close in the meantime. A cancelled
// or empty answer ends here without a message. If another task started while the dialog was open,
// `upload` reaches `run_task`, which ignores the chosen file.
gui::Task<> pick_file(gui::WeakEntity<LibraryView> view, gui::App* app) {
    gui::PathPromptOptions options;
    options.files = true;
    options.directories = false;
    options.multiple = false;
    options.prompt = texts::UPLOAD_PROMPT;
    gui::PathPromptAnswer answer = co_await app->prompt_for_paths(std::move(options));
    if (!answer || answer->empty()) co_return;
    std::string path = answer->front();
    (void)view.update([&](LibraryView& v, LibraryView::Cx& cx) { v.upload(std::move(path), cx); });
}

// The reload after a write: the write stays applied when only the reload fails.
template <class Make>
TaskResult reload_after(const control::ControlClient& client, const std::string& tenant, const std::string& course,
                        Make make) {
    // `make` is called once on either path: with the fresh library and an empty error, or with no
    // library and the error text. A failed reload therefore still counts as a success of the task,
    // and the caller turns the text into a warning.
    auto library = materials::list_course_library(client, tenant, course);
    if (!library) return make(std::nullopt, std::move(library.error()));
    return make(std::move(*library), std::string());
}

// Fetches the asset and picks the preview by the manifest's `kind`. It runs on the background
// thread and only returns data; the preview entities are created later in `apply_outcome`.
TaskResult preview_body(const control::ControlClient& client, const std::string& tenant, const std::string& course,
                        const control::Asset& asset) {
    auto content = materials::open_asset_version(client, tenant, course, asset);
    if (!content) return core::fail(std::move(content.error()));
    const control::Json& manifest = content->manifest;
    // A manifest that is no object, or whose `kind` is missing or not a string, gives an empty
    // kind. That matches none of the branches below and ends in the picture decoder.
    std::string kind = manifest.is_object() && manifest.contains("kind") && manifest["kind"].is_string()
                           ? manifest["kind"].get<std::string>()
                           : std::string();
    if (kind == "web_link") {
        // A web link keeps its address in the manifest's `content` object, so the asset's bytes
        // are not used. The stored address passes the same `validate_web_url` as a newly typed one
        // before it is opened.
        auto body = manifest.find("content");
        if (body == manifest.end() || !body->is_object() || !body->contains("url") || !(*body)["url"].is_string())
            return core::fail(texts::WEB_ADDRESS_MISSING);
        auto url = validate_web_url((*body)["url"].get<std::string>());
        if (!url) return core::fail(std::move(url.error()));
        return outcome::WebPreview{std::move(*url)};
    }
    if (kind == "video") {
        auto file = scene::video::cache_file(content->bytes);
        if (!file) return core::fail(std::move(file.error()));
        return outcome::VideoPreview{std::move(*file), asset.name};
    }
    if (kind == "pdf") {
        std::vector<std::uint8_t> bytes(content->bytes.begin(), content->bytes.end());
        auto document = pdf::open_shared(asset.name, std::move(bytes));
        if (!document) return core::fail(std::move(document.error()));
        // The result is checked only after the document has been closed, so a page that fails to
        // render does not leave the document open.
        auto raster = pdf::render_page(*document, 0);
        // Only the first page is shown, as a picture: the workers let go of the document.
        pdf::close_document(*document);
        if (!raster) return core::fail(std::move(raster.error()));
        return outcome::ImagePreview{pdf::bgra_to_image(std::move(*raster)),
                                     pdf_caption(asset.name, document->page_sizes.size())};
    }
    // Reached by every kind not handled above. The decoder's own error is replaced by one fixed
    // text.
    auto picture = gui::decode_image_within(content->bytes,
                                            gui::DecodeLimits{PICTURE_ALLOCATION, PICTURE_MAX_SIDE, PICTURE_MAX_SIDE},
                                            PREVIEW_WIDTH, PREVIEW_HEIGHT);
    if (!picture) return core::fail(texts::PICTURE_DECODE);  // an unknown format included
    return outcome::ImagePreview{pdf::bgra_to_image(std::move(picture->bytes), picture->width, picture->height),
                                 asset.name};
}

}  // namespace

// ---- creation and lifetime ----------------------------------------------------

gui::Entity<LibraryView> LibraryView::create(gui::App& app, control::ControlClient client, std::string tenant_id,
                                             std::string course_id, std::string course_title) {
    // The fields and the ids are set on a local view that is then returned into the entity. The
    // release hook is registered here because dropping the preview image needs the app, which the
    // destructor does not have.
    auto view = app.create<LibraryView>([&](Cx& cx) {
        cx.on_release([](LibraryView& v, gui::App& app) { v.release_image_preview(app); });
        LibraryView v(std::move(client));
        v.fields = input::LibraryFields::create(app);
        // Every change of the search text draws the list again.
        v.search_observation = cx.observe(v.fields.search_input,
                                          [](LibraryView&, const gui::Entity<TextInput>&, Cx& cx) { cx.notify(); });
        v.tenant_id = std::move(tenant_id);
        v.course_id = std::move(course_id);
        v.course_title = std::move(course_title);
        return v;
    });
    // The first load starts only once the entity holds the finished view, because `refresh` copies
    // the client, tenant and course from it and reports back through a weak handle to it.
    view.update([](LibraryView& v, Cx& cx) { v.refresh(cx); });
    return view;
}

// The null check is needed for moved-from views: moving one empties its `upload_cancel`, and
// destroying that shell must not cancel the upload of the view that took over.
LibraryView::~LibraryView() {
    // A running upload stops waiting at its next check.
    if (upload_cancel) upload_cancel->store(true, std::memory_order_seq_cst);
}

// The image has to be dropped from the app before the reset, since `preview` holds the handle that
// names it. Code that replaces or closes the picture goes through here; without a picture the call
// does nothing.
void LibraryView::release_image_preview(gui::App& app) {
    if (!preview) return;
    app.drop_image(preview->image);
    preview.reset();
}

// ---- state rules ---------------------------------------------------------------

std::optional<control::Preparation> LibraryView::draft_preparation() const {
    // Combines the stored preparation with what is typed in the title and note fields, without
    // changing the view. Saving, publishing and the dirty check work on this draft, so a note
    // counts even when it was never applied.
    if (!preparation) return std::nullopt;
    return draft_of(*preparation, fields.preparation_title_input.read().value(), note_item,
                    fields.note_input.read().value());
}

// Compares content by fingerprint instead of tracking edits, so typing a change and undoing it by
// hand leaves the view unchanged again. Without an open preparation it is false.
bool LibraryView::dirty() const {
    auto draft = draft_preparation();
    return draft && fingerprint(*draft) != saved_fingerprint;
}

// Writes the typed title and note back into `preparation`. Call it before changing `note_item` or
// the items; afterwards the text in the note field would belong to another entry or to none.
void LibraryView::fold_inputs() {
    if (auto draft = draft_preparation()) preparation = std::move(*draft);
}

// The fold comes first so that the note typed for the previous entry is kept under that entry.
// `item_id` and `note_text` are read after the fold has assigned a new `preparation`, so they must
// not refer into the old one.
void LibraryView::begin_note_edit(const std::string& item_id, const std::string& note_text, Cx&) {
    if (busy) return;
    fold_inputs();
    note_item = item_id;
    TextInput::set_text(fields.note_input, note_text);
}

// The qualified call is needed because this method hides the free function of the same name. No
// bound is checked here: the index goes on as the caller gave it.
void LibraryView::move_item(const std::string& item_id, std::size_t index, Cx& cx) {
    if (busy) return;
    fold_inputs();
    if (preparation) library::move_item(preparation->items, item_id, index);
    cx.notify();
}

// ---- tasks ---------------------------------------------------------------------

void LibraryView::run_task(std::string progress, std::function<TaskResult()> work, Cx& cx) {
    // The only place that sets `busy`, and the check that launchers without one of their own rely
    // on. Work passed in during a running task is discarded, not queued.
    if (busy) return;
    busy = true;
    fields.set_task_running(true);
    status = std::move(progress);
    status_is_error = false;
    // Clears the text left by the last upload; otherwise the next tick would show it over this
    // task's progress line.
    upload_progress->set(std::string());
    gui::spawn(finish_task(cx.weak_entity(), std::move(work))).detach();
    // The progress line is read only while a task runs.
    if (!progress_polling) {
        // The flag can still be set from the task before. If that task ended at 100 ms and this
        // one starts at 120 ms, the old loop's tick at 150 ms finds `busy` set again and goes on,
        // so a second loop must not be spawned.
        progress_polling = true;
        gui::spawn(progress_loop(cx.weak_entity())).detach();
    }
    cx.notify();
}

namespace {
// A launcher's own refusal: shown as an error, nothing started.
void refuse(LibraryView& v, std::string text, LibraryView::Cx& cx) {
    // Leaves `busy` and the fields alone, so the user can correct the input and try again at once.
    v.status = std::move(text);
    v.status_is_error = true;
    cx.notify();
}
}  // namespace

void LibraryView::refresh(Cx& cx) {
    // The client and ids are captured by value because the closure may outlive the view. If
    // loading fails, the library already shown stays in place.
    run_task(texts::LOADING,
             [client = client, tenant = tenant_id, course = course_id]() -> TaskResult {
                 auto library = materials::list_course_library(client, tenant, course);
                 if (!library) return core::fail(std::move(library.error()));
                 return outcome::Library{std::move(*library), {}};
             },
             cx);
}

void LibraryView::open_preparation(std::optional<std::string> id, Cx& cx) {
    if (busy) return;
    std::optional<control::Preparation> draft;
    // Unsaved edits are taken along and saved before the other preparation replaces them. This
    // happens before `run_task`, while the view may still be read.
    if (dirty()) draft = draft_preparation();
    run_task(texts::OPENING,
             [client = client, tenant = tenant_id, course = course_id, id = std::move(id),
              draft = std::move(draft)]() -> TaskResult {
                 std::optional<control::Preparation> saved;
                 if (draft) {
                     auto s = materials::save_preparation(client, tenant, *draft);
                     // A failed save ends the task before anything is opened or created, so the
                     // edits remain in the editor.
                     if (!s) return core::fail(std::move(s.error()));
                     saved = std::move(*s);
                 }
                 // With an id that preparation is fetched; without one a new preparation is
                 // created in this course.
                 auto opened = id ? materials::get_preparation(client, tenant, *id)
                                  : materials::create_preparation(client, tenant, course, texts::NEW_TITLE);
                 if (!opened) {
                     // The save before opening went through: keep its new revision.
                     if (saved)
                         return outcome::PreparationSaved{std::move(*saved), std::nullopt,
                                                          saved_but_not_opened(opened.error())};
                     return core::fail(std::move(opened.error()));
                 }
                 return reload_after(client, tenant, course, [&](std::optional<CourseLibrary> library, std::string error) {
                     return outcome::Opened{std::move(*opened), std::move(library),
                                            error.empty() ? error : opened_but_stale(error)};
                 });
             },
             cx);
}

void LibraryView::save_preparation(Cx& cx) {
    if (busy || !preparation) return;
    // The draft is taken when the task starts. `run_task` then disables the input fields, so the
    // typed text cannot run ahead of what is being saved.
    run_task(texts::SAVING,
             [client = client, tenant = tenant_id, course = course_id, draft = *draft_preparation()]() -> TaskResult {
                 auto saved = materials::save_preparation(client, tenant, draft);
                 if (!saved) return core::fail(std::move(saved.error()));
                 return reload_after(client, tenant, course, [&](std::optional<CourseLibrary> library, std::string error) {
                     return outcome::PreparationSaved{std::move(*saved), std::move(library),
                                                      error.empty() ? error : saved_but_stale(error)};
                 });
             },
             cx);
}

void LibraryView::close_library(Cx& cx) {
    if (busy) return;
    // With nothing to save the event goes out at once. Otherwise it waits for the save and is
    // emitted from `apply_outcome`; if the save fails, the library stays open with the edits and
    // the error.
    if (!dirty()) {
        cx.emit(LibraryClosed{});
        return;
    }
    run_task(texts::CLOSING,
             [client = client, tenant = tenant_id, draft = *draft_preparation()]() -> TaskResult {
                 auto saved = materials::save_preparation(client, tenant, draft);
                 if (!saved) return core::fail(std::move(saved.error()));
                 return outcome::Closed{};
             },
             cx);
}

void LibraryView::publish(Cx& cx) {
    // While a task runs nothing is refused either: its progress text stays.
    if (busy || !preparation) return;
    // Publishing is refused while there are unsaved edits, so the draft handed over below has the
    // same fingerprint as the last saved state.
    if (dirty()) return refuse(*this, texts::SAVE_FIRST, cx);
    run_task(texts::PUBLISHING,
             [client = client, tenant = tenant_id, draft = *draft_preparation()]() -> TaskResult {
                 auto id = materials::publish_preparation(client, tenant, draft);
                 if (!id) return core::fail(std::move(id.error()));
                 return outcome::SnapshotPublished{std::move(*id)};
             },
             cx);
}

void LibraryView::add_to_preparation(control::Asset asset, Cx& cx) {
    if (busy) return;
    auto draft = draft_preparation();
    if (!draft) return refuse(*this, texts::NO_PREPARATION, cx);
    // Refuses at the limit itself, so adding can fill the list to exactly MAX_ITEMS entries.
    if (draft->items.size() >= MAX_ITEMS) return refuse(*this, texts::TOO_MANY, cx);
    run_task(texts::ADDING,
             [client = client, tenant = tenant_id, draft = std::move(*draft), asset = std::move(asset)]() mutable
             -> TaskResult {
                 auto item = materials::version_manifest_id(client, tenant, asset);
                 if (!item) return core::fail(std::move(item.error()));
                 // The entry is added to the task's own copy of the draft, and nothing is saved.
                 // The view gets the longer list through `outcome::Added`, whose handling leaves
                 // `saved_fingerprint` as it was, so the preparation then counts as dirty.
                 draft.items.push_back(std::move(*item));
                 return outcome::Added{std::move(draft)};
             },
             cx);
}

void LibraryView::preview_asset(control::Asset asset, Cx& cx) {
    run_task(texts::PREVIEWING,
             [client = client, tenant = tenant_id, course = course_id, asset = std::move(asset)]() {
                 return preview_body(client, tenant, course, asset);
             },
             cx);
}

void LibraryView::upload(std::string path, Cx& cx) {
    // The cancel flag and the progress object are shared with the closure, so both stay valid when
    // the view closes during the upload, and the destructor can still signal through the flag.
    run_task(texts::UPLOADING,
             [client = client, tenant = tenant_id, course = course_id, path = std::move(path), cancel = upload_cancel,
              progress = upload_progress]() -> TaskResult {
                 auto asset = materials::upload_file(client, tenant, course, path, *cancel, progress);
                 if (!asset) return core::fail(std::move(asset.error()));
                 return reload_after(client, tenant, course, [&](std::optional<CourseLibrary> library, std::string error) {
                     return outcome::Library{std::move(library), error.empty() ? error : stored_but_stale(error)};
                 });
             },
             cx);
}

void LibraryView::save_web_link(Cx& cx) {
    if (busy) return;
    std::string name(fields.web_name_input.read().value());
    // The address is checked before the name, so when both are wrong the address error is the one
    // shown. The value sent is the one the check returned, not the raw field text.
    auto url = validate_web_url(fields.web_url_input.read().value());
    if (!url) return refuse(*this, std::move(url.error()), cx);
    // Trimming only serves to find a blank name; the name is sent as it was typed.
    if (core::trim_white_space(name).empty())
        return refuse(*this, texts::NO_WEB_NAME, cx);
    run_task(texts::SAVING_WEB,
             [client = client, tenant = tenant_id, course = course_id, name = std::move(name),
              url = std::move(*url)]() -> TaskResult {
                 auto path = materials::asset_path(tenant, "web-links");
                 if (!path) return core::fail(std::move(path.error()));
                 control::Json body = control::Json::object();
                 body["courseId"] = course;
                 body["name"] = name;
                 body["url"] = url;
                 auto sent = client.request<control::Json>("POST", *path, std::move(body));
                 if (!sent) return core::fail(std::move(sent.error()));
                 return reload_after(client, tenant, course, [&](std::optional<CourseLibrary> library, std::string error) {
                     return outcome::Library{std::move(library), error.empty() ? error : stored_but_stale(error)};
                 });
             },
             cx);
}

void LibraryView::verify_finished_versions(std::string asset_id, Cx& cx) {
    // There is no check of `busy` here because `run_task` makes it. When the restore succeeds but
    // the reload fails, the old list stays and the warning is shown.
    run_task(texts::VERIFYING,
             [client = client, tenant = tenant_id, course = course_id, id = std::move(asset_id)]() -> TaskResult {
                 auto restored = materials::restore_ready_version(client, tenant, id);
                 if (!restored) return core::fail(std::move(restored.error()));
                 return reload_after(client, tenant, course, [&](std::optional<CourseLibrary> library, std::string error) {
                     return outcome::Library{std::move(library), error.empty() ? error : stored_but_stale(error)};
                 });
             },
             cx);
}

void LibraryView::apply_outcome(TaskResult result, Cx& cx) {
    // Unlocks the page before looking at the result, so a failed task leaves it usable as well. On
    // failure only the status changes: library, preparation and previews stay as they were.
    busy = false;
    fields.set_task_running(false);
    // Sets the status of an outcome that may carry a warning. An empty warning gives the success
    // text; any other replaces it and is marked as an error although the task itself succeeded.
    auto warn = [&](std::string warning, const char* success) {
        status_is_error = !warning.empty();
        status = warning.empty() ? std::string(success) : std::move(warning);
    };
    if (!result) {
        status = std::move(result.error());
        status_is_error = true;
    } else {
        std::visit(
            [&](auto& o) {
                using T = std::decay_t<decltype(o)>;
                if constexpr (std::is_same_v<T, outcome::Library>) {
                    // An absent library means the reload failed, so the older list is kept rather
                    // than cleared.
                    if (o.library) library = std::move(o.library);
                    warn(std::move(o.warning), "素材库已更新");
                } else if constexpr (std::is_same_v<T, outcome::Opened>) {
                    // The fingerprint and the title must be read before the move on the next lines
                    // empties `o.preparation`.
                    saved_fingerprint = fingerprint(o.preparation);
                    TextInput::set_text(fields.preparation_title_input, o.preparation.title);
                    preparation = std::move(o.preparation);
                    if (o.library) library = std::move(o.library);
                    // The note field still holds the text of the previous preparation. Clearing
                    // `note_item` detaches it, so it cannot be folded into the one just opened.
                    note_item.reset();
                    warn(std::move(o.warning), "备课已打开");
                } else if constexpr (std::is_same_v<T, outcome::PreparationSaved>) {
                    saved_fingerprint = fingerprint(o.preparation);
                    // The service's answer replaces the local copy, new revision included. The
                    // title, the note field and `note_item` stay, so a note being edited remains
                    // open after a save.
                    preparation = std::move(o.preparation);
                    if (o.library) library = std::move(o.library);
                    warn(std::move(o.warning), "备课已保存");
                } else if constexpr (std::is_same_v<T, outcome::Added>) {
                    preparation = std::move(o.preparation);
                    status = "已加入备课，保存后可在其他设备读取";
                } else if constexpr (std::is_same_v<T, outcome::SnapshotPublished>) {
                    status = published_text(o.snapshot_id);
                } else if constexpr (std::is_same_v<T, outcome::ImagePreview>) {
                    // Each preview kind clears the other two, so at most one is set. The old
                    // picture goes through `release_image_preview`, because overwriting it would
                    // skip dropping it from the app.
                    preview_web.reset();
                    preview_video.reset();
                    release_image_preview(cx.app());
                    preview = ImagePreviewState{std::move(o.image), std::move(o.caption)};
                    status = "素材已校验并加载";
                } else if constexpr (std::is_same_v<T, outcome::VideoPreview>) {
                    preview_web.reset();
                    release_image_preview(cx.app());
                    preview_video = library_video::Preview::create(cx.app(), std::move(o.file), std::move(o.name));
                    status = "视频已校验并加载，可在此预览";
                } else if constexpr (std::is_same_v<T, outcome::WebPreview>) {
                    preview_video.reset();
                    release_image_preview(cx.app());
                    preview_web = library_web::Preview::create(cx.app(), std::move(o.url));
                    status = "已打开独立网页，页面内容由网站提供";
                } else if constexpr (std::is_same_v<T, outcome::Closed>) {
                    cx.emit(LibraryClosed{});
                }
            },
            *result);
    }
    cx.notify();
}

bool LibraryView::progress_tick(Cx& cx) {
    // Clearing the flag in the same step that ends the loop lets the next `run_task` start a new
    // one. As `status` is written only while `busy` holds, a late progress text cannot cover the
    // result of the task.
    progress_polling = busy;
    if (!busy) return false;
    std::string text = upload_progress->get();
    if (!text.empty()) status = std::move(text);
    cx.notify();
    return true;
}

// ---- handlers --------------------------------------------------------------------

void LibraryView::select_asset(const std::string& id, Cx& cx) {
    if (busy) return;
    selected_asset = id;
    cx.notify();
}

void LibraryView::set_kind_filter(std::optional<std::string> kind, Cx& cx) {
    if (busy) return;
    kind_filter = std::move(kind);
    cx.notify();
}

void LibraryView::toggle_web_form(Cx& cx) {
    if (busy) return;
    web_form_open = !web_form_open;
    cx.notify();
}

void LibraryView::close_web_form(Cx& cx) {
    if (busy) return;
    web_form_open = false;
    cx.notify();
}

void LibraryView::pick_upload_file(Cx& cx) {
    // While a task runs no dialog opens.
    if (busy) return;
    gui::spawn(pick_file(cx.weak_entity(), &cx.app())).detach();
}

void LibraryView::close_image_preview(Cx& cx) {
    if (busy) return;
    // Unlike the web and video previews, which are simply reset, the picture also has to be
    // dropped from the app.
    release_image_preview(cx.app());
    cx.notify();
}

void LibraryView::close_web_preview(Cx& cx) {
    if (busy) return;
    preview_web.reset();
    cx.notify();
}

void LibraryView::close_video_preview(Cx& cx) {
    if (busy) return;
    preview_video.reset();
    cx.notify();
}

void LibraryView::apply_note(Cx& cx) {
    if (busy) return;
    // Folding before `note_item` is cleared is what applies the note; in the other order the typed
    // text would have no entry to go to. The result stays local until the next save.
    fold_inputs();
    note_item.reset();
    cx.notify();
}

void LibraryView::remove_item(const std::string& item_id, Cx& cx) {
    if (busy) return;
    fold_inputs();
    if (preparation) drop_entries_with_key(preparation->items, item_id);
    // The note editor closes even when another entry was being edited; its text was already folded
    // in above.
    note_item.reset();
    cx.notify();
}

void LibraryView::move_up(const std::string& item_id, std::size_t row, Cx& cx) {
    // Row 0 must stop here: the index is unsigned, so 0 - 1 would wrap to the largest value.
    if (busy || row == 0) return;
    move_item(item_id, row - 1, cx);
}

void LibraryView::move_down(const std::string& item_id, std::size_t row, Cx& cx) {
    // The last row is not held back: in a list of three, row 2 passes index 3 on to
    // `library::move_item`.
    move_item(item_id, row + 1, cx);
}

void LibraryView::drop_prep_item(const std::string& item_id, std::size_t row, Cx& cx) {
    move_item(item_id, row, cx);
}

void LibraryView::drop_asset(const control::Asset& asset, Cx& cx) {
    if (busy) return;
    add_to_preparation(asset, cx);
    cx.notify();
}

// ---- self-test hooks ---------------------------------------------------------------

void LibraryView::test_material_fixture(int step, Cx& cx) {
    // The code after each check relies on this not returning, for example when it dereferences
    // `path`. Steps that start a task must have finished before the next one is called, since
    // launchers ignore calls while `busy` is set.
    auto stop = [](const std::string& message) { core::fatal(message); };
    switch (step) {
    case 0: {
        if (core::env("YALO_WEB_SCENE_TEST")) {
            TextInput::set_text(fields.web_name_input, "网页课堂");
            TextInput::set_text(fields.web_url_input, yalo_web_fixture_address());
            save_web_link(cx);
            return;
        }
        const auto path = core::env("YALO_MATERIAL_FIXTURE");
        if (!path) stop("material fixture: YALO_MATERIAL_FIXTURE is not set");
        if (!core::is_valid_utf8(*path)) stop("material fixture: YALO_MATERIAL_FIXTURE is not valid Unicode");
        upload(*path, cx);
        return;
    }
    case 1:
        open_preparation(std::nullopt, cx);
        return;
    case 2:
        if (!library || library->assets.empty()) stop("material fixture: the library holds no material");
        add_to_preparation(library->assets.front(), cx);
        return;
    case 3: {
        if (!preparation || preparation->items.empty()) stop("material fixture: no preparation item to edit");
        control::Item copy = preparation->items.front();
        // The copy needs an id of its own, otherwise moving or dropping it would also match the
        // original.
        copy.id = core::Uuid::random().to_string();
        preparation->items.push_back(copy);
        move_item(copy.id, 1, cx);
        if (preparation->items.size() < 2 || preparation->items[1].id != copy.id)
            stop("assertion failed: left == right (left: \"" +
                 (preparation->items.size() > 1 ? preparation->items[1].id : std::string()) + "\", right: \"" +
                 copy.id + "\")");
        move_item(copy.id, 0, cx);
        drop_entries_with_key(preparation->items, copy.id);
        selected_asset = library && !library->assets.empty() ? std::optional(library->assets.front().id) : std::nullopt;
        TextInput::set_text(fields.search_input, "课堂");
        TextInput::set_text(fields.preparation_title_input, "真实备课界面 🪴");
        // The note is typed without calling `apply_note`, so the save below has to pick it up from
        // the field through `draft_preparation`.
        note_item = preparation->items.front().id;
        TextInput::set_text(fields.note_input, "未点击应用也必须保存的教师笔记");
        if (!dirty()) stop("assertion failed: view.dirty()");
        save_preparation(cx);
        // The save has only been started at this point, so the title field must already be locked
        // by `run_task`.
        if (fields.preparation_title_input.read().is_enabled()) stop("assertion failed: !view.title.is_enabled()");
        return;
    }
    case 4: {
        // `preparation` now holds what the save returned, and the note was never folded in
        // locally, so finding it here shows that it went through the save.
        std::string saved_note = preparation && !preparation->items.empty()
                                     ? preparation->items.front().teacher_note.value_or(std::string())
                                     : std::string();
        const std::string expected = "未点击应用也必须保存的教师笔记";
        if (saved_note != expected)
            stop("assertion failed: left == right (left: \"" + saved_note + "\", right: \"" + expected + "\")");
        publish(cx);
        return;
    }
    case 5:
        if (!library || library->assets.empty()) stop("material fixture: the library holds no material");
        preview_asset(library->assets.front(), cx);
        return;
    case 6:
        if (!preview && !preview_video && !preview_web)
            stop("assertion failed: preview.is_some() || preview_video.is_some() || preview_web.is_some()");
        preview_web.reset();
        close_library(cx);
        return;
    default:
        stop("material fixture: unknown step " + std::to_string(step));
    }
}

bool LibraryView::test_preview_ready(Cx&) {
    // Meant to be called repeatedly: false means still loading, while a failed task ends the test.
    // A picture is ready as soon as the task is over, so it needs no check of its own.
    if (!busy && status_is_error) core::fatal("library effect failed: " + status);
    if (busy) return false;
    if (preview_web) return preview_web->read().loaded();
    if (preview_video) {
        const auto& v = preview_video->read();
        if (!v.state.error.empty()) core::fatal("video preview: " + v.state.error);
        return v.loaded();
    }
    return true;
}

}  // namespace workspace::library
