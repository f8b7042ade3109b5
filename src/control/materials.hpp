#pragma once
// The material library of a course on the asset service: listings and lesson
// preparations (materials.cpp), asset versions and previews, file downloads and the
// upload (materials/, one file each).
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "control/client.hpp"
#include "control/records/asset.hpp"
#include "control/records/file_lists.hpp"
#include "control/records/preparation.hpp"

namespace control::materials {

inline constexpr std::uint64_t MAX_FILE_BYTES = 67'108'864;

// "asset-api/v1/tenants/{tenant}/{rest}"; the tenant must read as a UUID.
core::Result<std::string> asset_path(std::string_view tenant, std::string_view rest);

// The member's text when `value` is an object whose member is a text, else
// "素材服务响应格式错误".
core::Result<std::string> text_member(const Json& value, std::string_view key);

inline core::Result<std::vector<Header>> header_list(const Json& object, std::string_view key) {
    return read_headers(object, key);
}

struct CourseLibrary {
    std::vector<Asset> assets;
    std::vector<Summary> preparations;
};

core::Result<CourseLibrary> list_course_library(const ControlClient& client, std::string_view tenant,
                                                std::string_view course);
core::Result<Preparation> get_preparation(const ControlClient& client, std::string_view tenant,
                                          std::string_view preparation);

core::Result<Preparation> create_preparation(const ControlClient& client, std::string_view tenant,
                                             std::string_view course, std::string_view title);
core::Result<Preparation> save_preparation(const ControlClient& client, std::string_view tenant,
                                           const Preparation& preparation);
// The id of the published snapshot.
core::Result<std::string> publish_preparation(const ControlClient& client, std::string_view tenant,
                                              const Preparation& preparation);

// A new preparation item showing the asset's current version.
core::Result<Item> version_manifest_id(const ControlClient& client, std::string_view tenant, const Asset& asset);
core::Result<std::string> preview_image(const ControlClient& client, std::string_view tenant,
                                        std::string_view course, const Asset& asset);
core::Result<Asset> restore_ready_version(const ControlClient& client, std::string_view tenant,
                                          std::string_view asset);

// The bytes of a manifest's original rendition, through a read grant, checked
// against the manifest's size and SHA-256.
core::Result<std::string> fetch_original(const ControlClient& client, std::string_view tenant, const Json& manifest,
                                         Json context);
core::Result<std::string> fetch_image(const ControlClient& client, std::string_view tenant, const Json& manifest,
                                      Json context);

struct AssetContent {
    Json manifest;
    std::string bytes;  // empty for a web link
};
core::Result<AssetContent> open_asset_version(const ControlClient& client, std::string_view tenant,
                                              std::string_view course, const Asset& asset);

// The stage text of a running upload, shared with the view that shows it.
class UploadProgress {
public:
    void set(std::string text) {
        std::lock_guard<std::mutex> guard(mutex_);
        text_ = std::move(text);
    }
    std::string get() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return text_;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

using StopFlag = std::atomic<bool>;

core::Status check_stop(const StopFlag& stop);

// The declared type of a file from its first bytes ("image/png", "image/jpeg",
// "application/pdf", "video/mp4"), or none.
std::optional<std::string> sniff_type(std::string_view head);

// Puts one local file into the course library as a new asset.
core::Result<Asset> upload_file(const ControlClient& client, std::string_view tenant, std::string_view course,
                                const std::filesystem::path& path, const StopFlag& stop,
                                const std::shared_ptr<UploadProgress>& progress = nullptr);

struct UploadTarget {
    std::string upload_path;  // asset-api/v1/tenants/{tenant}/uploads/{upload}
    std::string upload_revision;
    std::string tenant;
    std::string asset_id;
    std::string asset_revision;
    std::FILE* file = nullptr;
    std::uint64_t size = 0;
};

// The second half of an upload: ticket, direct transfer, completion, the wait for
// processing and making the new version current.
core::Result<Asset> finish_upload(const StopFlag& stop, UploadProgress* progress, const ControlClient& client,
                                  const UploadTarget& target);

}  // namespace control::materials
