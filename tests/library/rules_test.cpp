// The library's pure rules: the web address rule, drafts and the dirty rule, moves,
// the material filter, sizes, looks and texts, and the list entries' labels and rings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fixture.hpp"
#include "gui/image_decode.hpp"
#include "support/oriented_jpeg.hpp"
#include "workspace/library/entries.hpp"
#include "workspace/library/rules.hpp"
#include "workspace/library_video/preview.hpp"
#include "workspace/ui/swatch.hpp"

namespace {

using namespace workspace::library;
using control::Item;
using control::Preparation;

Item item(std::string id, std::optional<std::string> note = std::nullopt) {
    Item i;
    i.id = std::move(id);
    i.label = "素材 " + i.id;
    i.source.value = model::Source::AssetVersion{"asset-" + i.id, "version", "manifest"};
    i.teacher_note = std::move(note);
    return i;
}

std::vector<std::string> ids(const std::vector<Item>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.id);
    return out;
}

TEST(LibraryRules, WebAddressRule) {
    const std::string refused = "网页仅支持不含账号密码的 HTTPS 地址";
    const std::string incomplete = "请输入完整 HTTPS 地址";
    const std::string base = "https://example.com/";
    struct Case {
        std::string text;
        std::optional<std::string> normalized;  // none: refused with `failure`
        std::string failure;
    } cases[] = {
        {base + std::string(8192 - base.size(), 'a'), base + std::string(8192 - base.size(), 'a'), ""},
        {base + std::string(8193 - base.size(), 'a'), std::nullopt, refused},
        {"http://example.com/", std::nullopt, refused},
        {"ftp://example.com/file", std::nullopt, refused},
        {"https://teacher@example.com/", std::nullopt, refused},
        {"https://teacher:secret@example.com/", std::nullopt, refused},
        {"HTTPS://EXAMPLE.COM", "https://example.com/", ""},
        {"https://example.com", "https://example.com/", ""},
        {"课堂", std::nullopt, incomplete},
        {"", std::nullopt, incomplete},
    };
    for (const auto& c : cases) {
        auto r = validate_web_url(c.text);
        if (c.normalized) {
            ASSERT_TRUE(r) << c.text.substr(0, 60) << ": " << r.error();
            EXPECT_EQ(*r, *c.normalized);
        } else {
            ASSERT_FALSE(r) << c.text.substr(0, 60);
            EXPECT_EQ(r.error(), c.failure) << c.text.substr(0, 60);
        }
    }
}

TEST(LibraryRules, DraftAndDirtyRule) {
    Preparation saved;
    saved.id = "p";
    saved.title = "第一课";
    saved.revision = "3";
    saved.items = {item("a", "旧笔记"), item("b")};
    const std::string baseline = fingerprint(saved);
    struct Case {
        const char* what;
        std::string title;
        std::optional<std::string> note_item;
        std::string note;
        bool dirty;
    } cases[] = {
        {"nothing typed", "第一课", std::nullopt, "", false},
        {"a title changed", "第一课 ", std::nullopt, "", true},
        {"a title changed and back", "第一课", std::nullopt, "", false},
        {"a note typed, not applied", "第一课", "b", "新笔记", true},
        {"the same note typed again", "第一课", "a", "旧笔记", false},
        {"a note cleared", "第一课", "a", "", true},
        {"a note for a gone item", "第一课", "z", "无处可放", false},
    };
    for (const auto& c : cases) {
        Preparation draft = draft_of(saved, c.title, c.note_item, c.note);
        EXPECT_EQ(fingerprint(draft) != baseline, c.dirty) << c.what;
    }
    Preparation kept = draft_of(saved, "第一课", std::string("b"), "新笔记");
    EXPECT_EQ(kept.items[1].teacher_note, "新笔记");
    Preparation cleared = draft_of(saved, "第一课", std::string("a"), "");
    EXPECT_FALSE(cleared.items[0].teacher_note.has_value());
    // Id and revision are not part of the fingerprint; the order of the items is.
    Preparation other = saved;
    other.id = "q";
    other.revision = "9";
    EXPECT_EQ(fingerprint(other), baseline);
    std::swap(other.items[0], other.items[1]);
    EXPECT_NE(fingerprint(other), baseline);
    EXPECT_EQ(baseline.rfind("{\"title\":\"第一课\",\"items\":[", 0), 0u) << baseline;
}

TEST(LibraryRules, MovesAsDragsAndButtonsMakeThem) {
    struct Case {
        const char* id;
        std::size_t index;
        std::vector<std::string> expected;
    } cases[] = {
        {"A", 2, {"B", "C", "A", "D"}},   // A dropped on C's row
        {"D", 1, {"A", "D", "B", "C"}},   // D dropped on B's row
        {"B", 1, {"A", "B", "C", "D"}},   // B on its own row
        {"A", 3, {"B", "C", "D", "A"}},   // the first onto the last row
        {"C", 99, {"A", "B", "D", "C"}},  // past the end: last
        {"X", 0, {"A", "B", "C", "D"}},   // not in the list
    };
    for (const auto& c : cases) {
        std::vector<Item> items{item("A"), item("B"), item("C"), item("D")};
        move_item(items, c.id, c.index);
        EXPECT_EQ(ids(items), c.expected) << c.id << " to " << c.index;
    }
    std::vector<Item> items{item("A"), item("B"), item("A"), item("C")};
    LibraryView::drop_entries_with_key(items, "A");
    EXPECT_EQ(ids(items), (std::vector<std::string>{"B", "C"}));
}

TEST(LibraryRules, MaterialFilterFollowsKindAndUnicodeCase) {
    auto asset = [](std::string name, std::string kind) {
        control::Asset a;
        a.name = std::move(name);
        a.kind = std::move(kind);
        return a;
    };
    const std::optional<std::string> all;
    struct Case {
        control::Asset asset;
        std::optional<std::string> filter;
        std::string search;
        bool shown;
    } cases[] = {
        {asset("garden walk", "video"), all, "GARDEN", true},
        {asset("GARDEN WALK", "video"), all, "garden", true},
        {asset("ÉCOLE Ä", "pdf"), all, "école ä", true},
        {asset("ΣΟΦΙΑ", "pdf"), all, "σοφια", true},
        {asset("garden walk", "video"), all, " walk", true},
        {asset("gardenwalk", "video"), all, " walk", false},
        {asset("课堂插图", "image"), std::string("video"), "", false},
        {asset("课堂插图", "image"), std::string("image"), "插图", true},
        {asset("任意", "image"), all, "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shows_material(c.asset, c.filter, c.search), c.shown) << c.asset.name << " / " << c.search;
}

TEST(LibraryRules, PageSizesLooksAndTexts) {
    EXPECT_EQ(page_widths(1150).card, 158);
    EXPECT_EQ(page_widths(1150).search, 140);
    EXPECT_EQ(page_widths(1150).preparation, 305);
    EXPECT_EQ(page_widths(1151).card, 178);
    EXPECT_EQ(page_widths(1151).search, 185);
    EXPECT_EQ(page_widths(1151).preparation, 340);

    EXPECT_STREQ(kind_look("pdf").icon, "file");
    EXPECT_EQ(kind_look("web_link").tile, workspace::ui::Rgb(0xE0EAE8));
    EXPECT_STREQ(kind_look("audio").icon, "image") << "any other kind looks like a picture";

    struct Status {
        std::string text;
        bool busy, error, shown;
        std::uint32_t color;
    } lines[] = {
        {"正在保存备课…", true, false, true, 0x4D7396},
        {"备课已保存", false, false, false, 0},
        {"保存失败", false, true, true, 0xB74444},
        {"", true, true, false, 0},
    };
    for (const auto& l : lines) {
        auto s = status_line(l.text, l.busy, l.error);
        EXPECT_EQ(s.shown, l.shown) << l.text;
        if (l.shown) {
            EXPECT_EQ(s.color.value, l.color) << l.text;
        }
    }
    EXPECT_EQ(toolbar_text(0, false), "0 份素材 · 已保存");
    EXPECT_EQ(toolbar_text(3, true), "3 份素材 · 待保存");
    EXPECT_EQ(pdf_caption("讲义", 12), "讲义 · 第 1 / 12 页");
    EXPECT_EQ(published_text("0123456789ab"), "已发布固定快照 · 01234567");
    EXPECT_EQ(published_text("快照"), "已发布固定快照 · 快照");
    EXPECT_EQ(workspace::library_video::position_line(3.5, 68), "3.5 / 68.0 秒");
    EXPECT_EQ(workspace::library_video::position_line(0, 0), "0.0 / 0.0 秒");
}

TEST(LibraryRules, PreviewPictureSizes) {
    library_test::app();
    struct Case {
        int width, height;
        std::uint32_t out_width, out_height;
    } cases[] = {{300, 200, 1200, 800}, {4000, 3000, 1200, 900}, {100, 1000, 90, 900}};
    for (const auto& c : cases) {
        EXPECT_EQ(preview_size(c.width, c.height), std::make_pair(c.out_width, c.out_height));
        auto decoded = gui::decode_image_within(library_test::png_bytes(c.width, c.height),
                                                gui::DecodeLimits{PICTURE_ALLOCATION, PICTURE_MAX_SIDE, PICTURE_MAX_SIDE},
                                                PREVIEW_WIDTH, PREVIEW_HEIGHT);
        ASSERT_TRUE(decoded) << c.width << "x" << c.height << ": " << decoded.error().text;
        EXPECT_EQ(decoded->width, c.out_width);
        EXPECT_EQ(decoded->height, c.out_height);
        EXPECT_EQ(decoded->bytes.size(), std::size_t(c.out_width) * c.out_height * 4);
    }
    for (auto [w, h] : {std::pair{16385, 2}, std::pair{2, 16385}}) {
        auto over = gui::decode_image_within(library_test::png_bytes(w, h),
                                             gui::DecodeLimits{PICTURE_ALLOCATION, PICTURE_MAX_SIDE, PICTURE_MAX_SIDE},
                                             PREVIEW_WIDTH, PREVIEW_HEIGHT);
        ASSERT_FALSE(over) << w << "x" << h;
        EXPECT_FALSE(over.error().unknown_format);
    }
    auto garbage = gui::decode_image_within("not a picture", gui::DecodeLimits{PICTURE_ALLOCATION, 0, 0}, 10, 10);
    ASSERT_FALSE(garbage);
    EXPECT_TRUE(garbage.error().unknown_format);
}

// A phone's portrait photo is stored on its side with an EXIF orientation: every decode
// (library preview, board, cloud board) turns it upright, so sizes and fits follow the upright picture.
TEST(LibraryRules, PicturesDecodeUprightByTheirOrientation) {
    // The stored quadrants (0 red, 1 green, 2 blue, 3 white) seen at the upright picture's
    // top-left, top-right, bottom-left and bottom-right.
    struct Case {
        std::uint16_t orientation;
        std::uint32_t fit_width, fit_height;  // 40 x 20 stored, fitted into 600 x 500
        int corners[4];
    } cases[] = {
        {1, 600, 300, {0, 1, 2, 3}},
        {3, 600, 300, {3, 2, 1, 0}},
        {6, 250, 500, {2, 0, 3, 1}},
        {8, 250, 500, {1, 3, 0, 2}},
    };
    auto corner_colour = [](const gui::BgraPixels& p, int corner) {
        std::uint32_t x = (corner % 2 == 0) ? p.width / 4 : p.width * 3 / 4;
        std::uint32_t y = (corner < 2) ? p.height / 4 : p.height * 3 / 4;
        const auto* px = p.bytes.data() + (static_cast<std::size_t>(y) * p.width + x) * 4;
        return QColor(px[2], px[1], px[0]);
    };
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
               std::abs(a.blue() - b.blue()) < 40;
    };
    for (const auto& c : cases) {
        auto jpeg = test_support::oriented_jpeg(40, 20, c.orientation);
        auto within = gui::decode_image_within(jpeg, gui::DecodeLimits{PICTURE_ALLOCATION, PICTURE_MAX_SIDE, PICTURE_MAX_SIDE},
                                               600, 500);
        ASSERT_TRUE(within) << c.orientation << ": " << within.error().text;
        EXPECT_EQ(within->width, c.fit_width) << "orientation " << c.orientation;
        EXPECT_EQ(within->height, c.fit_height) << "orientation " << c.orientation;
        auto fitted = gui::decode_image_fitted(jpeg, PICTURE_ALLOCATION, 40);
        ASSERT_TRUE(fitted) << c.orientation << ": " << fitted.error().text;
        EXPECT_EQ(std::pair(fitted->width, fitted->height), c.fit_width > c.fit_height ? std::pair(40u, 20u)
                                                                                     : std::pair(20u, 40u))
            << "orientation " << c.orientation;
        for (int corner = 0; corner < 4; ++corner) {
            QColor want = test_support::QUADRANT_COLOURS[c.corners[corner]];
            EXPECT_TRUE(near(corner_colour(*within, corner), want))
                << "orientation " << c.orientation << ", corner " << corner << ": "
                << corner_colour(*within, corner).name().toStdString() << " for " << want.name().toStdString();
            EXPECT_TRUE(near(corner_colour(*fitted, corner), want))
                << "orientation " << c.orientation << ", corner " << corner << " (fitted)";
        }
    }
    // The size limit holds for the upright sides: 16385 x 2 on its side is 2 x 16385 upright.
    auto tall = gui::decode_image_within(test_support::oriented_jpeg(200, 100, 6),
                                         gui::DecodeLimits{PICTURE_ALLOCATION, 150, 300}, 600, 500);
    EXPECT_TRUE(tall) << "a 200 x 100 stored picture is 100 x 200 upright, inside 150 x 300";
}

// Pictures come from outside: an SVG would draw the files and addresses it names (here a
// picture on this machine), so only raster formats are decoded.
TEST(LibraryRules, OnlyRasterPicturesAreDecoded) {
    library_test::app();
    const auto local = std::filesystem::path(::testing::TempDir()) / "svg-target.png";
    {
        std::ofstream out(local, std::ios::binary);
        out << library_test::png_bytes(8, 8);
    }
    auto svg = [](const std::string& inner) {
        return R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="8" height="8">)" +
               inner + "</svg>";
    };
    const std::string refused[] = {
        svg(R"(<image x="0" y="0" width="8" height="8" xlink:href=")" + local.string() + R"("/>)"),
        svg(R"(<image x="0" y="0" width="8" height="8" href="file://)" + local.string() + R"("/>)"),
        svg(R"(<rect width="8" height="8" fill="red"/>)"),
    };
    for (const auto& bytes : refused) {
        auto decoded = gui::decode_image_within(bytes, gui::DecodeLimits{PICTURE_ALLOCATION, PICTURE_MAX_SIDE, PICTURE_MAX_SIDE},
                                                PREVIEW_WIDTH, PREVIEW_HEIGHT);
        ASSERT_FALSE(decoded) << bytes;
        EXPECT_TRUE(decoded.error().unknown_format);
        EXPECT_EQ(decoded.error().text, "无法识别图片格式");
    }
    // A raster picture beside them decodes.
    auto png = gui::decode_image_within(library_test::png_bytes(6, 4), gui::DecodeLimits{PICTURE_ALLOCATION, 0, 0}, 6, 4);
    ASSERT_TRUE(png) << png.error().text;
    EXPECT_EQ(png->width, 6u);
}

TEST(LibraryEntries, LabelsAndSwatchRings) {
    control::Summary s;
    s.title = "第一课";
    s.item_count = 3;
    s.revision = "2";
    EXPECT_EQ(preparation_label(s), "第一课 · 3 项 · v2");
    s.item_count = 0;
    EXPECT_EQ(preparation_label(s), "第一课 · 0 项 · v2");

    // The school buttons of the account page, in the account's order.
    const std::string space = "\u3000";
    struct Tenant {
        std::vector<std::string> tenants;
        std::optional<std::string> current;
        std::vector<TenantButtonLook> looks;
    } schools[] = {
        {{"school-a", "school-b"},
         "school-b",
         {{"切换机构" + space + "school-a", false}, {"当前机构" + space + "school-b", true}}},
        {{"school-a", "school-b"}, std::nullopt, {{"切换机构" + space + "school-a", false}, {"切换机构" + space + "school-b", false}}},
        {{"school-a"}, "school-a-2", {{"切换机构" + space + "school-a", false}}},
        {{"school-a"}, "School-A", {{"切换机构" + space + "school-a", false}}},
        {{"school-a"}, "school-a", {{"当前机构" + space + "school-a", true}}},
    };
    for (const auto& c : schools) {
        std::vector<TenantButtonLook> looks;
        for (const auto& t : c.tenants) looks.push_back(tenant_button_look(t, c.current));
        EXPECT_EQ(looks, c.looks) << c.current.value_or("(none)");
    }

    const std::uint32_t palette[] = {0xD36D61, 0x78A9CF, 0x9EC694, 0xE5CB72, 0xE5E7E1};
    const gui::Hsla white = gui::rgb(0xFFFFFF);
    const gui::Hsla none = workspace::ui::transparent();
    struct Case {
        std::uint32_t pen;
        int ringed;  // index of the ringed swatch, -1 for none
    } cases[] = {{0x78A9CF, 1}, {0xE5E7E1, 4}, {0xDF8A72, -1}, {0x78A9CE, -1}, {0xD36D60, -1}};
    for (const auto& c : cases)
        for (int i = 0; i < 5; ++i) {
            gui::Hsla ring = workspace::ui::swatch_ring(palette[i], c.pen);
            EXPECT_TRUE(i == c.ringed ? ring == white : ring == none) << std::hex << c.pen << " swatch " << i;
        }
}

}  // namespace
