#pragma once
// Keystrokes, actions and key bindings.
//
// Keystroke notation: modifier words joined to the key by "-": "shift-left", "ctrl-a",
// "ctrl-cmd-space", "shift-tab". Modifiers: ctrl, alt, shift, cmd (the platform key:
// Super on Linux, Windows key on Windows) and fn. Keys are lower case: letters, digits,
// "left", "right", "up", "down", "home", "end", "pageup", "pagedown", "backspace",
// "delete", "enter", "space", "tab", "escape", "f1".."f12" and punctuation.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "core/result.hpp"

namespace gui {

struct Modifiers {
    bool control = false;
    bool alt = false;
    bool shift = false;
    bool platform = false;
    bool function = false;
    bool operator==(const Modifiers&) const = default;
    // The key that edits and shortcuts use on this platform (Ctrl off macOS).
    bool secondary() const { return control; }
    bool any() const { return control || alt || shift || platform || function; }
};

struct Keystroke {
    Modifiers modifiers;
    std::string key;       // the key name, e.g. "a", "enter", "left"
    std::string key_char;  // the text the key types, when it types one

    static core::Result<Keystroke> parse(std::string_view source);
    std::string unparse() const;
    // Same modifiers and same key name.
    bool matches(const Keystroke& pattern) const { return modifiers == pattern.modifiers && key == pattern.key; }
};

// An action type: `GUI_ACTION(text_input, Backspace)` at global scope declares
// `text_input::Backspace` with the name "text_input::Backspace".
#define GUI_ACTION(ns, Name)                                                  \
    namespace ns {                                                            \
    struct Name {                                                             \
        static constexpr std::string_view action_name = #ns "::" #Name;       \
        bool operator==(const Name&) const = default;                         \
    };                                                                        \
    }

class AnyAction {
public:
    AnyAction() = default;
    template <class A>
    static AnyAction of(A action = {}) {
        AnyAction a;
        a.type_ = std::type_index(typeid(A));
        a.name_ = A::action_name;
        a.value_ = std::make_shared<A>(std::move(action));
        return a;
    }
    template <class A>
    bool is() const { return type_ == std::type_index(typeid(A)); }
    template <class A>
    const A& get() const { return *static_cast<const A*>(value_.get()); }
    std::string_view name() const { return name_; }
    std::type_index type() const { return type_; }
    explicit operator bool() const { return value_ != nullptr; }
    // Two actions are equal when they are the same action.
    bool operator==(const AnyAction& o) const { return type_ == o.type_; }

private:
    std::type_index type_ = std::type_index(typeid(void));
    std::string_view name_;
    std::shared_ptr<const void> value_;
};

// The registry of action names: an action built from its name carries no data.
void register_action(std::string_view name, AnyAction (*build)());
std::optional<AnyAction> build_action(std::string_view name);
template <class A>
void register_action() {
    register_action(A::action_name, [] { return AnyAction::of<A>(); });
}

struct KeyBinding {
    Keystroke keystroke;
    std::string context;  // a key context name, or empty for everywhere
    AnyAction action;

    // A key or context text that cannot be parsed stops the program: bindings are fixed texts.
    template <class A>
    static KeyBinding make(std::string_view keys, std::string_view context = {}) {
        register_action<A>();
        return make_any(keys, context, AnyAction::of<A>());
    }
    static KeyBinding make_any(std::string_view keys, std::string_view context, AnyAction action);
};

}  // namespace gui
