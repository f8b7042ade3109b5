/*
 * Turns untyped JSON lists into typed ones, stopping at the first bad element so that a caller
 * gets a whole list or an error, never a partial one. Page ids are parsed as UUIDs; headers go one
 * by one through read_header, which admits a narrow set of names and values.
 */
#include "control/records/file_lists.hpp"

namespace control {

// Order and duplicates are kept, so index i of the result belongs to page i. An empty array gives
// an empty list, not an error.
core::Result<std::vector<core::Uuid>> read_pdf_page_ids(const nlohmann::ordered_json& pages) {
    constexpr const char* invalid = "PDF 页码无效";
    if (!pages.is_array()) return core::fail(invalid);
    std::vector<core::Uuid> ids;
    ids.reserve(pages.size());
    for (const auto& element : pages) {
        if (!element.is_object()) return core::fail(invalid);
        auto it = element.find("pageId");
        if (it == element.end() || !it->is_string()) return core::fail(invalid);
        auto id = core::Uuid::parse(it->get_ref<const std::string&>());
        if (!id) return core::fail(invalid);
        ids.push_back(*id);
    }
    return ids;
}

namespace materials {
namespace {

// Changes A to Z only, independent of locale; other bytes pass through unchanged.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// An HTTP field name: token characters only, so that a name from the service cannot
// end the header line and start another one.
bool is_token(std::string_view s) {
    // Bytes are taken as unsigned; those of 0x80 and above match no range and fail. An empty name
    // would pass this loop, but read_header's name list has already excluded it.
    for (unsigned char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

}  // namespace

core::Result<Header> read_header(const nlohmann::ordered_json& element) {
    constexpr const char* malformed = "素材服务响应格式错误";
    constexpr const char* unsupported = "文件请求包含不支持的请求头";
    if (!element.is_object()) return core::fail(malformed);
    auto name = element.find("name");
    if (name == element.end() || !name->is_string()) return core::fail(malformed);
    auto value = element.find("value");
    if (value == element.end() || !value->is_string()) return core::fail(malformed);
    const auto& n = name->get_ref<const std::string&>();
    const auto& v = value->get_ref<const std::string&>();
    std::string lower = ascii_lower(n);
    // Names are compared in lower case, so "X-OSS-Date" matches the prefix, while "x-oss" is too
    // short and fails.
    bool allowed = lower == "content-md5" || lower == "content-length" || lower == "content-type" ||
                   (lower.size() >= 6 && lower.compare(0, 6, "x-oss-") == 0);
    // A NUL could not be sent: the header line would end there.
    if (!allowed || !is_token(n) || v.size() > 8192 || v.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return core::fail(unsupported);
    // Returns the name in its original case; the lower-case copy serves only the comparison.
    return Header{n, v};
}

core::Result<std::vector<Header>> read_headers(const nlohmann::ordered_json& object, std::string_view key) {
    if (!object.is_object()) return core::fail("文件请求头格式错误");
    auto it = object.find(std::string(key));
    if (it == object.end() || !it->is_array()) return core::fail("文件请求头格式错误");
    // The count is tested before any element is read: 16 entries pass, 17 fail even if each is
    // valid.
    if (it->size() > 16) return core::fail("文件请求头过多");
    std::vector<Header> headers;
    for (const auto& element : *it) {
        auto header = read_header(element);
        if (!header) return core::fail(header.error());
        headers.push_back(std::move(*header));
    }
    return headers;
}

}  // namespace materials
}  // namespace control
