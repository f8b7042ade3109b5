// Resident memory of one client's board, against its budgets (page and ink rasters
// 96 MiB, pictures 96 MiB): at the start, after paging through a 300-page PDF, after
// twenty 12-megapixel photos, and after every object was removed. Prints the figures;
// nothing here passes or fails.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "gui/gui.hpp"
#include "memory_figures.hpp"
#include "scene/board.hpp"
#include "scene/media/media_session.hpp"
#include "support/pdf_pages.hpp"

namespace {

using bench::PICTURE_BUDGET_MIB;
using bench::RASTER_BUDGET_MIB;
using bench::resident_mib;
constexpr int PAGES = 300;
constexpr int PHOTOS = 20;

struct Root {
    gui::AnyView child;
    gui::AnyElement render(gui::Window&, gui::Context<Root>&) { return std::make_unique<gui::ViewElement>(child); }
};

// A PDF of `pages` pages, each with its number and a 200 x 200 picture of its own
// (stored raw, 120 kB a page), so that its bytes weigh as a scanned handout's do.
std::string pictured_pdf(int pages) {
    std::vector<std::string> objects{"<</Type/Catalog/Pages 2 0 R>>", "", "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>"};
    std::string kids;
    for (int n = 0; n < pages; ++n) {
        std::string pixels(200 * 200 * 3, '\0');
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>((i * 7 + n * 31 + (i >> 9)) & 255);
        objects.push_back("<</Type/XObject/Subtype/Image/Width 200/Height 200/ColorSpace/DeviceRGB/BitsPerComponent 8"
                          "/Length " + std::to_string(pixels.size()) + ">>stream\n" + pixels + "\nendstream");
        const std::size_t picture = objects.size();
        std::string text = "q 200 0 0 200 110 60 cm /P Do Q BT /F1 36 Tf 60 20 Td (Page " + std::to_string(n + 1) + ") Tj ET";
        objects.push_back("<</Length " + std::to_string(text.size()) + ">>stream\n" + text + "\nendstream");
        const std::size_t content = objects.size();
        objects.push_back("<</Type/Page/Parent 2 0 R/MediaBox[0 0 420 315]/Contents " + std::to_string(content) +
                          " 0 R/Resources<</Font<</F1 3 0 R>>/XObject<</P " + std::to_string(picture) + " 0 R>>>>>>");
        kids += (kids.empty() ? "" : " ") + std::to_string(objects.size()) + " 0 R";
    }
    objects[1] = "<</Type/Pages/Kids[" + kids + "]/Count " + std::to_string(pages) + ">>";
    return test_support::pdf_of_objects(objects);
}

// A 4000 x 3000 photo-like JPEG (a gradient with noise, so that it does not compress away).
std::filesystem::path write_photo(const std::filesystem::path& folder, int n) {
    QImage image(4000, 3000, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            row[x] = qRgb((x / 16 + n * 13) & 255, (y / 12) & 255, ((x * 7 + y * 3 + n) ^ (x * y)) & 255);
    }
    auto path = folder / ("photo-" + std::to_string(n) + ".jpg");
    image.save(QString::fromStdString(path.string()), "JPEG", 85);
    return path;
}

void BM_BoardMemory(benchmark::State& state) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int argc = 1;
    char arg0[] = "bench_memory";
    char* argv[] = {arg0, nullptr};
    static gui::App& app = *new gui::App(argc, argv);  // kept for the process's exit
    auto folder = std::filesystem::temp_directory_path() / ("yalo-bench-memory-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "lesson.pdf", std::ios::binary) << pictured_pdf(PAGES);
    std::vector<std::filesystem::path> photos;
    for (int n = 0; n < PHOTOS; ++n) photos.push_back(write_photo(folder, n));

    for (auto _ : state) {
        auto media = app.create<scene::media::MediaSession>(
            [](auto& cx) { return scene::media::MediaSession::create(cx); });
        auto board = app.create<scene::Board>([&](auto& cx) { return scene::Board::create(media, cx); });
        auto root = app.create<Root>([&](gui::Context<Root>&) { return Root{gui::AnyView(board)}; });
        gui::WindowOptions options;
        options.bounds = gui::Bounds{{0, 0}, {1300, 900}};
        auto window = *app.open_window(options, [root](gui::Window&, gui::App&) { return gui::AnyView(root); });
        auto draw = [&] { window.get()->draw_now(); };
        auto settle = [&](const std::function<bool()>& done) {
            app.run_until([&] {
                draw();
                return done() && board.read().pending_textures.empty() && !board.read().loading;
            }, std::chrono::seconds(60));
        };
        draw();
        const double start = resident_mib();
        bench::print_figures("board", "at the start", bench::figures(board.read()));

        board.update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
            b.open_pdf((folder / "lesson.pdf").string(), scene::Vec2{40, 40}, cx);
        });
        settle([&] { return !board.read().model.doc.objects.empty(); });
        for (int page = 1; page < PAGES; ++page) {
            board.update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
                b.model.selection = b.model.doc.objects.front().id;
                b.turn_page(1, cx);
            });
            settle([] { return true; });
        }
        const double paged = resident_mib();
        bench::print_figures("board", "after 300 pages", bench::figures(board.read()));

        for (const auto& photo : photos) {
            const std::size_t before = board.read().model.doc.objects.size();
            board.update([&](scene::Board& b, gui::Context<scene::Board>& cx) { b.open_image(photo.string(), cx); });
            settle([&] { return board.read().model.doc.objects.size() > before || !board.read().hint.empty(); });
        }
        const double pictured = resident_mib();
        bench::print_figures("board", "after 20 photos", bench::figures(board.read()));

        board.update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
            while (!b.model.doc.objects.empty()) {
                b.model.selection = b.model.doc.objects.front().id;
                b.delete_selection(cx);
            }
        });
        settle([] { return true; });
        app.run_for(std::chrono::milliseconds(500));
        draw();
        const double removed = resident_mib();
        bench::print_figures("board", "after removing all", bench::figures(board.read()));

        state.counters["start_MiB"] = start;
        state.counters["after_300_pages_MiB"] = paged;
        state.counters["after_photos_MiB"] = pictured;
        state.counters["after_removing_all_MiB"] = removed;
        state.counters["pages_growth_MiB"] = paged - start;
        state.counters["left_after_removal_MiB"] = removed - start;
        std::printf("resident: start %.0f MiB; after %d pages %.0f MiB (+%.0f, raster budget %.0f); after %d photos "
                    "%.0f MiB (+%.0f over the pages, picture budget %.0f); after removing every object %.0f MiB "
                    "(+%.0f over the start)\n",
                    start, PAGES, paged, paged - start, RASTER_BUDGET_MIB, PHOTOS, pictured, pictured - paged,
                    PICTURE_BUDGET_MIB, removed, removed - start);
        window.get()->close();
        app.run_for(std::chrono::milliseconds(10));
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_BoardMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
