/*
 * Computes the library's decisions as plain functions of their arguments, with no view state, so
 * the same input gives the same result. draft_of merges typed text into a preparation and
 * fingerprint turns one into a comparable string; the two list edits change the caller's vector in
 * place. The rest choose sizes, colours and texts for drawing.
 */
#include "workspace/library/rules.hpp"

#include <algorithm>
#include <cmath>

#include "core/text.hpp"
#include "gui/text_case.hpp"

namespace workspace::library {

control::Preparation draft_of(control::Preparation preparation, std::string_view title,
                              const std::optional<std::string>& note_item, std::string_view note) {
    preparation.title = std::string(title);
    if (note_item) {
        // If the item being annotated has been removed meanwhile, the search finds nothing and the
        // typed note is dropped, while the title still applies.
        auto it = std::find_if(preparation.items.begin(), preparation.items.end(),
                               [&](const control::Item& item) { return item.id == *note_item; });
        if (it != preparation.items.end()) {
            // Clearing the note, not storing an empty one, keeps a single form for "no note".
            if (note.empty()) it->teacher_note.reset();
            else it->teacher_note = std::string(note);
        }
    }
    return preparation;
}

std::string fingerprint(const control::Preparation& preparation) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const auto& item : preparation.items) items.push_back(item.to_json());
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    doc["title"] = preparation.title;
    doc["items"] = std::move(items);
    // Ordered JSON keeps the insertion order, so equal content gives equal text. The replace
    // handler substitutes invalid UTF-8, where the default would throw.
    return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void move_item(std::vector<control::Item>& items, std::string_view id, std::size_t index) {
    auto it = std::find_if(items.begin(), items.end(), [&](const control::Item& item) { return item.id == id; });
    if (it == items.end()) return;
    control::Item moved = std::move(*it);
    items.erase(it);
    // The index counts positions after the removal. In A B C D, moving A to 2 gives B C A D; an
    // index of 9 is cut to 3 and puts A last.
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(std::min(index, items.size())), std::move(moved));
}

void drop_entries_with_key(std::vector<control::Item>& items, std::string_view key) {
    std::erase_if(items, [&](const control::Item& item) { return item.id == key; });
}

bool shows_material(const control::Asset& asset, const std::optional<std::string>& kind_filter,
                    std::string_view search) {
    if (kind_filter && *kind_filter != asset.kind) return false;
    if (search.empty()) return true;
    return gui::to_lower(asset.name).find(gui::to_lower(search)) != std::string::npos;
}

PageWidths page_widths(float content_width) {
    if (content_width > 1150) return {178, 185, 340};
    return {158, 140, 305};
}

KindLook kind_look(std::string_view kind) {
    if (kind == "pdf") return {"file", 0xE9EDDF};
    if (kind == "video") return {"play", 0xDCE8CB};
    if (kind == "web_link") return {"globe", 0xE0EAE8};
    // Any other kind, "image" included, gets the picture look.
    return {"image", 0xE9E5DC};
}

const std::vector<KindChip>& kind_chips() {
    static const std::vector<KindChip> chips{
        {"全部", std::nullopt}, {"PDF", "pdf"}, {"图片", "image"}, {"视频", "video"}, {"网页", "web_link"}};
    return chips;
}

StatusLine status_line(std::string_view status, bool busy, bool is_error) {
    // Checked before the colour, so an error wins over busy once the line is shown.
    if (status.empty() || !(busy || is_error)) return {};
    return {true, is_error ? ui::Rgb(0xB74444) : ui::Rgb(0x4D7396)};
}

std::string toolbar_text(std::size_t items, bool dirty) {
    return std::to_string(items) + " 份素材 · " + (dirty ? "待保存" : "已保存");
}

std::string pdf_caption(std::string_view name, std::size_t pages) {
    return std::string(name) + " · 第 1 / " + std::to_string(pages) + " 页";
}

std::string published_text(std::string_view snapshot_id) {
    return "已发布固定快照 · " + core::truncate_chars(snapshot_id, 8);
}

std::pair<std::uint32_t, std::uint32_t> preview_size(std::uint32_t width, std::uint32_t height) {
    double w = width, h = height;
    // The tighter side sets the scale: 2400 x 900 gives min(0.5, 1) and becomes 1200 x 450. Small
    // pictures grow: 300 x 200 gives min(4, 4.5) and becomes 1200 x 800.
    double r = std::min(PREVIEW_WIDTH / w, PREVIEW_HEIGHT / h);
    // At 10000 x 2 the height scales to 0.24 and rounds to 0, so it is raised to 1.
    auto side = [&](double s) { return static_cast<std::uint32_t>(std::max<long>(1, std::lround(s * r))); };
    return {side(w), side(h)};
}

std::string saved_but_stale(std::string_view reload_error) {
    return "备课已保存，但素材库未能刷新：" + std::string(reload_error);
}
std::string opened_but_stale(std::string_view reload_error) {
    return "备课已打开，但素材库未能刷新：" + std::string(reload_error);
}
std::string stored_but_stale(std::string_view reload_error) {
    return "素材已保存，但素材库未能刷新：" + std::string(reload_error);
}
std::string saved_but_not_opened(std::string_view open_error) {
    return "当前备课已保存，但未能打开：" + std::string(open_error);
}

}  // namespace workspace::library
