// Resident memory of a client's board, against its budgets (page and ink rasters
// 96 MiB, pictures 96 MiB), with its PDF workers' own resident memory beside it: one
// local board (at the start, after paging through a 300-page PDF, after twenty
// 12-megapixel photos, after every object was removed), and the shared board of a
// teacher and a student, each client in its own process, at the same steps. Prints the
// figures; nothing here passes or fails.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "gui/gui.hpp"
#include "memory_figures.hpp"
#include "published_material.hpp"
#include "room_side.hpp"
#include "sample_lesson.hpp"
#include "scene/board.hpp"
#include "scene/media/media_session.hpp"
#include "service.hpp"
#include "support/pdf_pages.hpp"

namespace {

using bench::PICTURE_BUDGET_MIB;
using bench::RASTER_BUDGET_MIB;
using bench::resident_mib;
// The page loops below count from 0 and treat the opening of the PDF as showing page 0, so 300
// pages take 299 turns.
constexpr int PAGES = 300;
constexpr int PHOTOS = 20;

// The window's root view, which draws nothing of its own and only hands on the board's view.
struct Root {
    gui::AnyView child;
    gui::AnyElement render(gui::Window&, gui::Context<Root>&) { return std::make_unique<gui::ViewElement>(child); }
};

// A PDF of `pages` pages, each with its number and a 200 x 200 picture of its own
// (stored raw, 120 kB a page), so that its bytes weigh as a scanned handout's do.
std::string pictured_pdf(int pages) {
    // Objects are numbered from 1 in the order of this vector. The first three are fixed: 1 the
    // catalog, 2 the page tree, 3 the font. Slot 2 stays empty until every page has its number.
    std::vector<std::string> objects{"<</Type/Catalog/Pages 2 0 R>>", "", "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>"};
    std::string kids;
    for (int n = 0; n < pages; ++n) {
        std::string pixels(200 * 200 * 3, '\0');
        // The page number shifts the pattern, so neighbouring pages carry different bytes: the
        // first byte is 0 on page 0 and 31 on page 1.
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>((i * 7 + n * 31 + (i >> 9)) & 255);
        objects.push_back("<</Type/XObject/Subtype/Image/Width 200/Height 200/ColorSpace/DeviceRGB/BitsPerComponent 8"
                          "/Length " + std::to_string(pixels.size()) + ">>stream\n" + pixels + "\nendstream");
        // The size just after a push is the number of the object pushed. Each page adds three,
        // picture, content and page, so page 0 takes 4, 5 and 6, and page 1 takes 7, 8 and 9.
        const std::size_t picture = objects.size();
        // The picture is scaled to 200 x 200 at (110, 60), in the middle of the page's 420 units
        // of width, and the text goes below it. The q and Q pair keeps that scaling from the text.
        std::string text = "q 200 0 0 200 110 60 cm /P Do Q BT /F1 36 Tf 60 20 Td (Page " + std::to_string(n + 1) + ") Tj ET";
        objects.push_back("<</Length " + std::to_string(text.size()) + ">>stream\n" + text + "\nendstream");
        const std::size_t content = objects.size();
        objects.push_back("<</Type/Page/Parent 2 0 R/MediaBox[0 0 420 315]/Contents " + std::to_string(content) +
                          " 0 R/Resources<</Font<</F1 3 0 R>>/XObject<</P " + std::to_string(picture) + " 0 R>>>>>>");
        kids += (kids.empty() ? "" : " ") + std::to_string(objects.size()) + " 0 R";
    }
    // Filled in last, as the list of pages is known only now: for two pages it reads "6 0 R 9 0 R"
    // with a count of 2.
    objects[1] = "<</Type/Pages/Kids[" + kids + "]/Count " + std::to_string(pages) + ">>";
    return test_support::pdf_of_objects(objects);
}

// A 4000 x 3000 photo-like JPEG (a gradient with noise, so that it does not compress away).
std::filesystem::path write_photo(const std::filesystem::path& folder, int n) {
    // Four bytes a pixel, which the QRgb cast below relies on. Decoded, one such photo is
    // 48,000,000 bytes, about 46 MiB, so twenty come to some 915 MiB and cannot all fit the
    // picture budget at full size.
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

// The one App of the process, made on the first call and shared by the benchmarks that run in it.
// Its argc and argv are static because they must live as long as it does.
gui::App& bench_app() {
    // Must come before the App is made. The last argument, 0, leaves a platform already chosen in
    // the environment as it is.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char arg0[] = "bench_memory";
    static char* argv[] = {arg0, nullptr};
    static gui::App& app = *new gui::App(argc, argv);  // kept for the process's exit
    return app;
}

// The lesson's files in a folder of their own, gone with the object.
struct LessonFiles {
    // The process id in the name keeps two runs at the same time out of each other's folder. This
    // member must stay ahead of pdf, which is built from it.
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("yalo-bench-memory-" + std::to_string(getpid()));
    std::filesystem::path pdf = folder / "lesson.pdf";
    std::vector<std::filesystem::path> photos;
    LessonFiles() {
        std::filesystem::create_directories(folder);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before anything opens it.
        std::ofstream(pdf, std::ios::binary) << pictured_pdf(PAGES);
        for (int n = 0; n < PHOTOS; ++n) photos.push_back(write_photo(folder, n));
    }
    ~LessonFiles() { std::filesystem::remove_all(folder); }
};

// A board in an offscreen window of the application's size.
struct BoardWindow {
    gui::Entity<scene::Board> board;
    gui::WindowHandle window;
    void draw() { window.get()->draw_now(); }
};

// Opens a window on the given board, or on a new local one. The lambda is called on the spot, so a
// MediaSession is made only when no board was given.
BoardWindow open_board_window(gui::App& app, std::optional<gui::Entity<scene::Board>> given = std::nullopt) {
    auto board = given ? *given : [&] {
        auto media = app.create<scene::media::MediaSession>(
            [](auto& cx) { return scene::media::MediaSession::create(cx); });
        return app.create<scene::Board>([&](auto& cx) { return scene::Board::create(media, cx); });
    }();
    auto root = app.create<Root>([&](gui::Context<Root>&) { return Root{gui::AnyView(board)}; });
    gui::WindowOptions options;
    options.bounds = gui::Bounds{{0, 0}, {1300, 900}};
    auto window = *app.open_window(options, [root](gui::Window&, gui::App&) { return gui::AnyView(root); });
    return BoardWindow{board, window};
}

// Takes the local board through its steps in one process. The figures are cumulative: the photos
// come on top of the paged PDF, and each growth is the difference from an earlier step.
void BM_BoardMemory(benchmark::State& state) {
    gui::App& app = bench_app();
    LessonFiles files;
    const auto& photos = files.photos;

    for (auto _ : state) {
        auto [board, window] = open_board_window(app);
        auto draw = [&] { window.get()->draw_now(); };
        // Runs the loop, drawing on each turn, until done() holds and the board has no texture
        // pending and is not loading. Measuring earlier would miss rasters still being made. After
        // 60 seconds it returns anyway and the run goes on.
        auto settle = [&](const std::function<bool()>& done) {
            app.run_until([&] {
                draw();
                return done() && board.read().pending_textures.empty() && !board.read().loading;
            }, std::chrono::seconds(60));
        };
        draw();
        // Taken after the first draw, so that the cost of the window and the empty board is in the
        // baseline and not in the growth of the pages.
        const double start = resident_mib();
        bench::print_figures("board", "at the start", bench::figures(board.read()));

        board.update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
            b.open_pdf(files.pdf.string(), scene::Vec2{40, 40}, cx);
        });
        // Waiting for an object matters: a board that is still empty may have no texture pending,
        // and the wait could then end before the PDF has arrived.
        settle([&] { return !board.read().model.doc.objects.empty(); });
        for (int page = 1; page < PAGES; ++page) {
            board.update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
                // turn_page is told only how far to turn, so the PDF is selected first. It is the
                // sole object at this point, hence the front one.
                b.model.selection = b.model.doc.objects.front().id;
                b.turn_page(1, cx);
            });
            settle([] { return true; });
        }
        const double paged = resident_mib();
        bench::print_figures("board", "after 300 pages", bench::figures(board.read()));

        for (const auto& photo : photos) {
            // Photos go in one at a time, each settled before the next. The count from before
            // shows when this one has arrived; a hint on the board also ends the wait, so a photo
            // that adds no object need not cost the full 60 seconds.
            const std::size_t before = board.read().model.doc.objects.size();
            board.update([&](scene::Board& b, gui::Context<scene::Board>& cx) { b.open_image(photo.string(), cx); });
            settle([&] { return board.read().model.doc.objects.size() > before || !board.read().hint.empty(); });
        }
        const double pictured = resident_mib();
        bench::print_figures("board", "after 20 photos", bench::figures(board.read()));

        board.update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
            // The front object is selected afresh on each pass because the list changes under the
            // loop. It ends only because each deletion shortens the list.
            while (!b.model.doc.objects.empty()) {
                b.model.selection = b.model.doc.objects.front().id;
                b.delete_selection(cx);
            }
        });
        settle([] { return true; });
        // Gives work that the removal left to the event loop time to finish before the last figure
        // is taken.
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
}
// One pass is the whole measurement. Without a fixed count the library would choose the number of
// iterations itself, and a second pass would start from memory the first had left in use.
BENCHMARK(BM_BoardMemory)->Iterations(1)->Unit(benchmark::kSecond);

// ---- the shared board: the teacher here, the student in a process of its own ----

// The student's process is this program again, told the service's address and the
// descriptor its lines go to.
constexpr const char* STUDENT_SERVICE = "YALO_BENCH_MEMORY_STUDENT";
// Holds the number of the pipe's descriptor as text; it means something only in a process that
// inherited that descriptor.
constexpr const char* STUDENT_REPORT = "YALO_BENCH_MEMORY_REPORT";
constexpr auto SETTLED = std::chrono::milliseconds(500);
// The printed row "15 s after that" spells this time out on its own, so the two change together.
// It must also stay well below the five minutes the teacher waits for the line.
constexpr auto LATER = std::chrono::seconds(15);

// The figures as one line of text with no names, so the order here and in decode must be the same.
// Floating values go at the stream's default of six significant digits: 1234.5678 would arrive as
// 1234.57.
std::string encode(const bench::Figures& f) {
    std::ostringstream out;
    out << f.resident << ' ' << f.workers << ' ' << f.worker_count << ' ' << f.heap_in_use << ' ' << f.heap_free_kept
        << ' ' << f.textures << ' ' << f.pictures << ' ' << f.scaled;
    return out.str();
}

// Reads from where the stream stands, so the caller must first have taken the line's kind and any
// number after it.
bench::Figures decode(std::istream& in) {
    bench::Figures f;
    in >> f.resident >> f.workers >> f.worker_count >> f.heap_in_use >> f.heap_free_kept >> f.textures >> f.pictures >>
        f.scaled;
    return f;
}

// Joins the lesson's room and ties the window's board to the shared scene. A refused join throws,
// which in the student's process shows up at the teacher's end as a closed pipe.
bench::Side join(gui::App& app, const control::ControlClient& who, const bench::SampleLesson& sample, bool teacher,
                 BoardWindow& window) {
    auto room = control::room::join_session(who, sample.tenant, sample.lesson, teacher, core::Uuid::random().to_string());
    if (!room) throw std::runtime_error("join: " + room.error());
    auto shared = workspace::cloud_scene::open_cloud_scene(app, window.board, "");
    return bench::Side{std::move(*room), teacher, window.board, shared};
}

// What a board shows of the shared lesson: the page of its PDF whose rasters are ready
// (or -1), and how many of its pictures have their pixels.
std::pair<long, std::size_t> shown(const scene::Board& b) {
    long page = -1;
    std::size_t pictures = 0;
    for (const auto& o : b.model.doc.objects) {
        if (const auto* pdf = o.content.as<scene::Content::Pdf>()) {
            // Readiness is that of the whole board: while any texture is pending, a photo's
            // included, the page counts as not shown and stays -1.
            if (b.pdf_textures_ready() && b.pending_textures.empty()) page = static_cast<long>(pdf->page);
        } else if (const auto* image = o.content.as<scene::Content::Image>()) {
            pictures += b.images.contains(image->image);
        }
    }
    return {page, pictures};
}

// The student: follows the lesson and writes a line with its figures at every page
// shown, every picture count, once every object is gone and again LATER after that.
void BM_StudentBoardMemory(benchmark::State& state) {
    gui::App& app = bench_app();
    const int report_fd = std::atoi(std::getenv(STUDENT_REPORT));
    // Writes one line with a single call: the kind, a number for some kinds, then the figures, as
    // in "page 12 ...". The kind must be a single word, since the reader splits at the first
    // space.
    auto report = [&](const std::string& what, const scene::Board& b) {
        const std::string line = what + ' ' + encode(bench::figures(b)) + '\n';
        (void)!::write(report_fd, line.data(), line.size());
    };
    for (auto _ : state) {
        bench::SampleLesson sample(std::getenv(STUDENT_SERVICE));
        auto window = open_board_window(app);
        bench::Side side = join(app, sample.student, sample, false, window);
        // Shared with the detached task, which also holds the address of side. The flag must
        // therefore be cleared, and the loop run a little, before side goes out of scope.
        auto running = std::make_shared<bool>(true);
        gui::spawn(bench::room_tick(&side, running)).detach();
        window.draw();
        report("start", window.board.read());
        // Starting from -1 and 0 makes page 0 count as a change, while a board without pictures
        // reports nothing.
        std::pair<long, std::size_t> last{-1, 0};
        // The board is empty before the lesson's first object arrives as well as after the last is
        // gone. Without this flag the wait would end on its first turn.
        bool seen = false;
        app.run_until([&] {
            window.draw();
            const scene::Board& b = window.board.read();
            const auto now = shown(b);
            // A page can be reported twice: if new textures make it -1 for a while, its return to
            // 299 is again a change. The reader must not take a repeated line for a new step.
            if (now.first >= 0 && now.first != last.first) report("page " + std::to_string(now.first), b);
            if (now.second != last.second) report("pictures " + std::to_string(now.second), b);
            last = now;
            seen = seen || !b.model.doc.objects.empty();
            return seen && b.model.doc.objects.empty();
        }, std::chrono::minutes(30));
        app.run_for(SETTLED);
        window.draw();
        report("removed", window.board.read());
        app.run_for(LATER);
        report("later", window.board.read());
        *running = false;
        // Lets the task see the cleared flag while side still exists, and keeps the pipe open a
        // little after the "later" line, so that the teacher can read it before the end of the
        // stream.
        app.run_for(std::chrono::milliseconds(200));
    }
}

// Lines from the student's process, read without blocking the teacher's loop.
struct StudentLines {
    int fd = -1;
    // Bytes of a line whose newline has not come yet, kept for the next read.
    std::string pending;
    long page = -1;
    std::size_t pictures = 0;
    std::map<std::string, bench::Figures> at;  // by line kind, the latest
    // Set at the end of the stream, once no write end of the pipe is open any more.
    bool ended = false;
    void read() {
        char buffer[4096];
        for (;;) {
            // The descriptor must be non-blocking. An empty pipe then gives -1, which only ends
            // this round, while 0 means the end of the stream. Lines that came before the end are
            // still parsed below.
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n == 0) ended = true;
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
        }
        // Takes complete lines only and erases each after its body has run: "page 7 ...\npict"
        // yields the page line and leaves "pict" pending.
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            std::istringstream line(pending.substr(0, end));
            std::string kind;
            line >> kind;
            // The number stands between the kind and the figures, so it has to be read before
            // decode, or every figure would shift by one place.
            if (kind == "page") line >> page;
            if (kind == "pictures") line >> pictures;
            at[kind] = decode(line);
        }
    }
};

// Starts the service, publishes the files, spawns the student, then leads the lesson as the
// teacher. Each step waits for both boards, so that the figures of the two processes belong to the
// same state.
void BM_SharedBoardMemory(benchmark::State& state) {
    gui::App& app = bench_app();
    bench::Service service({"--sample"});
    if (service.url.empty()) {
        state.SkipWithError("stand-in did not start");
        return;
    }
    LessonFiles files;
    bench::SampleLesson sample(service.url);
    // The PDF goes first, so proposals[0] is the PDF and proposals[n] is photo n - 1. The
    // insertions below count on this order.
    std::vector<std::filesystem::path> uploads{files.pdf};
    uploads.insert(uploads.end(), files.photos.begin(), files.photos.end());
    const auto proposals = bench::publish_files(sample, uploads);
    if (proposals.size() != uploads.size()) {
        state.SkipWithError("the lesson's files were not published");
        return;
    }

    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) return;
    // Both pipe ends close on exec; F_DUPFD makes a copy, numbered 10 or above, that does not.
    // This process closes both its write ends, as the stream could not end while it held one.
    const int report_fd = ::fcntl(channel[1], F_DUPFD, 10);  // inherited by the student
    ::close(channel[1]);
    ::fcntl(channel[0], F_SETFL, O_NONBLOCK);
    // Set only around the spawn, which passes on this process's environment. The variable also
    // makes the new process register the student's benchmark at startup.
    setenv(STUDENT_SERVICE, service.url.c_str(), 1);
    setenv(STUDENT_REPORT, std::to_string(report_fd).c_str(), 1);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The slash is part of the match: a fixed iteration count makes the library append
    // "/iterations:1" to the name.
    std::string filter = "--benchmark_filter=^BM_StudentBoardMemory/";
    char* child_argv[] = {self.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Keeps the student's own benchmark table out of the figures printed here.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t student = -1;
    // Returns an error number directly, and 0 on success; errno is not the place to look.
    const int spawned = posix_spawn(&student, self.c_str(), &actions, nullptr, child_argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(report_fd);
    unsetenv(STUDENT_SERVICE);
    unsetenv(STUDENT_REPORT);
    if (spawned != 0) {
        state.SkipWithError("the student's process did not start");
        return;
    }
    StudentLines lines{channel[0]};

    for (auto _ : state) {
        auto window = open_board_window(app);
        bench::Side side = join(app, sample.teacher, sample, true, window);
        auto running = std::make_shared<bool>(true);
        gui::spawn(bench::room_tick(&side, running)).detach();
        std::map<std::string, bench::Figures> teacher;
        // Draws the teacher's board and drains the student's lines on each turn. False means that
        // five minutes passed or that the student's stream ended, even if done() held on the same
        // turn.
        auto until = [&](const std::function<bool()>& done) {
            return app.run_until([&] {
                window.draw();
                lines.read();
                return done() || lines.ended;
            }, std::chrono::minutes(5)) && !lines.ended;
        };
        auto insert = [&](std::size_t n, scene::Vec2 at) {
            return side.shared.update([&](workspace::cloud_scene::CloudScene& c, auto& cx) {
                return c.insert(proposals[n], at, cx);
            });
        };
        // Once false, ok stays false and the later waits are skipped, so a student that stops does
        // not cost five minutes at each step.
        bool ok = until([&] { return lines.at.contains("start"); });
        teacher["start"] = bench::figures(window.board.read());

        const auto pdf = insert(0, scene::Vec2{40, 40});
        // Both boards must have page 0 ready before the first turn. Turning on the teacher's word
        // alone could let the student skip pages and so measure less work.
        ok = ok && pdf && until([&] { return shown(window.board.read()).first == 0 && lines.page == 0; });
        for (long page = 1; ok && page < PAGES; ++page) {
            window.board.update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
                b.model.selection = *pdf;
                b.turn_page(1, cx);
            });
            ok = until([&] { return shown(window.board.read()).first == page && lines.page == page; });
        }
        teacher["paged"] = bench::figures(window.board.read());
        // Copied now, because the student reports its page again as photos load, and that would
        // replace the entry.
        const bench::Figures student_paged = lines.at["page"];

        for (std::size_t n = 1; ok && n < proposals.size(); ++n) {
            // Lays the photos out ten to a row, 60 apart, with rows 40 apart: n = 1 lands at (40,
            // 60), and n = 12, with i = 11, at (100, 100).
            const float i = static_cast<float>(n - 1);
            ok = insert(n, scene::Vec2{40 + 60 * std::fmod(i, 10.0f), 60 + 40 * std::floor(i / 10)}).has_value();
        }
        // The photos were inserted without a pause between them, so this one wait covers all
        // twenty on both boards.
        ok = ok && until([&] {
            return shown(window.board.read()).second == PHOTOS && lines.pictures == static_cast<std::size_t>(PHOTOS);
        });
        teacher["pictured"] = bench::figures(window.board.read());
        // Copied for the same reason as the page figures: during the removal the falling picture
        // count is reported too.
        const bench::Figures student_pictured = lines.at["pictures"];

        window.board.update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
            while (!b.model.doc.objects.empty()) {
                b.model.selection = b.model.doc.objects.front().id;
                b.delete_selection(cx);
            }
        });
        ok = ok && until([&] { return lines.at.contains("removed"); });
        teacher["removed"] = bench::figures(window.board.read());
        ok = ok && until([&] { return lines.at.contains("later"); });
        teacher["later"] = bench::figures(window.board.read());
        if (!ok) state.SkipWithError("the student's board did not follow");

        // A step never reached gives default figures, since operator[] adds the missing entry. The
        // table is printed even after a failure, and the f.at("removed") below finds its key.
        const std::pair<const char*, std::pair<bench::Figures, bench::Figures>> steps[] = {
            {"at the start", {teacher["start"], lines.at["start"]}},
            {"after 300 pages", {teacher["paged"], student_paged}},
            {"after 20 photos", {teacher["pictured"], student_pictured}},
            {"after removing all", {teacher["removed"], lines.at["removed"]}},
            {"15 s after that", {teacher["later"], lines.at["later"]}},
        };
        for (const auto& [when, both] : steps) {
            bench::print_figures("teacher", when, both.first);
            bench::print_figures("student", when, both.second);
        }
        for (const auto& [name, f] : {std::pair{"teacher", teacher}, std::pair{"student", lines.at}}) {
            state.counters[std::string(name) + "_after_300_pages_MiB"] =
                (std::string(name) == "teacher" ? teacher["paged"] : student_paged).resident;
            state.counters[std::string(name) + "_after_removing_all_MiB"] = f.at("removed").resident;
        }
        *running = false;
        window.window.get()->close();
        app.run_for(std::chrono::milliseconds(200));
    }
    ::kill(student, SIGTERM);
    ::waitpid(student, nullptr, 0);
    ::close(channel[0]);
}
// The student follows a single lesson and exits, so a second iteration would have nobody to wait
// for.
BENCHMARK(BM_SharedBoardMemory)->Iterations(1)->Unit(benchmark::kSecond);

// Only in the student's process.
[[maybe_unused]] const bool student_registered =
    std::getenv(STUDENT_SERVICE) &&
    benchmark::RegisterBenchmark("BM_StudentBoardMemory", BM_StudentBoardMemory)->Iterations(1);

}  // namespace
