#pragma once
// A call host that does what the test scripts: it records every call made to it as a
// line ("enter me room 011", "mic on", "key pmk-2", "leave"), answers `next` as its
// state (and `changes` as its count of changes), and hands out the pictures of `frames`.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "scene/media/session_core.hpp"

namespace test_support {

struct ScriptedCallHost : scene::media::CallHost {
    using Json = nlohmann::ordered_json;
    // Whether the entry line names the synthetic-media switch before mic and camera.
    explicit ScriptedCallHost(bool entry_names_synthetic = true) : entry_names_synthetic_(entry_names_synthetic) {}

    Json next = Json{{"phase", 0}};
    std::vector<std::string> calls;
    std::map<std::string, scene::media::RtcFrame> frames;
    bool accept_key = true;
    int state_reads = 0;
    // The count of changes it reports; nothing: read on every poll.
    std::optional<std::uint64_t> changes;

    void enter_room(const scene::media::RtcCredentials& c, const std::string& room, bool synthetic, bool mic,
                    bool camera) override {
        calls.push_back("enter " + c.user_id + " " + room + " " +
                        (entry_names_synthetic_ ? std::to_string(synthetic) : std::string()) + std::to_string(mic) +
                        std::to_string(camera));
        next = Json{{"phase", 1}};
        if (changes) ++*changes;
    }
    void leave_room() override {
        calls.push_back("leave");
        if (next.value("phase", 0) != 0) next["phase"] = 3;
        if (changes) ++*changes;
    }
    void set_mic(bool on) override { calls.push_back(on ? "mic on" : "mic off"); }
    void set_camera(bool on) override { calls.push_back(on ? "camera on" : "camera off"); }
    Json state() override {
        ++state_reads;
        return next;
    }
    std::optional<std::uint64_t> state_changes() override { return changes; }
    std::optional<scene::media::RtcFrame> copy_frame(const std::string& user, std::uint64_t after,
                                                     std::vector<std::uint8_t>&) override {
        auto it = frames.find(user);
        if (it == frames.end() || it->second.seq <= after) return std::nullopt;
        return it->second;
    }
    bool update_private_map_key(const std::string& key) override {
        calls.push_back("key " + key);
        return accept_key;
    }
    std::string query_text(std::uint32_t, const std::string&) override { return ""; }

private:
    bool entry_names_synthetic_;
};

}  // namespace test_support
