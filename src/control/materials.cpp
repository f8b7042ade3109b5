/*
 * Builds request paths for the asset service and runs the course listings and lesson preparation
 * calls over them. Paths start in asset_path, which refuses a tenant that is no UUID, so a bad
 * tenant ends a call before anything is sent. Ids that came from the service pass through
 * service_segment before they join a path, while a caller's id that goes into a path must read as
 * a UUID. Saving and publishing send the revision held in the given preparation, so callers should
 * pass on the one they last received.
 */
#include "control/materials.hpp"

#include "control/materials/detail.hpp"
#include "control/paging.hpp"
#include "core/uuid.hpp"

namespace control::materials {

namespace detail {

// Replaces the first "{}" with the number: "failed ({})" and 503 give "failed (503)". A text
// without the marker comes back unchanged.
std::string with_status(std::string_view text, long status) {
    std::string out(text);
    auto at = out.find("{}");
    if (at != std::string::npos) out.replace(at, 2, std::to_string(status));
    return out;
}

core::Result<std::string> service_segment(std::string_view id) { return path_segment(id, BAD_ANSWER); }

// The tail is appended as it stands, so it must bring its own leading slash and have its ids
// already made into segments, as manifest_path does.
core::Result<std::string> asset_rest(std::string_view tenant, std::string_view asset_id, std::string_view tail) {
    // The tenant is the caller's and is tested first; the ids came from the service.
    if (auto checked = asset_path(tenant, ""); !checked) return core::fail(std::move(checked.error()));
    auto segment = service_segment(asset_id);
    if (!segment) return core::fail(std::move(segment.error()));
    return asset_path(tenant, "assets/" + *segment + std::string(tail));
}

core::Result<std::string> manifest_path(std::string_view tenant, const Asset& asset) {
    // asset_rest tests the tenant again, but testing it here keeps the order of errors: a bad
    // tenant is reported ahead of a bad version id. The asset must have a current version.
    if (auto checked = asset_path(tenant, ""); !checked) return core::fail(std::move(checked.error()));
    auto version = service_segment(*asset.current_version_id);
    if (!version) return core::fail(std::move(version.error()));
    return asset_rest(tenant, asset.id, "/versions/" + *version + "/manifest");
}

}  // namespace detail

using detail::BAD_ANSWER;
using detail::service_segment;

// Only the tenant can make this fail; the rest is appended unchecked. That is why other functions
// call it with an empty rest purely to test the tenant.
core::Result<std::string> asset_path(std::string_view tenant, std::string_view rest) {
    if (!core::Uuid::parse(tenant)) return core::fail("机构编号无效");
    return "asset-api/v1/tenants/" + std::string(tenant) + "/" + std::string(rest);
}

// A missing member, a null and a number all give the same error, while an empty text is accepted.
// The comparison with end() must precede the type test, which dereferences the iterator.
core::Result<std::string> text_member(const Json& value, std::string_view key) {
    if (!value.is_object()) return core::fail(BAD_ANSWER);
    auto found = value.find(key);
    if (found == value.end() || !found->is_string()) return core::fail(BAD_ANSWER);
    return found->get<std::string>();
}

// ---- listings and preparations ----------------------------------------------------

namespace {

// "preparations/{id}{tail}" under the tenant's asset path: the tenant is tested first,
// then the id the service gave the preparation goes in as one segment.
core::Result<std::string> preparation_path(std::string_view tenant, const Preparation& preparation,
                                           std::string_view tail) {
    if (auto checked = asset_path(tenant, ""); !checked) return core::fail(std::move(checked.error()));
    auto id = service_segment(preparation.id);
    // The segment error is replaced, so the user reads about the preparation's number and not
    // about a malformed answer.
    if (!id) return core::fail("备课编号无效");
    return asset_path(tenant, "preparations/" + *id + std::string(tail));
}

}  // namespace

core::Result<CourseLibrary> list_course_library(const ControlClient& client, std::string_view tenant,
                                                std::string_view course) {
    // Once it reads as a UUID, the course id can go into both query strings without escaping.
    if (!core::Uuid::parse(course)) return core::fail("课程编号无效");
    auto assets_path = asset_path(tenant, "assets?courseId=" + std::string(course));
    if (!assets_path) return core::fail(std::move(assets_path.error()));
    // Needs no test of its own: asset_path fails on the tenant alone, and the same tenant has just
    // passed.
    auto preparations_path = asset_path(tenant, "preparations?courseId=" + std::string(course));
    CourseLibrary library;
    auto assets = list_all_pages<Asset>(client, *assets_path);
    if (!assets) return core::fail(std::move(assets.error()));
    // The library is all or nothing: if this second listing fails, the assets already fetched are
    // dropped and the error is returned.
    auto summaries = list_all_pages<Summary>(client, *preparations_path);
    if (!summaries) return core::fail(std::move(summaries.error()));
    library.assets = std::move(*assets);
    library.preparations = std::move(*summaries);
    return library;
}

core::Result<Preparation> get_preparation(const ControlClient& client, std::string_view tenant,
                                          std::string_view preparation) {
    if (!core::Uuid::parse(preparation)) return core::fail("备课编号无效");
    auto path = asset_path(tenant, "preparations/" + std::string(preparation));
    if (!path) return core::fail(std::move(path.error()));
    return client.request<Preparation>("GET", *path);
}

core::Result<Preparation> create_preparation(const ControlClient& client, std::string_view tenant,
                                             std::string_view course, std::string_view title) {
    auto path = asset_path(tenant, "preparations");
    if (!path) return core::fail(std::move(path.error()));
    Json body = Json::object();
    body["courseId"] = std::string(course);
    body["title"] = std::string(title);
    return client.request<Preparation>("POST", *path, std::move(body));
}

core::Result<Preparation> save_preparation(const ControlClient& client, std::string_view tenant,
                                           const Preparation& preparation) {
    auto path = preparation_path(tenant, preparation, "/save");
    if (!path) return core::fail(std::move(path.error()));
    // The whole item list is sent, not the changes. Starting from an array makes a preparation
    // without items send [] and not null.
    Json items = Json::array();
    for (const auto& item : preparation.items) items.push_back(item.to_json());
    Json body = Json::object();
    body["expectedRevision"] = preparation.revision;
    body["title"] = preparation.title;
    body["items"] = std::move(items);
    return client.request<Preparation>("POST", *path, std::move(body));
}

// Sends the revision but no title or items, so edits held only in the given preparation are not
// part of the request; save them first and publish with the preparation that the save returned.
core::Result<std::string> publish_preparation(const ControlClient& client, std::string_view tenant,
                                              const Preparation& preparation) {
    auto path = preparation_path(tenant, preparation, "/publish");
    if (!path) return core::fail(std::move(path.error()));
    Json body = Json::object();
    body["expectedRevision"] = preparation.revision;
    auto answer = client.request<Json>("POST", *path, std::move(body));
    if (!answer) return core::fail(std::move(answer.error()));
    return text_member(*answer, "id");
}

}  // namespace control::materials
