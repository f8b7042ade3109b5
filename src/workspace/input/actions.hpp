#pragma once
// The actions of the text field and of the workbench's focus moves.
#include "gui/gui.hpp"

GUI_ACTION(text_input, Backspace)
GUI_ACTION(text_input, Delete)
GUI_ACTION(text_input, Left)
GUI_ACTION(text_input, Right)
GUI_ACTION(text_input, SelectLeft)
GUI_ACTION(text_input, SelectRight)
GUI_ACTION(text_input, SelectAll)
GUI_ACTION(text_input, Home)
GUI_ACTION(text_input, End)
GUI_ACTION(text_input, ShowCharacterPalette)
GUI_ACTION(text_input, Paste)
GUI_ACTION(text_input, Cut)
GUI_ACTION(text_input, Copy)
GUI_ACTION(workbench, NextFocus)
GUI_ACTION(workbench, PreviousFocus)

namespace workspace::input {

// Adds the thirteen "TextInput" bindings and then the two "Workbench" bindings to the
// application's keymap. Called once at start-up, before any view exists.
void bind_keys(gui::App& app);

}  // namespace workspace::input
