// The demo workbench's rules as tables: printed routes, sidebar highlight, week strip,
// side column, lesson badges, kind chips, the sample data and the preparation edits.
#include <gtest/gtest.h>

#include "workspace/app_root.hpp"
#include "workspace/preparation/preparation_view.hpp"

namespace {

using workspace::Route;
using Tag = workspace::Route::Tag;
using workspace::model::DemoMaterialKind;
using workspace::preparation::PreparationView;

// The printed form is the route's name, with the course added as CourseId(n) only where the route
// has one. The self-test's "UI_ROUTE_OK" lines carry the same forms.
TEST(DemoRoutes, PrintedForms) {
    const std::vector<std::pair<Route, std::string>> cases = {
        {Route::plain(Tag::Home), "Home"},
        {Route::plain(Tag::Courses), "Courses"},
        {Route::of(Tag::Course, 1), "Course(CourseId(1))"},
        {Route::of(Tag::Preparation, 3), "Preparation(CourseId(3))"},
        {Route::plain(Tag::Library), "Library"},
        {Route::plain(Tag::Schedule), "Schedule"},
        {Route::plain(Tag::Settings), "Settings"},
        {Route::of(Tag::Classroom, 2), "Classroom(CourseId(2))"},
        {Route::plain(Tag::FreeBoard), "FreeBoard"},
        {Route::of(Tag::Course, 255), "Course(CourseId(255))"},
        // A course on a route without one is not part of it.
        {Route::of(Tag::Library, 2), "Library"},
    };
    for (const auto& [route, text] : cases) EXPECT_EQ(workspace::to_string(route), text);
    // Equality follows the same rule as printing: a course given to Library is ignored, while for
    // routes with a course both the tag and the course count.
    EXPECT_EQ(Route::of(Tag::Library, 2), Route::plain(Tag::Library));
    EXPECT_NE(Route::of(Tag::Classroom, 1), Route::of(Tag::Classroom, 2));
    EXPECT_NE(Route::of(Tag::Course, 1), Route::of(Tag::Preparation, 1));
}

TEST(DemoRules, SidebarHighlight) {
    struct Case {
        Route current;
        Tag item;
        bool lit;
    };
    // Highlighting is by section and not by equal routes: a course page and a preparation page
    // both light "courses". A classroom does not, although it has a course too.
    const std::vector<Case> cases = {
        {Route::plain(Tag::Home), Tag::Home, true},
        {Route::plain(Tag::Home), Tag::Courses, false},
        {Route::plain(Tag::Courses), Tag::Courses, true},
        {Route::of(Tag::Course, 2), Tag::Courses, true},
        {Route::of(Tag::Course, 2), Tag::Home, false},
        {Route::of(Tag::Preparation, 3), Tag::Courses, true},
        {Route::of(Tag::Preparation, 3), Tag::Home, false},
        {Route::plain(Tag::Schedule), Tag::Schedule, true},
        {Route::plain(Tag::Schedule), Tag::Courses, false},
        {Route::plain(Tag::Library), Tag::Library, true},
        {Route::plain(Tag::Settings), Tag::Settings, true},
        {Route::plain(Tag::Settings), Tag::Library, false},
        {Route::of(Tag::Classroom, 1), Tag::Courses, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(workspace::nav_highlighted(c.current, c.item), c.lit)
            << workspace::to_string(c.current) << " item " << static_cast<int>(c.item);
}

TEST(DemoRules, WeekStripSideColumnAndBadges) {
    std::vector<bool> lit;
    // Collects the answer for each day in strip order, so the comparison fixes both the number of
    // days, five, and that the last one alone is lit.
    for (const auto& day : workspace::WEEK_DAYS) lit.push_back(workspace::week_day_highlighted(day.day));
    EXPECT_EQ(lit, (std::vector<bool>{false, false, false, false, true}));
    // Other days ending in 9 must not light up, so the whole text has to match and not just its
    // last digit.
    EXPECT_FALSE(workspace::week_day_highlighted("09"));
    EXPECT_FALSE(workspace::week_day_highlighted("19"));

    // The width is compared as a fraction and not rounded to whole pixels: 1200 is still too
    // narrow, while 1200.5 is enough.
    for (const auto& [width, shown] : std::vector<std::pair<float, bool>>{{1000, false}, {1200, false}, {1200.5f, true}, {1201, true}})
        EXPECT_EQ(workspace::shows_side_column(width), shown) << width;

    std::vector<std::string> badges;
    for (const auto& lesson : workspace::SAMPLE_LESSONS) badges.push_back(workspace::lesson_badge(lesson.number));
    // The badge pads the lesson number to at least two digits and never cuts it: 4 gives "04", 0
    // gives "00", and 123 stays "123".
    EXPECT_EQ(badges, (std::vector<std::string>{"04", "05", "03"}));
    EXPECT_EQ(workspace::lesson_badge(0), "00");
    EXPECT_EQ(workspace::lesson_badge(12), "12");
    EXPECT_EQ(workspace::lesson_badge(123), "123");
    std::vector<bool> buttons;
    for (const auto& lesson : workspace::SAMPLE_LESSONS) buttons.push_back(workspace::lesson_has_buttons(lesson.number));
    // Whether a lesson has buttons depends on its number; of the sample lessons 4, 5 and 3 it is
    // the first one, number 4.
    EXPECT_EQ(buttons, (std::vector<bool>{true, false, false}));
}

TEST(DemoRules, KindChipsAndTheLibraryFilter) {
    // The chip's position is its id number; its kind is what it filters by.
    const std::vector<std::pair<std::string_view, std::uint8_t>> chips = {
        {"全部", 255}, {"PDF", 0}, {"视频", 1}, {"图片", 2}, {"网页", 3}};
    // Asserted before the loop, which indexes both lists with the same number.
    ASSERT_EQ(workspace::KIND_CHIPS.size(), chips.size());
    for (std::size_t i = 0; i < chips.size(); ++i) {
        EXPECT_EQ(workspace::KIND_CHIPS[i].label, chips[i].first) << i;
        EXPECT_EQ(workspace::KIND_CHIPS[i].kind, chips[i].second) << i;
    }
    auto model = workspace::model::DemoModel::sample();
    // Runs each sample material through the filter rule and keeps the ids in the model's order, so
    // a result shows both what passed and in which order.
    auto shown = [&](std::uint8_t filter) {
        std::vector<std::uint8_t> ids;
        for (const auto& m : model->materials)
            if (workspace::library_shows(filter, m.kind)) ids.push_back(m.id);
        return ids;
    };
    EXPECT_EQ(shown(255), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(shown(0), (std::vector<std::uint8_t>{1}));
    EXPECT_EQ(shown(1), (std::vector<std::uint8_t>{2}));
    EXPECT_EQ(shown(2), (std::vector<std::uint8_t>{3}));
    EXPECT_EQ(shown(3), (std::vector<std::uint8_t>{4}));
    // A number that is neither a kind nor 255 matches nothing; it does not fall back to showing
    // everything.
    EXPECT_EQ(shown(7), (std::vector<std::uint8_t>{}));

    // There are fewer icons than kinds: a web page shares "image" with pictures, so the icon
    // cannot be used to tell the kind.
    const std::vector<std::pair<DemoMaterialKind, std::string_view>> icons = {
        {DemoMaterialKind::Pdf, "file"}, {DemoMaterialKind::Video, "play"}, {DemoMaterialKind::Image, "image"}, {DemoMaterialKind::Web, "image"}};
    for (const auto& [kind, icon] : icons) EXPECT_EQ(workspace::material_icon(kind), icon);
}

TEST(DemoModel, SampleCoursesAndMaterials) {
    auto model = workspace::model::DemoModel::sample();
    ASSERT_EQ(model->courses.size(), 3u);
    // Course ids start at 1 and follow the position, so the course at index 0 has id 1.
    for (std::uint8_t i = 0; i < 3; ++i) EXPECT_EQ(model->courses[i].id, i + 1);
    EXPECT_EQ(model->courses[0].name, "禾禾 · 中文阅读");
    struct M {
        std::uint8_t id;
        std::string title, subtitle, illustration;
        DemoMaterialKind kind;
    };
    const std::vector<M> materials = {
        {1, "课堂测试课件", "4 页 · 内置 PDF", "reading", DemoMaterialKind::Pdf},
        {2, "种子是怎样长大的", "1:08 · 演示素材", "garden", DemoMaterialKind::Video},
        {3, "植物生长 · 词汇卡", "1 张 · 演示素材", "plant", DemoMaterialKind::Image},
        {4, "认识植物 · 互动练习", "互动网页 · 演示素材", "space", DemoMaterialKind::Web},
    };
    ASSERT_EQ(model->materials.size(), materials.size());
    for (std::size_t i = 0; i < materials.size(); ++i) {
        const auto& m = model->materials[i];
        EXPECT_EQ(m.id, materials[i].id);
        EXPECT_EQ(m.title, materials[i].title);
        EXPECT_EQ(m.subtitle, materials[i].subtitle);
        EXPECT_EQ(m.illustration, materials[i].illustration);
        EXPECT_EQ(m.kind, materials[i].kind);
    }
    // Looking up an unknown id gives a null pointer. Ids start at 1, so 0 is as unknown to the
    // courses as 9 is to the materials.
    EXPECT_EQ(model->material(9), nullptr);
    EXPECT_EQ(model->course(0), nullptr);
    std::vector<std::string_view> labels;
    // The order of ALL_KINDS matters as well as the labels, because the chips' numbers follow it.
    for (auto kind : workspace::model::ALL_KINDS) labels.push_back(workspace::model::kind_label(kind));
    EXPECT_EQ(labels, (std::vector<std::string_view>{"PDF", "视频", "图片", "网页"}));
}

// ---- preparation edits ----------------------------------------------------------------

struct Op {
    // Selects which edit the test calls on the view. The id beside it is a material's, unlike the
    // row numbers in the buttons' ids: Up 4 moves material 4, wherever it stands.
    enum { Add, Remove, Up, Down } what;
    std::uint8_t id;
};

// Works on the view directly, without a window, and checks three results after each series of
// edits: the list, the change count and the footer.
TEST(DemoPreparation, EditsFootersAndChangeCount) {
    namespace prep = workspace::preparation;
    const std::vector<std::uint8_t> all = {1, 2, 3, 4};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> start;
        std::vector<Op> ops;
        std::vector<std::uint8_t> items;
        std::uint64_t changes;
        std::string_view footer;
    };
    // Only an edit that alters the list is counted. The message has its own rule: removing sets it
    // even for an unknown id, adding sets it only on success, and moving leaves it alone. In "down
    // then up", 1,2,3,4 becomes 2,1,3,4 and then 2,3,1,4, two changes with the default footer.
    const std::vector<Case> cases = {
        {"the self-test's edit", all, {{Op::Remove, 2}, {Op::Up, 4}, {Op::Add, 2}}, {1, 4, 3, 2}, 3, prep::ADDED_TEXT},
        {"an added duplicate", all, {{Op::Add, 3}}, all, 0, prep::DEFAULT_FOOTER},
        {"an unknown id added", all, {{Op::Add, 9}}, all, 0, prep::DEFAULT_FOOTER},
        {"an unknown id removed", all, {{Op::Remove, 9}}, all, 0, prep::REMOVED_TEXT},
        {"an unknown id moved", all, {{Op::Up, 9}, {Op::Down, 9}}, all, 0, prep::DEFAULT_FOOTER},
        {"first up", all, {{Op::Up, 1}}, all, 0, prep::DEFAULT_FOOTER},
        {"last down", all, {{Op::Down, 4}}, all, 0, prep::DEFAULT_FOOTER},
        {"down then up", all, {{Op::Down, 1}, {Op::Up, 3}}, {2, 3, 1, 4}, 2, prep::DEFAULT_FOOTER},
        {"a move keeps the last message", all, {{Op::Remove, 1}, {Op::Down, 2}}, {3, 2, 4}, 2, prep::REMOVED_TEXT},
        {"the last one removed", {3}, {{Op::Remove, 3}}, {}, 1, prep::REMOVED_TEXT},
        {"added to an empty course", {}, {{Op::Add, 4}, {Op::Add, 1}}, {4, 1}, 2, prep::ADDED_TEXT},
        {"a remove after an add", {}, {{Op::Add, 4}, {Op::Remove, 4}}, {}, 2, prep::REMOVED_TEXT},
    };
    auto model = workspace::model::DemoModel::sample();
    for (const auto& c : cases) {
        // A new view per row starts the count and the message afresh, while the model is shared by
        // all of them.
        PreparationView view(c.start, 1, model);
        for (const auto& op : c.ops) {
            switch (op.what) {
            case Op::Add: view.add_item(op.id); break;
            case Op::Remove: view.remove_item(op.id); break;
            case Op::Up: view.move_up(op.id); break;
            case Op::Down: view.move_down(op.id); break;
            }
        }
        EXPECT_EQ(view.items, c.items) << c.name;
        EXPECT_EQ(view.changes, c.changes) << c.name;
        // The footer is derived from the status, and a view with no message yet gets the default
        // text.
        EXPECT_EQ(prep::footer_text(view.status), c.footer) << c.name;
    }
}

TEST(DemoPreparation, ArrowButtonsByPlace) {
    using workspace::preparation::RowButtons;
    struct Case {
        std::size_t n, count;
        RowButtons shown;
    };
    // The flags stand for up, down and remove, and `n` counts from 0. Up needs a row above and
    // down needs n + 1 < count: row 3 of 4 has no down, and row 0 of 1 has neither. Remove is
    // there in each case.
    const std::vector<Case> cases = {
        {0, 4, {false, true, true}}, {1, 4, {true, true, true}}, {2, 4, {true, true, true}},
        {3, 4, {true, false, true}}, {0, 1, {false, false, true}}, {0, 2, {false, true, true}},
        {1, 2, {true, false, true}},
    };
    for (const auto& c : cases) EXPECT_EQ(workspace::preparation::row_buttons(c.n, c.count), c.shown) << c.n << " of " << c.count;
}

TEST(DemoPreparation, FilterChips) {
    const auto& chips = workspace::preparation::FILTER_CHIPS;
    EXPECT_EQ(chips[0].label, "全部");
    // "All" is an empty optional here, where the library's chips use 255 for it.
    EXPECT_FALSE(chips[0].kind.has_value());
    for (std::size_t i = 1; i < chips.size(); ++i) {
        ASSERT_TRUE(chips[i].kind.has_value());
        // The chips follow the kinds' own numbers, shifted by one for the "all" chip: chip 2 holds
        // kind 1.
        EXPECT_EQ(static_cast<std::size_t>(*chips[i].kind), i - 1);
        EXPECT_EQ(chips[i].label, workspace::model::kind_label(*chips[i].kind));
    }
}

}  // namespace
