// The media stack (GStreamer, Qt Multimedia) and the PDF service (Qt Pdf) come with their
// first use, not with the native layer: a run that shows no video, call or in-process
// PDF never maps them, and handle-less calls answer without loading anything.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "pdf/pdf.hpp"
#include "support.hpp"
#include "yalo_native.h"
#include "yalo_rtc.h"

namespace {

bool mapped(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(library) != std::string::npos) return true;
    return false;
}

TEST(NativeModules, TheMediaStackAndThePdfServiceLoadWithTheirFirstUse) {
    platform_test::ensure_app();
    EXPECT_FALSE(mapped("libgstreamer-1.0"));
    EXPECT_FALSE(mapped("libQt6Multimedia"));
    EXPECT_FALSE(mapped("libQt6Pdf"));

    EXPECT_STREQ(yalo_rtc_state_json(nullptr), "");
    yalo_rtc_set_mic(nullptr, 1);
    EXPECT_STREQ(yalo_video_state_json(nullptr), "");
    EXPECT_EQ(yalo_pdf_page_count(nullptr), 0u);
    yalo_video_destroy(nullptr);
    yalo_pdf_close(nullptr);
    EXPECT_FALSE(mapped("libyalo_media.so"));
    EXPECT_FALSE(mapped("libyalo_pdf_service.so"));

    const auto& bytes = pdf::test_document_bytes();
    YaloPdf* document = yalo_pdf_open(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(yalo_pdf_page_count(document), 4u);
    yalo_pdf_close(document);
    EXPECT_TRUE(mapped("libQt6Pdf"));
    EXPECT_FALSE(mapped("libgstreamer-1.0"));

    YaloVideo* video = yalo_video_open((std::string(YALO_SOURCE_DIR) + "/assets/video-test.mp4").c_str(), 0);
    ASSERT_NE(video, nullptr);
    EXPECT_TRUE(mapped("libQt6Multimedia"));
    EXPECT_TRUE(mapped("libgstreamer-1.0"));
    EXPECT_NE(std::string(yalo_video_state_json(video)), "");
    yalo_video_destroy(video);

    YaloRtcHost* host = yalo_rtc_create(nullptr);
    ASSERT_NE(host, nullptr);
    EXPECT_NE(std::string(yalo_rtc_state_json(host)), "");
    yalo_rtc_destroy(host);
}

}  // namespace
