// The editing model of the text field: boundaries, UTF-16 offsets, composition,
// masking, the length limit and the clipboard rules.
#include "fixture.hpp"

namespace {

using kit_test::app;
using kit_test::edit;
using kit_test::field;
using workspace::input::Range;
using workspace::input::TextInput;
using workspace::input::Utf16Range;

// All three numbers are byte offsets into the UTF-8 content. The offset may lie inside a cluster
// or even inside one character, and both expectations are counted from that same offset.
struct BoundaryCase {
    const char* name;
    std::string content;
    std::size_t offset;
    std::size_t next;
    std::size_t previous;
};

// Both directions are asked from one offset, so a row fixes the cluster's two edges together. At
// the ends the answer stays put: offset 0 has 0 as its previous boundary, and the end of "ab" has
// 2 as its next.
TEST(TextInputModel, GraphemeBoundaries) {
    // Three 4-byte characters and two 3-byte joiners make the 18. With an "a" in front the cluster
    // covers bytes 1 to 19, which is where the numbers of the zwj rows come from.
    const std::string family = "\U0001F469\u200D\U0001F469\u200D\U0001F467";  // 18 bytes
    // An offset inside a cluster goes out to that cluster's own edges. The inner flag row starts
    // at 12, between the two 4-byte halves of the second flag, and gets 16 and 8, not 0. In the
    // inner accent row, offset 2 even splits the two bytes of U+0301, and the answers are still 3
    // and 0.
    const BoundaryCase cases[] = {
        {"empty", "", 0, 0, 0},
        {"ascii", "abc", 1, 2, 0},
        {"combining accent", "e\u0301x", 0, 3, 0},
        {"inside combining accent", "e\u0301x", 2, 3, 0},
        {"after combining accent", "e\u0301x", 3, 4, 0},
        {"flag pair", "\U0001F1E8\U0001F1F3\U0001F1F3\U0001F1FF", 0, 8, 0},
        {"second flag", "\U0001F1E8\U0001F1F3\U0001F1F3\U0001F1FF", 8, 16, 0},
        {"inside second flag", "\U0001F1E8\U0001F1F3\U0001F1F3\U0001F1FF", 12, 16, 8},
        {"zwj family", "a" + family + "b", 1, 19, 0},
        {"inside zwj family", "a" + family + "b", 10, 19, 1},
        {"after zwj family", "a" + family + "b", 19, 20, 1},
        {"skin tone", "\U0001F44D\U0001F3FDz", 0, 8, 0},
        {"hangul jamo L V T", "\u1100\u1161\u11A8k", 0, 9, 0},
        {"hangul LV + T", "\uAC00\u11A8k", 0, 6, 0},
        {"devanagari conjunct", "\u0915\u094D\u0937\u0915", 0, 9, 0},
        {"devanagari separate", "\u0915\u0915", 0, 3, 0},
        {"end of content", "ab", 2, 2, 1},
        {"chinese", "中文", 3, 6, 0},
    };
    // The row name is streamed into each check, since a failure inside the loop would otherwise
    // not tell which row it came from. EXPECT lets the remaining rows run.
    for (const auto& c : cases) {
        auto f = field(c.content);
        EXPECT_EQ(f.read().next_boundary(c.offset), c.next) << c.name;
        EXPECT_EQ(f.read().previous_boundary(c.offset), c.previous) << c.name;
    }
}

// The two directions are tested separately: units_in is its own input and not the result of the
// first conversion. That lets a row feed in split characters and ends beyond the text both ways.
TEST(TextInputModel, Utf16Conversion) {
    struct Case {
        std::string content;
        Range bytes;
        Utf16Range units;       // bytes -> units
        Utf16Range units_in;    // units -> bytes_out
        Range bytes_out;
    };
    // In "x中\U00020000y" the characters start at bytes 0, 1, 4 and 8 and at units 0, 1, 2 and 4,
    // so bytes 4 to 8 become units 2 to 4, and units 4 to 5 become bytes 8 to 9. An end inside a
    // character moves forward to that character's end: unit 2 of "a\U0001F600" gives byte 5.
    const Case cases[] = {
        {"a\U0001F600", {1, 5}, {1, 3}, {2, 3}, {5, 5}},
        {"a\U0001F600", {2, 2}, {3, 3}, {1, 1}, {1, 1}},   // a character straddling counts whole
        {"中文", {3, 6}, {1, 2}, {0, 9}, {0, 6}},             // never past the end
        {"", {0, 4}, {0, 0}, {3, 5}, {0, 0}},
        {"x中\U00020000y", {4, 8}, {2, 4}, {4, 5}, {8, 9}},
        {"ab", {2, 0}, {2, 0}, {2, 0}, {2, 0}},               // ends are not reordered
    };
    for (const auto& c : cases) {
        auto f = field(c.content);
        EXPECT_EQ(f.read().range_to_utf16(c.bytes), c.units) << c.content;
        EXPECT_EQ(f.read().range_from_utf16(c.units_in), c.bytes_out) << c.content;
    }
}

TEST(TextInputModel, CompositionReplacesSelectionAndMarks) {
    // Over an explicit UTF-16 range with a selection inside the new text.
    auto f = field("前xy后", 8);
    // Units 1 to 3 are "xy", although the caret stands at the end, byte 8: an explicit range wins
    // over the selection. The last range counts from the start of the inserted text, not from the
    // start of the field.
    edit(f, [](TextInput& t, auto& cx) { t.replace_and_mark_text_in_range(Utf16Range{1, 3}, "中文", Utf16Range{0, 1}, cx); });
    EXPECT_EQ(f.read().value(), "前中文后");
    ASSERT_TRUE(f.read().marked_range);
    // "前" takes bytes 0 to 3 and the inserted text is 6 bytes long, hence 3 to 9. The same stretch
    // is 1 to 3 in UTF-16, where each of these characters is one unit.
    EXPECT_EQ(*f.read().marked_range, (Range{3, 9}));
    EXPECT_EQ(f.read().composition_range_utf16(), (Utf16Range{1, 3}));
    // Unit 0 to 1 of the new text is its first character, moved by the 3 bytes in front of it.
    EXPECT_EQ(f.read().selected_range, (Range{3, 6}));
    EXPECT_EQ(f.read().selection_utf16().range, (Utf16Range{1, 2}));

    // Without a range, the selection is what the composition replaces.
    auto g = field("hello world");
    // The selection is written straight into the field, here over "world". The composition has to
    // use it up, otherwise the new text would be added beside the old word.
    edit(g, [](TextInput& t, auto& cx) {
        t.selected_range = {6, 11};
        t.replace_and_mark_text_in_range(std::nullopt, "zhong", std::nullopt, cx);
    });
    EXPECT_EQ(g.read().value(), "hello zhong");
    EXPECT_EQ(*g.read().marked_range, (Range{6, 11}));
    // When no selection is passed for the new text, the caret goes to the end of the marked text.
    EXPECT_EQ(g.read().selected_range, (Range{11, 11}));
    // The next composition step replaces the marked text, then the commit replaces it.
    edit(g, [](TextInput& t, auto& cx) { t.replace_and_mark_text_in_range(std::nullopt, "中文", std::nullopt, cx); });
    // The caret was an empty selection at 11, so using the selection here would have given "hello
    // zhong中文". While a composition is open, a missing range means the marked text.
    EXPECT_EQ(g.read().value(), "hello 中文");
    EXPECT_EQ(*g.read().marked_range, (Range{6, 12}));
    edit(g, [](TextInput& t, auto& cx) { t.replace_text_in_range(std::nullopt, "中文!", cx); });
    EXPECT_EQ(g.read().value(), "hello 中文!");
    EXPECT_FALSE(g.read().marked_range);
    // 6 bytes for "hello ", 6 for the two characters and 1 for the mark put the caret at 13.
    EXPECT_EQ(g.read().selected_range, (Range{13, 13}));

    // An empty composition clears the composition and leaves the caret at its start.
    auto h = field("ab");
    // "ni" is marked at 1 to 3 and the empty text then removes it. The selection passed along asks
    // for one unit of a text that has none, and it must be cut down to the empty range at 1.
    edit(h, [](TextInput& t, auto& cx) {
        t.selected_range = {1, 1};
        t.replace_and_mark_text_in_range(std::nullopt, "ni", std::nullopt, cx);
        t.replace_and_mark_text_in_range(std::nullopt, "", Utf16Range{0, 1}, cx);
    });
    EXPECT_EQ(h.read().value(), "ab");
    EXPECT_FALSE(h.read().marked_range);
    EXPECT_EQ(h.read().selected_range, (Range{1, 1}));

    // The end-composition request keeps the text and the selection.
    edit(f, [](TextInput& t, auto&) { t.clear_composition(); });
    // This field has been composing since the first step of the test, so there is a real mark to
    // drop here. The composed characters become ordinary text.
    EXPECT_FALSE(f.read().composition_range_utf16());
    EXPECT_EQ(f.read().value(), "前中文后");
}

TEST(TextInputModel, LengthLimitRefusesWhole) {
    // The caret stands at the end, so the composition below is appended and brings the text to
    // 16382 bytes.
    auto f = field(std::string(16380, 'a'), 16380);
    edit(f, [](TextInput& t, auto& cx) { t.replace_and_mark_text_in_range(std::nullopt, "bb", std::nullopt, cx); });
    // The mark is asserted because the checks below dereference it, and because the two commits
    // that follow depend on replacing it.
    ASSERT_TRUE(f.read().marked_range);
    // 16380 - 2 (marked) + 7 = 16385: refused, composition kept.
    edit(f, [](TextInput& t, auto& cx) { t.replace_text_in_range(std::nullopt, "ccccccc", cx); });
    // Neither a shortened insertion nor a removal of the old marked text may happen: the size is
    // still 16380 + 2. The mark has to survive as well, so that a shorter commit can still replace
    // it.
    EXPECT_EQ(f.read().value().size(), 16382u);
    EXPECT_EQ(*f.read().marked_range, (Range{16380, 16382}));
    // Exactly 16384 is accepted.
    edit(f, [](TextInput& t, auto& cx) { t.replace_text_in_range(std::nullopt, "cccc", cx); });
    // The two marked bytes are taken off before the four new ones are added: 16382 - 2 + 4 =
    // 16384.
    EXPECT_EQ(f.read().value().size(), 16384u);
    EXPECT_FALSE(f.read().marked_range);
    // Paste over the limit changes nothing either.
    app().write_to_clipboard({"x"});
    edit(f, [](TextInput& t, auto& cx) { t.paste(app(), cx); });
    // One more byte would make 16385, so even the shortest paste is refused once the text is full.
    EXPECT_EQ(f.read().value().size(), 16384u);
}

TEST(TextInputModel, ClipboardRules) {
    // Paste turns line feeds into spaces and keeps carriage returns.
    auto f = field("", 0);
    // The replacement is one for one: "a\r\nb" and "a\r b" both have four bytes.
    app().write_to_clipboard({"a\r\nb"});
    edit(f, [](TextInput& t, auto& cx) { t.paste(app(), cx); });
    EXPECT_EQ(f.read().value(), "a\r b");

    // Copy and cut of a selection; an empty selection writes nothing.
    auto g = field("前后左右", 0);
    // A known text goes in first, so that the check can tell a copy that wrote nothing from one
    // that wrote an empty string.
    app().write_to_clipboard({"untouched"});
    edit(g, [](TextInput& t, auto&) { t.copy(app()); });
    EXPECT_EQ(app().read_from_clipboard()->text, "untouched");
    // Each character takes 3 bytes, so 3 to 9 covers the middle two. Cut has two effects, both
    // checked below: the clipboard gets the selection and the text loses it.
    edit(g, [](TextInput& t, auto& cx) {
        t.selected_range = {3, 9};
        t.cut(app(), cx);
    });
    EXPECT_EQ(app().read_from_clipboard()->text, "后左");
    EXPECT_EQ(g.read().value(), "前右");

    // A disabled field copies on cut but keeps its text and refuses paste.
    auto d = field("abcd", 0);
    // The clipboard still holds the text of the cut above, so finding "bc" there proves that the
    // disabled field did write to it, while the value shows that the removal was left out.
    edit(d, [](TextInput& t, auto& cx) {
        t.set_enabled(false, cx);
        t.selected_range = {1, 3};
        t.cut(app(), cx);
    });
    EXPECT_EQ(app().read_from_clipboard()->text, "bc");
    EXPECT_EQ(d.read().value(), "abcd");
    edit(d, [](TextInput& t, auto& cx) { t.paste(app(), cx); });
    EXPECT_EQ(d.read().value(), "abcd");
}

TEST(TextInputModel, MaskedField) {
    // The content is 5 bytes, 4 characters and 3 clusters, which keeps the three ways of counting
    // apart in the checks below.
    auto f = field("e\u0301ab", 0, true);
    const TextInput& t = f.read();
    // The mask has one star for each character and not for each cluster: the accent gets its own,
    // which makes four.
    EXPECT_EQ(t.display_text(), "****");
    // Byte 3 comes after "e" and the accent, so two stars stand before it. Backwards, three stars
    // cover 2 + 1 characters and end at byte 4, and an index past the last star gives the end of
    // the text, 5.
    EXPECT_EQ(t.display_index(3), 2u);
    EXPECT_EQ(t.offset_for_display_index(3), 4u);
    EXPECT_EQ(t.offset_for_display_index(9), 5u);

    app().write_to_clipboard({"clip"});
    // The whole text is selected, so an unchanged clipboard can't be explained by an empty
    // selection. Unlike in a disabled field, cut doesn't copy here either.
    edit(f, [](TextInput& t, auto& cx) {
        t.selected_range = {0, 5};
        t.copy(app());
        t.cut(app(), cx);
    });
    EXPECT_EQ(app().read_from_clipboard()->text, "clip");
    EXPECT_EQ(f.read().value(), "e\u0301ab");
    // The odd start value shows that a refused request leaves the output range alone and doesn't
    // reset it.
    Utf16Range adjusted{7, 7};
    EXPECT_FALSE(f.read().text_for_range({0, 2}, adjusted));
    EXPECT_EQ(adjusted, (Utf16Range{7, 7}));
    // Revealed: still hidden from the input method, shown in clear.
    edit(f, [](TextInput& t, auto& cx) { t.toggle_revealed(cx); });
    EXPECT_EQ(f.read().display_text(), "e\u0301ab");
    // Revealing changes what is displayed and nothing else; the answer to the input method depends
    // on the field being masked, not on the current look.
    EXPECT_FALSE(f.read().text_for_range({0, 2}, adjusted));
    // Paste and composition work.
    edit(f, [](TextInput& t, auto& cx) {
        // The selection over all 5 bytes is still in place, so the paste replaces the old content
        // and the composition then starts after "clip".
        t.paste(app(), cx);
        t.replace_and_mark_text_in_range(std::nullopt, "密", std::nullopt, cx);
    });
    EXPECT_EQ(f.read().value(), "clip密");
    // The positions stay visible to the input method.
    EXPECT_EQ(f.read().selection_utf16().range, (Utf16Range{5, 5}));
    // Clearing masks it again.
    edit(f, [](TextInput& t, auto& cx) { t.clear(cx); });
    // The flag must go back with the text, or the next secret typed into the field would show in
    // clear.
    EXPECT_FALSE(f.read().revealed);
    EXPECT_EQ(f.read().value(), "");
}

// The units are "a" at 0, the emoji at 1 to 3 and "b" at 3 to 4. The returned text always goes
// with the adjusted range, which tells the caller what it really got.
TEST(TextInputModel, TextForRangeSnapsToCharacters) {
    auto f = field("a\U0001F600b");
    Utf16Range adjusted;
    // The start at 2 splits the emoji and moves forward to 3, and the end at 9 is cut to 4, the
    // length of the text.
    auto text = f.read().text_for_range({2, 9}, adjusted);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "b") << "a surrogate pair straddling the start counts whole";
    EXPECT_EQ(adjusted, (Utf16Range{3, 4}));
    text = f.read().text_for_range({1, 2}, adjusted);
    EXPECT_EQ(*text, "\U0001F600");
    // Here the end is the split one and also moves forward, from 2 to 3, so the emoji is returned
    // whole.
    EXPECT_EQ(adjusted, (Utf16Range{1, 3}));
    auto empty = field("");
    // Empty text gives a present but empty string, unlike the masked field, which gives none.
    EXPECT_EQ(*empty.read().text_for_range({0, 5}, adjusted), "");
    EXPECT_EQ(adjusted, (Utf16Range{0, 0}));
}

TEST(TextInputModel, CaretAndSelectionActions) {
    // The ranges are kept in ascending order, and the flag says which end is the caret: true puts
    // it at the start, with the anchor at the end.
    struct Step {
        const char* name;
        std::string content;
        Range start;
        bool reversed;
        std::function<void(TextInput&, gui::Context<TextInput>&)> act;
        Range end;
        bool end_reversed;
        std::string end_content;
    };
    // The count and the method pointer are captured by value, because the returned function is
    // stored in the table and runs long after this call has ended.
    auto repeat = [](int n, void (TextInput::*m)(gui::Context<TextInput>&)) {
        return [=](TextInput& t, gui::Context<TextInput>& cx) {
            for (int i = 0; i < n; ++i) (t.*m)(cx);
        };
    };
    const std::string thumbs = "\U0001F44D\U0001F3FD";
    // In the row that passes the anchor, the caret starts at 1 with the anchor at 3. Three steps
    // take it over 2 and 3 to 4, so the range turns into 3 to 4 and the flag flips. Backspace
    // without a selection first selects the cluster on its left, which leaves the flag true on an
    // empty range; with a selection, or at the start, the flag stays false.
    const Step steps[] = {
        {"left on reversed", "abcdef", {2, 5}, true, repeat(1, &TextInput::left), {2, 2}, false, "abcdef"},
        {"right on reversed", "abcdef", {2, 5}, true, repeat(1, &TextInput::right), {5, 5}, false, "abcdef"},
        {"select left twice", "abcdef", {3, 3}, false, repeat(2, &TextInput::select_left), {1, 3}, true, "abcdef"},
        {"select right past anchor", "abcdef", {1, 3}, true, repeat(3, &TextInput::select_right), {3, 4}, false, "abcdef"},
        {"home drops selection", "abcdef", {2, 4}, false, repeat(1, &TextInput::home), {0, 0}, false, "abcdef"},
        {"end drops selection", "abcdef", {2, 4}, true, repeat(1, &TextInput::end), {6, 6}, false, "abcdef"},
        {"select all chinese", "中文", {3, 3}, false, repeat(1, &TextInput::select_all), {0, 6}, false, "中文"},
        {"select all empty", "", {0, 0}, false, repeat(1, &TextInput::select_all), {0, 0}, false, ""},
        {"backspace emoji cluster", "a" + thumbs, {9, 9}, false, repeat(1, &TextInput::backspace), {1, 1}, true, "a"},
        {"backspace combining", "xe\u0301", {4, 4}, false, repeat(1, &TextInput::backspace), {1, 1}, true, "x"},
        {"backspace selection", "abcdef", {1, 4}, false, repeat(1, &TextInput::backspace), {1, 1}, false, "aef"},
        {"backspace at start", "ab", {0, 0}, false, repeat(1, &TextInput::backspace), {0, 0}, false, "ab"},
        {"delete at end", "ab", {2, 2}, false, repeat(1, &TextInput::delete_forward), {2, 2}, false, "ab"},
        {"delete flag", "\U0001F1E8\U0001F1F3x", {0, 0}, false, repeat(1, &TextInput::delete_forward), {0, 0}, false, "x"},
        {"left over cluster", "a" + thumbs, {9, 9}, false, repeat(1, &TextInput::left), {1, 1}, false, "a" + thumbs},
    };
    // Range and direction are both set before the action, so no row depends on where a new field
    // puts its caret.
    for (const auto& s : steps) {
        auto f = field(s.content);
        edit(f, [&](TextInput& t, auto& cx) {
            t.selected_range = s.start;
            t.selection_reversed = s.reversed;
            s.act(t, cx);
        });
        EXPECT_EQ(f.read().selected_range, s.end) << s.name;
        EXPECT_EQ(f.read().selection_reversed, s.end_reversed) << s.name;
        EXPECT_EQ(f.read().value(), s.end_content) << s.name;
    }
}

TEST(TextInputModel, DisabledFieldMovesButDoesNotEdit) {
    // With the caret at 2 the composed "zz" goes between "b" and "c", and the caret ends at 4.
    auto f = field("abc", 2);
    edit(f, [](TextInput& t, auto& cx) {
        t.replace_and_mark_text_in_range(std::nullopt, "zz", std::nullopt, cx);
        t.set_enabled(false, cx);  // ends the composition, keeps its text
    });
    EXPECT_EQ(f.read().value(), "abzzc");
    EXPECT_FALSE(f.read().marked_range);
    edit(f, [](TextInput& t, auto& cx) {
        t.backspace(cx);  // selects the cluster before the caret, deletes nothing
    });
    EXPECT_EQ(f.read().value(), "abzzc");
    // The two halves of backspace come apart here: the selecting step runs and covers byte 3 to 4,
    // while the deleting step is refused.
    EXPECT_EQ(f.read().selected_range, (Range{3, 4}));
    EXPECT_TRUE(f.read().selection_reversed);
    // The refused insertion leaves the selection as it was, and moving to the start then drops it.
    edit(f, [](TextInput& t, auto& cx) {
        t.replace_text_in_range(std::nullopt, "q", cx);
        t.home(cx);
    });
    EXPECT_EQ(f.read().value(), "abzzc");
    EXPECT_EQ(f.read().selected_range, (Range{0, 0}));
    // Switching on leaves a composition alone.
    edit(f, [](TextInput& t, auto& cx) {
        t.set_enabled(true, cx);
        t.replace_and_mark_text_in_range(std::nullopt, "m", std::nullopt, cx);
        t.set_enabled(true, cx);
    });
    EXPECT_TRUE(f.read().marked_range);
}

TEST(TextInputModel, HitTestsAgainstThePaintedLine) {
    // The field is masked so that display positions and byte offsets differ: the third star ends
    // at index 3 but at byte 4.
    auto f = field("e\u0301ab", 0, true);
    gui::TextRun run{4, gui::Font{}, gui::black()};
    auto line = gui::text_system::shape_line("****", 14, std::span(&run, 1));
    // The line covers x from 10 to 210 and y from 20 to 46; the points below are chosen around
    // these edges.
    gui::Bounds bounds{{10, 20}, {200, 26}};
    // Missing geometry answers 0 or none.
    EXPECT_EQ(f.read().index_for_mouse_position({50, 30}), 0u);
    EXPECT_FALSE(f.read().character_index_for_point({50, 30}));
    // The shaped line and its bounds are handed over directly, so the hit tests need no window and
    // no painting.
    edit(f, [&](TextInput& t, auto&) { t.store_layout(line, bounds); });
    float x3 = line.x_for_index(3);
    // The point is given in window coordinates, so the 10 of the left edge is added to the
    // position in the line. The small excess still rounds to the nearest boundary.
    EXPECT_EQ(f.read().index_for_mouse_position({10 + x3 + 0.2f, 30}), 4u) << "after the third character";
    EXPECT_EQ(f.read().index_for_mouse_position({10 + x3, 46}), 4u) << "the bottom edge belongs to the line";
    // Half a pixel outside the line is enough for x to stop counting: below gives the full 5
    // bytes, above gives 0.
    EXPECT_EQ(f.read().index_for_mouse_position({10 + x3, 46.5f}), 5u) << "below the line: the end";
    EXPECT_EQ(f.read().index_for_mouse_position({10 + x3, 19.5f}), 0u) << "above the line: the start";
    // This query answers in UTF-16 units, hence 3 where the mouse query gives byte 4 for the same
    // place. Outside the bounds it gives none and doesn't fall back to an end.
    EXPECT_EQ(f.read().character_index_for_point({10 + x3, 20}), std::optional<std::size_t>(3));
    EXPECT_FALSE(f.read().character_index_for_point({10 + x3, 47}));
    EXPECT_FALSE(f.read().character_index_for_point({5, 30}));
    // Bounds of a range use the element bounds handed in.
    auto r = f.read().bounds_for_range({1, 3}, gui::Bounds{{100, 200}, {50, 26}});
    ASSERT_TRUE(r);
    EXPECT_FLOAT_EQ(r->left(), 100 + line.x_for_index(1));
    EXPECT_FLOAT_EQ(r->size.width, line.x_for_index(3) - line.x_for_index(1));
    EXPECT_FLOAT_EQ(r->size.height, 26);
    // An empty field answers 0 inside the line.
    auto e = field("");
    // The stored line still has four stars, but a position in it can't lead beyond the text, which
    // has no characters.
    edit(e, [&](TextInput& t, auto&) { t.store_layout(line, bounds); });
    EXPECT_EQ(e.read().character_index_for_point({50, 30}), std::optional<std::size_t>(0));
    EXPECT_EQ(e.read().index_for_mouse_position({50, 100}), 0u);
}

}  // namespace

namespace {

using kit_test::edit;
using kit_test::field;
using workspace::input::TextInput;

// Hit tests read the line painted last, which an edit leaves behind: a click before the
// next paint still lands on a character boundary of the text as it is now.
TEST(TextInputModel, HitTestOnAnOlderLineStaysOnCharacterBoundaries) {
    auto f = field("abcdef");
    gui::TextRun run{6, gui::Font{}, gui::black()};
    auto line = gui::text_system::shape_line("abcdef", 14, std::span(&run, 1));
    gui::Bounds bounds{{0, 0}, {300, 26}};
    edit(f, [&](TextInput& t, auto&) { t.store_layout(line, bounds); });
    // The new text is also 6 bytes long but has only two characters, so the old indexes 1, 2, 4
    // and 5 would fall inside one if they were taken as byte offsets.
    edit(f, [&](TextInput& t, auto& cx) { t.set_text("中文", cx); });
    for (std::size_t i = 1; i <= 5; ++i) {
        float x = line.x_for_index(i);
        std::size_t at = f.read().index_for_mouse_position({x, 10});
        // Every character of the new text is 3 bytes long, so a multiple of 3 is the same as a
        // character boundary.
        EXPECT_EQ(at % 3, 0u) << "display index " << i;
        auto u = f.read().character_index_for_point({x, 10});
        ASSERT_TRUE(u);
        EXPECT_LE(*u, 2u);
    }
    // Typing at the hit position keeps the text valid.
    edit(f, [&](TextInput& t, auto& cx) {
        // Index 1 of the old line lies inside the first character and moves back to 0, so the "x"
        // lands in front. Finding the place and typing share one edit, with no paint between them.
        t.move_caret_to(t.index_for_mouse_position({line.x_for_index(1), 10}), cx);
        t.replace_text_in_range(std::nullopt, "x", cx);
    });
    EXPECT_EQ(f.read().value(), "x中文");
}

}  // namespace
