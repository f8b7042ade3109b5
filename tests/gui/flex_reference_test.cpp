// Our flexbox against a browser: the trees of tests/gui/flex_reference.json were laid out
// by headless Chromium (tools/flex-reference.py); every box must agree within half a pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "gui/layout.hpp"

namespace {

using namespace gui;
using nlohmann::json;

// Numbers are pixels, and strings are "auto" or a percentage: "50%" loses its sign and becomes
// percent(50). Any other string throws, so an unsupported value can't pass as a layout difference.
Length length(const json& v) {
    if (v.is_number()) return px(v.get<float>());
    std::string s = v.get<std::string>();
    if (s == "auto") return Length::automatic();
    if (!s.empty() && s.back() == '%') return percent(std::stof(s.substr(0, s.size() - 1)));
    throw std::runtime_error("unknown length " + s);
}

// Accepts four keywords and throws on the rest. The callers below rely on this: once start, end
// and center are ruled out, only stretch is left.
Align align(const std::string& v) {
    if (v == "flex-start") return Align::Start;
    if (v == "flex-end") return Align::End;
    if (v == "center") return Align::Center;
    if (v == "stretch") return Align::Stretch;
    throw std::runtime_error("unknown alignment " + v);
}

// The style through the builder, property by property, as views write it.
StyleRefinement refinement(const json& style) {
    StyleRefinement r;
    // Sets one side or all four. The key is what remains of the property name: "Top" from
    // "paddingTop", and nothing from plain "padding", which means all sides. The member pointers
    // let padding, margin and border share this code.
    auto edges = [&](const std::string& key, const json& v, auto all, auto top, auto right, auto bottom, auto left) {
        Length l = length(v);
        if (key == "") r = (r.*all)(l);
        else if (key == "Top") r = (r.*top)(l);
        else if (key == "Right") r = (r.*right)(l);
        else if (key == "Bottom") r = (r.*bottom)(l);
        else if (key == "Left") r = (r.*left)(l);
        else throw std::runtime_error("unknown side " + key);
    };
    using R = StyleRefinement;
    using Set = R && (R::*)(Length);
    // Display first: the direction setters switch flex on as well.
    if (style.contains("display")) {
        // "block" changes nothing in the refinement, but it is still checked so that an unknown
        // display throws.
        std::string d = style["display"];
        if (d == "flex") r = std::move(r).flex();
        else if (d == "none") r = std::move(r).hidden();
        else if (d != "block") throw std::runtime_error("unknown display " + d);
    }
    // nlohmann::json keeps object keys sorted, so "margin" comes before "marginTop" and "padding"
    // before "paddingTop": the value for a single side is applied last and wins.
    for (const auto& [k, v] : style.items()) {
        // Display was applied above, and whiteSpace is not a box style here: Built::build reads it
        // when it measures words.
        if (k == "display" || k == "whiteSpace") continue;
        if (k == "flexDirection") {
            std::string d = v;
            r = d == "column"           ? std::move(r).flex_col()
                : d == "row-reverse"    ? std::move(r).flex_row_reverse()
                : d == "column-reverse" ? std::move(r).flex_col_reverse()
                                        : std::move(r).flex_row();
        } else if (k == "flexWrap") {
            r = v == "wrap" ? std::move(r).flex_wrap() : std::move(r).flex_nowrap();
        } else if (k == "alignItems") {
            Align a = align(v);
            r = a == Align::Start ? std::move(r).items_start()
                : a == Align::End ? std::move(r).items_end()
                : a == Align::Center ? std::move(r).items_center()
                                     : std::move(r).items_stretch();
        } else if (k == "alignSelf") {
            Align a = align(v);
            r = a == Align::Start ? std::move(r).self_start()
                : a == Align::End ? std::move(r).self_end()
                : a == Align::Center ? std::move(r).self_center()
                                     : std::move(r).self_stretch();
        } else if (k == "alignContent") {
            Align a = align(v);
            r = a == Align::Start ? std::move(r).content_start()
                : a == Align::End ? std::move(r).content_end()
                : a == Align::Center ? std::move(r).content_center()
                                     : std::move(r).content_stretch();
        } else if (k == "justifyContent") {
            // The five named values are tested in turn, and the last branch takes the rest as
            // space-evenly.
            std::string j = v;
            r = j == "flex-start"      ? std::move(r).justify_start()
                : j == "flex-end"      ? std::move(r).justify_end()
                : j == "center"        ? std::move(r).justify_center()
                : j == "space-between" ? std::move(r).justify_between()
                : j == "space-around"  ? std::move(r).justify_around()
                                       : std::move(r).justify_evenly();
        } else if (k == "columnGap") {
            r = std::move(r).gap_x(length(v));
        } else if (k == "rowGap") {
            r = std::move(r).gap_y(length(v));
        } else if (k == "flexGrow") {
            r = std::move(r).flex_grow(v.get<float>());
        } else if (k == "flexShrink") {
            r = std::move(r).flex_shrink(v.get<float>());
        } else if (k == "flexBasis") {
            r = std::move(r).flex_basis(length(v));
        } else if (k == "width") {
            r = std::move(r).w(length(v));
        } else if (k == "height") {
            r = std::move(r).h(length(v));
        } else if (k == "minWidth") {
            r = std::move(r).min_w(length(v));
        } else if (k == "minHeight") {
            r = std::move(r).min_h(length(v));
        } else if (k == "maxWidth") {
            r = std::move(r).max_w(length(v));
        } else if (k == "maxHeight") {
            r = std::move(r).max_h(length(v));
        } else if (k.starts_with("padding")) {
            // Skips the seven letters of "padding", leaving the side.
            edges(k.substr(7), v, Set(&R::p), Set(&R::pt), Set(&R::pr), Set(&R::pb), Set(&R::pl));
        } else if (k.starts_with("margin")) {
            edges(k.substr(6), v, Set(&R::m), Set(&R::mt), Set(&R::mr), Set(&R::mb), Set(&R::ml));
        } else if (k.starts_with("border") && k.ends_with("Width")) {
            // Cuts off "border" (6 letters) and "Width" (5), together 11. "borderTopWidth" has 14,
            // so 3 letters remain: "Top". "borderWidth" leaves none, which means all sides.
            edges(k.substr(6, k.size() - 11), v, Set(&R::border), Set(&R::border_t), Set(&R::border_r),
                  Set(&R::border_b), Set(&R::border_l));
        } else if (k == "overflow") {
            if (v != "hidden") throw std::runtime_error("unknown overflow");
            r = std::move(r).overflow_hidden();
        } else if (k == "position") {
            r = v == "absolute" ? std::move(r).absolute() : std::move(r).relative_position();
        } else if (k == "top") {
            r = std::move(r).top(length(v));
        } else if (k == "right") {
            r = std::move(r).right(length(v));
        } else if (k == "bottom") {
            r = std::move(r).bottom(length(v));
        } else if (k == "left") {
            r = std::move(r).left(length(v));
        } else {
            // A property ignored in silence would show up later as a wrong box, so it stops the
            // test here by name.
            throw std::runtime_error("unknown style property " + k);
        }
    }
    return r;
}

// `count` unbreakable words of `word` px, wrapped greedily onto lines of `line` px.
Size words(int count, float word, float line, bool nowrap, std::optional<float> kw, AvailableSpace aw) {
    // The longest piece that can't be broken is one word, or the whole text when wrapping is off.
    const float longest = nowrap ? count * word : word, all = count * word;
    // A width already fixed by the layout wins. Otherwise the width follows the kind of space, and
    // a definite space is held between the longest piece and the full text. Five words of 30 in a
    // space of 100: all is 150, longest is 30, so w is 100.
    float w = kw ? *kw
              : aw.kind == AvailableSpace::Kind::MinContent ? longest
              : aw.kind == AvailableSpace::Kind::MaxContent ? all
                                                            : std::min(all, std::max(longest, aw.value));
    // The small addition keeps rounding from costing a word: 89.999 / 30 is just under 3 and would
    // floor to 2. At least one word goes on a line, even if it is wider than the line.
    int per_line = nowrap ? count : std::max(1, int(std::floor(w / word + 1e-4f)));
    // Division rounded up: with 3 words per line, 5 words give (5 + 2) / 3 = 2 lines.
    int lines = (count + per_line - 1) / per_line;
    return {w, line * float(lines)};
}

// One reference tree turned into engine nodes. The engine is given pointers to the styles, so both
// live here together, and the nodes link each id to its JSON for the comparison afterwards.
struct Built {
    LayoutEngine engine;
    // A deque because adding at the end leaves existing elements where they are. A vector could
    // move them while the engine's pointers still refer to the old places.
    std::deque<Style> styles;
    // The pointers lead into the parsed table, which must outlive this object.
    std::vector<std::pair<const json*, LayoutId>> nodes;  // in tree order

    LayoutId build(const json& node) {
        styles.emplace_back();
        refinement(node["style"]).apply_to(styles.back());
        const Style* st = &styles.back();
        // The slot is taken before the children are built, so a parent comes before its children
        // in nodes. It is kept as an index because the recursive calls can reallocate the vector.
        std::size_t slot = nodes.size();
        nodes.emplace_back(&node, 0);
        LayoutId id;
        // A leaf of text, given as count, word width and line height. It takes no children.
        if (node.contains("words")) {
            const json& w = node["words"];
            int count = w[0];
            float word = w[1], line = w[2];
            bool nowrap = node["style"].value("whiteSpace", "") == "nowrap";
            // The numbers are copied into the callback, since the local variables are gone when
            // the engine measures during compute. Both height arguments are ignored: the height
            // follows from the width alone.
            id = engine.add_measured(st, [=](std::optional<float> kw, std::optional<float>, AvailableSpace aw,
                                            AvailableSpace) { return words(count, word, line, nowrap, kw, aw); });
        } else {
            std::vector<LayoutId> kids;
            // Children first, because the parent is added with their finished ids.
            for (const json& c : node["children"]) kids.push_back(build(c));
            id = engine.add(st, kids);
        }
        nodes[slot].second = id;
        return id;
    }
};

TEST(FlexReference, EveryBoxAgreesWithTheBrowser) {
    // Another table may be named to study trees that are not committed.
    const char* file = std::getenv("FLEX_REFERENCE_TABLE");
    std::ifstream in(file ? std::string(file) : std::string(YALO_SOURCE_DIR) + "/tests/gui/flex_reference.json");
    ASSERT_TRUE(in) << "missing reference table";
    json table = json::parse(in);
    // A table without trees would otherwise pass with nothing compared.
    ASSERT_FALSE(table["trees"].empty());
    std::size_t trees = 0, trees_ok = 0, boxes = 0, boxes_ok = 0;
    const char* only = std::getenv("FLEX_REFERENCE_ONLY");  // to study one tree
    for (const json& t : table["trees"]) {
        if (only && t["name"] != only) continue;
        // A new engine for each tree, so no nodes or styles carry over.
        Built b;
        LayoutId root = b.build(t["root"]);
        // The root is laid out in the viewport size stored with the tree, the same figures for
        // every box in it.
        b.engine.compute(root, {t["viewport"][0].get<float>(), t["viewport"][1].get<float>()});
        std::ostringstream misses;
        int missed = 0;
        for (std::size_t i = 0; i < b.nodes.size(); ++i) {
            const json& want = (*b.nodes[i].first)["box"];
            if (want.is_null()) continue;  // not displayed
            Bounds got = b.engine.bounds(b.nodes[i].second);
            float g[4] = {got.origin.x, got.origin.y, got.size.width, got.size.height};
            bool ok = true;
            // All four numbers must agree, and exactly half a pixel still passes: 10.5 against 10
            // is accepted, 10.75 is not.
            for (int k = 0; k < 4; ++k) ok = ok && std::fabs(g[k] - want[k].get<float>()) <= 0.5f;
            ++boxes;
            boxes_ok += ok;
            // Every miss is counted, but only the first four of a tree are described, to keep the
            // message short.
            if (!ok && ++missed <= 4)
                misses << "\n  node " << i << ": got [" << g[0] << ", " << g[1] << ", " << g[2] << ", " << g[3]
                       << "], browser " << want.dump();
        }
        ++trees;
        trees_ok += missed == 0;
        // EXPECT lets the loop go on, so one run reports every tree that disagrees.
        EXPECT_EQ(missed, 0) << t["name"].get<std::string>() << ":" << misses.str();
    }
    std::printf("agreement: %zu/%zu trees, %zu/%zu boxes\n", trees_ok, trees, boxes_ok, boxes);
}

}  // namespace
