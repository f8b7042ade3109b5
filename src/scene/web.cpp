/*
 * Wraps a native web view in an owning object and turns its JSON state text into a plain record.
 * Creation checks and normalises the address before the native side sees it. After that, calls are
 * forwarded to the native handle, which is destroyed together with the wrapper.
 */
#include "scene/web.hpp"

#include <cstdlib>
#include <optional>


#include "control/address.hpp"
#include "core/json/codec.hpp"
#include "core/text.hpp"
#include "scene/state_record.hpp"
#include "yalo_native.h"

namespace scene::web {

namespace {

// The shape of the native text. Optional fields let a missing key through the reader, and
// parse_state then replaces it with false, 0 or an empty string.
struct RawState {
    std::optional<bool> ready, interactive;
    std::optional<std::uint64_t> frames;
    std::optional<bool> nonblank;
    std::optional<std::string> error, title, url;
    static constexpr auto json_fields() {
        namespace cj = core::json;
        return cj::record<RawState>(
            "struct WebViewState", cj::defaulted_field("ready", &RawState::ready),
            cj::defaulted_field("interactive", &RawState::interactive), cj::defaulted_field("frames", &RawState::frames),
            cj::defaulted_field("nonblank", &RawState::nonblank), cj::defaulted_field("error", &RawState::error),
            cj::defaulted_field("title", &RawState::title), cj::defaulted_field("url", &RawState::url));
    }
    CORE_JSON_RECORD(RawState)
};

}  // namespace

core::Result<WebViewState> parse_state(std::string_view text) {
    auto raw = read_state_record<RawState>(text);
    if (!raw) return core::fail(raw.error());
    WebViewState s;
    s.ready = raw->ready.value_or(false);
    s.interactive = raw->interactive.value_or(false);
    s.frames = raw->frames.value_or(0);
    s.nonblank = raw->nonblank.value_or(false);
    s.error = raw->error.value_or("");
    s.title = raw->title.value_or("");
    s.url = raw->url.value_or("");
    return s;
}

core::Result<std::unique_ptr<NativeWebView>> NativeWebView::create(std::uintptr_t parent, std::string_view address) {
    // From here on the address is the one rule's serialisation of it.
    auto canonical = control::validate_web_url(address);
    if (!canonical) return core::fail(std::move(canonical.error()));
    // The built-in test page stands in for the fixture address in the web self-tests.
    const char* test_page = nullptr;
    // The comparison uses the normalised address, so another spelling of the fixture address still
    // matches if the rule maps it to the same text. In other cases test_page stays null.
    if (core::env("YALO_WEB_SCENE_TEST") && *canonical == yalo_web_fixture_address()) test_page = yalo_web_fixture_page();
    // Held in a named local so that the pointer passed below stays valid for the whole native
    // call.
    const std::string text = core::to_c_string(*canonical);
    YaloWeb* raw = yalo_web_create(parent, text.c_str(), test_page);
    if (!raw) return core::fail("无法创建网页视图");
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<NativeWebView>(new NativeWebView(raw));
}

NativeWebView::~NativeWebView() {
    if (raw_) yalo_web_destroy(raw_);
}

WebViewState NativeWebView::state() const {
    const char* text = yalo_web_state_json(raw_);
    // A null text and an unreadable one end alike, in the default state, so callers see "not
    // ready" and no error.
    if (text)
        if (auto s = parse_state(text)) return *s;
    return {};
}

void NativeWebView::action(int code) const { yalo_web_action(raw_, code); }

void NativeWebView::set_bounds(double x, double y, double width, double height, bool visible) const {
    yalo_web_set_bounds(raw_, x, y, width, height, visible ? 1 : 0);
}

int NativeWebView::copy_snapshot(std::uint8_t* buffer, std::uint32_t capacity) const {
    return yalo_web_copy_snapshot(raw_, buffer, capacity);
}

}  // namespace scene::web
