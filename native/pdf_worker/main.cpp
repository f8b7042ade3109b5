// The PDF worker: opens and renders PDFs for the client in a process of its own, so that
// a hostile file (a stream that inflates without end, a page tree that refers to itself)
// costs this process and never the lesson. The client starts it with a memory ceiling,
// kills it when an operation runs late and starts a new one. It also bounds itself: each
// request runs under an alarm, and it ends when the client closes the channel.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <QThreadPool>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "pdf_worker/protocol.hpp"
#include "yalo_native.h"

namespace {

using pdf_worker::ReplyHeader;
using pdf_worker::Request;
using pdf_worker::Status;

#ifdef _WIN32
const int in_fd = 0;
const int out_fd = 1;
long read_some(std::uint8_t* data, std::size_t size) { return ::_read(in_fd, data, static_cast<unsigned>(size)); }
long write_some(const std::uint8_t* data, std::size_t size) {
    return ::_write(out_fd, data, static_cast<unsigned>(size));
}
void bound_request(unsigned) {}  // the job and the client's deadline bound it there
#else
const int in_fd = 3;
const int out_fd = 3;
long read_some(std::uint8_t* data, std::size_t size) {
    while (true) {
        const ssize_t n = ::read(in_fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}
long write_some(const std::uint8_t* data, std::size_t size) {
    while (true) {
        const ssize_t n = ::write(out_fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}
// A request still running after the client's limit and a margin ends the process, even
// when no client is left to kill it.
void bound_request(unsigned seconds) { ::alarm(seconds); }
#endif

constexpr unsigned OPEN_BOUND_S = 15;
constexpr unsigned RENDER_BOUND_S = 10;
constexpr std::size_t HELD_DOCUMENTS = 2;

bool write_all(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const long n = write_some(data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool reply(const ReplyHeader& header, const std::uint8_t* payload = nullptr) {
    const auto head = pdf_worker::encode_reply_header(header);
    return write_all(head.data(), head.size()) && (header.payload == 0 || write_all(payload, header.payload));
}

// The most recently used documents stay open, so that the pages of a document render
// without sending and parsing it again.
struct Held {
    std::uint64_t key;
    YaloPdf* pdf;
};
std::vector<Held> held;

YaloPdf* find_held(std::uint64_t key) {
    if (key == 0) return nullptr;
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (held[i].key != key) continue;
        Held entry = held[i];
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
        held.push_back(entry);
        return entry.pdf;
    }
    return nullptr;
}

void forget(std::uint64_t key) {
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (held[i].key != key) continue;
        yalo_pdf_close(held[i].pdf);
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
        return;
    }
}

// Opens the request's bytes; the document is held under the request's key (a key of 0
// is closed by the caller).
YaloPdf* open_document(const Request& request) {
    forget(request.key);
    YaloPdf* pdf = yalo_pdf_open(request.document.data(), static_cast<std::uint32_t>(request.document.size()));
    if (!pdf || request.key == 0) return pdf;
    if (held.size() >= HELD_DOCUMENTS) {
        yalo_pdf_close(held.front().pdf);
        held.erase(held.begin());
    }
    held.push_back({request.key, pdf});
    return pdf;
}

void close_unheld(const Request& request, YaloPdf* pdf) {
    if (request.key == 0) yalo_pdf_close(pdf);
}

bool serve_open(const Request& request) {
    YaloPdf* pdf = open_document(request);
    if (!pdf) return reply({Status::open_failed});
    const std::uint32_t count = yalo_pdf_page_count(pdf);
    std::vector<std::uint8_t> sizes;
    // Sizes only of a count the client takes; it names any other count itself.
    if (count >= 1 && count <= pdf_worker::MAX_PAGE_COUNT) {
        auto read = pdf_worker::read_pdf_page_sizes(count, [pdf](std::uint32_t page, float& width, float& height) {
            return yalo_pdf_page_size(pdf, page, &width, &height) != 0;
        });
        if (!read) {
            close_unheld(request, pdf);
            return reply({Status::bad_page});
        }
        sizes.resize(static_cast<std::size_t>(count) * 8);
        for (std::uint32_t page = 0; page < count; ++page) {
            const float size[2] = {(*read)[page].width, (*read)[page].height};
            std::memcpy(sizes.data() + static_cast<std::size_t>(page) * 8, size, 8);
        }
    }
    close_unheld(request, pdf);
    return reply({Status::ok, count, 0, static_cast<std::uint32_t>(sizes.size())}, sizes.data());
}

bool serve_render(const Request& request) {
    YaloPdf* pdf = find_held(request.key);
    if (!pdf) {
        if (request.document.empty()) return reply({Status::need_document});
        pdf = open_document(request);
        if (!pdf) return reply({Status::open_failed});
    }
    if (request.page >= yalo_pdf_page_count(pdf)) {
        close_unheld(request, pdf);
        return reply({Status::bad_page});
    }
    const auto bytes = pdf_worker::raster_bytes(request.width, request.height);
    std::vector<std::uint8_t> raster(*bytes, 0);  // the reader admitted only valid sizes
    const bool rendered = yalo_pdf_render_page(pdf, request.page, request.width, request.height, raster.data());
    close_unheld(request, pdf);
    if (!rendered) return reply({Status::render_failed});
    return reply({Status::ok, request.width, request.height, static_cast<std::uint32_t>(raster.size())},
                 raster.data());
}

// The document's parsed form and bytes go back to the system at once: the worker may
// stay idle for the rest of the lesson.
void serve_close(const Request& request) {
    forget(request.key);
#ifndef _WIN32
    ::malloc_trim(0);
#endif
}

}  // namespace

int main() {
#ifdef _WIN32
    ::_setmode(in_fd, _O_BINARY);
    ::_setmode(out_fd, _O_BINARY);
#else
    // The memory ceiling counts address space: the allocator's per-thread arenas and the
    // image conversion's thread pool (one stack and arena per core) would reserve more
    // than a page needs.
    ::mallopt(M_ARENA_MAX, 1);
#endif
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    pdf_worker::RequestReader reader;
    std::vector<std::uint8_t> chunk(1 << 20);
    while (true) {
        auto next = reader.next();
        if (!next) {
            std::fprintf(stderr, "yalo-pdf-worker: %s\n", next.error().c_str());
            return 2;
        }
        if (!*next) {
            const long n = read_some(chunk.data(), chunk.size());
            if (n <= 0) return 0;  // the client closed the channel
            reader.feed({chunk.data(), static_cast<std::size_t>(n)});
            continue;
        }
        const Request& request = **next;
        if (request.op == pdf_worker::Op::close) {
            serve_close(request);
            continue;
        }
        bound_request(request.op == pdf_worker::Op::open ? OPEN_BOUND_S : RENDER_BOUND_S);
        const bool sent = request.op == pdf_worker::Op::open ? serve_open(request) : serve_render(request);
        bound_request(0);
        if (!sent) return 0;
    }
}
