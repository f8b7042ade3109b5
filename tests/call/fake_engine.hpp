/*
 * Replaces the media engine so that the call host can be tested without devices or a network.
 * FakeProvider hands out the one engine it holds and counts acquire and release. The engine notes
 * many calls by name, in order, and keeps parameters, media, commands and JSON requests in members
 * of their own. It reports nothing by itself: tests fire events through the saved callback
 * pointer, which is null before registration and after removal.
 */
#pragma once
// A scripted engine: records the calls the host makes; tests fire the callbacks.
#include <map>
#include <string>
#include <vector>

#include "call/call_host.hpp"
#include "rtc/engine.hpp"

namespace call_test {

struct FakeEngine final : rtc::Engine {
    // Calls that concern one remote user carry the id after a space, as in "start_remote_view
    // bob". Encoder settings, custom media and commands are not listed here, so the size of this
    // list does not show them.
    std::vector<std::string> calls;
    rtc::EngineCallback* callback = nullptr;
    rtc::VideoRenderCallback* local_render = nullptr;
    std::map<std::string, rtc::VideoRenderCallback*> remote_render;
    rtc::EnterParams entered;
    rtc::EncoderParam encoder;
    std::vector<std::vector<std::uint8_t>> videos;
    int misaligned_videos = 0;  // test pictures handed over off a 32-byte boundary
    std::vector<std::vector<std::int16_t>> audios;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> commands;  // (cmd, length)
    std::vector<std::string> experimental;
    // device_count returns this for whatever kind of device is asked about.
    std::optional<std::uint32_t> cameras = 1u;
    bool accept_commands = true;

    std::size_t count(const std::string& name) const {
        std::size_t n = 0;
        // The whole entry must match, user id included; each comparison adds 0 or 1.
        for (auto& c : calls) n += c == name;
        return n;
    }

    const char* version() override { return "fake 1.0"; }
    void set_console_enabled(bool) override { calls.push_back("set_console_enabled"); }
    void set_log_level(std::int32_t) override { calls.push_back("set_log_level"); }
    void add_callback(rtc::EngineCallback* cb) override { callback = cb; calls.push_back("add_callback"); }
    void remove_callback(rtc::EngineCallback* cb) override {
        // Removing a pointer that is not the registered one leaves the registration in place.
        if (callback == cb) callback = nullptr;
        calls.push_back("remove_callback");
    }
    void enter_room(const rtc::EnterParams& p, std::int32_t) override { entered = p; calls.push_back("enter_room"); }
    void exit_room() override { calls.push_back("exit_room"); }
    void set_local_video_render_callback(std::int32_t f, std::int32_t, rtc::VideoRenderCallback* cb) override {
        // Only a BGRA32 registration is kept. Another format clears the pointer just as null does,
        // though the call is still listed.
        local_render = f == rtc::PIXEL_FORMAT_BGRA32 ? cb : nullptr;
        calls.push_back("set_local_render");
    }
    void set_remote_video_render_callback(const char* user, std::int32_t f, std::int32_t,
                                          rtc::VideoRenderCallback* cb) override {
        if (cb && f == rtc::PIXEL_FORMAT_BGRA32) remote_render[user] = cb;
        else remote_render.erase(user);
        calls.push_back("set_remote_render");
    }
    void set_video_encoder_param(const rtc::EncoderParam& p) override { encoder = p; }
    void enable_custom_video_capture(std::int32_t, bool) override {}
    void enable_custom_audio_capture(bool) override {}
    void send_custom_video_data(std::int32_t, const rtc::VideoFrame& f) override {
        if (reinterpret_cast<std::uintptr_t>(f.data) % 32 != 0) ++misaligned_videos;
        // The bytes are copied because the buffer belongs to the caller, who may reuse it for the
        // next picture.
        videos.emplace_back(f.data, f.data + f.length);
    }
    void send_custom_audio_data(const rtc::AudioFrame& f) override {
        const auto* s = reinterpret_cast<const std::int16_t*>(f.data);
        // length counts bytes and a sample has two, so 640 bytes become 320 samples.
        audios.emplace_back(s, s + f.length / 2);
    }
    std::uint64_t generate_custom_pts() override { return 0; }
    void mute_all_remote_audio(bool) override {}
    void set_audio_playout_volume(std::int32_t) override {}
    void start_local_preview() override { calls.push_back("start_local_preview"); }
    void stop_local_preview() override { calls.push_back("stop_local_preview"); }
    void start_remote_view(const char* user, std::int32_t) override { calls.push_back(std::string("start_remote_view ") + user); }
    void stop_remote_view(const char* user, std::int32_t) override { calls.push_back(std::string("stop_remote_view ") + user); }
    void stop_all_remote_view() override { calls.push_back("stop_all_remote_view"); }
    void start_local_audio(std::int32_t) override { calls.push_back("start_local_audio"); }
    void stop_local_audio() override { calls.push_back("stop_local_audio"); }
    void mute_local_audio(bool m) override { calls.push_back(m ? "mute_local_audio" : "unmute_local_audio"); }
    std::optional<std::uint32_t> device_count(std::int32_t) override { return cameras; }
    bool send_custom_cmd_msg(std::uint32_t cmd, const std::uint8_t*, std::uint32_t length, bool, bool) override {
        // Recorded before the answer is given, so commands the engine refuses are counted too. The
        // payload is not kept.
        commands.emplace_back(cmd, length);
        return accept_commands;
    }
    void call_experimental_api(const char* json) override { experimental.emplace_back(json); }
};

struct FakeProvider final : rtc::EngineProvider {
    // Held by value, so the record can still be read after the host has released the engine;
    // release clears nothing.
    FakeEngine engine;
    int acquired = 0, released = 0;
    rtc::Engine* acquire() override { ++acquired; return &engine; }
    void release(rtc::Engine*) override { ++released; }
};

}  // namespace call_test
