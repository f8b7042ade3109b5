/*
 * Turns one shared material into what the board can show: a web address, an opened PDF, a video
 * file, decoded pictures, or else a failure text. hydrate fetches the content and passes it to
 * hydrate_content, which branches on the manifest's kind and puts the outcome into the value of
 * one Hydrated. near_contents and hydration_candidate work ahead of that, choosing which visible
 * object is loaded next. No state is kept between calls, so the caller must remember what it
 * already holds.
 */
#include "workspace/cloud_scene/hydration/hydration.hpp"

#include "control/address.hpp"
#include "control/records/file_lists.hpp"
#include "control/scene/scene.hpp"
#include "core/json/member.hpp"
#include "gui/image_decode.hpp"

namespace workspace::cloud_scene {

namespace {

Hydrated failure(std::string text) { return Hydrated{std::move(text), {}, std::nullopt}; }

}  // namespace

core::Result<std::vector<core::Uuid>> manifest_page_ids(const control::Json& manifest, std::size_t page_count) {
    auto pages = manifest.is_object() ? manifest.find("pages") : manifest.end();
    if (!manifest.is_object() || pages == manifest.end() || !pages->is_array())
        return core::fail(std::string(texts::PDF_NO_PAGES));
    auto ids = control::read_pdf_page_ids(*pages);
    if (!ids) return core::fail(std::string(texts::PDF_BAD_PAGE));
    // Ids and pages are matched by position, so a manifest with 11 ids for a 12-page document is
    // refused as a whole.
    if (ids->size() != page_count) return core::fail(std::string(texts::PDF_PAGE_COUNT));
    return ids;
}

// Objects showing the same content collapse into one id: if two of the first 8 pairs share
// content, the set has 7 ids, and the ninth pair does not move up.
std::set<core::Uuid> near_contents(const std::vector<std::pair<core::Uuid, core::Uuid>>& visible) {
    std::set<core::Uuid> out;
    for (std::size_t i = 0; i < visible.size() && i < NEAR_OBJECTS; ++i) out.insert(visible[i].second);
    return out;
}

std::optional<std::size_t> hydration_candidate(const std::vector<std::pair<core::Uuid, core::Uuid>>& visible,
                                               const std::set<core::Uuid>& near,
                                               const std::function<bool(const core::Uuid&)>& confirmed,
                                               const std::function<Held(const core::Uuid&)>& held) {
    for (std::size_t i = 0; i < visible.size(); ++i) {
        const auto& [object, content] = visible[i];
        if (!confirmed(object)) continue;
        const Held h = held(content);
        // Nearness goes by content, not by position. A near picture waiting for its large form
        // comes before a later object with nothing loaded, because the first match in visible
        // order wins.
        if (h == Held::Nothing || (h == Held::SmallPicture && near.contains(content))) return i;
    }
    return std::nullopt;
}

Hydrated decode_picture(std::string_view bytes, bool near) {
    // The results are read back in this order: index 0 is the small picture, and index 1 is asked
    // for and read only when near.
    const std::uint32_t both[] = {SMALL_PICTURE, LARGE_PICTURE};
    auto pictures = gui::decode_image_squares(bytes, gui::DecodeLimits{PICTURE_ALLOCATION, PICTURE_MAX_SIDE, PICTURE_MAX_SIDE},
                                              std::span(both, near ? 2 : 1));
    if (!pictures)
        return failure(std::string(pictures.error().unknown_format ? texts::PICTURE_FORMAT : texts::PICTURE_DECODE));
    auto raster = [](gui::BgraPixels& p) { return Raster{std::move(p.bytes), p.width, p.height}; };
    Hydrated::Picture picture{raster((*pictures)[0]), std::nullopt};
    if (near) picture.large = raster((*pictures)[1]);
    return Hydrated{std::move(picture), {}, std::nullopt};
}

namespace {

// A text member of the service's manifest; empty when missing or not a text (the
// manifest is outside data: a number where a text belongs must not end the program).
std::string text_member(const control::Json& value, std::string_view key) {
    const auto& member = core::json::member(value, key);
    return member.is_string() ? member.get<std::string>() : std::string();
}

}  // namespace

// A kind other than the three named here, including a missing one, is taken as a picture, so
// unknown content ends as a picture failure text.
Hydrated hydrate_content(const control::scene::MaterialContent& content, bool near) {
    const auto& manifest = content.manifest;
    const std::string kind = text_member(manifest, "kind");
    if (kind == "web_link") {
        const auto& c = core::json::member(manifest, "content");
        if (text_member(c, "adapterId") != "isolated-web-v1") return failure(std::string(texts::WEB_ADAPTER));
        // Read without text_member, which would turn a missing address into an empty text and lose
        // the separate message for it.
        const auto& url = core::json::member(c, "url");
        if (!url.is_string()) return failure(std::string(texts::WEB_ADDRESS_MISSING));
        auto address = validate_web_url(url.get<std::string>());
        if (!address) return failure(std::move(address.error()));
        // The address goes into its own field because a string in value means failure.
        return Hydrated{std::monostate{}, std::move(*address), std::nullopt};
    }
    if (kind == "pdf") {
        auto document = pdf::open_shared(std::string(texts::SHARED_PDF_LABEL),
                                         std::vector<std::uint8_t>(content.bytes.begin(), content.bytes.end()));
        if (!document) return failure(std::move(document.error()));
        // The page count is known only once the document is open, so the manifest is checked after
        // opening.
        auto ids = manifest_page_ids(manifest, document->page_sizes.size());
        // Nothing will show a document its manifest refuses: the workers let go of it.
        if (!ids) pdf::close_document(*document);
        if (!ids) return failure(std::move(ids.error()));
        return Hydrated{HydratedPdf{std::make_shared<pdf::PdfDocument>(std::move(*document)), std::move(*ids)}, {},
                        std::nullopt};
    }
    if (kind == "video") {
        auto file = scene::video::cache_file(content.bytes);
        if (!file) return failure(std::move(file.error()));
        return Hydrated{std::move(*file), {}, std::nullopt};
    }
    return decode_picture(content.bytes, near);
}

Hydrated hydrate(const control::room::SessionClient& client, const core::Uuid& object, bool near) {
    auto content = control::scene::fetch_material_content(client, object.to_string());
    Hydrated out = content ? hydrate_content(*content, near) : failure(std::move(content.error()));
    // Any failure, also one in decoding, fetches the scene again, so that on_hydrated can tell a
    // deleted object from content that did not load. If this fetch fails too, the first failure
    // text stands.
    if (std::holds_alternative<std::string>(out.value)) {
        auto scene = control::scene::fetch_scene(client);
        if (scene) out.scene = std::move(*scene);
    }
    return out;
}

}  // namespace workspace::cloud_scene
