#pragma once
// The messages between the client and its PDF worker process. Both directions are
// little-endian fixed headers followed by a payload; the worker reads requests with
// RequestReader, the client reads replies header first and then the payload straight
// into its buffer. Neither side trusts the other's numbers: every length is bounded
// before anything is allocated for it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace pdf_worker {

inline constexpr std::uint32_t REQUEST_MAGIC = 0x51445059;  // "YPDQ"
inline constexpr std::uint32_t REPLY_MAGIC = 0x52445059;    // "YPDR"
inline constexpr std::size_t REQUEST_HEADER_SIZE = 29;
inline constexpr std::size_t REPLY_HEADER_SIZE = 17;

// Limits that both sides check: the largest document the client opens, the largest
// page side the renderer takes and the largest raster the client accepts.
inline constexpr std::uint32_t MAX_DOCUMENT_BYTES = 134'217'728;  // 128 MiB
inline constexpr std::uint32_t MAX_PAGE_SIDE = 32768;
inline constexpr std::uint64_t MAX_RASTER_BYTES = 1ull << 31;
inline constexpr std::uint32_t MAX_PAGE_COUNT = 2000;  // pages a document may have

enum class Op : std::uint8_t {
    open = 1,    // document bytes -> page count and sizes
    render = 2,  // page of a document the worker holds (or the bytes again) -> BGRA raster
    close = 3,   // the worker forgets a document it holds; no reply
};

// What the worker answers; `need_document` asks the client to send the bytes of a
// document the worker no longer holds.
enum class Status : std::uint8_t {
    ok = 0,
    open_failed = 1,
    bad_page = 2,
    render_failed = 3,
    need_document = 4,
    bad_request = 5,
};

struct Request {
    Op op = Op::open;
    std::uint64_t key = 0;  // the client's name for the document; 0 is never cached
    std::uint32_t page = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> document;  // empty for a render of a held document

    bool operator==(const Request&) const = default;
};

struct ReplyHeader {
    Status status = Status::ok;
    std::uint32_t a = 0;  // open: page count; render: width
    std::uint32_t b = 0;  // render: height
    std::uint32_t payload = 0;
};

// The header of a request followed by `document` bytes (written by the caller from its
// own buffer, so that a large document is not copied).
std::vector<std::uint8_t> encode_request_header(Op op, std::uint64_t key, std::uint32_t page, std::uint32_t width,
                                                std::uint32_t height, std::uint32_t document_size);
std::vector<std::uint8_t> encode_request(const Request& request);
std::vector<std::uint8_t> encode_reply_header(const ReplyHeader& header);

// The payload size a request's fields allow: a render's raster or an open's size list.
// nullopt when the numbers are out of range.
std::optional<std::uint64_t> raster_bytes(std::uint32_t width, std::uint32_t height);

core::Result<ReplyHeader> decode_reply_header(std::span<const std::uint8_t, REPLY_HEADER_SIZE> bytes);

struct PageSize {
    float width = 0;
    float height = 0;
    bool operator==(const PageSize&) const = default;
};

// The sizes that an open reply carries: asks `page_size(index, width, height)` (the
// native PDF service; false on failure) for pages 0 to count-1 in order; "PDF 页码无效"
// at the first page it cannot read.
core::Result<std::vector<PageSize>> read_pdf_page_sizes(
    std::uint32_t page_count, const std::function<bool(std::uint32_t, float&, float&)>& page_size);

// Reads requests from a byte stream fed in pieces of any size. A request with a bad
// magic, an unknown operation or out-of-range numbers ends the stream: once failed,
// the reader stays failed (the worker then exits).
class RequestReader {
public:
    void feed(std::span<const std::uint8_t> bytes);
    // The next whole request, nullopt while more bytes are needed, or the failure text.
    core::Result<std::optional<Request>> next();
    bool failed() const { return !error_.empty(); }
    // Bytes held that belong to no whole request yet.
    std::size_t pending() const { return buffer_.size() - start_; }

private:
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;
    std::string error_;
};

}  // namespace pdf_worker
