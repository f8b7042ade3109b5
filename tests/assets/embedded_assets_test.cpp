/*
 * Checks the compiled-in asset table in two ways: its bytes against the source tree under
 * YALO_SOURCE_DIR, and the content of the SVG and PNG data against a fixed form. The constant name
 * tables drive the tests, so a new asset needs an entry there and a new total in the count check.
 * SVG tests pass text through text_of, root_tag and attributes in turn, and a failure at any of
 * these steps arrives as an empty value. The tests share no mutable state and can run in any
 * order.
 */
#include "shell/embedded_assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using shell::EmbeddedAssets;

// Stems without ".svg". They double as test name suffixes in the Icons suite, so GoogleTest needs
// them unique and free of hyphens, spaces and dots.
const std::vector<std::string> kIcons = {
    "arrow",   "calendar", "camera", "chat",   "check",   "chevron", "close",    "cloud",  "eraser",
    "expand",  "file",     "folder", "globe",  "grid",    "hand",    "home",     "image",  "lock",
    "mic",     "more",     "network", "pause", "pen",     "people",  "play",     "plus",   "pointer",
    "redo",    "screen",   "send",   "settings", "shapes", "spark",  "text",     "undo",   "volume"};

struct Illustration {
    std::string name;
    std::string view_box;
    // Colours that must occur in the file, spelled in the same letter case. A further colour in
    // the file goes unnoticed.
    std::vector<std::string> palette;
};

const std::vector<Illustration> kIllustrations = {
    {"login-sprout.svg", "0 0 180 180",
     {"#ebe7ae", "#d3dfbc", "#7e9f69", "#a8bf82", "#bbce96", "#b5c78d", "#859f6a", "#9dad87"}},
    {"teacher-portrait.svg", "0 0 260 145",
     {"#d9e3d9", "#e9eee4", "#c5d3c3", "#9dab88", "#b8bea4", "#779581", "#55574a", "#e4b69b", "#f3eee2"}},
    {"student-portrait.svg", "0 0 260 145",
     {"#dce5e9", "#eaf0ef", "#c7d7d5", "#91ada2", "#b19b83", "#5c574e", "#e6bb9d", "#648d94"}},
    {"garden.svg", "0 0 270 150", {"#bdd0ad", "#8eab71", "#6e8c54", "#526e40", "#476441", "#ecedc2"}},
    {"plant.svg", "0 0 220 180",
     {"#c49674", "#d6a887", "#6d8357", "#a4b080", "#78936b", "#b8c59a", "#aabb89", "#eee3a3"}},
    {"space.svg", "0 0 300 155", {"#bfcddf", "#f2e6ce", "#8da8c6", "#fafaf3"}},
    {"reading.svg", "0 0 300 155", {"#829ca6", "#5a7d80", "#e2d7ae", "#f4eee0", "#d2d8c4", "#aab6a5"}},
};

// 36 icons, 7 illustrations and the logo make the 44 names that the tests count on.
std::vector<std::string> all_names() {
    std::vector<std::string> names;
    for (const auto& icon : kIcons) names.push_back(icon + ".svg");
    for (const auto& ill : kIllustrations) names.push_back(ill.name);
    names.push_back("quenbrook.png");
    return names;
}

// A missing asset and an empty one both give an empty string, so callers have to check for that
// themselves.
std::string text_of(std::string_view name) {
    auto bytes = EmbeddedAssets::load(name);
    return bytes ? std::string(*bytes) : std::string();
}

// The opening tag of the root element, e.g. `<svg xmlns=... >`.
std::string root_tag(const std::string& svg) {
    // The rfind from position 0 is a starts-with test, so text before the root, such as an XML
    // declaration, yields an empty tag. The first '>' ends the tag, which requires that no
    // attribute value contains one.
    auto end = svg.find('>');
    return svg.rfind("<svg ", 0) == 0 && end != std::string::npos ? svg.substr(0, end + 1) : std::string();
}

std::map<std::string, std::string> attributes(const std::string& tag) {
    // Matches double-quoted values alone. Hyphens and colons belong to the key, so
    // stroke-width="1.7" gives the key stroke-width, and the element's name is passed over because
    // no '=' follows it.
    static const std::regex attr(R"re(([A-Za-z][\w:-]*)="([^"]*)")re");
    std::map<std::string, std::string> out;
    // The iterator points into tag and attr, which must both outlive the loop. For a repeated key
    // the last value wins.
    for (std::sregex_iterator it(tag.begin(), tag.end(), attr), end; it != end; ++it)
        out[(*it)[1].str()] = (*it)[2].str();
    return out;
}

std::string attr_or_empty(const std::map<std::string, std::string>& attrs, const std::string& key) {
    auto it = attrs.find(key);
    return it == attrs.end() ? std::string() : it->second;
}

std::string read_file(const std::string& path) {
    // Binary mode keeps line endings as they are on disk, which the byte comparison needs. A file
    // that cannot be opened reads as empty.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file in the asset folders is embedded, so a stray file would be a 45th entry.
TEST(EmbeddedAssets, TheFoldersHoldOnlyTheTableOfNames) {
    const auto names = all_names();
    const std::set<std::string> known(names.begin(), names.end());
    // Collecting the stray names instead of counting them makes a failure print which files they
    // are.
    std::vector<std::string> extra;
    for (const char* folder : {"icons", "illustrations", "logo"})
        for (const auto& entry : std::filesystem::directory_iterator(std::string(YALO_SOURCE_DIR) + "/assets/" + folder))
            if (!known.contains(entry.path().filename().string())) extra.push_back(entry.path().filename().string());
    EXPECT_EQ(extra, std::vector<std::string>{});
    EXPECT_FALSE(EmbeddedAssets::load("refresh.svg").has_value());
}

TEST(EmbeddedAssets, EveryNameLoadsTheFileItWasBuiltFrom) {
    const auto names = all_names();
    ASSERT_EQ(names.size(), 44u);
    // Without this a doubled name could stand in for a missing one and still give 44.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 44u);
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        auto bytes = EmbeddedAssets::load(name);
        ASSERT_TRUE(bytes.has_value());
        ASSERT_FALSE(bytes->empty());
        // The folder follows from the name: "pen.svg" loses its last four characters, "pen" is an
        // icon, so "icons"; "garden" is not, so "illustrations".
        std::string folder = name.ends_with(".png")                                  ? "logo"
                             : kIcons.end() != std::find(kIcons.begin(), kIcons.end(),
                                                         name.substr(0, name.size() - 4)) ? "icons"
                                                                                          : "illustrations";
        // The embedded bytes are known to be non-empty here, so an unreadable source file fails
        // the comparison too.
        EXPECT_EQ(*bytes, read_file(std::string(YALO_SOURCE_DIR) + "/assets/" + folder + "/" + name));
        // Served from static memory: two lookups hand out the same bytes.
        EXPECT_EQ(EmbeddedAssets::load(name)->data(), bytes->data());
    }
}

TEST(EmbeddedAssets, NearMissesYieldNone) {
    // The refusals below mean something only if the exact name does load.
    ASSERT_TRUE(EmbeddedAssets::load("pen.svg").has_value());
    for (std::string_view path : {"Pen.svg", "PEN.SVG", "/pen.svg", "assets/pen.svg", "icons/pen.svg",
                                  "icons\\pen.svg", "pen", "pen.svg ", " pen.svg", "pen.sv", "", "quenbrook.PNG",
                                  "logo/quenbrook.png", "a-name-longer-than-any-entry-in-the-table.svg"}) {
        EXPECT_FALSE(EmbeddedAssets::load(path).has_value()) << '"' << path << '"';
    }
    // The explicit length of 8 keeps the trailing NUL in the view. Built from the bare literal,
    // the view would stop at 7 characters and be the valid name.
    EXPECT_FALSE(EmbeddedAssets::load(std::string_view("pen.svg\0", 8)).has_value());
}

TEST(EmbeddedAssets, ListIsAlwaysEmpty) {
    for (std::string_view path : {"", "icons", "assets/", "/", "illustrations", "pen.svg"})
        EXPECT_TRUE(EmbeddedAssets::list(path).empty()) << '"' << path << '"';
}

// Runs its test once per icon stem, so a failure names the icon.
class IconForm : public ::testing::TestWithParam<std::string> {};

TEST_P(IconForm, HasTheSharedStrokeFormAndNoColourOfItsOwn) {
    const std::string name = GetParam() + ".svg";
    const std::string svg = text_of(name);
    ASSERT_FALSE(svg.empty());

    const std::string root = root_tag(svg);
    ASSERT_FALSE(root.empty()) << svg;
    const auto attrs = attributes(root);
    const std::map<std::string, std::string> expected = {
        {"xmlns", "http://www.w3.org/2000/svg"},
        {"viewBox", "0 0 24 24"},
        {"fill", "none"},
        {"stroke", "currentColor"},
        {"stroke-width", GetParam() == "chat" ? "1.65" : "1.7"},
        {"stroke-linecap", "round"},
        {"stroke-linejoin", "round"},
    };
    // Comparing whole maps also rejects an additional root attribute, such as a fixed width.
    EXPECT_EQ(attrs, expected);

    // Children: only the four shape elements, none with a colour or style of its own.
    static const std::regex tag(R"re(<(/?)([A-Za-z][\w:-]*)([^>]*)>)re");
    // Starts after the root's opening tag, so the root is not taken for a shape while its closing
    // tag is still seen.
    const std::string body = svg.substr(root.size());
    int shapes = 0;
    bool closed = false;
    for (std::sregex_iterator it(body.begin(), body.end(), tag), end; it != end; ++it) {
        const std::string element = (*it)[2].str();
        // Group 1 holds the slash of a closing tag. The root's is the one accepted, and it may
        // come once.
        if ((*it)[1].length() == 1) {
            EXPECT_EQ(element, "svg");
            EXPECT_FALSE(closed);
            closed = true;
            continue;
        }
        EXPECT_FALSE(closed) << "element after the root closes";
        EXPECT_TRUE(element == "path" || element == "rect" || element == "circle" || element == "ellipse")
            << element;
        // For a self-closing shape this is the rest of the tag with its final slash, like `
        // d="..."/`.
        const std::string child = (*it)[3].str();
        EXPECT_TRUE(child.ends_with("/")) << "shapes hold nothing: " << child;
        for (const auto& [key, value] : attributes(child)) {
            // The suffix tests catch keys like stop-color and stroke-opacity, while stroke-width
            // and other geometry remain allowed.
            EXPECT_TRUE(key != "fill" && key != "stroke" && key != "style" && key != "color" &&
                        key != "opacity" && key != "class" && !key.ends_with("-color") &&
                        !key.ends_with("opacity"))
                << element << " sets " << key << "=\"" << value << '"';
        }
        ++shapes;
    }
    EXPECT_TRUE(closed);
    EXPECT_GE(shapes, 1);
    EXPECT_EQ(svg.find('#'), std::string::npos) << "no fixed colour anywhere";
    // The tag pattern wants a letter after '<' or '</', so it skips comments and doctypes; they
    // are caught here.
    EXPECT_EQ(svg.find("<!"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Icons, IconForm, ::testing::ValuesIn(kIcons),
                         [](const auto& info) { return info.param; });

TEST(EmbeddedAssets, IllustrationsHaveTheirViewBoxesAndPalettes) {
    for (const auto& ill : kIllustrations) {
        SCOPED_TRACE(ill.name);
        const std::string svg = text_of(ill.name);
        // A missing file ends as an empty map here, so the lookups below fail with a message
        // instead of crashing.
        const auto attrs = attributes(root_tag(svg));
        EXPECT_EQ(attr_or_empty(attrs, "xmlns"), "http://www.w3.org/2000/svg");
        EXPECT_EQ(attr_or_empty(attrs, "viewBox"), ill.view_box);
        if (ill.name == "login-sprout.svg") {
            EXPECT_EQ(attr_or_empty(attrs, "aria-hidden"), "true");
        }
        EXPECT_EQ(svg.find("currentColor"), std::string::npos);
        // The quotes around the colour make it match a complete attribute value, not part of a
        // longer one.
        for (const auto& colour : ill.palette)
            EXPECT_NE(svg.find('"' + colour + '"'), std::string::npos) << colour;
        EXPECT_TRUE(svg.ends_with("</svg>\n"));
    }
}

std::uint32_t be32(std::string_view bytes, std::size_t at) {
    // Going through unsigned char prevents sign extension: where char is signed, 0x89 would
    // otherwise widen to 0xFFFFFF89 and spoil the other bytes. The caller must ensure that at + 3
    // is in range.
    auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

TEST(EmbeddedAssets, LogoIsA128PixelRgbPng) {
    auto png = EmbeddedAssets::load("quenbrook.png");
    ASSERT_TRUE(png.has_value());
    // Fatal on purpose: the fixed offsets read below rely on this size.
    ASSERT_EQ(png->size(), 13098u);
    EXPECT_EQ(png->substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(be32(*png, 8), 13u);
    EXPECT_EQ(png->substr(12, 4), "IHDR");
    EXPECT_EQ(be32(*png, 16), 128u);
    EXPECT_EQ(be32(*png, 20), 128u);
    EXPECT_EQ(static_cast<unsigned char>((*png)[24]), 8);   // bit depth
    EXPECT_EQ(static_cast<unsigned char>((*png)[25]), 2);   // RGB
    EXPECT_EQ(static_cast<unsigned char>((*png)[28]), 0);   // not interlaced
    // Chunks run exactly to the end, closing with IEND.
    std::size_t at = 8;
    std::string_view last;
    // A chunk has 12 bytes besides its data: length, type and checksum. The condition keeps the
    // length and type reads in bounds. The first step goes from 8 to 8 + 12 + 13 = 33.
    while (at + 12 <= png->size()) {
        last = png->substr(at + 4, 4);
        at += 12 + be32(*png, at);
    }
    // A length that overshoots the end, or a few bytes left over, both show up as a mismatch here.
    EXPECT_EQ(at, png->size());
    EXPECT_EQ(last, "IEND");
}

}  // namespace
