/*
 * Sends a local file to the service as a course asset and waits until its processed version has
 * become the current one. upload_file checks and hashes the open file, creates the asset and
 * upload records, then hands an UploadTarget to finish_upload, which transfers the bytes,
 * completes the upload and polls its state. One file handle serves both hashing and sending, so it
 * has to stay open and be rewound in between. The stop flag is consulted between steps. When
 * finish_upload fails, upload_file tries to cancel an upload that still counts as uploading.
 */
#include "control/materials.hpp"

#include <filesystem>
#include <thread>

#include "control/digest.hpp"
#include "control/materials/detail.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"

namespace control::materials {

using detail::asset_rest;
using detail::service_segment;
using detail::with_status;

namespace {

const std::string STOPPED = "已取消等待，已提交的上传任务仍可在刷新后核对";

// A null progress is allowed and simply drops the text.
void report(UploadProgress* progress, std::string text) {
    if (progress) progress->set(std::move(text));
}

}  // namespace

// Relaxed order is enough because the flag guards no other data. The test works only at the points
// where it is called; a request already under way is not interrupted by it.
core::Status check_stop(const StopFlag& stop) {
    if (stop.load(std::memory_order_relaxed)) return core::fail(STOPPED);
    return core::ok();
}

// Judges by the leading bytes, not by the file name. Each test first makes sure that the head is
// long enough, so a very short file ends as nullopt.
std::optional<std::string> sniff_type(std::string_view head) {
    if (head.size() >= 8 && head.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return "image/png";
    if (head.size() >= 3 && head.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
    if (head.size() >= 5 && head.starts_with("%PDF-")) return "application/pdf";
    // An MP4 file starts with a four-byte box size, then "ftyp" and a four-byte brand. The brand
    // "qt  " marks QuickTime and is refused; other brands, such as "isom", pass. The codecs inside
    // are not looked at.
    if (head.size() >= 8 && head.substr(4, 4) == "ftyp" && !(head.size() >= 12 && head.substr(8, 4) == "qt  "))
        return "video/mp4";
    return std::nullopt;
}

namespace {

// Lets the unique_ptr in upload_file close the file on every return path.
struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};

// The last component of the path as UTF-8: string() would give the bytes of the
// Windows code page, or throw for a character it cannot hold.
std::optional<std::string> file_name_text(const std::filesystem::path& path) {
    std::string name;
    try {
        const auto text = path.filename().u8string();
        name.assign(text.begin(), text.end());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // A path that ends in a separator has an empty last component. The name is later sent as JSON
    // text, so it must be valid UTF-8.
    if (name.empty() || name == "." || name == ".." || !core::is_valid_utf8(name)) return std::nullopt;
    return name;
}

}  // namespace

// All local checks come before the first POST, so a file refused here leaves no record on the
// service.
core::Result<Asset> upload_file(const ControlClient& client, std::string_view tenant, std::string_view course,
                                const std::filesystem::path& path, const StopFlag& stop,
                                const std::shared_ptr<UploadProgress>& progress) {
    if (auto stopped = check_stop(stop); !stopped) return core::fail(std::move(stopped.error()));
    // Only a regular file is opened: a named pipe or a device must not hold the open
    // until a writer appears. A link, even to a regular file, is refused as well.
    std::error_code error;
    // symlink_status describes the link itself, where status would follow it and hide that it is
    // one.
    auto link = std::filesystem::symlink_status(path, error);
    if (error || !std::filesystem::exists(link)) return core::fail("无法打开所选文件");
    const std::string size_text = "请选择不超过 64 MiB 的 PNG、JPEG、PDF 或 MP4";
    if (std::filesystem::is_symlink(link)) {
        // This exists call follows the link: a dangling one is reported as impossible to open, a
        // working one as an unsuitable choice.
        if (!std::filesystem::exists(path, error)) return core::fail("无法打开所选文件");
        return core::fail(size_text);
    }
    if (!std::filesystem::is_regular_file(link)) return core::fail(size_text);
    std::unique_ptr<std::FILE, FileCloser> file(core::platform::open_shared_for_reading(path));
    if (!file) return core::fail("无法打开所选文件");
    // Type and size are asked again from the open handle, since the path may name another file by
    // now.
    auto info = core::platform::open_file_info(file.get());
    if (!info) return core::fail("无法读取文件信息");
    const std::uint64_t size = info->size;
    if (!info->regular || size < 1 || size > MAX_FILE_BYTES) return core::fail(size_text);
    report(progress.get(), "正在校验素材…");

    Sha256 digest;
    std::string head;
    std::uint64_t total = 0;
    std::vector<char> buffer(65536);
    while (true) {
        if (auto stopped = check_stop(stop); !stopped) return core::fail(std::move(stopped.error()));
        std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (got == 0) {
            // fread returns 0 both at the end and on an error; only ferror tells them apart.
            if (std::ferror(file.get())) return core::fail("读取素材失败");
            break;
        }
        // Twelve bytes cover the longest test in sniff_type, where the brand occupies bytes 8 to
        // 11.
        if (head.empty()) head.assign(buffer.data(), std::min<std::size_t>(got, 12));
        total += got;
        // A file that keeps growing is given up as soon as it passes the limit, not read to its
        // end.
        if (total > MAX_FILE_BYTES) return core::fail("文件在读取时发生了变化");
        digest.update(std::string_view(buffer.data(), got));
    }
    // The size is declared to the service and sets the length of the PUT, so it must match what
    // was hashed. A file of 1000 bytes that grew to 1200 while being read ends here.
    if (total != size) return core::fail("文件在读取时发生了变化，请重试");
    auto declared = sniff_type(head);
    if (!declared) return core::fail("当前云端上传支持 PNG/JPEG/PDF/MP4（H.264/AAC）");
    // Four types map to three kinds: PNG and JPEG both become "image".
    std::string kind = *declared == "video/mp4" ? "video" : *declared == "application/pdf" ? "pdf" : "image";
    auto name = file_name_text(path);
    if (!name) return core::fail("文件名无法读取");

    auto assets_path = asset_path(tenant, "assets");
    if (!assets_path) return core::fail(std::move(assets_path.error()));
    Json asset_body = Json::object();
    asset_body["courseId"] = std::string(course);
    asset_body["name"] = *name;
    asset_body["kind"] = kind;
    // The asset comes first because the upload record has to name its id.
    auto asset = client.request<Asset>("POST", *assets_path, std::move(asset_body));
    if (!asset) return core::fail(std::move(asset.error()));

    auto uploads_path = asset_path(tenant, "uploads");
    Json upload_body = Json::object();
    upload_body["assetId"] = asset->id;
    upload_body["fileName"] = *name;
    // The byte count goes out as decimal text, the form in which the manifest carries it too.
    upload_body["bytes"] = std::to_string(size);
    upload_body["declaredMime"] = *declared;
    upload_body["sha256"] = digest.hex();
    auto upload = client.request<Upload>("POST", *uploads_path, std::move(upload_body));
    if (!upload) return core::fail(std::move(upload.error()));

    // The id comes from the service and goes into a path, so it is first turned into a single
    // segment.
    auto upload_segment = service_segment(upload->id);
    if (!upload_segment) return core::fail(std::move(upload_segment.error()));
    UploadTarget target;
    target.upload_path = *asset_path(tenant, "uploads/" + *upload_segment);
    // Both revisions are kept from the creation answers: this one is named when the upload is
    // completed, the asset's when its version is made current.
    target.upload_revision = upload->revision;
    target.tenant = std::string(tenant);
    target.asset_id = asset->id;
    target.asset_revision = asset->revision;
    // Only borrowed: the unique_ptr above keeps ownership and outlives the call to finish_upload.
    target.file = file.get();
    target.size = size;
    auto finished = finish_upload(stop, progress.get(), client, target);
    if (finished) return finished;

    // Close an upload that is still open so that the user can start again.
    const std::string& failure = finished.error();
    // The upload is read again because finish_upload may have failed at any step, even after
    // completing it, and the abort must name the present revision. Only the state "uploading" is
    // cancelled; an upload already in processing is left to finish. The stop flag is not consulted
    // here, so this also runs after the user has cancelled.
    auto fresh = client.request<Upload>("GET", target.upload_path);
    if (fresh && fresh->state == "uploading") {
        Json abort_body = Json::object();
        abort_body["expectedRevision"] = fresh->revision;
        if (client.request<Upload>("POST", target.upload_path + "/abort", std::move(abort_body)))
            return core::fail(failure + "；未提交的上传已取消，可重新上传");
    }
    // Reached when the upload could not be read, is in another state or could not be aborted. The
    // text points to restoring, as a version may still become ready.
    return core::fail(failure + "；若后台处理已完成，可在素材卡片点击恢复版本");
}

// The order is fixed: ticket, PUT, confirmed parts, completion, polling, current version. A
// failure at any step is returned as it is; cancelling the upload is left to upload_file.
// target.file must be open and seekable.
core::Result<Asset> finish_upload(const StopFlag& stop, UploadProgress* progress, const ControlClient& client,
                                  const UploadTarget& target) {
    if (auto stopped = check_stop(stop); !stopped) return core::fail(std::move(stopped.error()));
    report(progress, "正在上传素材…");
    Json ticket_body = Json::object();
    // The whole file travels as part number 1, so one ticket and one PUT are enough.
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
    put.url = url->href();
    auto headers = read_headers(item, "requiredHeaders");
    if (!headers) return core::fail(std::move(headers.error()));
    for (auto& h : *headers) put.headers.emplace_back(h.name, h.value);
    // Hashing left the position at the end of the file; without the rewind, reading for the PUT
    // would find no bytes.
    if (std::fseek(target.file, 0, SEEK_SET) != 0) return core::fail("无法重新读取文件");
    put.file = target.file;
    put.file_size = target.size;
    // Only the status of the PUT matters, so its body is not read.
    auto sent = agent.exchange(put, [](long) {
        http::BodyLimit limit;
        limit.read = false;
        return limit;
    });
    if (!sent.head) return core::fail("文件上传未完成；可以刷新素材库后重试");
    if (sent.status < 200 || sent.status > 299) return core::fail(with_status("文件上传失败（HTTP {}）", sent.status));

    if (auto stopped = check_stop(stop); !stopped) return core::fail(std::move(stopped.error()));
    report(progress, "正在确认上传…");
    // The service's own list of received parts is passed back unchanged in the completion request.
    // If the answer has no such list, null is sent.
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
    // The limit is tested after the wait, so at least one query is made. With a limit of 3 there
    // are three queries, each followed by a wait, and the third wait ends in the "still
    // processing" answer. A stop request is noticed once per round, so it can take a full interval
    // to act.
    for (int count = 0;;) {
        if (auto stopped = check_stop(stop); !stopped) return core::fail(std::move(stopped.error()));
        auto upload = client.request<Upload>("GET", target.upload_path);
        if (!upload) return core::fail(std::move(upload.error()));
        if (upload->state == "ready") {
            // Being ready does not yet make the version current. That takes the POST below, which
            // needs the version id.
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
        // These states are final, so waiting longer would be pointless. Any other state counts as
        // still in progress. The text shows the failure code, or the state's name if there is
        // none.
        if (upload->state == "failed" || upload->state == "expired" || upload->state == "aborted" ||
            upload->state == "rejected")
            return core::fail("图片处理未完成：" + upload->failure_code.value_or(upload->state));
        std::this_thread::sleep_for(options.upload_poll_interval);
        if (++count >= options.upload_poll_limit) return core::fail("处理仍在后台进行，请稍后使用恢复版本");
    }
}

}  // namespace control::materials
