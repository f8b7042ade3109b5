#pragma once
// The signed-out screens of the workbench: the landing page with its hero and panels,
// the sign-in panel in its three variants, and the classroom illustration. Render
// functions of ProductRoot: they keep no state of their own.
#include "gui/gui.hpp"
#include "workspace/product/product_root.hpp"

namespace workspace::product::login {

gui::Div landing_page(ProductRoot& root, float width, float height, gui::Context<ProductRoot>& cx);
gui::Div login_page(ProductRoot& root, gui::Context<ProductRoot>& cx);
gui::Div illustration(float width, float height);

gui::Div status_line(const ProductRoot& root);
gui::Div field_frame(const ProductRoot& root, LoginField field, const gui::Entity<input::TextInput>& input);
gui::Div field_hint(const ProductRoot& root, LoginField field);

struct TabEntry {
    const char* id;
    const char* label;
    bool password_tab;
};
inline constexpr TabEntry TABS[] = {{"auth-tab-code", "验证码登录", false}, {"auth-tab-password", "密码登录", true}};
gui::Div tab_link(ProductRoot& root, const TabEntry& entry, gui::Context<ProductRoot>& cx);

// The version label under the sign-in pane.
inline constexpr const char* VERSION_LABEL = "澜禾中文 " YALO_VERSION;

}  // namespace workspace::product::login
