/*
 * Builds the address of one list page for list_all_pages, relative to the client's base address.
 * form_encode makes the cursor fit into the query, whatever bytes it holds.
 */
#include "control/paging.hpp"

namespace control {

std::string form_encode(std::string_view value) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that bytes from 0x80 up give a valid index into digits: the byte 0xC3 becomes
    // "%C3".
    for (unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

core::Result<std::string> page_request_path(const ControlClient& client, std::string_view list_path,
                                            const std::optional<std::string>& cursor) {
    const std::string base = client.base_text();
    auto parsed = resolve_against_root(client.base_url(), list_path);
    if (!parsed || !parsed->host || parsed->fragment) return core::fail("列表地址无效");
    std::string text = parsed->href();
    // A list path may bring its own query; then the cursor is joined with "&".
    if (cursor) text += (parsed->query ? "&cursor=" : "?cursor=") + form_encode(*cursor);
    // An address that resolves outside the base is refused; otherwise the base is cut off again.
    if (!text.starts_with(base)) return core::fail("列表来源无效");
    return text.substr(base.size());
}

}  // namespace control
