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
#include "scene/board.hpp"
#include "scene/media/media_session.hpp"
#include "support/pdf_pages.hpp"

namespace {

constexpr double MIB = 1024.0 * 1024.0;
constexpr int PAGES = 300;
constexpr int PHOTOS = 20;
constexpr double RASTER_BUDGET_MIB = 96, PICTURE_BUDGET_MIB = 96;

double resident_mib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / MIB;
}

struct Root {
    gui::AnyView child;
    gui::AnyElement render(gui::Window&, gui::Context<Root>&) { return std::make_unique<gui::ViewElement>(child); }
};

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
    std::ofstream(folder / "lesson.pdf", std::ios::binary) << test_support::pdf_with_pages(PAGES);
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

        for (const auto& photo : photos) {
            const std::size_t before = board.read().model.doc.objects.size();
            board.update([&](scene::Board& b, gui::Context<scene::Board>& cx) { b.open_image(photo.string(), cx); });
            settle([&] { return board.read().model.doc.objects.size() > before || !board.read().hint.empty(); });
        }
        const double pictured = resident_mib();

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
