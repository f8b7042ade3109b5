/*
 * Works on the versions of an asset that already exists on the service. version_manifest_id and
 * preview_image both need a current version and start from its manifest: one builds an item that
 * names exact ids, the other downloads the picture through fetch_image. restore_ready_version
 * handles the opposite case, an asset without a current version, and sets one if exactly one
 * version is ready.
 */
#include "control/materials.hpp"

#include "control/materials/detail.hpp"
#include "control/paging.hpp"
#include "core/uuid.hpp"

namespace control::materials {

using detail::manifest_path;

core::Result<Item> version_manifest_id(const ControlClient& client, std::string_view tenant, const Asset& asset) {
    if (!asset.current_version_id) return core::fail("素材尚未就绪，请刷新后重试");
    auto path = manifest_path(tenant, asset);
    if (!path) return core::fail(std::move(path.error()));
    auto manifest = client.request<Json>("GET", *path);
    if (!manifest) return core::fail(std::move(manifest.error()));
    auto manifest_id = text_member(*manifest, "manifestId");
    if (!manifest_id) return core::fail(std::move(manifest_id.error()));
    Item item;
    // The item gets a fresh random id, so adding the same asset twice gives two distinct items
    // with equal sources.
    item.id = core::Uuid::random().to_string();
    item.label = asset.name;
    // Asset, version and manifest ids are stored together, so the item keeps naming this version
    // even after the asset moves on to a newer one.
    item.source.value = model::Source::AssetVersion{asset.id, *asset.current_version_id, *manifest_id};
    return item;
}

core::Result<std::string> preview_image(const ControlClient& client, std::string_view tenant,
                                        std::string_view course, const Asset& asset) {
    // Tested on the asset record to save the requests for other kinds. fetch_image tests the kind
    // in the manifest again, because that comes from a separate answer.
    if (asset.kind != "image") return core::fail("当前预览仅支持图片");
    if (!asset.current_version_id) return core::fail("素材尚未就绪");
    auto path = manifest_path(tenant, asset);
    if (!path) return core::fail(std::move(path.error()));
    auto manifest = client.request<Json>("GET", *path);
    if (!manifest) return core::fail(std::move(manifest.error()));
    Json context = Json::object();
    context["kind"] = "course";
    context["courseId"] = std::string(course);
    return fetch_image(client, tenant, *manifest, std::move(context));
}

core::Result<Asset> restore_ready_version(const ControlClient& client, std::string_view tenant,
                                          std::string_view asset_id) {
    // The id becomes part of the path, so anything but a UUID is refused before a request is made.
    if (!core::Uuid::parse(asset_id)) return core::fail("素材编号无效");
    auto path = asset_path(tenant, "assets/" + std::string(asset_id));
    if (!path) return core::fail(std::move(path.error()));
    auto asset = client.request<Asset>("GET", *path);
    if (!asset) return core::fail(std::move(asset.error()));
    // An existing current version is never replaced: the asset is returned as read, so repeating
    // the call changes nothing.
    if (asset->current_version_id) return asset;
    auto versions = list_all_pages<Json>(client, *path + "/versions");
    if (!versions) return core::fail(std::move(versions.error()));
    const Json* ready = nullptr;
    int count = 0;
    // The loop goes on after a first match because the number decides: with two ready versions
    // count ends at 2 and the choice is refused. The pointer is used only when there was exactly
    // one, and it stays valid because the list is not changed.
    for (const auto& entry : *versions) {
        if (!entry.is_object()) continue;
        auto status = entry.find("status");
        if (status != entry.end() && status->is_string() && status->get<std::string>() == "ready") {
            ready = &entry;
            ++count;
        }
    }
    if (count == 0) return core::fail("暂无就绪版本。处理中的图片请稍后重试，未完成的上传需重新上传。");
    if (count > 1) return core::fail("存在多个就绪版本，需要指定版本，未自动覆盖。");
    auto version_id = text_member(*ready, "id");
    if (!version_id) return core::fail(std::move(version_id.error()));
    Json body = Json::object();
    // Names the revision read above, the one on which the decision to set a version was based.
    body["expectedRevision"] = asset->revision;
    body["assetVersionId"] = *version_id;
    return client.request<Asset>("POST", *path + "/current-version", std::move(body));
}

}  // namespace control::materials
