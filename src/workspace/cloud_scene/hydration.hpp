#pragma once
// The content of shared materials: fetched, checked and decoded off the UI thread, one
// material at a time, and kept per asset version so that objects showing the same
// version share one load.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "control/room/session_client.hpp"
#include "gui/gui.hpp"
#include "pdf/pdf.hpp"
#include "scene/video.hpp"

namespace workspace::cloud_scene {

struct HydratedPdf {
    std::shared_ptr<pdf::PdfDocument> document;
    std::vector<core::Uuid> page_ids;  // in page order
};

struct Hydrated {
    // Error text, web address, picture (premultiplied BGRA), PDF, or video file.
    struct Picture {
        std::vector<std::uint8_t> pixels;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };
    std::variant<std::string, std::monostate, Picture, HydratedPdf, std::shared_ptr<const scene::video::CacheFile>>
        value;
    std::string address;  // for a web link (value holds std::monostate)
    std::optional<control::Json> scene;  // fetched again after a failure
};

namespace texts {
inline constexpr std::string_view WEB_ADAPTER = "尚未支持此网页适配器";
inline constexpr std::string_view WEB_ADDRESS_MISSING = "网页地址缺失";
inline constexpr std::string_view WEB_ADDRESS_INCOMPLETE = "请输入完整 HTTPS 地址";
inline constexpr std::string_view WEB_ADDRESS_REFUSED = "网页仅支持不含账号密码的 HTTPS 地址";
inline constexpr std::string_view PDF_NO_PAGES = "PDF 清单缺少页码";
inline constexpr std::string_view PDF_BAD_PAGE = "PDF 页码无效";
inline constexpr std::string_view PDF_PAGE_COUNT = "PDF 页数与清单不符";
inline constexpr std::string_view PICTURE_FORMAT = "图片格式无效";
inline constexpr std::string_view PICTURE_DECODE = "图片解码失败或超出限制";
inline constexpr std::string_view SHARED_PDF_LABEL = "课堂 PDF";
}  // namespace texts

// The https address of a web material, or the failure text.
core::Result<std::string> validate_web_url(std::string_view text);
// Page ids of a PDF manifest, checked against the document's page count.
core::Result<std::vector<core::Uuid>> manifest_page_ids(const control::Json& manifest, std::size_t page_count);

// The background part: fetch and check one material's content.
Hydrated hydrate(const control::room::SessionClient& client, const core::Uuid& object);

}  // namespace workspace::cloud_scene
