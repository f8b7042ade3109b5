/*
 * Turns the stored content of one scene object into something the board can show: a checked web
 * address, an open PDF with its page ids, a cached video file or a decoded picture. The manifest's
 * kind selects the branch, and the first step that fails ends it with an error text. Only a failed
 * result also carries the current scene.
 */
#include "workspace/cloud_scene/hydration.hpp"

#include "control/address.hpp"
#include "control/scene/scene.hpp"
#include "gui/image_decode.hpp"

namespace workspace::cloud_scene {

namespace {

// 134,217,728 is 128 × 1024 × 1024. Both limits go to the image decoder alone, so PDFs and videos
// are unaffected by them.
constexpr std::uint64_t PICTURE_ALLOCATION = 134'217'728;
constexpr std::uint32_t PICTURE_BOUND = 1024;

Hydrated failure(std::string text) { return Hydrated{std::move(text), {}, std::nullopt}; }

}  // namespace

// Text that does not parse is reported as incomplete; a parsed address that breaks a rule is
// refused. 8192 bytes still pass, 8193 do not. The result is the parser's own rendering, not the
// input text.
core::Result<std::string> validate_web_url(std::string_view text) {
    auto parsed = control::parse_url(text);
    if (!parsed) return core::fail(std::string(texts::WEB_ADDRESS_INCOMPLETE));
    if (text.size() > 8192 || parsed->url.scheme != "https" || parsed->has_user || parsed->has_password ||
        !parsed->has_host || parsed->url.host.empty())
        return core::fail(std::string(texts::WEB_ADDRESS_REFUSED));
    return parsed->url.text();
}

// Returns the ids in manifest order, or none at all: one bad id fails the whole list, and so do
// three ids for a four-page document.
core::Result<std::vector<core::Uuid>> manifest_page_ids(const control::Json& manifest, std::size_t page_count) {
    auto pages = manifest.is_object() ? manifest.find("pages") : manifest.end();
    if (!manifest.is_object() || pages == manifest.end() || !pages->is_array())
        return core::fail(std::string(texts::PDF_NO_PAGES));
    std::vector<core::Uuid> ids;
    for (const auto& page : *pages) {
        auto id = page.is_object() && page.contains("pageId") && page["pageId"].is_string()
                      ? core::Uuid::parse(page["pageId"].get<std::string>())
                      : core::Result<core::Uuid>(core::fail(std::string()));
        if (!id) return core::fail(std::string(texts::PDF_BAD_PAGE));
        ids.push_back(*id);
    }
    if (ids.size() != page_count) return core::fail(std::string(texts::PDF_PAGE_COUNT));
    return ids;
}

Hydrated hydrate(const control::room::SessionClient& client, const core::Uuid& object) {
    // The lambda runs at once, so each early return inside it still passes through the failure
    // check at the end.
    Hydrated out = [&]() -> Hydrated {
        auto content = control::scene::fetch_material_content(client, object.to_string());
        if (!content) return failure(std::move(content.error()));
        const auto& manifest = content->manifest;
        const std::string kind = manifest.is_object() ? manifest.value("kind", std::string()) : std::string();
        if (kind == "web_link") {
            const auto& c = manifest.contains("content") ? manifest["content"] : control::Json();
            if (!c.is_object() || c.value("adapterId", std::string()) != "isolated-web-v1")
                return failure(std::string(texts::WEB_ADAPTER));
            if (!c.contains("url") || !c["url"].is_string()) return failure(std::string(texts::WEB_ADDRESS_MISSING));
            auto address = validate_web_url(c["url"].get<std::string>());
            if (!address) return failure(std::move(address.error()));
            return Hydrated{std::monostate{}, std::move(*address), std::nullopt};
        }
        if (kind == "pdf") {
            auto document = pdf::open_shared(std::string(texts::SHARED_PDF_LABEL),
                                             std::vector<std::uint8_t>(content->bytes.begin(), content->bytes.end()));
            if (!document) return failure(std::move(document.error()));
            // The page count is read here, before the document is moved into its shared pointer.
            auto ids = manifest_page_ids(manifest, document->page_sizes.size());
            if (!ids) return failure(std::move(ids.error()));
            return Hydrated{HydratedPdf{std::make_shared<pdf::PdfDocument>(std::move(*document)), std::move(*ids)}, {},
                            std::nullopt};
        }
        if (kind == "video") {
            auto file = scene::video::cache_file(content->bytes);
            if (!file) return failure(std::move(file.error()));
            return Hydrated{std::move(*file), {}, std::nullopt};
        }
        // Every other kind, including a missing one, is tried as a picture.
        auto picture = gui::decode_image_fitted(content->bytes, PICTURE_ALLOCATION, PICTURE_BOUND);
        if (!picture)
            return failure(std::string(picture.error().unknown_format ? texts::PICTURE_FORMAT : texts::PICTURE_DECODE));
        return Hydrated{Hydrated::Picture{std::move(picture->bytes), picture->width, picture->height}, {},
                        std::nullopt};
    }();
    // A string in the variant means failure. If the scene fetch fails too, the first error text
    // stands and the scene stays empty.
    if (std::holds_alternative<std::string>(out.value)) {
        auto scene = control::scene::fetch_scene(client);
        if (scene) out.scene = std::move(*scene);
    }
    return out;
}

}  // namespace workspace::cloud_scene
