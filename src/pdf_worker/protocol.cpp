/*
 * Turns requests and reply headers into bytes with little-endian fields, and back. The client
 * writes a request header and the document, and decodes the reply header; the worker's side feeds
 * the bytes it receives to a RequestReader, takes whole requests from next() and encodes its reply
 * header. Field offsets are written out by hand on both sides, so an encoder and its decoder have
 * to change together.
 */
#include "pdf_worker/protocol.hpp"

#include <cstring>

namespace pdf_worker {

namespace {

// The reader's buffer may keep up to 4 MiB of capacity once it is empty.
constexpr std::size_t RETAINED_BUFFER = 4u << 20;

// Lowest byte first whatever the host's order: 0x01020304 becomes 04 03 02 01.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The casts come before the shifts, because a byte promoted to int and shifted by 24 could reach
// the sign bit.
std::uint32_t get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t get64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(get32(p)) | static_cast<std::uint64_t>(get32(p + 4)) << 32;
}

}  // namespace

// Four bytes a pixel, so 100 x 50 gives 20000. The sides are bounded first and the product is
// taken in 64 bits, so it cannot wrap before it is compared.
std::optional<std::uint64_t> raster_bytes(std::uint32_t width, std::uint32_t height) {
    if (width < 1 || height < 1 || width > MAX_PAGE_SIDE || height > MAX_PAGE_SIDE) return std::nullopt;
    const std::uint64_t bytes = static_cast<std::uint64_t>(width) * height * 4;
    if (bytes > MAX_RASTER_BYTES) return std::nullopt;
    return bytes;
}

// Offsets: magic 0, op 4, key 5, page 13, width 17, height 21, document size 25; 29 bytes in all.
std::vector<std::uint8_t> encode_request_header(Op op, std::uint64_t key, std::uint32_t page, std::uint32_t width,
                                                std::uint32_t height, std::uint32_t document_size) {
    std::vector<std::uint8_t> out;
    out.reserve(REQUEST_HEADER_SIZE);
    put32(out, REQUEST_MAGIC);
    out.push_back(static_cast<std::uint8_t>(op));
    put64(out, key);
    put32(out, page);
    put32(out, width);
    put32(out, height);
    put32(out, document_size);
    return out;
}

std::vector<std::uint8_t> encode_request(const Request& request) {
    auto out = encode_request_header(request.op, request.key, request.page, request.width, request.height,
                                     static_cast<std::uint32_t>(request.document.size()));
    out.insert(out.end(), request.document.begin(), request.document.end());
    return out;
}

// Offsets: magic 0, status 4, a 5, b 9, payload 13; 17 bytes in all.
std::vector<std::uint8_t> encode_reply_header(const ReplyHeader& header) {
    std::vector<std::uint8_t> out;
    out.reserve(REPLY_HEADER_SIZE);
    put32(out, REPLY_MAGIC);
    out.push_back(static_cast<std::uint8_t>(header.status));
    put32(out, header.a);
    put32(out, header.b);
    put32(out, header.payload);
    return out;
}

core::Result<ReplyHeader> decode_reply_header(std::span<const std::uint8_t, REPLY_HEADER_SIZE> bytes) {
    if (get32(bytes.data()) != REPLY_MAGIC) return core::fail("PDF 进程应答无效");
    const std::uint8_t status = bytes[4];
    // Refuses codes above bad_request before the cast. The other fields pass through as they came,
    // for the caller to compare.
    if (status > static_cast<std::uint8_t>(Status::bad_request)) return core::fail("PDF 进程应答无效");
    return ReplyHeader{static_cast<Status>(status), get32(bytes.data() + 5), get32(bytes.data() + 9),
                       get32(bytes.data() + 13)};
}

void RequestReader::feed(std::span<const std::uint8_t> bytes) {
    if (failed()) return;
    // Drop what earlier requests used before growing, so that a long stream of small
    // requests does not keep its whole history.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        // With 60 of 100 bytes used, 40 move to the front; with 30 used nothing moves yet. So no
        // more bytes are moved than dropped.
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

// Gives an error, one request, or an empty optional when more bytes are needed. One feed can
// complete several requests, so it has to be called until it comes back empty.
core::Result<std::optional<Request>> RequestReader::next() {
    if (failed()) return core::fail(error_);
    if (pending() < REQUEST_HEADER_SIZE) return std::optional<Request>();
    const std::uint8_t* p = buffer_.data() + start_;
    Request request;
    const std::uint8_t op = p[4];
    request.key = get64(p + 5);
    request.page = get32(p + 13);
    request.width = get32(p + 17);
    request.height = get32(p + 21);
    const std::uint32_t length = get32(p + 25);

    std::string error;
    // The header is judged before the document is complete, so no room is reserved for a refused
    // length.
    if (get32(p) != REQUEST_MAGIC) error = "bad magic";
    else if (op == static_cast<std::uint8_t>(Op::open)) {
        request.op = Op::open;
        if (length < 1 || length > MAX_DOCUMENT_BYTES) error = "bad document size";
        else if (request.page != 0 || request.width != 0 || request.height != 0) error = "bad open fields";
    } else if (op == static_cast<std::uint8_t>(Op::render)) {
        request.op = Op::render;
        // Length 0 is allowed here, unlike for open: the client then expects the worker to hold
        // the document.
        if (length > MAX_DOCUMENT_BYTES) error = "bad document size";
        else if (!raster_bytes(request.width, request.height)) error = "bad render size";
        else if (request.page >= MAX_PAGE_COUNT) error = "bad page";
    } else if (op == static_cast<std::uint8_t>(Op::close)) {
        request.op = Op::close;
        if (length != 0 || request.page != 0 || request.width != 0 || request.height != 0) error = "bad close fields";
    } else {
        error = "bad operation";
    }
    if (!error.empty()) {
        // The failure is final, since the start of the next request can no longer be found.
        error_ = error;
        buffer_.clear();
        buffer_.shrink_to_fit();
        start_ = 0;
        return core::fail(error_);
    }

    const std::size_t whole = REQUEST_HEADER_SIZE + length;
    if (pending() < whole) {
        // The header is good: make room for the rest at once instead of growing by halves.
        buffer_.reserve(start_ + whole);
        return std::optional<Request>();
    }
    p = buffer_.data() + start_;
    request.document.assign(p + REQUEST_HEADER_SIZE, p + whole);
    start_ += whole;
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
        // A document's room goes back once it is read: the request holds its own copy,
        // and an idle worker would otherwise keep the largest document it was ever sent.
        if (buffer_.capacity() > RETAINED_BUFFER) buffer_.shrink_to_fit();
    }
    return std::optional<Request>(std::move(request));
}

core::Result<std::vector<PageSize>> read_pdf_page_sizes(
    std::uint32_t page_count, const std::function<bool(std::uint32_t, float&, float&)>& page_size) {
    std::vector<PageSize> sizes;
    sizes.reserve(page_count);
    for (std::uint32_t i = 0; i < page_count; ++i) {
        PageSize s;
        // One unreadable page fails the whole list; a count of 0 gives an empty one.
        if (!page_size(i, s.width, s.height)) return core::fail("PDF 页码无效");
        sizes.push_back(s);
    }
    return sizes;
}

}  // namespace pdf_worker
