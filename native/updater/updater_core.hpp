#pragma once
// The update check behind the updater's C functions: reading the appcast feed,
// choosing the newest update, downloading its installer and checking its Ed25519
// signature before anything may run it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yalo_native::updater {

struct Update {
    std::string version;        // build version compared against ours
    std::string display_version;
    std::string url;            // the installer
    std::string signature;      // Base64 Ed25519 signature of the installer's bytes
    std::optional<std::uint64_t> length;
};

// Reads a Sparkle-style RSS feed: <item>s with an <enclosure url length
// sparkle:version sparkle:shortVersionString sparkle:edSignature>, or the version in a
// <sparkle:version> element of the item. Items meant for another system are skipped.
// Fails with a reason on XML that does not read.
std::optional<std::vector<Update>> parse_appcast(std::string_view xml, std::string& reason);

// Dotted numeric version comparison ("1.10" > "1.9"); non-numeric parts compare as text.
int compare_versions(std::string_view a, std::string_view b);

// The newest update above `current`, if any.
std::optional<Update> newest_update(const std::vector<Update>& updates, std::string_view current);

// A usable public key: Base64 text of exactly 32 bytes.
std::optional<std::vector<std::uint8_t>> decode_public_key(std::string_view base64);

// Standard Base64 (padding required); none when malformed.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// Ed25519 check of `data` against a Base64 signature of 64 bytes.
bool verify_signature(const std::vector<std::uint8_t>& public_key, std::string_view signature_base64,
                      const std::vector<std::uint8_t>& data);

// Where installers may come from: https anywhere, or plain http on 127.0.0.1 when
// the feed itself is served there.
bool allowed_download_url(std::string_view url, std::string_view feed_url);

struct CheckResult {
    enum class Kind { NoUpdate, Installer, Error } kind = Kind::Error;
    std::string message;               // what went wrong, or the update found
    Update update;
    std::vector<std::uint8_t> installer;  // verified bytes (Kind::Installer)
};

// Time limits of the transfers. The feed has a fixed one. An installer can be large
// and the link slow: its download ends when no byte arrives for `stall`, or when it
// takes longer than the feed's limit plus its announced length at the slowest rate.
struct Limits {
    std::chrono::milliseconds feed{40'000};
    std::chrono::milliseconds stall{30'000};
    std::uint64_t slowest_bytes_per_second = 16 * 1024;
};

// The installer's overall limit; without an announced length, that of the largest
// installer taken.
std::chrono::milliseconds installer_limit(const Limits& limits, std::optional<std::uint64_t> length);

// One whole check: feed, choice, download, length and signature. `cancel` stops it
// between transfer chunks.
CheckResult check(std::string_view feed_url, std::string_view public_key_base64, std::string_view current_version,
                  const std::atomic<bool>& cancel, const Limits& limits = {});

}  // namespace yalo_native::updater
