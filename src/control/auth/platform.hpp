#pragma once
// The two platform services that sign-in needs from the native layer: the system
// credential store and the browser launch. The process entry installs the native
// layer's functions; until then (and in processes without a native layer) the store
// fails every operation with -1 and no browser opens. Tests install their own.
#include <cstdint>

namespace control::auth {

// Operation 0 read (answers the byte count), 1 write, 2 delete (0); -25300 when the
// entry does not exist; -1 for any other failure.
using CredentialFunction = std::int32_t (*)(std::int32_t operation, const char* name, std::uint8_t* buffer,
                                            std::int32_t length);
// Non-zero when the address was handed to the browser.
using OpenUrlFunction = std::int32_t (*)(const char* url);

struct Platform {
    CredentialFunction credential = nullptr;
    OpenUrlFunction open_url = nullptr;
};

void set_platform(Platform platform);
Platform platform();

}  // namespace control::auth
