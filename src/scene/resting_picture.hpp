#pragma once
// A picture no object shows, kept for the undo history outside the process's memory:
// its pixels wait in a private file of the app's cache folder, which has no name and
// goes with its last holder.
#include <cstdint>
#include <memory>

#include "core/result.hpp"
#include "gui/image.hpp"

namespace scene {

class RestingPicture {
public:
    // Writes the picture's pixels out; run off the UI thread.
    static core::Result<std::shared_ptr<const RestingPicture>> write(const gui::Image& image);
    // The pixels read back (premultiplied BGRA); run off the UI thread.
    core::Result<std::vector<std::uint8_t>> read() const;
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::size_t bytes() const { return static_cast<std::size_t>(width_) * height_ * 4; }

    RestingPicture(int fd, std::uint32_t width, std::uint32_t height) : fd_(fd), width_(width), height_(height) {}
    ~RestingPicture();
    RestingPicture(const RestingPicture&) = delete;
    RestingPicture& operator=(const RestingPicture&) = delete;

private:
    int fd_;
    std::uint32_t width_, height_;
};

}  // namespace scene
