/*
 * Fills the application's keymap in two calls, one for the text field's editing keys and one for
 * the workbench's focus moves.
 */
#include "workspace/input/actions.hpp"

#include <string>

namespace workspace::input {

void bind_keys(gui::App& app) {
    // The primary modifier word; the four clipboard and select-all keys are formed from it.
    const std::string primary = "ctrl";
    // A view of a string literal, which lives as long as the program, so it stays valid after this
    // function returns.
    const std::string_view field = "TextInput";
    app.bind_keys({
        gui::KeyBinding::make<text_input::Backspace>("backspace", field),
        gui::KeyBinding::make<text_input::Delete>("delete", field),
        gui::KeyBinding::make<text_input::Left>("left", field),
        gui::KeyBinding::make<text_input::Right>("right", field),
        gui::KeyBinding::make<text_input::SelectLeft>("shift-left", field),
        gui::KeyBinding::make<text_input::SelectRight>("shift-right", field),
        gui::KeyBinding::make<text_input::SelectAll>(primary + "-a", field),
        gui::KeyBinding::make<text_input::Paste>(primary + "-v", field),
        gui::KeyBinding::make<text_input::Copy>(primary + "-c", field),
        gui::KeyBinding::make<text_input::Cut>(primary + "-x", field),
        gui::KeyBinding::make<text_input::Home>("home", field),
        gui::KeyBinding::make<text_input::End>("end", field),
        gui::KeyBinding::make<text_input::ShowCharacterPalette>("ctrl-cmd-space", field),
    });
    // Tab and shift-tab are bound under "Workbench" alone; the "TextInput" list above has no
    // binding for either, so the two lists share no key.
    app.bind_keys({
        gui::KeyBinding::make<workbench::NextFocus>("tab", "Workbench"),
        gui::KeyBinding::make<workbench::PreviousFocus>("shift-tab", "Workbench"),
    });
}

}  // namespace workspace::input
