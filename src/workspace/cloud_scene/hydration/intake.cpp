// The hydration intake of the shared board: the projection that prunes content no
// material carries any more and starts the next download, and the result of that
// download taken into the content tables and handed to the board.
#include <algorithm>
#include <unordered_set>

#include "workspace/cloud_scene/cloud_scene.hpp"

namespace workspace::cloud_scene {

namespace {

using scene::Board;

// All that the background job needs, copied at the start so that it does not read CloudScene from
// another thread. near is the state at that moment; apply_to_board drops a large picture that is
// no longer wanted on arrival.
struct HydrationWork {
    SessionClient client;
    core::Uuid object;
    core::Uuid content;
    bool near = false;
};

// Made outside the coroutine, as the scene jobs are (GCC 12 and captured lambdas).
std::function<std::shared_ptr<Hydrated>()> hydration_job(std::shared_ptr<const HydrationWork> work) {
    return [work] { return std::make_shared<Hydrated>(hydrate(work->client, work->object, work->near)); };
}

// Moves the pixels out, so a raster can be turned into an image once.
gui::Image board_image(Raster& raster) {
    return gui::Image::from_bgra(static_cast<int>(raster.width), static_cast<int>(raster.height),
                                 std::move(raster.pixels), true);
}

void take_hydrated(CloudScene& s, const HydrationWork& work, Hydrated result, gui::Context<CloudScene>& cx) {
    s.on_hydrated(work.object, work.content, std::move(result), cx);
}

// A PDF that no board will show: the workers let go of it.
void drop_document(const Hydrated& result) {
    if (const auto* doc = std::get_if<HydratedPdf>(&result.value); doc && doc->document)
        pdf::close_document(*doc->document);
}

// Holds the scene weakly, since it may close during the download. The result is shared with the
// update's lambda: when the update does not run, nothing was moved out and the document can still
// be closed here.
gui::Task<> hydration_task(gui::WeakEntity<CloudScene> self, std::shared_ptr<const HydrationWork> work) {
    std::shared_ptr<Hydrated> result = co_await gui::background(hydration_job(work));
    auto applied = self.update([result, work](CloudScene& s, gui::Context<CloudScene>& cx) {
        take_hydrated(s, *work, std::move(*result), cx);
    });
    if (!applied) drop_document(*result);
}

}  // namespace

void CloudScene::apply_to_board(gui::Context<CloudScene>& cx) {
    const auto visible = board.read().visible_materials();
    // Content ids still carried by some material that is not live. Failures are pruned by the same
    // set, so content that goes away and comes back is tried afresh.
    std::unordered_set<core::Uuid> present;
    for (const auto& o : replica_objects(core.replica))
        if (!o.live) present.insert(o.source_id);
    auto prune = [&](auto& table) { std::erase_if(table, [&](const auto& e) { return !present.contains(e.first); }); };
    prune(images);
    prune(video_sources);
    prune(web_addresses);
    prune(pdf_documents);
    prune(hydration_failures);
    auto keys = [](const auto& table) {
        std::unordered_set<core::Uuid> out;
        for (const auto& [k, v] : table) out.insert(k);
        return out;
    };
    const auto near = near_contents(visible);
    std::unordered_map<core::Uuid, gui::Image> pictures;
    for (auto& [content, picture] : images) {
        // A large picture takes up to 1024 x 1024 x 4 bytes, 4 MiB, against 64 KiB for a small
        // one. Dropping it bounds the total at 8 large ones; the content then counts as
        // SmallPicture and is fetched again when it is near once more.
        if (!near.contains(content)) picture.large.reset();
        pictures.emplace(content, picture.large ? *picture.large : picture.small);
    }
    board.update([&](Board& b, gui::Context<Board>& bcx) {
        b.retain_video_files(keys(video_sources), bcx);
        b.retain_web_links(keys(web_addresses), bcx);
        b.retain_pdfs(keys(pdf_documents), bcx);
        b.apply_images(pictures, bcx);
        // Every participant sees on the object why its content did not load.
        b.apply_load_failures({hydration_failures.begin(), hydration_failures.end()}, bcx);
    });
    // One download at a time. The test comes after the board update, so the board follows the
    // tables even while a download runs or there is no client.
    if (hydrating || !core.client) return;
    auto held = [&](const core::Uuid& content) {
        // Failures count as settled, which stops an endless refetch. This also covers a picture
        // whose large form failed while its small one is still in images.
        if (hydration_failures.contains(content) || pdf_documents.contains(content) ||
            video_sources.contains(content) || web_addresses.contains(content))
            return Held::Settled;
        auto picture = images.find(content);
        if (picture == images.end()) return Held::Nothing;
        return picture->second.large ? Held::BothPictures : Held::SmallPicture;
    };
    auto confirmed = [&](const core::Uuid& object) { return core.replica.confirmed.contains(object); };
    auto next = hydration_candidate(visible, near, confirmed, held);
    if (!next) return;
    const auto& [object, content] = visible[*next];
    hydrating = true;
    auto work = std::make_shared<const HydrationWork>(HydrationWork{*core.client, object, content, near.contains(content)});
    gui::spawn(hydration_task(cx.weak_entity(), std::move(work))).detach();
}

// Takes the result of the one running download. hydrating is cleared first so that apply_to_board
// at the end can start the next one; that call is what keeps the chain of downloads going.
void CloudScene::on_hydrated(const core::Uuid& object, const core::Uuid& content, Hydrated result,
                             gui::Context<CloudScene>& cx) {
    hydrating = false;
    // The newer scene is applied before the checks below, so they see whether the object and its
    // content still exist.
    if (result.scene)
        if (auto snapshot = model::Snapshot::from_json(*result.scene)) {
            (void)core.replica.apply_snapshot(*snapshot);
            refresh_board_objects(cx);
        }
    const auto entries = replica_objects(core.replica);
    // The content may have lost its last material while it was downloading.
    const bool carried = std::any_of(entries.begin(), entries.end(),
                                     [&](const ReplicaObject& o) { return !o.live && o.source_id == content; });
    if (!carried) {
        drop_document(result);
    } else {
        if (auto* text = std::get_if<std::string>(&result.value)) {
            // A text for a deleted object is dropped. If objects A and B share the content and A
            // was deleted meanwhile, nothing is recorded, the content still counts as not held,
            // and B can be tried next.
            if (core.replica.confirmed.contains(object)) hydration_failures[content] = std::move(*text);
        } else if (auto* picture = std::get_if<Hydrated::Picture>(&result.value)) {
            images[content] = Picture{board_image(picture->small),
                                      picture->large ? std::optional(board_image(*picture->large)) : std::nullopt};
        } else if (auto* doc = std::get_if<HydratedPdf>(&result.value)) {
            pdf_documents[content] = *doc;
            // The board gets its own PdfDocument value, while the table keeps the shared one.
            pdf::PdfDocument copy = *doc->document;
            board.update([&](Board& b, gui::Context<Board>& bcx) { b.install_pdf(content, std::move(copy), bcx); });
            refresh_pdf_pages(cx);
            reconcile(cx);
        } else if (auto* file = std::get_if<std::shared_ptr<const scene::video::CacheFile>>(&result.value)) {
            video_sources[content] = *file;
            auto source = *file;
            board.update([&](Board& b, gui::Context<Board>& bcx) { b.install_video(content, source, bcx); });
            align_playback(cx);
        } else {
            web_addresses[content] = result.address;
            board.update([&](Board& b, gui::Context<Board>& bcx) { b.install_web_link(content, result.address, bcx); });
        }
    }
    apply_to_board(cx);
    cx.notify();
}

// Without its failure entry, content counts as not held again, or as a small picture, and is
// picked up one at a time in visible order.
void CloudScene::retry_images(gui::Context<CloudScene>& cx) {
    hydration_failures.clear();
    apply_to_board(cx);
    cx.notify();
}

}  // namespace workspace::cloud_scene
