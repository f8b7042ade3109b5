#include "control/materials.hpp"

#include <filesystem>
#include <thread>

#include "control/digest.hpp"
#include "control/paging.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"

namespace control::materials {
namespace {

const std::string BAD_ANSWER = "素材服务响应格式错误";
const std::string STOPPED = "已取消等待，已提交的上传任务仍可在刷新后核对";

std::string with_status(std::string_view text, long status) {
    // "...（HTTP {}）" with the status in place of the placeholder.
    std::string out(text);
    auto at = out.find("{}");
    if (at != std::string::npos) out.replace(at, 2, std::to_string(status));
    return out;
}

void report(UploadProgress* progress, std::string text) {
    if (progress) progress->set(std::move(text));
}

// An id taken from a service answer, as one path segment.
core::Result<std::string> service_segment(std::string_view id) { return path_segment(id, BAD_ANSWER); }

core::Result<std::string> asset_rest(std::string_view tenant, std::string_view asset_id, std::string_view tail) {
    auto segment = service_segment(asset_id);
    if (!segment) return core::fail(std::move(segment.error()));
    return asset_path(tenant, "assets/" + *segment + std::string(tail));
}

core::Result<std::string> manifest_path(std::string_view tenant, const Asset& asset) {
    auto version = service_segment(*asset.current_version_id);
    if (!version) return core::fail(std::move(version.error()));
    return asset_rest(tenant, asset.id, "/versions/" + *version + "/manifest");
}

// "+5" reads as 5; digits only otherwise, no overflow.
std::optional<std::uint64_t> parse_size(std::string_view text) {
    auto value = core::parse_decimal(text);
    if (!value) return std::nullopt;
    return *value;
}

}  // namespace

core::Result<std::string> asset_path(std::string_view tenant, std::string_view rest) {
    if (!core::Uuid::parse(tenant)) return core::fail("机构编号无效");
    return "asset-api/v1/tenants/" + std::string(tenant) + "/" + std::string(rest);
}

core::Result<std::string> text_member(const Json& value, std::string_view key) {
    if (!value.is_object()) return core::fail(BAD_ANSWER);
    auto found = value.find(key);
    if (found == value.end() || !found->is_string()) return core::fail(BAD_ANSWER);
    return found->get<std::string>();
}

// ---- listings and preparations ----------------------------------------------------

core::Result<CourseLibrary> list_course_library(const ControlClient& client, std::string_view tenant,
                                                std::string_view course) {
    if (!core::Uuid::parse(course)) return core::fail("课程编号无效");
    auto assets_path = asset_path(tenant, "assets?courseId=" + std::string(course));
    if (!assets_path) return core::fail(std::move(assets_path.error()));
    auto preparations_path = asset_path(tenant, "preparations?courseId=" + std::string(course));
    CourseLibrary library;
    auto assets = list_all_pages<Asset>(client, *assets_path);
    if (!assets) return core::fail(std::move(assets.error()));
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
    auto id = service_segment(preparation.id);
    if (!id) return core::fail("备课编号无效");
    auto path = asset_path(tenant, "preparations/" + *id + "/save");
    if (!path) return core::fail(std::move(path.error()));
    Json items = Json::array();
    for (const auto& item : preparation.items) items.push_back(item.to_json());
    Json body = Json::object();
    body["expectedRevision"] = preparation.revision;
    body["title"] = preparation.title;
    body["items"] = std::move(items);
    return client.request<Preparation>("POST", *path, std::move(body));
}

core::Result<std::string> publish_preparation(const ControlClient& client, std::string_view tenant,
                                              const Preparation& preparation) {
    auto id = service_segment(preparation.id);
    if (!id) return core::fail("备课编号无效");
    auto path = asset_path(tenant, "preparations/" + *id + "/publish");
    if (!path) return core::fail(std::move(path.error()));
    Json body = Json::object();
    body["expectedRevision"] = preparation.revision;
    auto answer = client.request<Json>("POST", *path, std::move(body));
    if (!answer) return core::fail(std::move(answer.error()));
    return text_member(*answer, "id");
}

// ---- versions and previews ---------------------------------------------------------

core::Result<Item> version_manifest_id(const ControlClient& client, std::string_view tenant, const Asset& asset) {
    if (!asset.current_version_id) return core::fail("素材尚未就绪，请刷新后重试");
    auto path = manifest_path(tenant, asset);
    if (!path) return core::fail(std::move(path.error()));
    auto manifest = client.request<Json>("GET", *path);
    if (!manifest) return core::fail(std::move(manifest.error()));
    auto manifest_id = text_member(*manifest, "manifestId");
    if (!manifest_id) return core::fail(std::move(manifest_id.error()));
    Item item;
    item.id = core::Uuid::random().to_string();
    item.label = asset.name;
    item.source.value = model::Source::AssetVersion{asset.id, *asset.current_version_id, *manifest_id};
    return item;
}

core::Result<std::string> preview_image(const ControlClient& client, std::string_view tenant,
                                        std::string_view course, const Asset& asset) {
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
    if (!core::Uuid::parse(asset_id)) return core::fail("素材编号无效");
    auto path = asset_path(tenant, "assets/" + std::string(asset_id));
    if (!path) return core::fail(std::move(path.error()));
    auto asset = client.request<Asset>("GET", *path);
    if (!asset) return core::fail(std::move(asset.error()));
    if (asset->current_version_id) return asset;
    auto versions = list_all_pages<Json>(client, *path + "/versions");
    if (!versions) return core::fail(std::move(versions.error()));
    const Json* ready = nullptr;
    int count = 0;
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
    body["expectedRevision"] = asset->revision;
    body["assetVersionId"] = *version_id;
    return client.request<Asset>("POST", *path + "/current-version", std::move(body));
}

// ---- downloads -----------------------------------------------------------------------

core::Result<std::string> fetch_original(const ControlClient& client, std::string_view tenant, const Json& manifest,
                                         Json context) {
    auto kind = manifest.is_object() ? manifest.find("kind") : manifest.end();
    bool supported = kind != manifest.end() && kind->is_string() &&
                     (*kind == "image" || *kind == "pdf" || *kind == "video");
    if (!supported) return core::fail("当前支持图片、PDF 和视频");
    const Json* rendition = nullptr;
    auto renditions = manifest.find("renditions");
    if (renditions != manifest.end() && renditions->is_array()) {
        for (const auto& r : *renditions) {
            if (r.is_object()) {
                auto role = r.find("role");
                if (role != r.end() && role->is_string() && *role == "original") {
                    rendition = &r;
                    break;
                }
            }
        }
    }
    if (!rendition) return core::fail("图片清单缺少原图");
    auto blob = rendition->find("blob");
    if (blob == rendition->end()) return core::fail(BAD_ANSWER);
    auto size_text = text_member(*blob, "bytes");
    if (!size_text) return core::fail(std::move(size_text.error()));
    auto size = parse_size(*size_text);
    if (!size) return core::fail("图片大小无效");
    if (*size < 1 || *size > MAX_FILE_BYTES) return core::fail("图片大小超出限制");
    auto path = asset_path(tenant, "read-grants");
    if (!path) return core::fail(std::move(path.error()));
    auto manifest_id = text_member(manifest, "manifestId");
    if (!manifest_id) return core::fail(std::move(manifest_id.error()));
    auto rendition_id = text_member(*rendition, "id");
    if (!rendition_id) return core::fail(std::move(rendition_id.error()));
    Json body = Json::object();
    body["manifestId"] = *manifest_id;
    body["renditionIds"] = Json::array({*rendition_id});
    body["context"] = std::move(context);
    auto grant = client.request<Json>("POST", *path, std::move(body));
    if (!grant) return core::fail(std::move(grant.error()));
    auto items = grant->is_object() ? grant->find("items") : grant->end();
    if (items == grant->end() || !items->is_array() || items->empty()) return core::fail("缺少图片读取凭证");
    const Json& item = items->front();
    auto url_text = text_member(item, "url");
    if (!url_text) return core::fail(std::move(url_text.error()));
    auto url = check_file_url(client.base_url(), *url_text);
    if (!url) return core::fail(std::move(url.error()));
    auto headers = read_headers(item, "headers");
    if (!headers) return core::fail(std::move(headers.error()));

    http::Agent agent({client.options().download_timeout, false, true});
    http::Request request;
    request.method = "GET";
    request.url = url->text();
    for (auto& h : *headers) request.headers.emplace_back(h.name, h.value);
    std::uint64_t declared = *size;
    auto answer = agent.exchange(request, [declared](long status) {
        http::BodyLimit limit;
        limit.read = status >= 200 && status <= 299;
        limit.kept = declared + 1;
        return limit;
    });
    if (!answer.head) return core::fail("无法读取图片，请重新打开预览");
    if (answer.status < 200 || answer.status > 299) return core::fail(with_status("图片读取失败（HTTP {}）", answer.status));
    if (answer.over_limit) return core::fail("图片内容校验失败");
    if (!answer.complete) return core::fail("图片读取中断");
    if (answer.body.size() != declared) return core::fail("图片内容校验失败");
    auto expected = text_member(*blob, "sha256");
    if (!expected) return core::fail(std::move(expected.error()));
    if (sha256_hex(answer.body) != *expected) return core::fail("图片内容校验失败");
    return std::move(answer.body);
}

core::Result<std::string> fetch_image(const ControlClient& client, std::string_view tenant, const Json& manifest,
                                      Json context) {
    auto kind = manifest.is_object() ? manifest.find("kind") : manifest.end();
    if (kind == manifest.end() || !kind->is_string() || *kind != "image") return core::fail("当前预览仅支持图片");
    return fetch_original(client, tenant, manifest, std::move(context));
}

core::Result<AssetContent> open_asset_version(const ControlClient& client, std::string_view tenant,
                                              std::string_view course, const Asset& asset) {
    if (!asset.current_version_id) return core::fail("素材尚未就绪");
    auto path = manifest_path(tenant, asset);
    if (!path) return core::fail(std::move(path.error()));
    auto manifest = client.request<Json>("GET", *path);
    if (!manifest) return core::fail(std::move(manifest.error()));
    AssetContent content;
    auto kind = manifest->is_object() ? manifest->find("kind") : manifest->end();
    if (kind != manifest->end() && kind->is_string() && *kind == "web_link") {
        content.manifest = std::move(*manifest);
        return content;
    }
    Json context = Json::object();
    context["kind"] = "course";
    context["courseId"] = std::string(course);
    auto bytes = fetch_original(client, tenant, *manifest, std::move(context));
    if (!bytes) return core::fail(std::move(bytes.error()));
    content.manifest = std::move(*manifest);
    content.bytes = std::move(*bytes);
    return content;
}

// ---- upload ------------------------------------------------------------------------

core::Status check_stop(const StopFlag& stop) {
    if (stop.load(std::memory_order_relaxed)) return core::fail(STOPPED);
    return core::ok();
}

std::optional<std::string> sniff_type(std::string_view head) {
    if (head.size() >= 8 && head.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return "image/png";
    if (head.size() >= 3 && head.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
    if (head.size() >= 5 && head.starts_with("%PDF-")) return "application/pdf";
    if (head.size() >= 8 && head.substr(4, 4) == "ftyp" && !(head.size() >= 12 && head.substr(8, 4) == "qt  "))
        return "video/mp4";
    return std::nullopt;
}

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};

}  // namespace

core::Result<Asset> upload_file(const ControlClient& client, std::string_view tenant, std::string_view course,
                                const std::filesystem::path& path, const StopFlag& stop,
                                const std::shared_ptr<UploadProgress>& progress) {
    if (auto stopped = check_stop(stop); !stopped) return core::fail(std::move(stopped.error()));
    // Only a regular file is opened: a named pipe or a device must not hold the open
    // until a writer appears. A link, even to a regular file, is refused as well.
    std::error_code error;
    auto link = std::filesystem::symlink_status(path, error);
    if (error || !std::filesystem::exists(link)) return core::fail("无法打开所选文件");
    const std::string size_text = "请选择不超过 64 MiB 的 PNG、JPEG、PDF 或 MP4";
    if (std::filesystem::is_symlink(link)) {
        if (!std::filesystem::exists(path, error)) return core::fail("无法打开所选文件");
        return core::fail(size_text);
    }
    if (!std::filesystem::is_regular_file(link)) return core::fail(size_text);
    std::unique_ptr<std::FILE, FileCloser> file(core::platform::open_file(path, "rb"));
    if (!file) return core::fail("无法打开所选文件");
    auto length = std::filesystem::file_size(path, error);
    if (error) return core::fail("无法读取文件信息");
    std::uint64_t size = static_cast<std::uint64_t>(length);
    if (size < 1 || size > MAX_FILE_BYTES) return core::fail(size_text);
    report(progress.get(), "正在校验素材…");

    Sha256 digest;
    std::string head;
    std::uint64_t total = 0;
    std::vector<char> buffer(65536);
    while (true) {
        if (auto stopped = check_stop(stop); !stopped) return core::fail(std::move(stopped.error()));
        std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (got == 0) {
            if (std::ferror(file.get())) return core::fail("读取素材失败");
            break;
        }
        if (head.empty()) head.assign(buffer.data(), std::min<std::size_t>(got, 12));
        total += got;
        if (total > MAX_FILE_BYTES) return core::fail("文件在读取时发生了变化");
        digest.update(std::string_view(buffer.data(), got));
    }
    if (total != size) return core::fail("文件在读取时发生了变化，请重试");
    auto declared = sniff_type(head);
    if (!declared) return core::fail("当前云端上传支持 PNG/JPEG/PDF/MP4（H.264/AAC）");
    std::string kind = *declared == "video/mp4" ? "video" : *declared == "application/pdf" ? "pdf" : "image";
    std::string name = path.filename().string();
    if (name.empty() || name == "." || name == ".." || !core::is_valid_utf8(name)) return core::fail("文件名无法读取");

    auto assets_path = asset_path(tenant, "assets");
    if (!assets_path) return core::fail(std::move(assets_path.error()));
    Json asset_body = Json::object();
    asset_body["courseId"] = std::string(course);
    asset_body["name"] = name;
    asset_body["kind"] = kind;
    auto asset = client.request<Asset>("POST", *assets_path, std::move(asset_body));
    if (!asset) return core::fail(std::move(asset.error()));

    auto uploads_path = asset_path(tenant, "uploads");
    Json upload_body = Json::object();
    upload_body["assetId"] = asset->id;
    upload_body["fileName"] = name;
    upload_body["bytes"] = std::to_string(size);
    upload_body["declaredMime"] = *declared;
    upload_body["sha256"] = digest.hex();
    auto upload = client.request<Upload>("POST", *uploads_path, std::move(upload_body));
    if (!upload) return core::fail(std::move(upload.error()));

    auto upload_segment = service_segment(upload->id);
    if (!upload_segment) return core::fail(std::move(upload_segment.error()));
    UploadTarget target;
    target.upload_path = *asset_path(tenant, "uploads/" + *upload_segment);
    target.upload_revision = upload->revision;
    target.tenant = std::string(tenant);
    target.asset_id = asset->id;
    target.asset_revision = asset->revision;
    target.file = file.get();
    target.size = size;
    auto finished = finish_upload(stop, progress.get(), client, target);
    if (finished) return finished;

    // Close an upload that is still open so that the user can start again.
    const std::string& failure = finished.error();
    auto fresh = client.request<Upload>("GET", target.upload_path);
    if (fresh && fresh->state == "uploading") {
        Json abort_body = Json::object();
        abort_body["expectedRevision"] = fresh->revision;
        if (client.request<Upload>("POST", target.upload_path + "/abort", std::move(abort_body)))
            return core::fail(failure + "；未提交的上传已取消，可重新上传");
    }
    return core::fail(failure + "；若后台处理已完成，可在素材卡片点击恢复版本");
}

core::Result<Asset> finish_upload(const StopFlag& stop, UploadProgress* progress, const ControlClient& client,
                                  const UploadTarget& target) {
    if (auto stopped = check_stop(stop); !stopped) return core::fail(std::move(stopped.error()));
    report(progress, "正在上传素材…");
    Json ticket_body = Json::object();
    ticket_body["partNumbers"] = Json::array({1});
    auto ticket = client.request<Json>("POST", target.upload_path + "/tickets", std::move(ticket_body));
    if (!ticket) return core::fail(std::move(ticket.error()));
    auto items = ticket->is_object() ? ticket->find("items") : ticket->end();
    if (items == ticket->end() || !items->is_array() || items->empty()) return core::fail("上传凭证格式错误");
    const Json& item = items->front();
    auto url_text = text_member(item, "url");
    if (!url_text) return core::fail(std::move(url_text.error()));
    auto url = check_file_url(client.base_url(), *url_text);
    if (!url) return core::fail(std::move(url.error()));
    http::Agent agent({client.options().transfer_timeout, false, true});
    http::Request put;
    put.method = "PUT";
    put.url = url->text();
    auto headers = read_headers(item, "requiredHeaders");
    if (!headers) return core::fail(std::move(headers.error()));
    for (auto& h : *headers) put.headers.emplace_back(h.name, h.value);
    if (std::fseek(target.file, 0, SEEK_SET) != 0) return core::fail("无法重新读取文件");
    put.file = target.file;
    put.file_size = target.size;
    auto sent = agent.exchange(put, [](long) {
        http::BodyLimit limit;
        limit.read = false;
        return limit;
    });
    if (!sent.head) return core::fail("文件上传未完成；可以刷新素材库后重试");
    if (sent.status < 200 || sent.status > 299) return core::fail(with_status("文件上传失败（HTTP {}）", sent.status));

    if (auto stopped = check_stop(stop); !stopped) return core::fail(std::move(stopped.error()));
    report(progress, "正在确认上传…");
    auto confirmed = client.request<Json>("GET", target.upload_path + "/progress");
    if (!confirmed) return core::fail(std::move(confirmed.error()));
    Json parts = nullptr;
    if (confirmed->is_object()) {
        auto found = confirmed->find("confirmedParts");
        if (found != confirmed->end()) parts = *found;
    }
    Json complete_body = Json::object();
    complete_body["expectedRevision"] = target.upload_revision;
    complete_body["parts"] = std::move(parts);
    auto completed = client.request<Upload>("POST", target.upload_path + "/complete", std::move(complete_body));
    if (!completed) return core::fail(std::move(completed.error()));
    report(progress, "上传完成，正在处理图片…");

    const auto& options = client.options();
    for (int count = 0;;) {
        if (auto stopped = check_stop(stop); !stopped) return core::fail(std::move(stopped.error()));
        auto upload = client.request<Upload>("GET", target.upload_path);
        if (!upload) return core::fail(std::move(upload.error()));
        if (upload->state == "ready") {
            if (!upload->asset_version_id) return core::fail("就绪素材缺少版本");
            auto path = asset_rest(target.tenant, target.asset_id, "/current-version");
            if (!path) return core::fail(std::move(path.error()));
            Json body = Json::object();
            body["expectedRevision"] = target.asset_revision;
            body["assetVersionId"] = *upload->asset_version_id;
            auto asset = client.request<Asset>("POST", *path, std::move(body));
            if (!asset) return core::fail(std::move(asset.error()));
            report(progress, "图片已保存到课程素材库");
            return asset;
        }
        if (upload->state == "failed" || upload->state == "expired" || upload->state == "aborted" ||
            upload->state == "rejected")
            return core::fail("图片处理未完成：" + upload->failure_code.value_or(upload->state));
        std::this_thread::sleep_for(options.upload_poll_interval);
        if (++count >= options.upload_poll_limit) return core::fail("处理仍在后台进行，请稍后使用恢复版本");
    }
}

}  // namespace control::materials
