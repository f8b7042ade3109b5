#pragma once
// Runs one text through every reader kind of a record and checks that they agree.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/json/codec.hpp"

namespace records_test {

namespace cj = core::json;

inline std::string strip_position(const std::string& text) {
    static const std::regex position(" at line [0-9]+ column [0-9]+$");
    return std::regex_replace(text, position, "");
}

enum class Kinds {
    All,        // bytes and parsed value agree on outcome and text
    BytesOnly,  // repeated keys, too-long arrays: the parsed value reads differently
};

// Reads `text` as T through the byte slice, the byte stream (1-byte and 7-byte
// chunks) and, where T has one and unless told otherwise, a parsed value; expects them to agree and
// gives the byte-slice result.
template <class T>
core::Result<T> read_all(const std::string& text, Kinds kinds = Kinds::All) {
    auto slice = cj::from_slice<T>(text);
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}}) {
        cj::ChunkedSource source(text, chunk);
        auto stream = cj::from_stream<T>(source);
        EXPECT_EQ(slice.has_value(), stream.has_value()) << text;
        if (slice && stream) { EXPECT_TRUE(*slice == *stream) << text; }
        if (!slice && !stream) { EXPECT_EQ(slice.error(), stream.error()) << text; }
    }
    if constexpr (cj::ValueReadable<T>) {
        if (kinds == Kinds::BytesOnly) return slice;
        auto parsed = cj::parse(text);
        if (parsed) {
            auto value = cj::from_value<T>(*parsed);
            EXPECT_EQ(slice.has_value(), value.has_value())
                << text << "\n bytes: " << (slice ? "ok" : slice.error())
                << "\n value: " << (value ? "ok" : value.error());
            if (slice && value) { EXPECT_TRUE(*slice == *value) << text; }
            if (!slice && !value) { EXPECT_EQ(strip_position(slice.error()), value.error()) << text; }
        } else {
            EXPECT_FALSE(slice.has_value()) << "bytes accepted what the JSON parser refused: " << text;
        }
    }
    return slice;
}

// Reads `text` as T through a parsed value only, for records that have no byte reader;
// text that is not JSON fails as the parser says.
template <class T>
core::Result<T> read_value(const std::string& text) {
    auto parsed = cj::parse(text);
    if (!parsed) return core::fail(parsed.error());
    return cj::from_value<T>(*parsed);
}

// One row of a table: the text, and either success or a part of the failure text.
struct Case {
    std::string text;
    std::string failure;  // empty: must read
    Kinds kinds = Kinds::All;
};

template <class T>
void run_table(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = read_all<T>(c.text, c.kinds);
        if (c.failure.empty()) {
            EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
        } else {
            ASSERT_FALSE(r.has_value()) << "expected failure: " << c.failure;
            EXPECT_NE(r.error().find(c.failure), std::string::npos) << r.error();
        }
    }
}

}  // namespace records_test
