#pragma once
// The client side of the PDF worker processes: a few workers, started on demand and
// reused, each doing one operation at a time under a time limit. A worker that dies,
// answers out of turn or runs late is killed and forgotten; the next operation starts a
// new one. The failures stay coded here; the PDF layer turns them into its texts.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "pdf_worker/process.hpp"

namespace pdf {

struct WorkerSettings {
    std::filesystem::path program;
    pdf_worker::Limits limits;
    std::chrono::milliseconds open_limit{10'000};
    std::chrono::milliseconds page_limit{5'000};
    std::size_t max_workers = 2;
};

enum class WorkerFailure {
    open,    // the document could not be opened (or the worker failed while opening it)
    page,    // a page's size could not be read, or the index is beyond the document
    render,  // the page could not be rendered (or the worker failed while rendering it)
    source,  // the document's bytes could not be read for a worker that needed them again
};

struct OpenedDocument {
    std::uint32_t page_count = 0;
    std::vector<std::pair<float, float>> page_sizes;  // empty unless 1 <= page_count <= 2000
};

class WorkerPool {
public:
    explicit WorkerPool(WorkerSettings settings);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // `key` names the document for later renders (0: not kept by the worker).
    std::expected<OpenedDocument, WorkerFailure> open(std::uint64_t key, std::span<const std::uint8_t> document);

    // Renders into `target` (width x height x 4 bytes). `document` gives the bytes
    // when the worker no longer holds the document; it returns null on failure.
    using DocumentBytes = std::function<const std::vector<std::uint8_t>*()>;
    std::expected<void, WorkerFailure> render(std::uint64_t key, const DocumentBytes& document, std::uint32_t page,
                                              std::uint32_t width, std::uint32_t height, std::uint8_t* target);

    // The workers forget the document: its parsed form and their copy of its bytes go.
    // A later render sends the bytes again. Idle workers are told at once, a busy one
    // when it is done (unless the document was asked for again meanwhile). Never blocks
    // on a busy worker.
    void close(std::uint64_t key);
    // Whether an idle worker holds the document, as far as the pool knows.
    bool holds(std::uint64_t key) const;

    // Process ids of the workers running now, idle or busy.
    std::vector<std::int64_t> process_ids() const;
    // Requests whose header reached a worker so far (tests wait for one to be in flight).
    std::uint64_t requests_sent() const { return requests_sent_.load(); }

private:
    struct Worker;
    std::unique_ptr<Worker> acquire(std::uint64_t key);
    std::unique_ptr<Worker> spawn();
    void release(std::unique_ptr<Worker> worker);
    void discard(std::unique_ptr<Worker> worker);
    // Tells the worker to forget `key`; false when the worker failed (it is discarded).
    bool send_close(std::unique_ptr<Worker>& worker, std::uint64_t key);
    void wanted(std::uint64_t key);

    WorkerSettings settings_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<Worker>> idle_;
    std::vector<std::int64_t> running_;
    std::vector<std::uint64_t> closing_;  // closed while a busy worker may hold them
    std::size_t starting_ = 0;
    std::atomic<std::uint64_t> requests_sent_{0};
};

}  // namespace pdf
