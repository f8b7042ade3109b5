// What a board gives back when its objects go: a removed PDF leaves the workers and
// this process (its bytes wait in a cache file), a removed picture leaves this process's
// memory; both come back with the undo history.
#include <gtest/gtest.h>

#include <fstream>

#include "fixture.hpp"
#include "pdf/pdf.hpp"
#include "support/pdf_pages.hpp"
#include "support/wait_scale.hpp"

using namespace scene;
using board_test::open_board;

namespace {

using namespace std::chrono_literals;

const Content::Pdf* pdf_of(const Board& b) {
    return b.model.doc.objects.empty() ? nullptr : b.model.doc.objects.back().content.as<Content::Pdf>();
}

TEST(BoardMemory, ARemovedPdfLeavesTheWorkersAndComesBackWithUndo) {
    auto t = open_board();
    const std::string path = ::testing::TempDir() + "handout.pdf";
    std::ofstream(path, std::ios::binary) << test_support::pdf_with_pages(12);
    t->update([&](Board& b, auto& cx) { b.open_pdf(path, Vec2{20, 20}, cx); });
    ASSERT_TRUE(t->wait([&] { return !t->read().loading && pdf_of(t->read()); }, yalo::test::scaled_wait(30s)));
    const Id document = pdf_of(t->read())->document;
    const auto page = TextureKey::pdf_page(document, 0);
    ASSERT_TRUE(t->wait([&] { return t->read().textures.contains(page); }, yalo::test::scaled_wait(30s)));
    const pdf::PdfDocument& record = t->read().pdfs.at(document);
    EXPECT_TRUE(std::holds_alternative<pdf::SharedSource>(record.source)) << "the bytes stay out of this process";
    ASSERT_TRUE(t->wait([&] { return pdf::worker_holds(record); }, yalo::test::scaled_wait(10s)));

    t->update([&](Board& b, gui::Context<Board>& cx) {
        b.model.selection = b.model.doc.objects.back().id;
        b.delete_selection(cx);
    });
    EXPECT_TRUE(t->read().textures.empty());
    ASSERT_TRUE(t->wait([&] { return !pdf::worker_holds(t->read().pdfs.at(document)); }, yalo::test::scaled_wait(10s)))
        << "no worker keeps a document that no object shows";

    // The undo brings the object back: its page is sent to a worker again and shows.
    t->update([&](Board& b, gui::Context<Board>& cx) { b.undo_redo(0, cx); });
    ASSERT_NE(pdf_of(t->read()), nullptr);
    ASSERT_TRUE(t->wait([&] { return t->read().textures.contains(page); }, yalo::test::scaled_wait(30s)));
    EXPECT_FALSE(t->read().failed_textures.contains(page));
    EXPECT_TRUE(pdf::worker_holds(t->read().pdfs.at(document)));
}

// The picture of a deleted object waits in a file (still counted in the budget); the
// undo shows the same pixels again.
TEST(BoardMemory, ARemovedPictureLeavesMemoryAndComesBackWithUndo) {
    auto t = open_board();
    std::vector<std::uint8_t> pixels(64 * 32 * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : i * 7);
    t->update([&](Board& b, gui::Context<Board>& cx) { b.accept_picture(LoadedPicture{"p.png", pixels, 64, 32}, cx); });
    ASSERT_EQ(t->read().images.size(), 1u);
    const Id picture = t->read().images.begin()->first;
    const auto shown = t->read().images.at(picture).premultiplied_bgra();

    t->update([&](Board& b, gui::Context<Board>& cx) { b.delete_selection(cx); });
    ASSERT_TRUE(t->wait([&] { return t->read().resting_pictures.contains(picture); }));
    EXPECT_FALSE(t->read().images.contains(picture));
    // A picture that would bring the resting one and itself over 96 MiB is still refused.
    t->update([&](Board& b, gui::Context<Board>& cx) {
        b.accept_picture(LoadedPicture{"big.png", std::vector<std::uint8_t>(TEXTURE_BUDGET - 64 * 32 * 4 + 4), 1, 1}, cx);
    });
    EXPECT_EQ(t->read().hint, "当前课堂图片缓存已达 96 MB，请开启新的课堂");

    t->update([&](Board& b, gui::Context<Board>& cx) { b.undo_redo(0, cx); });
    ASSERT_TRUE(t->wait([&] { return t->read().images.contains(picture); }));
    EXPECT_TRUE(t->read().resting_pictures.empty());
    EXPECT_EQ(t->read().images.at(picture).premultiplied_bgra(), shown);
}

}  // namespace
