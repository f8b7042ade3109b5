#include "pdf/pdf.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "yalo_native.h"

namespace pdf {

namespace {

std::atomic<std::uint64_t> shared_total{0};

std::string system_text(const std::error_code& error) { return error.message(); }

}  // namespace

CacheEntry::CacheEntry(std::uint64_t size, int fd, std::filesystem::path path)
    : size_(size), fd_(fd), path_(std::move(path)) {}

CacheEntry::~CacheEntry() {
    release_shared(size_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    ::close(fd_);
}

// Read through the handle kept open since creation, so nothing swapped in at the path
// can be read in its place.
core::Result<std::vector<std::uint8_t>> CacheEntry::read() const {
    std::vector<std::uint8_t> bytes(size_);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return core::fail("无法读取 PDF 缓存");
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

NativeDocument::~NativeDocument() { yalo_pdf_close(handle); }

std::uint64_t shared_cache_total() { return shared_total.load(); }

bool reserve_shared(std::uint64_t size) {
    std::uint64_t total = shared_total.load();
    do {
        if (size > SHARED_CACHE_BUDGET || total > SHARED_CACHE_BUDGET - size) return false;
    } while (!shared_total.compare_exchange_weak(total, total + size));
    return true;
}

void release_shared(std::uint64_t size) { shared_total.fetch_sub(size); }

std::pair<float, float> fit_page(float width, float height) {
    const float s = std::min(620.0f / width, 720.0f / height);
    return {width * s, height * s};
}

std::pair<std::uint32_t, std::uint32_t> render_size(float width, float height) {
    const float longer = std::isnan(height) ? width : std::max(width, height);
    const float e = 2048.0f / longer;
    auto side = [e](float value) -> std::uint32_t {
        const double scaled = std::round(static_cast<double>(value) * static_cast<double>(e));
        if (!(scaled >= 1.0)) return 1;  // also NaN
        if (scaled >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
        return static_cast<std::uint32_t>(scaled);
    };
    return {side(width), side(height)};
}

core::Result<NativeDocument> open_native(const PdfSource& source) {
    std::vector<std::uint8_t> cached;
    const std::vector<std::uint8_t>* bytes = nullptr;
    if (const auto* memory = std::get_if<MemorySource>(&source)) {
        bytes = memory->get();
    } else {
        auto read = std::get<SharedSource>(source)->read();
        if (!read) return core::fail(read.error());
        cached = std::move(*read);
        bytes = &cached;
    }
    if (!bytes || bytes->size() > std::numeric_limits<std::uint32_t>::max())
        return core::fail("无法打开 PDF，请检查文件或密码保护");
    YaloPdf* handle = yalo_pdf_open(bytes->data(), static_cast<std::uint32_t>(bytes->size()));
    if (!handle) return core::fail("无法打开 PDF，请检查文件或密码保护");
    return NativeDocument(handle);
}

core::Result<PdfDocument> load_document(std::string name, PdfSource source) {
    std::vector<std::pair<float, float>> sizes;
    {
        auto native = open_native(source);
        if (!native) return core::fail(native.error());
        const std::uint32_t count = yalo_pdf_page_count(native->handle);
        if (count < 1 || count > MAX_PAGES) return core::fail("支持 1–2000 页 PDF");
        sizes.reserve(count);
        for (std::uint32_t page = 0; page < count; ++page) {
            float w = 0, h = 0;
            if (!yalo_pdf_page_size(native->handle, page, &w, &h)) return core::fail("PDF 页码无效");
            sizes.emplace_back(w, h);
        }
    }
    for (auto& size : sizes) {
        if (!std::isfinite(size.first) || !std::isfinite(size.second) || size.first <= 0 || size.second <= 0)
            return core::fail("PDF 页面尺寸无效");
        size = fit_page(size.first, size.second);
    }
    return PdfDocument{std::move(source), std::move(name), std::move(sizes)};
}

core::Result<PdfDocument> open_bytes(std::string name, std::vector<std::uint8_t> bytes) {
    return load_document(std::move(name), std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)));
}

core::Result<PdfDocument> open_test_document() { return open_bytes(TEST_DOCUMENT_NAME, test_document_bytes()); }

core::Result<PdfDocument> open_local_file(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) return core::fail("无法读取文件：" + system_text(error));
    if (size > MAX_LOCAL_FILE_BYTES) return core::fail("体验版支持 128 MB 以内的 PDF");
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(size);
    if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)) ||
        in.peek() != std::char_traits<char>::eof()) {
        const int code = errno ? errno : EIO;
        return core::fail("读取失败：" + std::generic_category().message(code));
    }
    std::string name = path.has_filename() ? path.filename().string() : std::string();
    return open_bytes(std::move(name), std::move(bytes));
}

core::Result<PdfDocument> open_shared(std::string name, std::vector<std::uint8_t> bytes) {
    const std::uint64_t size = bytes.size();
    if (size < 1 || size > MAX_SHARED_BYTES) return core::fail("PDF 大小超出限制");
    if (!reserve_shared(size)) return core::fail("本机 PDF 缓存已达 1 GiB，请移除不用的课件");
    std::error_code error;
    const auto folder = std::filesystem::temp_directory_path(error);
    if (error) {
        release_shared(size);
        return core::fail("无法创建 PDF 私有缓存");
    }
    std::string path = (folder / "yalo-shared-pdf-XXXXXX").string();
    // mkostemp creates the file exclusively, readable and writable by the user alone.
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        release_shared(size);
        return core::fail("无法创建 PDF 私有缓存");
    }
    auto entry = std::make_shared<const CacheEntry>(size, fd, path);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return core::fail("PDF 缓存写入失败");  // the entry gives the reservation back
        done += static_cast<std::size_t>(n);
    }
    bytes = {};
    return load_document(std::move(name), SharedSource(std::move(entry)));
}

core::Result<PdfRaster> render_page(const PdfDocument& document, std::uint32_t index) {
    if (index >= document.page_sizes.size()) return core::fail("PDF 页码无效");
    const auto [w, h] = document.page_sizes[index];
    const auto [width, height] = render_size(w, h);
    const std::uint64_t bytes = static_cast<std::uint64_t>(width) * height * 4;
    if (bytes > (1ull << 31)) return core::fail("PDF 渲染失败");
    auto native = open_native(document.source);
    if (!native) return core::fail(native.error());
    PdfRaster raster;
    raster.bytes.assign(bytes, 0);
    if (!yalo_pdf_render_page(native->handle, index, width, height, raster.bytes.data()))
        return core::fail("PDF 渲染失败");
    raster.width = width;
    raster.height = height;
    return raster;
}

core::Result<std::uint32_t> runtime_probe_thread() {
    auto document = open_test_document();
    if (!document) return core::fail(document.error());
    auto raster = render_page(*document, 0);
    if (!raster) return core::fail(raster.error());
    return raster->width;
}

}  // namespace pdf
