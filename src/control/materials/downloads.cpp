/*
 * Downloads the original bytes of a stored asset in a fixed chain: the manifest names the original
 * rendition, a read grant for that rendition yields a file address with headers, and a separate
 * agent fetches the body. fetch_original runs this chain and releases the bytes only once their
 * size and SHA-256 match the manifest. fetch_image narrows it to images, while open_asset_version
 * requests the manifest itself and returns web links without a download. No state is kept between
 * calls, and the first failing step ends the chain with its error.
 */
#include "control/materials.hpp"

#include "control/digest.hpp"
#include "control/materials/detail.hpp"
#include "core/text.hpp"

namespace control::materials {

using detail::BAD_ANSWER;
using detail::manifest_path;
using detail::with_status;

namespace {

// "+5" reads as 5; digits only otherwise, no overflow.
std::optional<std::uint64_t> parse_size(std::string_view text) {
    auto value = core::parse_decimal(text);
    if (!value) return std::nullopt;
    return *value;
}

}  // namespace

core::Result<std::string> fetch_original(const ControlClient& client, std::string_view tenant, const Json& manifest,
                                         Json context) {
    // A manifest that is not an object gives end(), just like a missing kind, so both cases get
    // the "unsupported" answer.
    auto kind = manifest.is_object() ? manifest.find("kind") : manifest.end();
    bool supported = kind != manifest.end() && kind->is_string() &&
                     (*kind == "image" || *kind == "pdf" || *kind == "video");
    if (!supported) return core::fail("当前支持图片、PDF 和视频");
    const Json* rendition = nullptr;
    auto renditions = manifest.find("renditions");
    if (renditions != manifest.end() && renditions->is_array()) {
        // The first entry with the role "original" wins and malformed entries are passed over. The
        // pointer refers into the caller's manifest, which stays unchanged during the call.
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
    // The size is carried as decimal text: "2048" becomes 2048. It is checked before the grant is
    // requested, so an empty or oversized file costs no request, and the upper limit also keeps
    // declared + 1 below from wrapping.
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
    // One rendition is asked for, which is why only the first item of the answer is read.
    body["renditionIds"] = Json::array({*rendition_id});
    body["context"] = std::move(context);
    auto grant = client.request<Json>("POST", *path, std::move(body));
    if (!grant) return core::fail(std::move(grant.error()));
    auto items = grant->is_object() ? grant->find("items") : grant->end();
    if (items == grant->end() || !items->is_array() || items->empty()) return core::fail("缺少图片读取凭证");
    const Json& item = items->front();
    auto url_text = text_member(item, "url");
    if (!url_text) return core::fail(std::move(url_text.error()));
    // The address comes out of a service answer, so it has to pass check_file_url together with
    // the client's base address before a request goes to it.
    auto url = check_file_url(client.base_url(), *url_text);
    if (!url) return core::fail(std::move(url.error()));
    auto headers = read_headers(item, "headers");
    if (!headers) return core::fail(std::move(headers.error()));

    http::Agent agent({client.options().download_timeout, false, true});
    http::Request request;
    request.method = "GET";
    request.url = url->href();
    for (auto& h : *headers) request.headers.emplace_back(h.name, h.value);
    std::uint64_t declared = *size;
    // The body is read only for a 2xx status. One byte more than declared may be kept: with 2048
    // declared the limit is 2049, so a body that is too long cannot be cut down to exactly the
    // expected size and pass for complete.
    auto answer = agent.exchange(request, [declared](long status) {
        http::BodyLimit limit;
        limit.read = status >= 200 && status <= 299;
        limit.kept = declared + 1;
        return limit;
    });
    // The order matters: without a head there is no status to report, and the body tests mean
    // something only after a 2xx status, as other bodies are not read.
    if (!answer.head) return core::fail("无法读取图片，请重新打开预览");
    if (answer.status < 200 || answer.status > 299) return core::fail(with_status("图片读取失败（HTTP {}）", answer.status));
    if (answer.over_limit) return core::fail("图片内容校验失败");
    if (!answer.complete) return core::fail("图片读取中断");
    if (answer.body.size() != declared) return core::fail("图片内容校验失败");
    auto expected = text_member(*blob, "sha256");
    if (!expected) return core::fail(std::move(expected.error()));
    // The digests are compared as plain text, so the manifest has to use the same letter case as
    // sha256_hex.
    if (sha256_hex(answer.body) != *expected) return core::fail("图片内容校验失败");
    // The body is a member of answer, so without the explicit move it would be copied.
    return std::move(answer.body);
}

// A stricter gate before fetch_original: a PDF manifest would be accepted there but ends here.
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
    // A web link has no file to fetch, and fetch_original would refuse its kind, so it returns
    // early with only the manifest filled in.
    if (kind != manifest->end() && kind->is_string() && *kind == "web_link") {
        content.manifest = std::move(*manifest);
        return content;
    }
    Json context = Json::object();
    context["kind"] = "course";
    context["courseId"] = std::string(course);
    auto bytes = fetch_original(client, tenant, *manifest, std::move(context));
    if (!bytes) return core::fail(std::move(bytes.error()));
    // The manifest is moved only now, because fetch_original still reads from it.
    content.manifest = std::move(*manifest);
    content.bytes = std::move(*bytes);
    return content;
}

}  // namespace control::materials
