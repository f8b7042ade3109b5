#pragma once
// Validated lists read from untyped data: the page ids of a PDF manifest and the
// headers that a direct file transfer must carry. (The page sizes of an opened PDF are
// read in the PDF worker: pdf_worker::read_pdf_page_sizes.)
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/uuid.hpp"

namespace control {

// The "pageId" UUID of each element of a manifest's "pages" array, in order;
// "PDF 页码无效" at the first element without one. Takes the array itself.
core::Result<std::vector<core::Uuid>> read_pdf_page_ids(const nlohmann::ordered_json& pages);

namespace materials {

struct Header {
    std::string name;  // as the service wrote it
    std::string value;
    bool operator==(const Header&) const = default;
};

// One element of a header list: an object with "name" and "value" texts
// ("素材服务响应格式错误" otherwise); only content-type, content-length, content-md5
// and x-oss-* names (ASCII case ignored) with values of at most 8192 bytes and no
// line breaks ("文件请求包含不支持的请求头" otherwise).
core::Result<Header> read_header(const nlohmann::ordered_json& element);

// The header list under `key` of `object` ("requiredHeaders" of an upload ticket,
// "headers" of a read grant): an array ("文件请求头格式错误") of at most 16 entries
// ("文件请求头过多"), each by read_header.
core::Result<std::vector<Header>> read_headers(const nlohmann::ordered_json& object, std::string_view key);

}  // namespace materials
}  // namespace control
