// Hostile PDFs opened on the board: each ends in the PDF layer's text on the board, and
// the board goes on to open and show the next document.
#include <gtest/gtest.h>

#include <fstream>

#include "fixture.hpp"
#include "support/pdf_pages.hpp"
#include "support/wait_scale.hpp"

using namespace scene;
using board_test::open_board;

namespace {

using namespace std::chrono_literals;

std::string write_temp(const std::string& name, const std::string& bytes) {
    std::string path = ::testing::TempDir() + name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is handed on.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Opens the built-in test document and waits for its first page to be shown.
void expect_board_shows_test_document(board_test::BoardWindow& t) {
    // The count is relative because a PDF that opened but failed to render stays on the board:
    // after the flate bomb it goes from 1 to 2, after the page tree case from 0 to 1.
    const std::size_t before = t.read().model.doc.objects.size();
    t.update([](Board& b, auto& cx) { b.open_pdf(std::nullopt, std::nullopt, cx); });
    ASSERT_TRUE(t.wait([&] { return !t.read().loading; }, yalo::test::scaled_wait(30s)));
    ASSERT_EQ(t.read().model.doc.objects.size(), before + 1);
    const auto* content = t.read().model.doc.objects.back().content.as<Content::Pdf>();
    ASSERT_NE(content, nullptr);
    // The key carries the new document's id, so a raster of an earlier PDF cannot satisfy the
    // wait.
    const auto key = TextureKey::pdf_page(content->document, 0);
    EXPECT_TRUE(t.wait([&] { return t.read().textures.contains(key); }, yalo::test::scaled_wait(30s)));
}

// The failure belongs to opening: loading ends, the hint is set and no object has been added.
TEST(BoardHostilePdf, ASelfReferringPageTreeFailsToOpen) {
    auto t = open_board();
    const auto path = write_temp("loop.pdf", test_support::pdf_with_self_referring_page_tree());
    t->update([&](Board& b, auto& cx) { b.open_pdf(path, std::nullopt, cx); });
    ASSERT_TRUE(t->wait([&] { return !t->read().loading; }, yalo::test::scaled_wait(30s)));
    EXPECT_EQ(t->read().hint, "无法打开 PDF，请检查文件或密码保护");
    EXPECT_TRUE(t->read().model.doc.objects.empty());
    expect_board_shows_test_document(*t);
}

// Opening succeeds here and adds an object; the failure comes when a drawn frame asks for the
// page's raster, so the test waits for the page in failed_textures.
TEST(BoardHostilePdf, AFlateBombFailsToRender) {
    auto t = open_board();
    const auto path = write_temp("bomb.pdf", test_support::pdf_with_flate_bomb());
    t->update([&](Board& b, auto& cx) { b.open_pdf(path, std::nullopt, cx); });
    ASSERT_TRUE(t->wait([&] { return !t->read().loading; }, yalo::test::scaled_wait(30s)));
    ASSERT_EQ(t->read().model.doc.objects.size(), 1u);
    const auto* content = t->read().model.doc.objects[0].content.as<Content::Pdf>();
    ASSERT_NE(content, nullptr);
    const auto key = TextureKey::pdf_page(content->document, 0);
    ASSERT_TRUE(t->wait([&] { return t->read().failed_textures.contains(key); }, yalo::test::scaled_wait(30s)));
    EXPECT_EQ(t->read().hint, "PDF 渲染失败");
    expect_board_shows_test_document(*t);
}

}  // namespace
