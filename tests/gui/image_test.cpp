// Decoding pictures: the logo (PNG) is read by Qt's own reader, without loading the
// image-format plugins, and a broken PNG still fails with its reason.
#include <link.h>

#include <string>

#include "fixture.hpp"
#include "shell/embedded_assets.hpp"

namespace {

bool image_format_plugin_loaded() {
    bool found = false;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            if (info->dlpi_name && std::string(info->dlpi_name).find("/imageformats/") != std::string::npos)
                *static_cast<bool*>(out) = true;
            return 0;
        },
        &found);
    return found;
}

TEST(ImageDecode, PngReadsWithoutThePluginsAndABrokenOneFails) {
    gui_test::app();
    const auto logo = shell::EmbeddedAssets::load("quenbrook.png");
    ASSERT_TRUE(logo);
    ASSERT_FALSE(image_format_plugin_loaded());
    const auto image = gui::Image::decode(*logo);
    ASSERT_TRUE(image) << image.error();
    EXPECT_GT(image->width(), 16);
    EXPECT_GT(image->height(), 16);
    EXPECT_FALSE(image_format_plugin_loaded());

    // The signature and the header's start only.
    const auto broken = gui::Image::decode(logo->substr(0, 20));
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("图片无法解码")) << broken.error();
}

}  // namespace
