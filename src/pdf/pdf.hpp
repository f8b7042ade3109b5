#pragma once
// PDF documents as the board keeps them: cheap to hold and to clone. A document keeps
// its bytes (in a private file in the app's cache folder, counted against a process-wide
// budget; in memory for documents opened from bytes, or when no file can be made) and
// its page sizes. Opening and
// rendering run in a worker process under a memory ceiling and time limits (a hostile
// file costs the worker, never the client); the worker keeps recently used documents
// open. Operations that touch the worker block: run them off the UI thread.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "pdf_worker/process.hpp"

struct YaloPdf;

namespace pdf {

inline constexpr std::uint64_t SHARED_CACHE_BUDGET = 1'073'741'824;  // 1 GiB
inline constexpr std::uint64_t MAX_SHARED_BYTES = 67'108'864;        // 64 MiB
inline constexpr std::uint64_t MAX_LOCAL_FILE_BYTES = 134'217'728;   // 128 MiB
inline constexpr std::uint32_t MAX_PAGES = 2000;
inline constexpr const char* TEST_DOCUMENT_NAME = "课堂测试.pdf";

// One private temporary file holding a PDF's bytes. A downloaded PDF's size stays
// reserved in the process-wide total until the last holder lets go; then the file is
// deleted. A local file's copy is not counted: the budget is the downloads' alone.
class CacheEntry {
public:
    CacheEntry(std::uint64_t size, int fd, std::filesystem::path path, bool counted = true);
    ~CacheEntry();
    CacheEntry(const CacheEntry&) = delete;
    CacheEntry& operator=(const CacheEntry&) = delete;

    std::uint64_t size() const { return size_; }
    const std::filesystem::path& path() const { return path_; }
    core::Result<std::vector<std::uint8_t>> read() const;

private:
    std::uint64_t size_;
    int fd_;
    std::filesystem::path path_;
    bool counted_;
};

using MemorySource = std::shared_ptr<const std::vector<std::uint8_t>>;
using SharedSource = std::shared_ptr<const CacheEntry>;
using PdfSource = std::variant<MemorySource, SharedSource>;

struct PdfDocument {
    PdfSource source;
    std::string name;
    std::vector<std::pair<float, float>> page_sizes;  // fitted into 620 x 720
    std::uint64_t key = 0;  // the worker's name for the opened document (0: none)
};

struct PdfRaster {
    std::vector<std::uint8_t> bytes;  // premultiplied BGRA, rows top to bottom
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Owner of one native document opened in this process (measurements and tests compare
// against it; documents of the board go through the worker).
struct NativeDocument {
    YaloPdf* handle = nullptr;
    explicit NativeDocument(YaloPdf* h) : handle(h) {}
    ~NativeDocument();
    NativeDocument(NativeDocument&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
    NativeDocument(const NativeDocument&) = delete;
    NativeDocument& operator=(const NativeDocument&) = delete;
};

core::Result<PdfDocument> open_test_document();
core::Result<PdfDocument> open_local_file(const std::filesystem::path& path);
core::Result<PdfDocument> open_bytes(std::string name, std::vector<std::uint8_t> bytes);
core::Result<PdfDocument> open_shared(std::string name, std::vector<std::uint8_t> bytes);
core::Result<PdfDocument> load_document(std::string name, PdfSource source);
core::Result<PdfRaster> render_page(const PdfDocument& document, std::uint32_t index);
core::Result<NativeDocument> open_native(const PdfSource& source);

// The workers forget the document (its parsed form and their copy of its bytes); a later
// render sends it again. For a document no object shows any more.
void close_document(const PdfDocument& document);
// Whether an idle worker holds the document, as far as the client knows.
bool worker_holds(const PdfDocument& document);

// Process ids of the PDF workers running now (tests end them from outside).
std::vector<std::int64_t> worker_process_ids();
// The limits a PDF worker runs under in this build (the address-space ceiling, or the
// instrumented runtime's own memory limit where that ceiling cannot be set).
pdf_worker::Limits worker_limits();

// The folder of the shared cache files: the app's cache folder ($LOCALAPPDATA, else
// $XDG_CACHE_HOME, else ~/.cache, then "Yalo Classroom/PDF"); nullopt without any.
std::optional<std::filesystem::path> cache_folder();
// Deletes the cache files that no running process holds (left by a process that ended
// without its destructors). Called at start; returns how many went.
std::size_t remove_stale_cache();

// Width of the first page of the test document rendered, or the failure text. Meant to
// run on a thread of its own.
core::Result<std::uint32_t> runtime_probe_thread();

// The built-in four-page test document (pages 1-3 portrait 600 x 760 pt, page 4
// landscape 820 x 560 pt).
const std::vector<std::uint8_t>& test_document_bytes();

// Page size fitted into the board's 620 x 720 box, and the render size of a fitted
// size (longer side 2048 pixels, each side at least 1).
std::pair<float, float> fit_page(float width, float height);
std::pair<std::uint32_t, std::uint32_t> render_size(float width, float height);

// The process-wide budget of shared cache entries: bytes reserved now, and taking and
// giving back a reservation (false when it would exceed SHARED_CACHE_BUDGET).
std::uint64_t shared_cache_total();
bool reserve_shared(std::uint64_t size);
void release_shared(std::uint64_t size);

}  // namespace pdf
