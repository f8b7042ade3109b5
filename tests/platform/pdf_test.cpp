/*
 * Exercises opening, sizing and rendering PDFs and the byte accounting of the shared cache, mostly
 * with one built-in four-page document. Results arrive as a value or an error text, so a test
 * asserts success before it reads the document, then passes it to the renderer by page index. The
 * cache total, its budget and the environment are state of the whole process. Tests that touch
 * them therefore read the total first, compare against that reading, and give back what they
 * reserved or changed before they end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "pdf/pdf.hpp"
#include "support.hpp"
#include "yalo_native.h"

namespace {

// Any pixel in the raster that is not white paper.
bool has_ink(const pdf::PdfRaster& raster) {
    // Four bytes make a pixel; the first three are compared and the fourth is ignored. The
    // threshold of 200 lets near-white pass as paper, and the i + 3 bound keeps a short tail from
    // being read.
    for (std::size_t i = 0; i + 3 < raster.bytes.size(); i += 4)
        if (raster.bytes[i] < 200 || raster.bytes[i + 1] < 200 || raster.bytes[i + 2] < 200) return true;
    return false;
}

// Checks the raw bytes first, then the opened document. Sizes are fitted into a 620 by 720 box
// with the aspect ratio kept, so portrait pages reach the height limit and the last page the width
// limit.
TEST(Pdf, TestDocumentHasItsFourPagesFittedIntoTheBoardBox) {
    // The self-tests write these bytes out as their PDF fixture: a PDF 1.4 file of
    // 5,844 bytes, the base-14 fonts named, "4 / 4" on its last page.
    const auto& bytes = pdf::test_document_bytes();
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(bytes.size(), 5844u);
    EXPECT_TRUE(text.starts_with("%PDF-1.4\n")) << text.substr(0, 16);
    EXPECT_TRUE(text.ends_with("%%EOF\n"));
    for (const char* part : {"/BaseFont /Helvetica ", "/BaseFont /Helvetica-Bold ", "(4 / 4) Tj"})
        EXPECT_NE(text.find(part), std::string::npos) << part;
    // The cross-reference table points at each object and "startxref" at the table.
    const auto start = text.rfind("startxref\n");
    ASSERT_NE(start, std::string::npos);
    // Skips the ten characters of "startxref\n"; stoul then stops at the newline after the number.
    // The assertions around it stop the test before a bad offset is used for more parsing.
    const std::size_t xref = std::stoul(text.substr(start + 10));
    ASSERT_TRUE(text.compare(xref, 5, "xref\n") == 0);
    // Seven characters are "xref\n" plus the "0 " that starts the subsection line, so the object
    // count comes next.
    const std::size_t count = std::stoul(text.substr(xref + 7));
    ASSERT_GT(count, 1u);
    // Entry 0 is the head of the free list and has no object, so the walk starts at 1.
    for (std::size_t n = 1; n < count; ++n) {
        // Table entries are 20 bytes wide and start after the count and its newline. With a
        // two-digit count, entry 3 lies at xref + 7 + 2 + 1 + 60 = xref + 70.
        const std::size_t entry = xref + 7 + std::to_string(count).size() + 1 + 20 * n;
        const std::size_t offset = std::stoul(text.substr(entry, 10));
        // The 6 is the length of " 0 obj", added to the digits of the object number.
        EXPECT_EQ(text.substr(offset, std::to_string(n).size() + 6), std::to_string(n) + " 0 obj") << n;
    }

    auto document = pdf::open_test_document();
    ASSERT_TRUE(document) << document.error();
    EXPECT_EQ(document->name, "课堂测试.pdf");
    ASSERT_EQ(document->page_sizes.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(document->page_sizes[i].first, 568.42f, 0.01f);
        EXPECT_FLOAT_EQ(document->page_sizes[i].second, 720.0f);
    }
    EXPECT_FLOAT_EQ(document->page_sizes[3].first, 620.0f);
    // The landscape page is 820 by 560 in the file: 620 / 820 scales its height to 423.41.
    EXPECT_NEAR(document->page_sizes[3].second, 423.41f, 0.01f);
}

TEST(Pdf, RendersPortraitAndLandscapePagesWithTheLongSideAt2048) {
    auto document = pdf::open_test_document();
    ASSERT_TRUE(document) << document.error();
    auto portrait = pdf::render_page(*document, 0);
    ASSERT_TRUE(portrait) << portrait.error();
    // 568.42 * 2048 / 720 is 1616.8, which rounds to 1617; the landscape height below is 423.41 *
    // 2048 / 620 = 1398.6, so 1399.
    EXPECT_EQ(portrait->width, 1617u);
    EXPECT_EQ(portrait->height, 2048u);
    EXPECT_EQ(portrait->bytes.size(), 1617u * 2048u * 4u);
    EXPECT_TRUE(has_ink(*portrait));
    auto landscape = pdf::render_page(*document, 3);
    ASSERT_TRUE(landscape) << landscape.error();
    EXPECT_EQ(landscape->width, 2048u);
    EXPECT_EQ(landscape->height, 1399u);
    EXPECT_TRUE(has_ink(*landscape));

    // Page indexes start at 0, so 4 is the first one past the end of a four-page document.
    auto beyond = pdf::render_page(*document, 4);
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error(), "PDF 页码无效");
}

// The longer side becomes 2048 and the other follows the ratio, rounded to the nearest pixel but
// at least 1. For 2000 by 10 that is 10.24, so 10; for 620 by 720 it is 1763.6, so 1764.
TEST(Pdf, RenderSizes) {
    struct Case { float w, h; std::uint32_t rw, rh; };
    const Case cases[] = {
        {pdf::fit_page(595, 842).first, pdf::fit_page(595, 842).second, 1447, 2048},  // A4
        {2000, 10, 2048, 10},                                                          // 200 : 1
        {100000, 1, 2048, 1},                                                          // rounds to 0 -> 1
        {620, 720, 1764, 2048},
    };
    for (const auto& c : cases) {
        const auto [w, h] = pdf::render_size(c.w, c.h);
        EXPECT_EQ(w, c.rw) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.rh) << c.w << "x" << c.h;
    }
}

TEST(Pdf, NativePageSizeAndBrokenInput) {
    const auto& bytes = pdf::test_document_bytes();
    YaloPdf* native = yalo_pdf_open(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(yalo_pdf_page_count(native), 4u);
    float w = 0, h = 0;
    ASSERT_TRUE(yalo_pdf_page_size(native, 3, &w, &h));
    // The C interface reports the page's own size, not the fitted 620 by 423.41 that the
    // document's page_sizes holds.
    EXPECT_FLOAT_EQ(w, 820.0f);
    EXPECT_FLOAT_EQ(h, 560.0f);
    EXPECT_FALSE(yalo_pdf_page_size(native, 4, &w, &h));
    yalo_pdf_close(native);

    const std::uint8_t junk[] = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'd', 'f'};
    // The array has no terminator, so sizeof gives exactly the nine characters. The C call answers
    // with null where open_bytes below returns an error text.
    EXPECT_EQ(yalo_pdf_open(junk, sizeof junk), nullptr);
    auto refused = pdf::open_bytes("x.pdf", std::vector<std::uint8_t>(junk, junk + sizeof junk));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "无法打开 PDF，请检查文件或密码保护");
}

TEST(Pdf, LocalFiles) {
    platform_test::TempDir dir;
    // The display name is the file name, with bytes that are no UTF-8 shown as U+FFFD.
    const std::pair<std::string, std::string> names[] = {{"课件.pdf", "课件.pdf"},
                                                         {"lesson\xff.pdf", "lesson\xEF\xBF\xBD.pdf"}};
    for (const auto& [file, shown] : names) {
        const auto path = dir.path / file;
        {
            // The inner block closes the stream, which flushes the bytes to disk before the file
            // is opened as a PDF.
            std::ofstream out(path, std::ios::binary);
            const auto& bytes = pdf::test_document_bytes();
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        auto document = pdf::open_local_file(path);
        ASSERT_TRUE(document) << document.error();
        EXPECT_EQ(document->name, shown);
        EXPECT_EQ(document->page_sizes.size(), 4u);
    }

    auto missing = pdf::open_local_file(dir.path / "missing.pdf");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("无法读取文件：")) << missing.error();

    // 128 MiB is read (these bytes are no PDF); one byte more is refused before reading.
    const auto large = dir.path / "large.pdf";
    // resize_file needs an existing file, so an empty one is created first. Growing it fills the
    // length with zero bytes without writing 128 MiB from the test.
    std::ofstream{large}.close();
    std::filesystem::resize_file(large, pdf::MAX_LOCAL_FILE_BYTES + 1);
    auto refused = pdf::open_local_file(large);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "体验版支持 128 MB 以内的 PDF");
    // One byte shorter, the same file gets a different error: the size rule let it through and the
    // parser refused it.
    std::filesystem::resize_file(large, pdf::MAX_LOCAL_FILE_BYTES);
    auto read = pdf::open_local_file(large);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "无法打开 PDF，请检查文件或密码保护");
}

// A local PDF's bytes wait in a cache file too, but the budget is the downloads': with
// room for exactly one download left, an open local file does not take it.
TEST(Pdf, LocalFilesLeaveTheDownloadBudgetAlone) {
    platform_test::TempDir dir;
    const auto& bytes = pdf::test_document_bytes();
    const auto path = dir.path / "local.pdf";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const std::uint64_t before = pdf::shared_cache_total();
    // Leaves before + filler exactly one document below the budget. If the local file were
    // counted, the shared open that follows would have no room.
    const std::uint64_t filler = pdf::SHARED_CACHE_BUDGET - before - bytes.size();
    ASSERT_TRUE(pdf::reserve_shared(filler));
    {
        auto local = pdf::open_local_file(path);
        ASSERT_TRUE(local) << local.error();
        EXPECT_EQ(pdf::shared_cache_total(), before + filler);
        auto shared = pdf::open_shared("shared.pdf", bytes);
        EXPECT_TRUE(shared) << (shared ? "" : shared.error());
        auto raster = pdf::render_page(*local, 0);
        EXPECT_TRUE(raster) << (raster ? "" : raster.error());
    }
    // Both documents went with the block, so the shared one has returned its bytes and just the
    // filler remains.
    EXPECT_EQ(pdf::shared_cache_total(), before + filler);
    // A reservation made by hand belongs to no document, so it has to be released by hand with the
    // same amount.
    pdf::release_shared(filler);
    EXPECT_EQ(pdf::shared_cache_total(), before);
}

TEST(Pdf, SharedCacheFileIsPrivateAndGoneWithTheLastHolder) {
    const std::uint64_t before = pdf::shared_cache_total();
    const auto& bytes = pdf::test_document_bytes();
    std::filesystem::path file;
    {
        auto document = pdf::open_shared("shared.pdf", bytes);
        ASSERT_TRUE(document) << document.error();
        const auto& entry = std::get<pdf::SharedSource>(document->source);
        // A copy of the path, kept outside the block: entry refers into the document and is no
        // longer valid once the document is replaced.
        file = entry->path();
        EXPECT_TRUE(file.filename().string().starts_with("yalo-shared-pdf-"));
        // 16 is the length of the prefix, followed by a six-character suffix.
        EXPECT_EQ(file.filename().string().size(), 16u + 6u);
        struct stat info{};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        // The mask drops the file type bits and leaves the permissions: read and write for the
        // owner, nothing for others.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(pdf::shared_cache_total(), before + bytes.size());
        pdf::PdfDocument clone = *document;
        // Assigning an error destroys the first document, which leaves the clone as the last
        // holder until the block ends.
        document = core::fail(std::string("dropped"));
        auto raster = pdf::render_page(clone, 1);  // the clone still reads the cache
        ASSERT_TRUE(raster) << raster.error();
    }
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(pdf::shared_cache_total(), before);
}

// Tests both ends of the permitted size: zero bytes and one byte over the limit get the same text,
// while the limit itself gets past this check.
TEST(Pdf, SharedCacheSizeLimits) {
    auto empty = pdf::open_shared("empty.pdf", {});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "PDF 大小超出限制");
    auto large = pdf::open_shared("large.pdf", std::vector<std::uint8_t>(pdf::MAX_SHARED_BYTES + 1, 'x'));
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error(), "PDF 大小超出限制");
    // Exactly 64 MiB passes the size rule (and these bytes then fail as no PDF), and
    // gives its reservation back.
    const std::uint64_t before = pdf::shared_cache_total();
    auto most = pdf::open_shared("most.pdf", std::vector<std::uint8_t>(pdf::MAX_SHARED_BYTES, 'x'));
    ASSERT_FALSE(most);
    EXPECT_EQ(most.error(), "无法打开 PDF，请检查文件或密码保护");
    EXPECT_EQ(pdf::shared_cache_total(), before);
}

TEST(Pdf, SharedCacheBudgetHoldsUnderParallelOpens) {
    const auto& bytes = pdf::test_document_bytes();
    const std::uint64_t size = bytes.size();
    const std::uint64_t before = pdf::shared_cache_total();
    // Leave room for exactly three documents (and a little less than a fourth).
    const std::uint64_t filler = pdf::SHARED_CACHE_BUDGET - before - 3 * size - (size - 1);
    ASSERT_TRUE(pdf::reserve_shared(filler));
    {
        std::vector<std::future<core::Result<pdf::PdfDocument>>> opens;
        for (int i = 0; i < 8; ++i)
            opens.push_back(std::async(std::launch::async, [&bytes] { return pdf::open_shared("p.pdf", bytes); }));
        // Successful documents stay alive here until all eight opens have answered. Dropping one
        // early would free its bytes, and a slower open could then succeed as a fourth.
        std::vector<pdf::PdfDocument> kept;
        int refused = 0;
        for (auto& open : opens) {
            auto result = open.get();
            if (result) kept.push_back(std::move(*result));
            else {
                EXPECT_EQ(result.error(), "本机 PDF 缓存已达 1 GiB，请移除不用的课件");
                ++refused;
            }
        }
        EXPECT_EQ(kept.size(), 3u);
        // Which opens win depends on thread timing, so the counts are checked and not the order.
        EXPECT_EQ(refused, 5);
        EXPECT_LE(pdf::shared_cache_total(), pdf::SHARED_CACHE_BUDGET);
    }
    // Dropped documents give their bytes back: one more fits again.
    auto again = pdf::open_shared("again.pdf", bytes);
    EXPECT_TRUE(again) << (again ? "" : again.error());
    again = core::fail(std::string("dropped"));
    pdf::release_shared(filler);
    EXPECT_EQ(pdf::shared_cache_total(), before);

    // Fills the budget to within 10 bytes: 10 more fit exactly, and then a single byte is refused.
    ASSERT_TRUE(pdf::reserve_shared(pdf::SHARED_CACHE_BUDGET - before - 10));
    EXPECT_TRUE(pdf::reserve_shared(10));
    EXPECT_FALSE(pdf::reserve_shared(1));
    // Gives back both successful reservations in one call, (budget - before - 10) + 10. The
    // refused byte took nothing, so it is not part of the sum.
    pdf::release_shared(pdf::SHARED_CACHE_BUDGET - before);
}

// Shared cache files live in the app's cache folder, and the files that no process holds
// any more (their process ended by exit() or an abort) are deleted when the client starts.
TEST(Pdf, SharedCacheLivesInTheAppCacheFolderAndStaleFilesGoAtStart) {
    platform_test::TempDir cache;
    const char* had_local = std::getenv("LOCALAPPDATA");
    const char* had_cache = std::getenv("XDG_CACHE_HOME");
    // The values are copied because changing the environment can invalidate the pointers from
    // getenv. Afterwards the pointers serve just to tell whether a variable was set.
    const std::string saved_local = had_local ? had_local : "", saved_cache = had_cache ? had_cache : "";
    ::unsetenv("LOCALAPPDATA");
    ::setenv("XDG_CACHE_HOME", cache.path.c_str(), 1);
    const auto folder = cache.path / "Yalo Classroom" / "PDF";

    auto document = pdf::open_shared("shared.pdf", pdf::test_document_bytes());
    ASSERT_TRUE(document) << document.error();
    const auto live = std::get<pdf::SharedSource>(document->source)->path();
    EXPECT_EQ(live.parent_path(), folder);
    // What an ended process leaves: a cache file nobody holds; and a file of another name.
    const auto stale = folder / "yalo-shared-pdf-Ab12Cd";
    // Lacks the cache file prefix, so the cleanup has to leave it alone even though no process
    // holds it.
    const auto other = folder / "notes.txt";
    std::ofstream(stale) << "left behind";
    std::ofstream(other) << "not ours";

    using platform_test::quote;
    // The executable's start (here ending at once in a service self-test without its
    // service; its diagnostics log goes to the temporary folder too).
    EXPECT_EQ(platform_test::run_command("env -u LOCALAPPDATA -u YALO_CLASSROOM_URL XDG_CACHE_HOME=" +
                               quote(cache.path.string()) + " XDG_STATE_HOME=" + quote(cache.path.string()) + " " +
                               quote(YALO_EXECUTABLE) + " --control-smoke 2>/dev/null"),
              1);
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(live));  // held by this process
    EXPECT_TRUE(std::filesystem::exists(other));
    auto raster = pdf::render_page(*document, 0);
    EXPECT_TRUE(raster) << raster.error();

    std::ofstream(stale) << "left behind again";
    // The same cleanup called directly in this process. The count of 1 covers the stale file; the
    // live document's file and the notes are left out.
    EXPECT_EQ(pdf::remove_stale_cache(), 1u);
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(live));

    document = core::fail(std::string("dropped"));
    EXPECT_FALSE(std::filesystem::exists(live));
    // A variable that was absent is removed again, since an empty value is not the same as an
    // unset one.
    if (had_cache) ::setenv("XDG_CACHE_HOME", saved_cache.c_str(), 1);
    else ::unsetenv("XDG_CACHE_HOME");
    if (had_local) ::setenv("LOCALAPPDATA", saved_local.c_str(), 1);
}

// Runs the probe on a thread of its own and waits for it. The width it returns matches the first
// page of the test document, 1617 pixels.
TEST(Pdf, RuntimeProbeRendersTheFirstPage) {
    auto width = std::async(std::launch::async, [] { return pdf::runtime_probe_thread(); }).get();
    ASSERT_TRUE(width) << width.error();
    EXPECT_EQ(*width, 1617u);
}

}  // namespace
