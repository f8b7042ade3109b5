// PDFs open and render in worker processes: hostile files cost a worker, never this
// process, and a worker that dies or runs late is replaced.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "pdf/pdf.hpp"
#include "pdf/worker_pool.hpp"
#include "support/pdf_pages.hpp"
#include "support/wait_scale.hpp"

namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// The test document still opens and its first page still renders.
void expect_test_document_renders() {
    auto document = pdf::open_test_document();
    ASSERT_TRUE(document) << document.error();
    auto raster = pdf::render_page(*document, 0);
    ASSERT_TRUE(raster) << raster.error();
    EXPECT_EQ(raster->width, 1617u);
}

bool process_gone(std::int64_t pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// Ended but not yet reaped by the pool, with its channel closed. The first thread turns
// zombie before the others have ended, and they still hold the channel open: a request
// written then is taken and only its answer fails.
bool process_ended(std::int64_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    bool zombie = false;
    int threads = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("State:")) zombie = line.find("Z (zombie)") != std::string::npos;
        if (line.starts_with("Threads:")) threads = std::stoi(line.substr(8));
    }
    return !status.is_open() || (zombie && threads == 1);
}

TEST(PdfWorker, HostileFilesFailWithTheOperationsTextAndTheNextDocumentRenders) {
    // A page tree that lists itself: opening it must end (in time) with the open text.
    auto looping = pdf::open_bytes("loop.pdf", bytes_of(test_support::pdf_with_self_referring_page_tree()));
    ASSERT_FALSE(looping);
    EXPECT_EQ(looping.error(), "无法打开 PDF，请检查文件或密码保护");
    expect_test_document_renders();

    // About 2 MB whose one content stream inflates to 2 GiB: the page fails to render.
    auto bomb = pdf::open_bytes("bomb.pdf", bytes_of(test_support::pdf_with_flate_bomb()));
    ASSERT_TRUE(bomb) << bomb.error();
    auto raster = pdf::render_page(*bomb, 0);
    ASSERT_FALSE(raster);
    EXPECT_EQ(raster.error(), "PDF 渲染失败");
    expect_test_document_renders();
}

TEST(PdfWorker, AKilledWorkerIsReplacedAndItsDocumentSentAgain) {
    auto document = pdf::open_test_document();
    ASSERT_TRUE(document) << document.error();
    const auto before = pdf::worker_process_ids();
    ASSERT_FALSE(before.empty());
    for (auto pid : before) ::kill(static_cast<pid_t>(pid), SIGKILL);
    for (auto pid : before) ASSERT_TRUE(yalo::test::poll_scaled([&] { return process_ended(pid); }, 5s, 5ms));
    // The new worker does not hold the document: the render sends its bytes again.
    auto raster = pdf::render_page(*document, 3);
    ASSERT_TRUE(raster) << raster.error();
    EXPECT_EQ(raster->width, 2048u);
    for (auto pid : pdf::worker_process_ids()) EXPECT_EQ(std::count(before.begin(), before.end(), pid), 0);
}

// A pool of its own, with a short page limit.
pdf::WorkerPool small_pool() {
    return pdf::WorkerPool(pdf::WorkerSettings{.program = YALO_PDF_WORKER_PROGRAM,
                                               .limits = pdf::worker_limits(),
                                               .open_limit = 10s,
                                               .page_limit = yalo::test::scaled_wait(1500ms),
                                               .max_workers = 1});
}

struct Opened {
    std::vector<std::uint8_t> bytes = pdf::test_document_bytes();
    std::uint64_t key = 41;
};

std::expected<void, pdf::WorkerFailure> render_first_page(pdf::WorkerPool& pool, const Opened& opened,
                                                          std::vector<std::uint8_t>& target) {
    target.assign(1617u * 2048u * 4u, 0);
    return pool.render(opened.key, [&] { return &opened.bytes; }, 0, 1617, 2048, target.data());
}

// A closed document leaves its worker: the next render has to send its bytes again.
// Without the close the worker keeps it; a close for another key changes nothing.
TEST(PdfWorker, AClosedDocumentIsSentAgainOnItsNextRender) {
    auto pool = small_pool();
    Opened opened;
    int sent_again = 0;
    auto render = [&] {
        std::vector<std::uint8_t> target(1617u * 2048u * 4u, 0);
        return pool.render(opened.key, [&] { ++sent_again; return &opened.bytes; }, 0, 1617, 2048, target.data());
    };
    ASSERT_TRUE(pool.open(opened.key, opened.bytes));
    ASSERT_TRUE(render());
    pool.close(opened.key + 1);
    ASSERT_TRUE(render());
    EXPECT_EQ(sent_again, 0);
    EXPECT_TRUE(pool.holds(opened.key));

    pool.close(opened.key);
    EXPECT_FALSE(pool.holds(opened.key));
    const auto worker = pool.process_ids();
    ASSERT_TRUE(render());
    EXPECT_EQ(sent_again, 1);
    EXPECT_EQ(pool.process_ids(), worker) << "the same worker took the close and the render";
    EXPECT_TRUE(pool.holds(opened.key));
}

TEST(PdfWorker, AWorkerKilledMidRenderFailsThatPageOnlyAndIsReplaced) {
    auto pool = small_pool();
    Opened opened;
    ASSERT_TRUE(pool.open(opened.key, opened.bytes));
    const auto first = pool.process_ids();
    ASSERT_EQ(first.size(), 1u);
    // Stopped, the worker takes the request but never answers; then it is killed.
    ::kill(static_cast<pid_t>(first[0]), SIGSTOP);
    const auto sent = pool.requests_sent();
    std::vector<std::uint8_t> target;
    auto render = std::async(std::launch::async, [&] { return render_first_page(pool, opened, target); });
    ASSERT_TRUE(yalo::test::poll_scaled([&] { return pool.requests_sent() > sent; }, 5s, 5ms));
    ::kill(static_cast<pid_t>(first[0]), SIGKILL);
    auto outcome = render.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), pdf::WorkerFailure::render);
    EXPECT_TRUE(pool.process_ids().empty());

    std::vector<std::uint8_t> again;
    ASSERT_TRUE(render_first_page(pool, opened, again));
    ASSERT_EQ(pool.process_ids().size(), 1u);
    EXPECT_NE(pool.process_ids()[0], first[0]);
}

TEST(PdfWorker, AWorkerThatRunsLateIsKilledAndReplaced) {
    auto pool = small_pool();
    Opened opened;
    ASSERT_TRUE(pool.open(opened.key, opened.bytes));
    const auto first = pool.process_ids();
    ASSERT_EQ(first.size(), 1u);
    ::kill(static_cast<pid_t>(first[0]), SIGSTOP);
    std::vector<std::uint8_t> target;
    auto outcome = render_first_page(pool, opened, target);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), pdf::WorkerFailure::render);
    EXPECT_TRUE(process_gone(first[0]));  // killed and reaped

    ASSERT_TRUE(render_first_page(pool, opened, target));
    EXPECT_NE(pool.process_ids().at(0), first[0]);
}

// The child sees its channel as descriptor 3, its address-space ceiling and the extra
// environment entries (which replace inherited ones of the same name).
TEST(PdfWorkerProcess, TheChildRunsUnderItsLimits) {
    ::setenv("YALO_WORKER_PROBE", "inherited", 1);
    pdf_worker::Limits limits{.memory_bytes = 512ull << 20, .environment = {"YALO_WORKER_PROBE=given"}};
    auto child = pdf_worker::Process::start(
        "/bin/sh", {"-c", "printf '%s %s.' \"$(ulimit -v)\" \"$YALO_WORKER_PROBE\" >&3"}, limits);
    ::unsetenv("YALO_WORKER_PROBE");
    ASSERT_TRUE(child) << child.error();
    std::string said(13, '\0');
    const auto deadline = pdf_worker::Clock::now() + yalo::test::scaled_wait(5s);
    ASSERT_EQ((*child)->read_exact(reinterpret_cast<std::uint8_t*>(said.data()), said.size(), deadline),
              pdf_worker::Io::ok);
    EXPECT_EQ(said, "524288 given.");
    std::uint8_t more = 0;
    EXPECT_EQ((*child)->read_exact(&more, 1, deadline), pdf_worker::Io::closed);
}

TEST(PdfWorker, BrokenAndMissingInputsKeepTheirTexts) {
    const std::uint8_t junk[] = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'd', 'f'};
    auto refused = pdf::open_bytes("x.pdf", std::vector<std::uint8_t>(junk, junk + sizeof junk));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "无法打开 PDF，请检查文件或密码保护");
    auto many = pdf::open_bytes("many.pdf", bytes_of(test_support::pdf_with_pages(2001)));
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error(), "支持 1–2000 页 PDF");
    auto most = pdf::open_bytes("most.pdf", bytes_of(test_support::pdf_with_pages(2000)));
    ASSERT_TRUE(most) << most.error();
    EXPECT_EQ(most->page_sizes.size(), 2000u);
    auto beyond = pdf::render_page(*most, 2000);
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error(), "PDF 页码无效");

    // Without its worker program, PDFs fail with the operation's text.
    pdf::WorkerPool missing(pdf::WorkerSettings{.program = "/nonexistent/yalo-pdf-worker"});
    Opened opened;
    auto open = missing.open(opened.key, opened.bytes);
    ASSERT_FALSE(open);
    EXPECT_EQ(open.error(), pdf::WorkerFailure::open);
    std::vector<std::uint8_t> target;
    auto render = render_first_page(missing, opened, target);
    ASSERT_FALSE(render);
    EXPECT_EQ(render.error(), pdf::WorkerFailure::render);
}

}  // namespace
