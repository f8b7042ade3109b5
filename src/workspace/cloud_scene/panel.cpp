// The side panel "本课备课" of the shared board, and the preparations behind its rows.
#include "control/materials.hpp"
#include "control/records/published.hpp"
#include "workspace/cloud_scene/cloud_scene.hpp"
#include "workspace/library/entries.hpp"
#include "workspace/ui/buttons.hpp"
#include "workspace/ui/widgets.hpp"

namespace workspace::cloud_scene {

namespace {

using Summaries = core::Result<std::vector<control::Summary>>;
using Items = core::Result<std::vector<Proposal>>;

// The job holds its own copies of the client and the course, because it runs after
// load_preparations has returned and must not reach into the board from the background.
std::function<std::shared_ptr<Summaries>()> list_job(SessionClient client, std::string course) {
    return [client, course] { return std::make_shared<Summaries>(CloudScene::list_preparations_task(client, course)); };
}
std::function<std::shared_ptr<Items>()> pin_job(SessionClient client, std::string id) {
    return [client, id] { return std::make_shared<Items>(CloudScene::fetch_preparation_snapshot(client, id)); };
}
void take_list(CloudScene& s, Summaries result, gui::Context<CloudScene>& cx) {
    s.on_preparations_loaded(std::move(result), cx);
}
void take_pin(CloudScene& s, Items result, gui::Context<CloudScene>& cx) {
    s.on_preparation_pinned(std::move(result), cx);
}

// The parameters are taken by value so that they live in the coroutine frame across the wait;
// references to the caller's temporaries would dangle. What update returns is dropped, so nothing
// here reacts when the board can no longer be reached.
gui::Task<> list_task(gui::WeakEntity<CloudScene> self, std::function<std::shared_ptr<Summaries>()> job) {
    // The answer sits behind a shared pointer so that the non-mutable lambda below can still move
    // it out. After that move the pointed-to result is spent and must not be read again.
    std::shared_ptr<Summaries> result = co_await gui::background(std::move(job));
    (void)self.update([result](CloudScene& s, gui::Context<CloudScene>& cx) { take_list(s, std::move(*result), cx); });
}

// The same course as list_task, ending in on_preparation_pinned instead; both handlers clear the
// shared loading flag.
gui::Task<> pin_task(gui::WeakEntity<CloudScene> self, std::function<std::shared_ptr<Items>()> job) {
    std::shared_ptr<Items> result = co_await gui::background(std::move(job));
    (void)self.update([result](CloudScene& s, gui::Context<CloudScene>& cx) { take_pin(s, std::move(*result), cx); });
}

const ui::Rgb MUTED_TEXT{0x718195};
const ui::Rgb FAILURE{0xB13D37};

// A standard button of the panel with its pressed look.
gui::Div panel_button(gui::Div button, bool primary) { return ui::pressed(std::move(button), primary); }

gui::Div line(std::string text, float size, ui::Rgb color) { return ui::text(std::move(text), size, color); }

// Fills the first "{}" only and inserts the value verbatim, so braces inside an error text are not
// expanded. A pattern without "{}" comes back unchanged. With the value "3", "{} 份课件未能加载" becomes
// "3 份课件未能加载".
std::string replace_braces(std::string_view pattern, const std::string& value) {
    std::string out(pattern);
    if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
    return out;
}

}  // namespace

// Called from the background job, so it works from its arguments alone and touches no board state.
// It fetches the whole course library and keeps just the preparations.
Summaries CloudScene::list_preparations_task(const SessionClient& client, const std::string& course) {
    auto library = control::materials::list_course_library(client.client, client.tenant, course);
    if (!library) return core::fail(std::move(library.error()));
    return std::move(library->preparations);
}

// Publishes the preparation at its current revision and reads the new snapshot's items.
Items CloudScene::fetch_preparation_snapshot(const SessionClient& client, const std::string& id) {
    // Each step needs the answer of the one before, and the first failure ends the chain with its
    // own error text. Nothing here takes a publish back: if a later step fails, pinning again
    // publishes again.
    auto preparation = control::materials::get_preparation(client.client, client.tenant, id);
    if (!preparation) return core::fail(std::move(preparation.error()));
    auto published = control::materials::publish_preparation(client.client, client.tenant, *preparation);
    if (!published) return core::fail(std::move(published.error()));
    // The id arrives as text and is parsed before use, since it goes both into the request path
    // and into the source of every item below.
    auto snapshot = core::Uuid::parse(*published);
    if (!snapshot) return core::fail(std::string(texts::BAD_SNAPSHOT_ID));
    auto path = control::materials::asset_path(client.tenant, "preparation-snapshots/" + snapshot->to_string());
    if (!path) return core::fail(std::move(path.error()));
    auto items = client.client.request<control::Published>("GET", *path);
    if (!items) return core::fail(std::move(items.error()));
    std::vector<Proposal> out;
    // Items keep the order of the snapshot, and each carries the snapshot's id beside its own. A
    // snapshot without items gives an empty list, which counts as success.
    for (const auto& item : items->items)
        out.push_back(Proposal{
            model::MaterialSource{model::MaterialSource::File{item.asset_version_id, item.manifest_id, *snapshot, item.id}},
            item.label});
    return out;
}

// Listing and pinning share one loading flag, so a click on either is silently ignored while the
// other is under way.
void CloudScene::load_preparations(gui::Context<CloudScene>& cx) {
    if (loading_preparations || !core.teacher || !core.client) return;
    // Set before the task is spawned, so a second click cannot start another request.
    // on_preparations_loaded clears it on success and on failure alike; a new way out of the task
    // must do so too, or both actions stay blocked.
    loading_preparations = true;
    notice = std::string(texts::LOADING_PREPARATIONS);
    error.clear();
    cx.notify();
    gui::spawn(list_task(cx.weak_entity(), list_job(*core.client, course_id))).detach();
}

// The id may belong to a row of the list; pin_job takes it by value, so the running job does not
// depend on that row any more.
void CloudScene::pin_preparation(const std::string& id, gui::Context<CloudScene>& cx) {
    if (loading_preparations || !core.client) return;
    loading_preparations = true;
    notice = std::string(texts::PINNING);
    error.clear();
    cx.notify();
    gui::spawn(pin_task(cx.weak_entity(), pin_job(*core.client, id))).detach();
}

// A failure leaves the earlier list in place, so its rows can still be pinned; only the error line
// is new.
void CloudScene::on_preparations_loaded(core::Result<std::vector<control::Summary>> result,
                                        gui::Context<CloudScene>& cx) {
    loading_preparations = false;
    if (!result) {
        error = std::move(result.error());
    } else {
        preparations = std::move(*result);
        notice = std::string(texts::PREPARATIONS_LOADED);
    }
    cx.notify();
}

// Success replaces the pinned items as a whole: pinning a second preparation removes the first
// one's cards from the panel instead of adding to them.
void CloudScene::on_preparation_pinned(core::Result<std::vector<Proposal>> result, gui::Context<CloudScene>& cx) {
    loading_preparations = false;
    if (!result) {
        error = std::move(result.error());
    } else {
        pinned_items = std::move(*result);
        notice = std::string(texts::PINNED);
    }
    cx.notify();
}

gui::Div CloudScene::render(gui::Window& window, gui::Context<CloudScene>& cx) { return render_panel(window, cx); }

gui::Div CloudScene::cloud_prep_row(std::size_t index, const control::Summary& summary,
                                        gui::Context<CloudScene>& cx) {
    return library::preparation_button(index, summary, cx,
                                       [](CloudScene& c, const std::string& id, gui::Window&,
                                          gui::Context<CloudScene>& ccx) { c.pin_preparation(id, ccx); });
}

// The card gets a copy of the entry, so its callback and its drag preview do not refer back to
// pinned_items, which the next pin replaces.
gui::Div CloudScene::cloud_item_row(std::size_t index, const Proposal& entry, gui::Context<CloudScene>& cx) {
    // The drag's value is the payload the classroom's board takes.
    return library::material_card<CloudScene, MaterialDrag>(
        index, entry.title, MaterialDrag{entry}, cx,
        [](CloudScene& c, const MaterialDrag& item, gui::Window&, gui::Context<CloudScene>& ccx) {
            (void)c.insert(item.proposal, std::nullopt, ccx);
        },
        &MaterialDrag::preview);
}

// Builds the column afresh from the current state on each call, so whoever changes a value shown
// here has to call cx.notify() for it to appear.
gui::Div CloudScene::render_panel(gui::Window&, gui::Context<CloudScene>& cx) {
    const ui::Rgb ink_color{0x26374B};
    auto panel = gui::div().flex().flex_col().gap(gui::rems(0.5)).text_color(ink_color.hsla());

    // The empty flex_1 child takes up the free width and so pushes the refresh button to the right
    // edge.
    panel.child(gui::div()
                    .flex()
                    .items_center()
                    .gap(gui::rems(0.5))
                    .child(gui::div().text_size(gui::px(14)).font_weight(600).text_color(ink_color.hsla()).child("本课备课"))
                    .child(gui::div().flex_1())
                    .child(ui::action_button("refresh-prep", "刷新", false, cx,
                                             [](CloudScene& c, gui::Window&, gui::Context<CloudScene>& ccx) {
                                                 c.load_preparations(ccx);
                                             })));

    // The notice set while loading or pinning shows up for a teacher only; others read what
    // core.editable lets them do.
    std::string permission;
    if (core.teacher) permission = notice;
    else if (core.editable) permission = "已允许课件操作：移动、缩放、删除与视频播放";
    else permission = "课件由老师管理，可请老师允许操作";
    panel.child(line(permission, 12, MUTED_TEXT));

    const auto& ink = core.ink;
    // Unsaved ink can sit in four places: strokes not yet acknowledged, moves or removals, an undo
    // or redo write, and a write that failed. One of them is enough.
    const bool ink_pending = !ink.pending_creates.empty() || !ink.pending_changes.empty() || ink.history_write ||
                             ink.failed_write;
    std::string ink_text;
    // One text at a time, the most pressing first. With both a save and a load error set, the save
    // error is shown, and the load error appears once the save error is cleared.
    if (!ink.save_error.empty()) ink_text = replace_braces("笔迹尚未保存：{}", ink.save_error);
    else if (!ink.load_error.empty()) ink_text = replace_braces("笔迹加载失败：{}", ink.load_error);
    else if (ink_pending) ink_text = "笔迹正在保存，未获授权时将保留在本机";
    // The two buttons come with any ink text, so they are also offered while strokes are merely
    // waiting to be saved. With no text the whole block is left out.
    if (!ink_text.empty()) {
        panel.child(line(ink_text, 12, MUTED_TEXT));
        panel.child(panel_button(ui::button("retry-ink", "重试笔迹同步", false, ui::ACCENT, cx,
                                           [](CloudScene& c, gui::Window&, gui::Context<CloudScene>& ccx) {
                                               c.retry_ink(ccx);
                                           }),
                                false));
        panel.child(panel_button(ui::button("discard-ink", std::string(texts::DISCARD_INK), false, ui::ACCENT, cx,
                                           [](CloudScene& c, gui::Window&, gui::Context<CloudScene>& ccx) {
                                               c.discard_ink_changes(ccx);
                                           }),
                                false));
    }

    // Failures of listing and pinning land in this one line, and starting either of them clears
    // it.
    if (!error.empty()) panel.child(line(error, 12, FAILURE));

    // The row scrolls sideways, so a long list does not stretch the panel. The index is just the
    // position; pinning goes by the preparation's id.
    auto preps = gui::div().id("cloud-preps").flex().items_center().gap(gui::rems(0.5)).overflow_x_scroll();
    for (std::size_t n = 0; n < preparations.size(); ++n)
        preps.child(cloud_prep_row(n, preparations[n], cx));
    panel.child(std::move(preps));

    auto items = gui::div().id("cloud-items").flex().items_center().gap(gui::rems(0.5)).overflow_x_scroll();
    for (std::size_t n = 0; n < pinned_items.size(); ++n)
        items.child(cloud_item_row(n, pinned_items[n], cx));
    panel.child(std::move(items));

    const auto& r = core.replica;
    // Saved means that no write is under way and neither waiting layout changes nor page changes
    // are left. A single entry in desired is enough for the saving text, even with nothing in
    // flight.
    const bool saved = !r.in_flight && r.desired.empty() && r.pages.empty();
    panel.child(line(saved ? "共享课件的位置、大小、页码已保存" : "本机已更新 · 正在保存", 11, MUTED_TEXT));
    // A failure is tested apart from the saved state above, so its text and buttons do not depend
    // on which of the two lines was chosen.
    if (r.failed) {
        panel.child(line(replace_braces("改动仍在本机：{}", r.failed->text), 12, FAILURE));
        // The primary flag is given twice, to the button and to its pressed look; change both
        // together. Here retry is the primary one.
        panel.child(gui::div()
                        .flex()
                        .items_center()
                        .gap(gui::rems(0.5))
                        .child(panel_button(ui::button("retry-scene", "重试保存", true, ui::ACCENT, cx,
                                                      [](CloudScene& c, gui::Window&, gui::Context<CloudScene>& ccx) {
                                                          c.retry_scene(ccx);
                                                      }),
                                           true))
                        .child(panel_button(ui::button("discard-scene", "放弃这项改动", false, ui::ACCENT, cx,
                                                      [](CloudScene& c, gui::Window&, gui::Context<CloudScene>& ccx) {
                                                          c.discard_scene(ccx);
                                                      }),
                                           false)));
    }
    // Shows how many items failed, not which; the one button covers them together.
    if (!hydration_failures.empty()) {
        panel.child(line(replace_braces("{} 份课件未能加载", std::to_string(hydration_failures.size())), 12, FAILURE));
        panel.child(panel_button(ui::button("retry-images", "重新加载课件", false, ui::ACCENT, cx,
                                           [](CloudScene& c, gui::Window&, gui::Context<CloudScene>& ccx) {
                                               c.retry_images(ccx);
                                           }),
                                false));
    }
    // This fixed hint tells users what undo covers and how long the history lasts, so it has to be
    // reworded whenever that behaviour changes.
    panel.child(line("选中课件撤销布局，选中笔迹或画笔模式撤销整笔操作。历史保留本次入课；课件插入 / 删除、翻页、播放暂不支持撤销。"
                     "本地导入文件仅本机。",
                     11, MUTED_TEXT));
    return panel;
}

}  // namespace workspace::cloud_scene
