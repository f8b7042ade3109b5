#pragma once
// The library's choices that need no window: the draft of a preparation, its
// fingerprint, moves, the material filter, the page's sizes and looks, and the texts
// the page shows. The view wires them to its inputs and tasks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/records/asset.hpp"
#include "control/records/preparation.hpp"
#include "core/result.hpp"
#include "control/address.hpp"
#include "workspace/ui/colors.hpp"

namespace workspace::library {

// The one web-material address rule, shared with the embedded web view and the
// shared board: the address in normalized form, or the refusal text.
using control::validate_web_url;

inline constexpr std::size_t MAX_ITEMS = 200;
inline constexpr std::uint32_t PREVIEW_WIDTH = 1200;
inline constexpr std::uint32_t PREVIEW_HEIGHT = 900;
inline constexpr std::uint32_t PICTURE_MAX_SIDE = 16384;
inline constexpr std::uint64_t PICTURE_ALLOCATION = 134'217'728;

namespace texts {
inline constexpr const char* LOADING = "正在读取课程素材…";
inline constexpr const char* OPENING = "正在打开备课…";
inline constexpr const char* SAVING = "正在保存备课…";
inline constexpr const char* CLOSING = "保存后返回课程…";
inline constexpr const char* PUBLISHING = "正在发布备课快照…";
inline constexpr const char* ADDING = "正在加入备课…";
inline constexpr const char* PREVIEWING = "正在加载素材预览…";
inline constexpr const char* UPLOADING = "准备上传素材…";
inline constexpr const char* SAVING_WEB = "正在保存网页素材…";
inline constexpr const char* VERIFYING = "正在核对已完成版本…";
inline constexpr const char* NO_PREPARATION = "先新建或打开一份备课";
inline constexpr const char* TOO_MANY = "每份备课最多 200 项";
inline constexpr const char* SAVE_FIRST = "请先保存当前修改，再发布课堂快照";
inline constexpr const char* NO_WEB_NAME = "请输入网页素材名称";
inline constexpr const char* NEW_TITLE = "新备课";
inline constexpr const char* WEB_ADDRESS_MISSING = "网页地址缺失";
inline constexpr const char* PICTURE_DECODE = "图片解码失败或超出限制";
inline constexpr const char* UPLOAD_PROMPT = "上传 PNG / JPEG / PDF / MP4 到课程素材库";
}  // namespace texts

// The working copy with the typed title and, for `note_item`, the typed note (an
// empty note removes it). Nothing is trimmed.
control::Preparation draft_of(control::Preparation preparation, std::string_view title,
                              const std::optional<std::string>& note_item, std::string_view note);

// {"title", "items"} in compact JSON; id and revision are not part of it.
std::string fingerprint(const control::Preparation& preparation);

// The first item with `id` taken out and put back at min(index, remaining length);
// an unknown id changes nothing.
void move_item(std::vector<control::Item>& items, std::string_view id, std::size_t index);
void drop_entries_with_key(std::vector<control::Item>& items, std::string_view key);

// Whether a material passes the kind filter and the search text (both lower-cased by
// the Unicode mapping; the search is not trimmed).
bool shows_material(const control::Asset& asset, const std::optional<std::string>& kind_filter,
                    std::string_view search);

// Sizes of the page at a window content width: wide above 1150 px.
struct PageWidths {
    float card = 0;
    float search = 0;
    float preparation = 0;
};
PageWidths page_widths(float content_width);

struct KindLook {
    const char* icon;
    ui::Rgb tile;
};
KindLook kind_look(std::string_view kind);

// The kind filter chips: label and kind, index 0 to 4.
struct KindChip {
    const char* label;
    std::optional<std::string> kind;
};
const std::vector<KindChip>& kind_chips();

// The status line: drawn while a task runs and after a failure, never for an empty text;
// a success's text stays undrawn.
struct StatusLine {
    bool shown = false;
    ui::Rgb color{0x4D7396};
};
StatusLine status_line(std::string_view status, bool busy, bool is_error);

// "{n} 份素材 · 待保存|已保存".
std::string toolbar_text(std::size_t items, bool dirty);
// "{name} · 第 1 / {pages} 页".
std::string pdf_caption(std::string_view name, std::size_t pages);
// "已发布固定快照 · " and the first 8 characters of the id.
std::string published_text(std::string_view snapshot_id);

// Size of a picture preview: inside 1200 x 900, proportions kept, at least 1 px.
std::pair<std::uint32_t, std::uint32_t> preview_size(std::uint32_t width, std::uint32_t height);

// Texts of a write that went through while the reload after it failed.
std::string saved_but_stale(std::string_view reload_error);
std::string opened_but_stale(std::string_view reload_error);
std::string stored_but_stale(std::string_view reload_error);
std::string saved_but_not_opened(std::string_view open_error);

}  // namespace workspace::library
