// The library page: header, status line, the material card and the preparation column.
#include "workspace/library/drags.hpp"
#include "workspace/library/library_view.hpp"
#include "workspace/ui/buttons.hpp"

namespace workspace::library {

namespace {

using Cx = LibraryView::Cx;
// Applied in standard() on top of a finished button, so it changes how the button looks and leaves
// its click handler attached. The icon buttons for refresh, web link and remove go straight to
// controls.focusable and keep full opacity while busy.
constexpr float BUSY_OPACITY = 0.5f;
// Fades "↑" on the first item and "↓" on the last, where there is no further place to move to.
constexpr float END_OPACITY = 0.3f;
// One row of material cards and its padding.
constexpr float ASSET_LIST_MIN_HEIGHT = 200;

// The held-down fill of a standard button, then the page's busy dimming; Tab reaches it.
// The cards, filters and tabs keep the button's hover border over their own border colours.
gui::Div standard(ui::ControlFocus& controls, gui::Div button, bool primary, bool busy) {
    // The primary flag is given twice, once to ui::button and once here, and the two must agree:
    // "save-web" passes true to both, "cancel-web" false to both. Otherwise the held-down fill
    // would belong to the other kind of button.
    gui::Div b = controls.focusable(ui::pressed(std::move(button), primary));
    // Styles chained by the callers after standard() returns come later than this one, which is
    // how the cards, chips and tabs put their own borders and colours over the button's.
    if (busy) b = std::move(b).opacity(BUSY_OPACITY);
    return b;
}

// An empty element that takes the spare width of a row, so whatever is added after it ends up at
// the right edge.
gui::Div grows() { return gui::div().flex_1(); }

}  // namespace

// The tree is built anew from the view's current fields on each call. render_header returns the
// whole page element with the header already in it, and the two columns are then added underneath.
gui::Div LibraryView::render(gui::Window& window, Cx& cx) {
    // Measured once and handed to both columns, so they switch between the wide and narrow sets
    // together. A viewport of 1150 px still gives the narrow set, with a preparation column of 305
    // px; 1151 px gives 340.
    const PageWidths widths = page_widths(window.viewport_size().width);
    gui::Div page = render_header(cx);
    // min_h(0) lets this row become shorter than its content. Without it a long material list
    // could push the row past the window instead of scrolling inside the columns.
    page.child(gui::div()
                   .flex()
                   .flex_row()
                   .flex_1()
                   .min_h(gui::px(0))
                   .p(gui::rems(1.5))
                   .gap(gui::rems(1.5))
                   .items_start()
                   .child(render_library_card(widths, cx))
                   .child(render_preparation_column(widths, cx)));
    return page;
}

// The header and the status line; the page's other regions are added below them.
gui::Div LibraryView::render_header(Cx& cx) {
    using ui::ACCENT;
    // Leaving the page is dimmed with the other standard buttons during a task, while refresh
    // keeps its normal look because it does not pass through standard().
    gui::Div header = ui::page_bar(60)
                          .px(gui::rems(1.5))
                          .child(standard(controls, ui::button("close-library", "‹ 返回课程", false, ACCENT, cx,
                                                     [](LibraryView& v, gui::Window&, Cx& cx) { v.close_library(cx); }),
                                          false, busy))
                          .child(ui::text("备课空间  /  " + course_title, 13, ui::INK))
                          .child(grows())
                          .child(controls.focusable(ui::icon_button("refresh-library", "redo", "刷新素材库", false, false, cx,
                                                 [](LibraryView& v, gui::Window&, Cx& cx) { v.refresh(cx); })));

    gui::Div page = gui::div()
                        .flex()
                        .flex_col()
                        .size_full()
                        .font_family("Segoe UI")
                        .bg(gui::rgb(0xF4F7FB))
                        .text_color(ui::INK)
                        .child(std::move(header));
    // The text alone does not decide whether the line appears. A text set while busy is drawn, and
    // the same text with busy and status_is_error both false is not; no element is added then, so
    // the columns move up into the space.
    StatusLine line = status_line(status, busy, status_is_error);
    if (line.shown)
        page.child(ui::text(status, 12, line.color).id("library-status").px(gui::rems(1.5)).py(gui::rems(0.5)));

    return page;
}

// The library card: its head, the kind filters, the material cards, the selection bar,
// then the web link form and the previews where open.
gui::Div LibraryView::render_library_card(const PageWidths& widths, Cx& cx) {
    using ui::ACCENT;
    // The search field has a fixed width from PageWidths, and the spacer before it absorbs the
    // rest, so the title stays left and the controls right at either page size. The field itself
    // is a member placed into the new tree, and render_assets reads its text from the same member.
    gui::Div head = ui::row()
                        .px(gui::rems(1))
                        .py(gui::rems(0.75))
                        .gap(gui::rems(0.75))
                        .border_b(gui::px(1))
                        .border_color(ui::LINE)
                        .child(ui::text("我的素材", 14, ui::INK).font_weight(600))
                        .child(grows())
                        .child(gui::div().w(gui::px(widths.search)).child(fields.search_input))
                        .child(standard(controls, ui::button("upload-image", "＋ 添加", false, ACCENT, cx,
                                                   [](LibraryView& v, gui::Window&, Cx& cx) { v.pick_upload_file(cx); }),
                                        false, busy))
                        .child(controls.focusable(ui::icon_button("add-web", "globe", "添加网页链接", web_form_open, false, cx,
                                               [](LibraryView& v, gui::Window&, Cx& cx) { v.toggle_web_form(cx); })));

    // Each chip is a standard button restyled as a flat tab: square corners and a 2 px line
    // underneath that marks the current one.
    gui::Div filters = ui::row().px(gui::rems(1)).py(gui::rems(0.75)).gap(gui::rems(0.5));
    const auto& chips = kind_chips();
    for (std::size_t i = 0; i < chips.size(); ++i) {
        // Two optionals are compared, so the first chip, whose kind is nullopt, is current exactly
        // when no filter is set. With kind_filter "pdf" the second chip matches and the first does
        // not.
        bool current = chips[i].kind == kind_filter;
        // A chip that is not current still gets its underline, in white on the white card, so
        // choosing another chip changes a colour and not the height of the row.
        ui::Rgb colour = current ? ui::Rgb(0x4D7396) : ui::Rgb(0xFFFFFF);
        filters.child(standard(controls, ui::button(gui::ElementId("filter", i), chips[i].label, false, ACCENT, cx,
                                          [kind = chips[i].kind](LibraryView& v, gui::Window&, Cx& cx) {
                                              // The kind is copied into the handler, so the click
                                              // does not depend on the loop index or on the chip
                                              // list.
                                              v.set_kind_filter(kind, cx);
                                          }),
                               false, busy)
                          .rounded(gui::px(0))
                          .border_b(gui::px(2))
                          .border_color(colour)
                          .text_color(current ? ui::ACCENT : ui::MUTED));
    }

    // The list and the bar work independently: the list applies the kind filter and search, while
    // the bar looks up the selected id in the full library.
    gui::Div assets = render_assets(widths, cx);
    gui::Div selection = render_selection(cx);

    // min_w(0) lets the card give up width to the preparation column, which does not shrink. The
    // card also scrolls as a whole, because the material list inside keeps a minimum height and
    // open panels may need more room than is left.
    gui::Div card = gui::div()
                        .id("library-card")
                        .flex()
                        .flex_col()
                        .flex_1()
                        .min_w(gui::px(0))
                        .h_full()
                        .overflow_y_scroll()
                        .bg(ui::WHITE)
                        .border(gui::px(1))
                        .border_color(ui::LINE)
                        .rounded(gui::rems(0.5))
                        .child(std::move(head))
                        .child(std::move(filters))
                        .child(std::move(assets))
                        .child(std::move(selection));
    // Must come after the four regions above have been added, since children are laid out in the
    // order they are added and the panels belong below the selection bar.
    add_card_panels(card, cx);
    return card;
}

// The web link form and the previews, where open, at the foot of the library card.
void LibraryView::add_card_panels(gui::Div& card, Cx& cx) {
    using ui::ACCENT;
    // The four tests here are separate, not alternatives, so the form and several previews can be
    // open together, stacked in the order form, picture, web page, video. Each one has a button
    // that closes it alone.
    if (web_form_open)
        card.child(gui::div()
                       .flex()
                       .flex_col()
                       .p(gui::rems(1))
                       .gap(gui::rems(0.5))
                       .border_t(gui::px(1))
                       .border_color(ui::LINE)
                       .child(fields.web_name_input)
                       .child(fields.web_url_input)
                       .child(ui::text("保存网页地址；各端独立浏览。", 11, ui::MUTED))
                       .child(ui::row()
                                  .gap(gui::rems(0.5))
                                  .child(standard(controls, ui::button("save-web", "保存网页", true, ACCENT, cx,
                                                             [](LibraryView& v, gui::Window&, Cx& cx) { v.save_web_link(cx); }),
                                                  true, busy))
                                  .child(standard(controls, ui::button("cancel-web", "收起", false, ACCENT, cx,
                                                             [](LibraryView& v, gui::Window&, Cx& cx) { v.close_web_form(cx); }),
                                                  false, busy))));
    // The picture is drawn 280 px high whatever its own size, so the panel takes a predictable
    // share of the card. The caption takes the free width and keeps the close button at the right.
    if (preview)
        card.child(gui::div()
                       .flex()
                       .flex_col()
                       .p(gui::rems(0.75))
                       .gap(gui::rems(0.5))
                       .bg(ui::WHITE)
                       .rounded(gui::rems(0.375))
                       .child(ui::row()
                                  .gap(gui::rems(0.5))
                                  .child(ui::text(preview->caption, 13, ui::INK).flex_1())
                                  .child(standard(controls, ui::button("close-preview", "关闭预览", false, ACCENT, cx,
                                                             [](LibraryView& v, gui::Window&, Cx& cx) {
                                                                 v.close_image_preview(cx);
                                                             }),
                                                  false, busy)))
                       .child(gui::img(preview->image).w_full().h(gui::px(280))));
    // The embedded view is held by the LibraryView and merely placed here, so drawing again does
    // not create another one. Its close button sits below it, unlike the video's, which sits
    // above.
    if (preview_web)
        card.child(gui::div().flex().flex_col().child(*preview_web).child(
            standard(controls, ui::button("close-web-preview", "关闭网页预览", false, ACCENT, cx,
                                [](LibraryView& v, gui::Window&, Cx& cx) { v.close_web_preview(cx); }),
                     false, busy)));
    // As with the web preview, the player is a member put into the tree; while the member is unset
    // the card has no video panel.
    if (preview_video)
        card.child(gui::div()
                       .flex()
                       .flex_col()
                       .gap(gui::rems(0.5))
                       .child(standard(controls, ui::button("close-video-preview", "关闭视频预览", false, ACCENT, cx,
                                                  [](LibraryView& v, gui::Window&, Cx& cx) { v.close_video_preview(cx); }),
                                       false, busy))
                       .child(*preview_video));
}

// The bar under the material cards: the selected material and what can be done with it.
gui::Div LibraryView::render_selection(Cx& cx) {
    using ui::ACCENT;
    // Stays null in three cases: the library is not loaded, nothing is selected, or the selected
    // id is no longer among the assets. All three show the hint text and no buttons.
    const control::Asset* chosen = nullptr;
    // Searches every asset, not just those passing the filter. A selected material hidden by the
    // search text or by another chip therefore keeps its bar and can still be previewed or added.
    if (library && selected_asset)
        for (const auto& a : library->assets)
            if (a.id == *selected_asset) {
                // This points into library->assets and is good for the current render only. The
                // handlers below copy the asset or its id, because they run later, when the
                // library may have been replaced.
                chosen = &a;
                break;
            }
    // truncate needs min_w(0) beside it: the name can then shrink below its full length, and a
    // long one is cut short instead of pushing the buttons out of the bar.
    gui::Div selection = ui::row()
                             .px(gui::rems(1))
                             .py(gui::rems(0.75))
                             .gap(gui::rems(0.5))
                             .border_t(gui::px(1))
                             .border_color(ui::LINE)
                             .child(ui::text(chosen ? chosen->name : "选择素材，或拖到右侧备课区", 11, ui::MUTED)
                                        .truncate()
                                        .flex_1()
                                        .min_w(gui::px(0)));
    // The bar has three forms. An asset with a current version can be previewed or added, one
    // without gets the recover button instead, and with no asset chosen the row holds just the
    // hint.
    if (chosen && chosen->current_version_id) {
        selection.child(standard(controls, ui::button("preview-selected", "预览", false, ACCENT, cx,
                                            [a = *chosen](LibraryView& v, gui::Window&, Cx& cx) { v.preview_asset(a, cx); }),
                                 false, busy));
        // The main action of the bar, hence primary in both places. The handler carries a full
        // copy of the asset as it was when drawn, not a lookup by id at the time of the click.
        selection.child(standard(controls, ui::button("add-selected", "加入本课", true, ACCENT, cx,
                                            [a = *chosen](LibraryView& v, gui::Window&, Cx& cx) {
                                                v.add_to_preparation(a, cx);
                                            }),
                                 true, busy));
    } else if (chosen) {
        // The id is enough here, since the asset has no current version that could be shown or
        // added. The same condition puts "正在处理" on its card in the list.
        selection.child(standard(controls, ui::button("recover-selected", "恢复版本", false, ACCENT, cx,
                                            [id = chosen->id](LibraryView& v, gui::Window&, Cx& cx) {
                                                v.verify_finished_versions(id, cx);
                                            }),
                                 false, busy));
    }
    return selection;
}

// Builds the wrapping grid of cards and the scroll area around it. With no library loaded the area
// is still returned, empty, so the layout of the card does not jump when the materials arrive.
gui::Div LibraryView::render_assets(const PageWidths& widths, Cx& cx) {
    using ui::ACCENT;
    gui::Div grid = gui::div().flex().flex_row().flex_wrap().gap(gui::rems(0.75)).items_start();
    // Read once into an owned string, so all the cards of one render are tested against the same
    // text and the view passed to shows_material stays valid through the loop.
    std::string search_text(fields.search_input.read().value());
    if (library) {
        for (const auto& asset : library->assets) {
            // Kind and search must both pass. With the "pdf" chip and the search "map", a PDF
            // named "Map 1" is drawn, and an image of the same name is skipped.
            if (!shows_material(asset, kind_filter, search_text)) continue;
            // The optional is tested before it is read; with nothing selected every card is drawn
            // unselected.
            bool selected = selected_asset && *selected_asset == asset.id;
            KindLook look = kind_look(asset.kind);
            // A card is a button with an empty label and its content added as a child, so click,
            // focus and busy dimming work as for other buttons. Its id comes from the asset id,
            // not the position, and so stays with the material when filtering moves the card.
            gui::Div card =
                standard(controls, ui::button("asset-" + asset.id, "", false, ACCENT, cx,
                                    [id = asset.id](LibraryView& v, gui::Window&, Cx& cx) { v.select_asset(id, cx); }),
                         false, busy)
                    .w(gui::px(widths.card))
                    .p(gui::rems(0.5))
                    .rounded(gui::rems(0.375))
                    .border(gui::px(1))
                    .border_color(selected ? ui::Rgb(0x8FBDA9) : ui::WHITE)
                    .bg(selected ? gui::rgb(0xF3F8F5) : gui::rgb(0xFFFFFF))
                    .child(gui::div()
                               .flex()
                               .flex_col()
                               .w_full()
                               .gap(gui::rems(0.5))
                               .child(gui::div()
                                          .flex()
                                          .items_center()
                                          .justify_center()
                                          .w_full()
                                          .h(gui::px(106))
                                          .bg(look.tile)
                                          .child(ui::icon(look.icon).size(gui::px(32)).text_color(gui::rgb(0x839489))))
                               .child(ui::text(asset.name, 12, ui::INK).truncate())
                               .child(ui::text(asset.current_version_id ? "已就绪" : "正在处理", 10, ui::MUTED)))
                    .on_drag<AssetDrag>(AssetDrag{asset}, [](const AssetDrag& d, gui::Window&, gui::App& app) {
                        // The payload type also serves as the view shown during the drag, so a new
                        // AssetDrag entity is created from a copy of the payload. The payload
                        // holds the entire asset, which is what drop_asset receives at the other
                        // end.
                        return gui::AnyView(app.create<AssetDrag>([&](gui::Context<AssetDrag>&) { return d; }));
                    });
            grid.child(std::move(card));
        }
    }
    // This inner area scrolls the cards by themselves, inside a card that can scroll too.
    gui::Div assets = gui::div()
                          .id("library-assets-scroll")
                          .flex()
                          .flex_col()
                          .flex_1()
                          // A row of cards stays in view however much the forms and
                          // previews below take; the card scrolls instead.
                          .min_h(gui::px(ASSET_LIST_MIN_HEIGHT))
                          .overflow_y_scroll()
                          .p(gui::rems(1))
                          .child(std::move(grid));
    // The invitation depends on the library being loaded and holding no assets. It does not appear
    // during loading, nor when five assets exist and the filter hides all five; the grid is simply
    // blank then.
    if (library && library->assets.empty())
        assets.child(ui::text("添加 PDF、图片或视频，再把它们放进本课备课。", 13, ui::MUTED).py(gui::rems(1.5)));

    return assets;
}

// The preparation column: its head and tabs, then the open preparation or an invitation to start one.
gui::Div LibraryView::render_preparation_column(const PageWidths& widths, Cx& cx) {
    using ui::ACCENT;
    // flex_shrink_0 holds the column at its chosen width, so a narrower window takes the space
    // from the library card beside it.
    gui::Div column = gui::div()
                          .flex()
                          .flex_col()
                          .w(gui::px(widths.preparation))
                          .h_full()
                          .flex_shrink_0()
                          .gap(gui::rems(0.75))
                          .child(ui::row()
                                     .child(ui::text("本课备课", 14, ui::INK).font_weight(600))
                                     .child(grows())
                                     .child(standard(controls, ui::button("new-preparation", "＋ 新建", false, ACCENT, cx,
                                                                [](LibraryView& v, gui::Window&, Cx& cx) {
                                                                    // nullopt asks for a new preparation; the tabs below
                                                                    // call the same method with an existing id.
                                                                    v.open_preparation(std::nullopt, cx);
                                                                }),
                                                     false, busy)));
    if (library) {
        // Titles that do not fit scroll sideways within the row, so many preparations do not widen
        // the column or wrap over the items.
        gui::Div tabs = ui::row().id("preparation-tabs").overflow_x_scroll().gap(gui::rems(0.25));
        for (const auto& summary : library->preparations) {
            // If the open preparation is not among the library's summaries, no tab is highlighted,
            // though its editor is still drawn below.
            bool active = preparation && preparation->id == summary.id;
            // The label is the title from the summary, not the text in the title input, so typing
            // a new title leaves the tab unchanged until the library's own list holds it.
            tabs.child(standard(controls, ui::button("prep-" + summary.id, summary.title, false, ACCENT, cx,
                                           [id = summary.id](LibraryView& v, gui::Window&, Cx& cx) {
                                               v.open_preparation(id, cx);
                                           }),
                                false, busy)
                           .bg(active ? gui::rgb(0xEAF2F9) : gui::rgb(0xF4F7FB))
                           .text_color(active ? ui::ACCENT : ui::MUTED));
        }
        column.child(std::move(tabs));
    }
    // Tests the preparation and not the library, so an open preparation stays editable on screen
    // even when the library is absent and the tabs are missing.
    if (!preparation) {
        column.child(gui::div()
                         .flex()
                         .flex_col()
                         .flex_1()
                         .p(gui::rems(1.25))
                         .gap(gui::rems(0.75))
                         .border(gui::px(1))
                         .border_color(ui::LINE)
                         .rounded(gui::rems(0.5))
                         .child(ui::icon("folder").size(gui::px(30)))
                         .child(ui::text("准备一堂课", 17, ui::INK))
                         .child(ui::text("新建或打开一份备课，把左侧素材按教学顺序放进来。", 12, ui::MUTED)));
    } else {
        column.child(fields.preparation_title_input);
        // The count comes from the working copy and dirty() is asked again on each render. Three
        // items with unsaved changes read "3 份素材 · 待保存".
        column.child(ui::row()
                         .gap(gui::rems(0.25))
                         .child(ui::text(toolbar_text(preparation->items.size(), dirty()), 11, ui::MUTED))
                         .child(grows())
                         .child(standard(controls, ui::button("save-preparation", "保存", true, ACCENT, cx,
                                                    [](LibraryView& v, gui::Window&, Cx& cx) { v.save_preparation(cx); }),
                                         true, busy))
                         .child(standard(controls, ui::button("publish-preparation", "发布", false, ACCENT, cx,
                                                    [](LibraryView& v, gui::Window&, Cx& cx) { v.publish(cx); }),
                                         false, busy)));
        // render_preparation_items reads the preparation without testing it, so this call has to
        // stay in the branch where one is open.
        column.child(render_preparation_items(cx));
        // note_item is a single optional, so at most one note editor is open, and it sits below
        // the list, not inside the row it belongs to.
        if (note_item)
            column.child(gui::div()
                             .flex()
                             .flex_col()
                             .gap(gui::rems(0.5))
                             .child(ui::text("课前备注 · 学生不可见", 12, ui::INK))
                             .child(fields.note_input)
                             .child(standard(controls, ui::button("apply-note", "完成备注", false, ACCENT, cx,
                                                        [](LibraryView& v, gui::Window&, Cx& cx) { v.apply_note(cx); }),
                                             false, busy)));
        column.child(ui::text("上课时打开「本课备课」，点击或拖入白板。", 11, ui::MUTED));
    }

    return column;
}

// The open preparation's items, in teaching order, each draggable and a drop target.
gui::Div LibraryView::render_preparation_items(Cx& cx) {
    using ui::ACCENT;
    // The drop handler for materials is on the whole list, so an empty preparation can take its
    // first one. The handler can outlive the view, which is why it holds a weak handle; the result
    // of update is dropped because nothing is left to do if the view has gone.
    gui::Div items = gui::div()
                         .id("preparation-scroll")
                         .flex()
                         .flex_col()
                         .flex_1()
                         .min_h(gui::px(0))
                         .overflow_y_scroll()
                         .p(gui::rems(0.5))
                         .gap(gui::rems(0.5))
                         .bg(gui::rgb(0xF0F4F0))
                         .border(gui::px(1))
                         .border_color(gui::rgb(0xD4DED6))
                         .rounded(gui::rems(0.5))
                         .on_drop<AssetDrag>([weak = cx.weak_entity()](const AssetDrag& d, gui::Window&, gui::App&) {
                             (void)weak.update([&](LibraryView& v, Cx& cx) { v.drop_asset(d.asset, cx); });
                         });
    const std::size_t count = preparation->items.size();
    // The index n has three uses: it becomes the visible number n + 1, the ids of the row's
    // buttons, and the position handed to the move and drop handlers.
    for (std::size_t n = 0; n < count; ++n) {
        // A reference for this pass only. The handlers and the drag payload copy item.id, since
        // the list may have changed by the time they run.
        const control::Item& item = preparation->items[n];
        // Shrinks a standard button to the 23 px height of the row's tools, matching the remove
        // icon beside them. at_end adds fading and nothing else.
        auto compact = [&](gui::Div b, bool at_end) {
            gui::Div d = standard(controls, std::move(b), false, busy).px(gui::rems(0.5)).h(gui::px(23));
            // Set after standard() has applied its own dimming, so the end fade is the last
            // opacity given to the button, busy or not.
            if (at_end) d = std::move(d).opacity(END_OPACITY);
            return d;
        };
        // A missing note opens the editor with empty text. draft_of turns an empty note back into
        // no note, so the two forms do not drift apart.
        std::string note_text = item.teacher_note.value_or(std::string());
        // The arrows fade at n == 0 and n + 1 == count. With a single item both hold, and both
        // arrows are faded.
        gui::Div buttons =
            ui::row()
                .gap(gui::rems(0.25))
                .child(grows())
                .child(compact(ui::button(gui::ElementId("up", n), "↑", false, ACCENT, cx,
                                          [id = item.id, n](LibraryView& v, gui::Window&, Cx& cx) { v.move_up(id, n, cx); }),
                               n == 0))
                .child(compact(ui::button(gui::ElementId("down", n), "↓", false, ACCENT, cx,
                                          [id = item.id, n](LibraryView& v, gui::Window&, Cx& cx) {
                                              // Both the id and the position at drawing time go
                                              // along: the id names the item, and n says where it
                                              // stood when the user saw it.
                                              v.move_down(id, n, cx);
                                          }),
                               n + 1 == count))
                .child(compact(ui::button(gui::ElementId("note", n), "笔记", false, ACCENT, cx,
                                          [id = item.id, note_text](LibraryView& v, gui::Window&, Cx& cx) {
                                              v.begin_note_edit(id, note_text, cx);
                                          }),
                               false))
                .child(controls.focusable(ui::icon_button(gui::ElementId("remove", n), "close", "从备课移除", false, false, cx,
                                       [id = item.id](LibraryView& v, gui::Window&, Cx& cx) { v.remove_item(id, cx); })
                           .size(gui::px(23))));
        // The row's id uses the item id, unlike its buttons, whose ids use the position. It
        // therefore stays with the item when the order changes.
        gui::Div row =
            gui::div()
                .id("prep-item-" + item.id)
                .flex()
                .flex_col()
                .p(gui::rems(0.75))
                .gap(gui::rems(0.5))
                .bg(ui::WHITE)
                .border(gui::px(1))
                .border_color(ui::LINE)
                .rounded(gui::rems(0.375))
                .child(ui::row()
                           .gap(gui::rems(0.5))
                           .child(ui::text("⠿  " + std::to_string(n + 1), 11, ui::MUTED))
                           .child(ui::text(item.label, 12, ui::INK).flex_1().min_w(gui::px(0))))
                .child(std::move(buttons))
                .on_drag<PrepDrag>(PrepDrag{item.id},
                                   [](const PrepDrag& d, gui::Window&, gui::App& app) {
                                       // Only the item id travels with this drag, in contrast to
                                       // AssetDrag: the item is already in the preparation and
                                       // just needs to be found again.
                                       return gui::AnyView(
                                           app.create<PrepDrag>([&](gui::Context<PrepDrag>&) { return d; }));
                                   })
                .on_drop<PrepDrag>([weak = cx.weak_entity(), n](const PrepDrag& d, gui::Window& w, gui::App&) {
                    (void)weak.update([&](LibraryView& v, Cx& cx) { v.drop_prep_item(d.item_id, n, cx); });
                    // The row lies inside the list, so the drop is ended here and does not travel
                    // on to the elements around it. Rows accept PrepDrag alone; a material goes to
                    // the list's handler, which passes no position.
                    w.stop_propagation();
                });
        // Shows the note stored in the item, not the text being typed in the editor. A long one is
        // clipped at 36 px so that the rows stay compact.
        if (item.teacher_note)
            row.child(ui::text(*item.teacher_note, 11, ui::MUTED).max_h(gui::px(36)).overflow_hidden());
        items.child(std::move(row));
    }
    // Added after the loop, so it follows the last row and scrolls with the list; for an empty
    // preparation it is all the list contains.
    items.child(ui::text("把左侧素材拖到这里\n拖动条目可调整教学顺序", 11, ui::MUTED).text_center().py(gui::rems(1.25)));
    return items;
}

}  // namespace workspace::library
