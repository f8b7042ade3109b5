#pragma once
// The library's drag payloads: a material card onto the preparation list, an item
// row onto another row. A new payload view is made for every drag.
#include <string>

#include "control/records/asset.hpp"
#include "gui/gui.hpp"

namespace workspace::library {

struct AssetDrag {
    control::Asset asset;
    gui::Div render(gui::Window& window, gui::Context<AssetDrag>& cx);
};

struct PrepDrag {
    std::string item_id;
    gui::Div render(gui::Window& window, gui::Context<PrepDrag>& cx);
};

}  // namespace workspace::library
