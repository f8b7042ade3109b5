#include "scene/resting_picture.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "pdf/pdf.hpp"

namespace scene {

namespace {

constexpr const char* WRITE_FAILED = "图片无法暂存";
constexpr const char* READ_FAILED = "图片无法读回";

// A file without a name in the cache folder (beside the PDFs'), readable by the user
// alone; -1 when none can be made.
int nameless_file() {
    const auto pdfs = pdf::cache_folder();
    if (!pdfs) return -1;
    const auto folder = pdfs->parent_path() / "Pictures";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return -1;
#ifdef O_TMPFILE
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    // Where the file system has no nameless files: a private one, unlinked at once.
    std::string path = (folder / "yalo-picture-XXXXXX").string();
    const int named = ::mkostemp(path.data(), O_CLOEXEC);
    if (named >= 0) ::unlink(path.c_str());
    return named;
}

// Runs a positioned read or write until all `size` bytes from offset 0 are done.
template <class Op>
bool whole(std::uint8_t* data, std::size_t size, Op op) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = op(data + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

core::Result<std::shared_ptr<const RestingPicture>> RestingPicture::write(const gui::Image& image) {
    if (image.is_null()) return core::fail(WRITE_FAILED);
    const int fd = nameless_file();
    if (fd < 0) return core::fail(WRITE_FAILED);
    auto picture = std::make_shared<const RestingPicture>(fd, static_cast<std::uint32_t>(image.width()),
                                                          static_cast<std::uint32_t>(image.height()));
    auto pixels = image.premultiplied_bgra();
    if (!whole(pixels.data(), pixels.size(), [fd](std::uint8_t* at, std::size_t size, off_t offset) {
            return ::pwrite(fd, at, size, offset);
        }))
        return core::fail(WRITE_FAILED);
    return picture;
}

core::Result<std::vector<std::uint8_t>> RestingPicture::read() const {
    std::vector<std::uint8_t> pixels(bytes());
    if (!whole(pixels.data(), pixels.size(), [this](std::uint8_t* at, std::size_t size, off_t offset) {
            return ::pread(fd_, at, size, offset);
        }))
        return core::fail(READ_FAILED);
    return pixels;
}

RestingPicture::~RestingPicture() { ::close(fd_); }

}  // namespace scene
