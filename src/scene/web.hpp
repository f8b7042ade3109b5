#pragma once
// Native web views of board web objects and their state record.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

struct YaloWeb;

namespace scene::web {

inline constexpr std::uint32_t SNAPSHOT_WIDTH = 1024;
inline constexpr std::uint32_t SNAPSHOT_HEIGHT = 768;
inline constexpr std::uint32_t SNAPSHOT_BYTES = SNAPSHOT_WIDTH * SNAPSHOT_HEIGHT * 4;

struct WebViewState {
    bool ready = false;
    bool interactive = false;
    std::uint64_t frames = 0;
    bool nonblank = false;
    std::string error;
    std::string title;
    std::string url;
    bool operator==(const WebViewState&) const = default;
};

core::Result<WebViewState> parse_state(std::string_view text);

class NativeWebView {
public:
    // A child of the native window `parent`.
    // The address passes the one web-material rule (control::validate_web_url) first.
    static core::Result<std::unique_ptr<NativeWebView>> create(std::uintptr_t parent, std::string_view address);
    ~NativeWebView();
    NativeWebView(const NativeWebView&) = delete;
    NativeWebView& operator=(const NativeWebView&) = delete;

    // The default state when the text does not read.
    WebViewState state() const;
    void action(int code) const;
    void set_bounds(double x, double y, double width, double height, bool visible) const;
    int copy_snapshot(std::uint8_t* buffer, std::uint32_t capacity) const;
    YaloWeb* raw() const { return raw_; }

private:
    explicit NativeWebView(YaloWeb* raw) : raw_(raw) {}
    YaloWeb* raw_;
};

}  // namespace scene::web
