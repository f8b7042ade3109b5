#include "pdf/pdf.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <span>
#include <system_error>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/text.hpp"
#include "pdf/worker_pool.hpp"
#include "yalo_native.h"

namespace pdf {

namespace {

std::atomic<std::uint64_t> shared_total{0};
std::atomic<std::uint64_t> next_key{1};

constexpr const char* OPEN_FAILED = "无法打开 PDF，请检查文件或密码保护";
constexpr const char* BAD_PAGE = "PDF 页码无效";
constexpr const char* RENDER_FAILED = "PDF 渲染失败";
constexpr const char* CACHE_PREFIX = "yalo-shared-pdf-";

std::string system_text(const std::error_code& error) { return error.message(); }

// The worker beside the running program (the installed layout), else the one of the
// build this code came from (tests and benchmarks run from their own folders).
std::filesystem::path worker_program() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        auto beside = self.parent_path() / "yalo-pdf-worker";
        if (std::filesystem::exists(beside, error)) return beside;
    }
#ifdef YALO_PDF_WORKER_BUILD_PATH
    return YALO_PDF_WORKER_BUILD_PATH;
#else
    return "yalo-pdf-worker";
#endif
}

}  // namespace

// Sanitizer runtimes reserve terabytes of address space up front, so instrumented
// workers get their runtime's resident-memory limit in place of the address-space one.
pdf_worker::Limits worker_limits() {
    pdf_worker::Limits limits;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#if defined(__SANITIZE_ADDRESS__)
    const char* name = "ASAN_OPTIONS";
#else
    const char* name = "TSAN_OPTIONS";
#endif
    limits.memory_bytes = 0;
    const auto options = core::env(name).value_or("");
    limits.environment.push_back(std::string(name) + "=" + options + (options.empty() ? "" : ":") +
                                 "hard_rss_limit_mb=1024:malloc_limit_mb=1024");
#endif
    return limits;
}

namespace {

WorkerPool& workers() {
    // Never destroyed: renders may run on any thread until the process ends, and the
    // workers end by themselves when the process's end closes their channel.
    static WorkerPool* pool = new WorkerPool(WorkerSettings{
        .program = worker_program(), .limits = worker_limits()});
    return *pool;
}

}  // namespace

CacheEntry::CacheEntry(std::uint64_t size, int fd, std::filesystem::path path, bool counted)
    : size_(size), fd_(fd), path_(std::move(path)), counted_(counted) {}

CacheEntry::~CacheEntry() {
    if (counted_) release_shared(size_);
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

namespace {
// The document's bytes: those held in memory, or those read back from the shared cache
// into `cached`.
core::Result<const std::vector<std::uint8_t>*> source_bytes(const PdfSource& source,
                                                             std::vector<std::uint8_t>& cached) {
    if (const auto* memory = std::get_if<MemorySource>(&source)) return memory->get();
    auto read = std::get<SharedSource>(source)->read();
    if (!read) return core::fail(read.error());
    cached = std::move(*read);
    return &cached;
}
}  // namespace

core::Result<NativeDocument> open_native(const PdfSource& source) {
    std::vector<std::uint8_t> cached;
    auto read = source_bytes(source, cached);
    if (!read) return core::fail(read.error());
    const std::vector<std::uint8_t>* bytes = *read;
    if (!bytes || bytes->size() > std::numeric_limits<std::uint32_t>::max())
        return core::fail(OPEN_FAILED);
    YaloPdf* handle = yalo_pdf_open(bytes->data(), static_cast<std::uint32_t>(bytes->size()));
    if (!handle) return core::fail(OPEN_FAILED);
    return NativeDocument(handle);
}

core::Result<PdfDocument> load_document(std::string name, PdfSource source) {
    std::vector<std::uint8_t> cached;
    auto read = source_bytes(source, cached);
    if (!read) return core::fail(read.error());
    const std::vector<std::uint8_t>* bytes = *read;
    if (!bytes || bytes->empty() || bytes->size() > std::numeric_limits<std::uint32_t>::max())
        return core::fail(OPEN_FAILED);
    const std::uint64_t key = next_key.fetch_add(1);
    auto opened = workers().open(key, *bytes);
    if (!opened) return core::fail(opened.error() == WorkerFailure::page ? BAD_PAGE : OPEN_FAILED);
    if (opened->page_count < 1 || opened->page_count > MAX_PAGES) return core::fail("支持 1–2000 页 PDF");
    std::vector<std::pair<float, float>> sizes = std::move(opened->page_sizes);
    if (sizes.size() != opened->page_count) return core::fail(BAD_PAGE);
    for (auto& size : sizes) {
        if (!std::isfinite(size.first) || !std::isfinite(size.second) || size.first <= 0 || size.second <= 0)
            return core::fail("PDF 页面尺寸无效");
        size = fit_page(size.first, size.second);
    }
    return PdfDocument{std::move(source), std::move(name), std::move(sizes), key};
}

core::Result<PdfDocument> open_bytes(std::string name, std::vector<std::uint8_t> bytes) {
    return load_document(std::move(name), std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)));
}

core::Result<PdfDocument> open_test_document() { return open_bytes(TEST_DOCUMENT_NAME, test_document_bytes()); }

namespace {

// The bytes in a private file of the cache folder, counted against the shared budget
// when `counted`; or the failure text.
core::Result<SharedSource> cache_file(std::span<const std::uint8_t> bytes, bool counted) {
    const std::uint64_t size = bytes.size();
    if (counted && !reserve_shared(size)) return core::fail("本机 PDF 缓存已达 1 GiB，请移除不用的课件");
    auto give_back = [&] {
        if (counted) release_shared(size);
    };
    const auto folder = cache_folder();
    std::error_code error;
    if (folder) std::filesystem::create_directories(*folder, error);
    if (!folder || error) {
        give_back();
        return core::fail("无法创建 PDF 私有缓存");
    }
    std::string path = (*folder / (std::string(CACHE_PREFIX) + "XXXXXX")).string();
    // mkostemp creates the file exclusively, readable and writable by the user alone.
    // The lock, held as long as the handle is open, marks the file as in use for the
    // clean-up at the next start.
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (fd >= 0) {
            ::unlink(path.c_str());
            ::close(fd);
        }
        give_back();
        return core::fail("无法创建 PDF 私有缓存");
    }
    auto entry = std::make_shared<const CacheEntry>(size, fd, path, counted);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return core::fail("PDF 缓存写入失败");  // the entry gives the reservation back
        done += static_cast<std::size_t>(n);
    }
    return SharedSource(std::move(entry));
}

}  // namespace

core::Result<PdfDocument> open_shared(std::string name, std::vector<std::uint8_t> bytes) {
    const std::uint64_t size = bytes.size();
    if (size < 1 || size > MAX_SHARED_BYTES) return core::fail("PDF 大小超出限制");
    auto cached = cache_file(bytes, true);
    if (!cached) return core::fail(cached.error());
    bytes = {};
    return load_document(std::move(name), std::move(*cached));
}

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
    std::string name = path.has_filename() ? core::to_valid_utf8(path.filename().string()) : std::string();
    // The board keeps the document for as long as it lives (its undo history may bring a
    // removed object back), so its bytes wait in a cache file, not in this process; in
    // memory only when no cache file can be made. The file does not count against the
    // downloads' budget: opening local files never makes a download fail.
    if (!bytes.empty()) {
        auto cached = cache_file(bytes, false);
        if (cached) {
            bytes = {};
            return load_document(std::move(name), std::move(*cached));
        }
    }
    return open_bytes(std::move(name), std::move(bytes));
}

std::optional<std::filesystem::path> cache_folder() {
    const std::filesystem::path sub = std::filesystem::path("Yalo Classroom") / "PDF";
    if (auto v = core::env("LOCALAPPDATA"); v && !v->empty()) return std::filesystem::path(*v) / sub;
    if (auto v = core::env("XDG_CACHE_HOME"); v && !v->empty()) return std::filesystem::path(*v) / sub;
    if (auto v = core::env("HOME"); v && !v->empty()) return std::filesystem::path(*v) / ".cache" / sub;
    return std::nullopt;
}

std::size_t remove_stale_cache() {
    const auto folder = cache_folder();
    if (!folder) return 0;
    std::error_code error;
    std::size_t removed = 0;
    for (std::filesystem::directory_iterator it(*folder, error), end; !error && it != end; it.increment(error)) {
        const auto name = it->path().filename().string();
        if (!name.starts_with(CACHE_PREFIX)) continue;
        // A file whose lock can be taken has no process holding it any more.
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat info{};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::unlink(it->path().c_str()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

core::Result<PdfRaster> render_page(const PdfDocument& document, std::uint32_t index) {
    if (index >= document.page_sizes.size()) return core::fail(BAD_PAGE);
    const auto [w, h] = document.page_sizes[index];
    const auto [width, height] = render_size(w, h);
    const std::uint64_t bytes = static_cast<std::uint64_t>(width) * height * 4;
    if (bytes > (1ull << 31)) return core::fail(RENDER_FAILED);
    // The bytes go to the worker only when it no longer holds the document.
    std::vector<std::uint8_t> cached;
    std::string source_error;
    auto document_bytes = [&]() -> const std::vector<std::uint8_t>* {
        if (const auto* memory = std::get_if<MemorySource>(&document.source)) return memory->get();
        auto read = std::get<SharedSource>(document.source)->read();
        if (!read) {
            source_error = read.error();
            return nullptr;
        }
        cached = std::move(*read);
        return &cached;
    };
    PdfRaster raster;
    raster.bytes.assign(bytes, 0);
    auto rendered = workers().render(document.key, document_bytes, index, width, height, raster.bytes.data());
    if (!rendered) {
        switch (rendered.error()) {
        case WorkerFailure::source: return core::fail(source_error);
        case WorkerFailure::open: return core::fail(OPEN_FAILED);
        case WorkerFailure::page: return core::fail(BAD_PAGE);
        case WorkerFailure::render: return core::fail(RENDER_FAILED);
        }
    }
    raster.width = width;
    raster.height = height;
    return raster;
}

std::vector<std::int64_t> worker_process_ids() { return workers().process_ids(); }

void close_document(const PdfDocument& document) { workers().close(document.key); }

bool worker_holds(const PdfDocument& document) { return document.key != 0 && workers().holds(document.key); }

core::Result<std::uint32_t> runtime_probe_thread() {
    auto document = open_test_document();
    if (!document) return core::fail(document.error());
    auto raster = render_page(*document, 0);
    if (!raster) return core::fail(raster.error());
    return raster->width;
}

}  // namespace pdf
