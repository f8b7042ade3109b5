#pragma once
// `workspace::preparation::PreparationView`: the lesson preparation page of the demo
// workbench for one sample course. It orders the materials of the next lesson, adds
// them from the sample library and takes them out again; every change lives in memory
// for this run only, which the footer says.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/gui.hpp"
#include "workspace/model/demo_model.hpp"
#include "workspace/ui/focus.hpp"

namespace workspace::preparation {

using model::DemoMaterialKind;
using model::DemoModel;

// What the page asks of its owner: back to the course page, or into the classroom.
struct PreparationEvent {
    enum class Kind : std::uint8_t { BackToCourse = 0, EnterClassroom = 1 } kind;
    std::uint8_t course = 0;
};

inline constexpr std::string_view ADDED_TEXT = "已加入本课备课 · 仅保留在本次启动中";
inline constexpr std::string_view REMOVED_TEXT = "已移出本课，素材库中的原素材不受影响";
inline constexpr std::string_view DEFAULT_FOOTER = "备课调整仅在当前启动中保留，关闭应用后重置。";

// The status note, or the default text while there is none.
std::string_view footer_text(std::string_view status);

// Which buttons the row at place `n` of `count` shows.
struct RowButtons {
    bool up = false, down = false, remove = true;
    bool operator==(const RowButtons&) const = default;
};
RowButtons row_buttons(std::size_t n, std::size_t count);

// The picker's filter chips, in their order: "全部" (none), then the four kinds.
struct FilterChip {
    std::string_view label;
    std::optional<DemoMaterialKind> kind;
};
extern const std::array<FilterChip, 5> FILTER_CHIPS;

class PreparationView {
public:
    PreparationView(std::vector<std::uint8_t> items, std::uint8_t course, std::shared_ptr<const DemoModel> model)
        : items(std::move(items)), course(course), model(std::move(model)) {}

    std::vector<std::uint8_t> items;
    std::uint8_t course = 0;
    std::string status;
    std::shared_ptr<const DemoModel> model;
    std::optional<DemoMaterialKind> filter;
    std::uint64_t changes = 0;
    ui::ControlFocus controls;

    // The edits. Each leaves the redraw to its caller.
    void add_item(std::uint8_t id);
    void remove_item(std::uint8_t id);
    void move_up(std::uint8_t id);
    void move_down(std::uint8_t id);
    void set_filter(std::optional<DemoMaterialKind> kind);
    bool listed(std::uint8_t id) const;

    gui::AnyElement render(gui::Window& window, gui::Context<PreparationView>& cx);
    gui::Div item_row(std::uint8_t id, std::size_t n, std::size_t count, gui::Context<PreparationView>& cx);

private:
    gui::Div preparation_column(gui::Context<PreparationView>& cx);
    gui::Div library_column(gui::Context<PreparationView>& cx);
    gui::Div library_row(const model::DemoMaterial& material, gui::Context<PreparationView>& cx);
};

}  // namespace workspace::preparation
