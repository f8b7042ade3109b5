#pragma once
// Text shared without copying: a static text, or a reference-counted owned string.
#include <memory>
#include <string>
#include <string_view>

namespace workspace::ui {

class SharedText {
public:
    SharedText() = default;
    // A character pointer is copied: it may be a temporary's c_str(). A literal that
    // should not be copied says so with from_static.
    SharedText(const char* text) : SharedText(std::string(text ? text : "")) {}
    SharedText(std::string owned) : owned_(std::make_shared<const std::string>(std::move(owned))) {}
    static SharedText from_static(std::string_view text) {
        SharedText t;
        t.static_ = text;
        return t;
    }

    std::string_view view() const { return owned_ ? std::string_view(*owned_) : static_; }
    operator std::string_view() const { return view(); }
    std::string str() const { return std::string(view()); }
    bool empty() const { return view().empty(); }
    std::size_t size() const { return view().size(); }
    bool is_static() const { return !owned_; }
    // How many holders share the owned string (0 for a static text).
    long use_count() const { return owned_ ? owned_.use_count() : 0; }
    bool operator==(const SharedText& o) const { return view() == o.view(); }

private:
    std::string_view static_;
    std::shared_ptr<const std::string> owned_;
};

}  // namespace workspace::ui
