/*
 * Runs open and render requests on a few child processes, each worker serving one caller at a
 * time. A request takes a worker from acquire, which hands out an idle one or starts another
 * through spawn, exchanges messages with it, and then passes it to release if the answer was
 * complete or to discard if not. One of the two has to follow, or the worker's slot stays taken.
 * mutex_ guards the worker lists and counts, but is not held while a process starts or a message
 * is sent.
 */
#include "pdf/worker_pool.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "pdf_worker/protocol.hpp"

namespace pdf {

using pdf_worker::Clock;
using pdf_worker::Io;
using pdf_worker::Op;
using pdf_worker::ReplyHeader;
using pdf_worker::Status;

struct WorkerPool::Worker {
    std::unique_ptr<pdf_worker::Process> process;
    std::vector<std::uint64_t> keys;  // documents it was last seen to hold, newest last
    // Set when the worker comes from the idle list. Such a worker may have died unnoticed, so a
    // failed header write earns a second attempt; on a fresh one it does not.
    bool reused = false;

    // Moves the key to the newest place and keeps two at most: {5, 7} becomes {7, 9} after 9, but
    // {7, 5} after 5. Key 0 is not noted, since the worker does not keep that document.
    void holds(std::uint64_t key) {
        if (key == 0) return;
        std::erase(keys, key);
        keys.push_back(key);
        if (keys.size() > 2) keys.erase(keys.begin());
    }
};

namespace {

// A header that does not decode is reported as closed, so callers discard the worker just as if it
// had died.
std::expected<ReplyHeader, Io> read_header(pdf_worker::Process& process, Clock::time_point deadline) {
    std::array<std::uint8_t, pdf_worker::REPLY_HEADER_SIZE> bytes{};
    if (const Io io = process.read_exact(bytes.data(), bytes.size(), deadline); io != Io::ok)
        return std::unexpected(io);
    auto header = pdf_worker::decode_reply_header(bytes);
    if (!header) return std::unexpected(Io::closed);
    return *header;
}

}  // namespace

WorkerPool::WorkerPool(WorkerSettings settings) : settings_(std::move(settings)) {}

// Defined here because destroying idle_ needs the complete Worker type. The idle workers'
// processes are killed with them.
WorkerPool::~WorkerPool() = default;

std::vector<std::int64_t> WorkerPool::process_ids() const {
    std::lock_guard lock(mutex_);
    return running_;
}

std::unique_ptr<WorkerPool::Worker> WorkerPool::spawn() {
    auto process = pdf_worker::Process::start(settings_.program, {}, settings_.limits);
    std::lock_guard lock(mutex_);
    // The slot reserved by acquire becomes a running one under a single lock, so no other caller
    // sees the sum dip and starts a worker too many. After a failed start the slot is free, so a
    // waiter is woken.
    --starting_;
    if (!process) {
        freed_.notify_one();
        return nullptr;
    }
    running_.push_back((*process)->id());
    auto worker = std::make_unique<Worker>();
    worker->process = std::move(*process);
    return worker;
}

std::unique_ptr<WorkerPool::Worker> WorkerPool::acquire(std::uint64_t key) {
    std::unique_lock lock(mutex_);
    while (true) {
        if (!idle_.empty()) {
            // A worker that still holds the document saves sending and parsing it again.
            auto it = std::find_if(idle_.begin(), idle_.end(), [key](const auto& w) {
                return key != 0 && std::find(w->keys.begin(), w->keys.end(), key) != w->keys.end();
            });
            // No idle worker holds the document: take the one released last.
            if (it == idle_.end()) it = idle_.end() - 1;
            auto worker = std::move(*it);
            idle_.erase(it);
            worker->reused = true;
            return worker;
        }
        // Workers still starting count too: with a limit of 2, one running and one starting leave
        // no room. Counting before the unlock keeps two callers from claiming the same slot.
        if (running_.size() + starting_ < settings_.max_workers) {
            ++starting_;
            lock.unlock();
            return spawn();
        }
        // Waits without a time limit. A wake-up hands over nothing, so the loop checks everything
        // again.
        freed_.wait(lock);
    }
}

void WorkerPool::release(std::unique_ptr<Worker> worker) {
    std::vector<std::uint64_t> closed;
    {
        std::lock_guard lock(mutex_);
        for (auto key : worker->keys)
            if (std::erase(closing_, key) > 0) closed.push_back(key);
    }
    // Sent outside the lock, as a write may wait. After a failed send the worker is already
    // discarded and must not reach idle_.
    for (auto key : closed)
        if (!send_close(worker, key)) return;
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(worker));
    // With every worker idle, no busy one is left to hold a closed document.
    if (idle_.size() == running_.size()) closing_.clear();
    freed_.notify_one();
}

// Reads no reply, so the next header on the channel belongs to the next request. The worker stays
// with the caller on success and is moved into discard on failure.
bool WorkerPool::send_close(std::unique_ptr<Worker>& worker, std::uint64_t key) {
    const auto head = pdf_worker::encode_request_header(Op::close, key, 0, 0, 0, 0);
    if (worker->process->write_all(head.data(), head.size(), Clock::now() + settings_.page_limit) != Io::ok) {
        discard(std::move(worker));
        return false;
    }
    std::erase(worker->keys, key);
    return true;
}

// Withdraws a pending close before the document is used again; otherwise release would make the
// worker drop it right after.
void WorkerPool::wanted(std::uint64_t key) {
    std::lock_guard lock(mutex_);
    std::erase(closing_, key);
}

void WorkerPool::close(std::uint64_t key) {
    if (key == 0) return;
    std::vector<std::unique_ptr<Worker>> holding;
    {
        std::lock_guard lock(mutex_);
        // Holders leave idle_ while they are being told, so acquire cannot hand one out in the
        // middle of a send.
        for (auto it = idle_.begin(); it != idle_.end();) {
            if (std::find((*it)->keys.begin(), (*it)->keys.end(), key) != (*it)->keys.end()) {
                holding.push_back(std::move(*it));
                it = idle_.erase(it);
            } else {
                ++it;
            }
        }
        // Fewer idle and holding workers than running ones means that some are busy. With 2
        // running, 1 idle and 0 holding, the key is noted for release; with 1 idle and 1 holding
        // it is not.
        if (idle_.size() + holding.size() < running_.size() && std::find(closing_.begin(), closing_.end(), key) == closing_.end())
            closing_.push_back(key);
    }
    // An idle worker reads nothing else meanwhile: the short request fits its channel.
    for (auto& worker : holding)
        if (send_close(worker, key)) release(std::move(worker));
}

bool WorkerPool::holds(std::uint64_t key) const {
    std::lock_guard lock(mutex_);
    for (const auto& worker : idle_)
        if (std::find(worker->keys.begin(), worker->keys.end(), key) != worker->keys.end()) return true;
    return false;
}

void WorkerPool::discard(std::unique_ptr<Worker> worker) {
    // Read before the kill, which resets the id to -1 on POSIX; the entry in running_ could not be
    // found afterwards. Killing waits for the process to end, so it is done before locking.
    const std::int64_t id = worker->process->id();
    worker->process->kill();
    std::lock_guard lock(mutex_);
    std::erase(running_, id);
    freed_.notify_one();
}

std::expected<OpenedDocument, WorkerFailure> WorkerPool::open(std::uint64_t key,
                                                              std::span<const std::uint8_t> document) {
    if (document.empty() || document.size() > pdf_worker::MAX_DOCUMENT_BYTES)
        return std::unexpected(WorkerFailure::open);
    wanted(key);
    const auto head = pdf_worker::encode_request_header(Op::open, key, 0, 0, 0,
                                                        static_cast<std::uint32_t>(document.size()));
    // A reused worker may have died while idle: its first write fails, and a new one
    // gets the request.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto worker = acquire(key);
        if (!worker) return std::unexpected(WorkerFailure::open);
        // Taken once a worker is in hand, so time spent waiting in acquire does not count.
        const auto deadline = Clock::now() + settings_.open_limit;
        auto& process = *worker->process;
        if (process.write_all(head.data(), head.size(), deadline) != Io::ok) {
            const bool retry = worker->reused;
            discard(std::move(worker));
            if (retry) continue;
            return std::unexpected(WorkerFailure::open);
        }
        requests_sent_.fetch_add(1);
        std::expected<ReplyHeader, Io> header = std::unexpected(Io::closed);
        if (process.write_all(document.data(), document.size(), deadline) == Io::ok)
            header = read_header(process, deadline);
        if (!header) {
            discard(std::move(worker));
            return std::unexpected(WorkerFailure::open);
        }
        if (header->status != Status::ok) {
            // These two statuses are complete answers, so the worker can be used again. Unread
            // payload bytes would be taken for the start of the next reply.
            const bool known = header->status == Status::open_failed || header->status == Status::bad_page;
            if (!known || header->payload != 0) {
                discard(std::move(worker));
                return std::unexpected(WorkerFailure::open);
            }
            release(std::move(worker));
            return std::unexpected(header->status == Status::bad_page ? WorkerFailure::page : WorkerFailure::open);
        }
        OpenedDocument opened;
        opened.page_count = header->a;
        const bool listed = opened.page_count >= 1 && opened.page_count <= pdf_worker::MAX_PAGE_COUNT;
        // Each listed page takes 8 bytes, two floats, so 3 pages need a payload of 24. A count of
        // 0 or above the maximum must come with none, and is never multiplied.
        if (header->payload != (listed ? opened.page_count * 8u : 0u)) {
            discard(std::move(worker));
            return std::unexpected(WorkerFailure::open);
        }
        std::vector<std::uint8_t> sizes(header->payload);
        if (!sizes.empty() && process.read_exact(sizes.data(), sizes.size(), deadline) != Io::ok) {
            discard(std::move(worker));
            return std::unexpected(WorkerFailure::open);
        }
        opened.page_sizes.resize(sizes.size() / 8);
        for (std::size_t i = 0; i < opened.page_sizes.size(); ++i) {
            std::memcpy(&opened.page_sizes[i].first, sizes.data() + i * 8, 4);
            std::memcpy(&opened.page_sizes[i].second, sizes.data() + i * 8 + 4, 4);
        }
        worker->holds(key);
        release(std::move(worker));
        return opened;
    }
    // Reached when both attempts drew a reused worker that failed at the header.
    return std::unexpected(WorkerFailure::open);
}

std::expected<void, WorkerFailure> WorkerPool::render(std::uint64_t key, const DocumentBytes& document,
                                                      std::uint32_t page, std::uint32_t width,
                                                      std::uint32_t height, std::uint8_t* target) {
    const auto raster = pdf_worker::raster_bytes(width, height);
    if (!raster || page >= pdf_worker::MAX_PAGE_COUNT) return std::unexpected(WorkerFailure::render);
    wanted(key);
    // A document size of 0 counts on the worker still holding the document; the bytes follow only
    // if it asks.
    const auto head = pdf_worker::encode_request_header(Op::render, key, page, width, height, 0);
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto worker = acquire(key);
        if (!worker) return std::unexpected(WorkerFailure::render);
        auto deadline = Clock::now() + settings_.page_limit;
        auto& process = *worker->process;
        if (process.write_all(head.data(), head.size(), deadline) != Io::ok) {
            const bool retry = worker->reused;
            discard(std::move(worker));
            if (retry) continue;
            return std::unexpected(WorkerFailure::render);
        }
        requests_sent_.fetch_add(1);
        auto header = read_header(process, deadline);
        if (header && header->status == Status::need_document && header->payload == 0) {
            // The worker no longer holds it: send the bytes with the same request. Opening
            // counts against the open limit.
            const std::vector<std::uint8_t>* bytes = document ? document() : nullptr;
            // The worker's answer was complete, so it stays usable although the bytes could not be
            // had.
            if (!bytes) {
                release(std::move(worker));
                return std::unexpected(WorkerFailure::source);
            }
            if (bytes->empty() || bytes->size() > pdf_worker::MAX_DOCUMENT_BYTES) {
                release(std::move(worker));
                return std::unexpected(WorkerFailure::open);
            }
            // With the default settings this is 10 s + 5 s, so 15 s from here.
            deadline = Clock::now() + settings_.open_limit + settings_.page_limit;
            const auto full = pdf_worker::encode_request_header(Op::render, key, page, width, height,
                                                                static_cast<std::uint32_t>(bytes->size()));
            // It still holds the need_document reply, which must not be taken for the answer if a
            // write fails.
            header = std::unexpected(Io::closed);
            if (process.write_all(full.data(), full.size(), deadline) == Io::ok &&
                process.write_all(bytes->data(), bytes->size(), deadline) == Io::ok)
                header = read_header(process, deadline);
        }
        if (!header) {
            discard(std::move(worker));
            return std::unexpected(WorkerFailure::render);
        }
        switch (header->status) {
        case Status::ok:
            // The fields are compared before any pixel is read, so target receives no more than
            // the expected size. If the read itself fails, target may be partly filled.
            if (header->a != width || header->b != height || header->payload != *raster ||
                process.read_exact(target, *raster, deadline) != Io::ok)
                break;
            worker->holds(key);
            release(std::move(worker));
            return {};
        case Status::open_failed:
        case Status::bad_page:
        case Status::render_failed:
            if (header->payload != 0) break;
            worker->holds(key);
            release(std::move(worker));
            return std::unexpected(header->status == Status::open_failed ? WorkerFailure::open
                                   : header->status == Status::bad_page  ? WorkerFailure::page
                                                                         : WorkerFailure::render);
        // This includes a second need_document after the bytes were sent.
        default:
            break;
        }
        // An answer out of turn: the worker is no longer trusted.
        discard(std::move(worker));
        return std::unexpected(WorkerFailure::render);
    }
    return std::unexpected(WorkerFailure::render);
}

}  // namespace pdf
