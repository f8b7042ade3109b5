/*
 * Parses and prints keystrokes such as "ctrl-a", and keeps a process-wide table from action names
 * to the functions that build them. KeyBinding::make_any relies on the parser and turns its errors
 * into fatal ones, while build_action finds only names that register_action has stored before.
 */
#include "gui/keys.hpp"

#include <map>
#include <optional>

#include "gui/entity.hpp"

namespace gui {

core::Result<Keystroke> Keystroke::parse(std::string_view source) {
    Keystroke k;
    if (source.empty()) return core::fail("empty keystroke");
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // `<=` lets a final dash yield an empty last part, so "ctrl-" fails below for want of a key,
    // while "ctrl--" gives "ctrl" and "-".
    while (start <= source.size()) {
        std::size_t dash = source.find('-', start);
        // A trailing "-" after a dash is the minus key itself.
        if (dash == start && dash + 1 == source.size()) {
            parts.push_back(source.substr(start));
            break;
        }
        if (dash == std::string_view::npos) {
            parts.push_back(source.substr(start));
            break;
        }
        parts.push_back(source.substr(start, dash - start));
        start = dash + 1;
    }
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        auto p = parts[i];
        if (p == "ctrl" || p == "control") k.modifiers.control = true;
        else if (p == "alt" || p == "option") k.modifiers.alt = true;
        else if (p == "shift") k.modifiers.shift = true;
        else if (p == "cmd" || p == "super" || p == "win" || p == "platform") k.modifiers.platform = true;
        else if (p == "fn") k.modifiers.function = true;
        else return core::fail("unknown modifier \"" + std::string(p) + "\" in \"" + std::string(source) + "\"");
    }
    k.key = std::string(parts.back());
    if (k.key.empty()) return core::fail("keystroke without a key: \"" + std::string(source) + "\"");
    for (char c : k.key)
        if (c >= 'A' && c <= 'Z') return core::fail("key names are lower case: \"" + std::string(source) + "\"");
    // Modifiers do not change the character: "shift-a" still gets "a". Longer names other than
    // "space" leave key_char at its default.
    if (k.key.size() == 1) k.key_char = k.key;
    else if (k.key == "space") k.key_char = " ";
    return k;
}

// Modifiers come out in a fixed order under one name each, so "super-control-a" returns as
// "ctrl-cmd-a".
std::string Keystroke::unparse() const {
    std::string s;
    if (modifiers.control) s += "ctrl-";
    if (modifiers.alt) s += "alt-";
    if (modifiers.shift) s += "shift-";
    if (modifiers.platform) s += "cmd-";
    if (modifiers.function) s += "fn-";
    return s + key;
}

namespace {
std::map<std::string, AnyAction (*)(), std::less<>>& registry() {
    // Built on first use, so actions may register during static initialisation in whatever order.
    static std::map<std::string, AnyAction (*)(), std::less<>> r;
    return r;
}
}  // namespace

// Registering a name again replaces its builder.
void register_action(std::string_view name, AnyAction (*build)()) { registry()[std::string(name)] = build; }

std::optional<AnyAction> build_action(std::string_view name) {
    auto it = registry().find(name);
    if (it == registry().end()) return std::nullopt;
    return it->second();
}

KeyBinding KeyBinding::make_any(std::string_view keys, std::string_view context, AnyAction action) {
    auto k = Keystroke::parse(keys);
    if (!k) core::fatal("bad key binding: " + k.error());
    // An empty context passes; the cast keeps negative char values out of isalnum, where they are
    // undefined.
    for (char c : context)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
            core::fatal("bad key context: " + std::string(context));
    return KeyBinding{std::move(*k), std::string(context), std::move(action)};
}

}  // namespace gui
