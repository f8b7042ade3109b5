#pragma once
// Strict pull reader of JSON bytes, shared by every record reader.
//
// One reader serves both byte kinds: a byte slice already in memory (a
// std::string_view) and a byte stream that arrives in chunks (a ByteSource).
// It never builds a JSON tree: records pull keys and values straight into their
// fields, and undeclared members are skipped (validated, not kept).
//
// Failures carry one English text followed by " at line L column C". The reader
// stops at the first failure; afterwards every call fails.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace core::json {

// The deepest nesting of arrays and objects read from outside data. A parsed value is
// copied and written recursively, one stack frame per level.
inline constexpr std::size_t MAX_DEPTH = 128;

// A pull source of bytes, e.g. an HTTP answer body as it arrives.
// next_chunk() hands out the next run of bytes; the view must stay valid until the
// next call. An empty view means the end of the input. The reader asks again only
// after it has used up the previous chunk, and never after it saw the end.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::string_view next_chunk() = 0;
};

// A ByteSource over a text in memory that hands it out in chunks of a fixed size;
// handy for tests and for feeding collected bodies through the stream path.
class ChunkedSource final : public ByteSource {
public:
    explicit ChunkedSource(std::string_view bytes, std::size_t chunk = 4096)
        : bytes_(bytes), chunk_(chunk == 0 ? 1 : chunk) {}
    std::string_view next_chunk() override {
        std::string_view out = bytes_.substr(0, chunk_);
        bytes_.remove_prefix(out.size());
        return out;
    }

private:
    std::string_view bytes_;
    std::size_t chunk_;
};

// A JSON number as it was written: an unsigned integer, a negative integer, or a
// floating number (fraction, exponent, or an integer beyond 64 bits).
struct Number {
    enum Kind { Unsigned, Negative, Float } kind = Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double d = 0;
};

class Reader {
public:
    explicit Reader(std::string_view slice);
    explicit Reader(ByteSource& source);
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Next byte without consuming it; -1 at the end of the input.
    int peek() {
        if (cur_ == end_ && !refill()) return -1;
        return static_cast<unsigned char>(*cur_);
    }
    void advance() { ++cur_; }  // only after peek() gave a byte
    void skip_ws();
    // skip_ws() then peek().
    int peek_token() {
        skip_ws();
        return peek();
    }

    // Reads a string at the next '"' (after white space). The view holds the decoded
    // text and stays valid until the next read.
    bool read_string(std::string_view& out);
    bool read_number(Number& out);
    // Reads true or false.
    bool read_bool(bool& out);
    // Reads the literal null (the caller has seen 'n').
    bool read_null();
    // Skips one well-formed value of any kind, nested at most MAX_DEPTH deep, without
    // keeping it.
    bool skip_value();
    // Skips one value and gives its exact bytes (for values kept as free JSON).
    bool capture_value(std::string& out);

    // Object and array punctuation helpers. Each skips white space first. Opening one
    // more array or object than MAX_DEPTH fails.
    // At '{' or '[': consumes it; `more` tells whether a member/element follows.
    bool object_begin(bool& more);
    bool array_begin(bool& more);
    bool expect_colon();
    // After a member: true with `more` set when a ',' (then another member) or '}' follows.
    bool object_next(bool& more);
    // After an element: ',' gives more=true, ']' more=false (consumed).
    bool array_next(bool& more);

    // The whole input must end here (white space only).
    bool expect_end();

    // Fails with `text` plus the current position. Always returns false.
    bool fail(std::string_view text);
    // Fails as a value of the wrong type: reads the scalar at the cursor to describe
    // it ("string \"x\"", "integer `7`", "sequence", ...), then fails with
    // "invalid type: <that>, expected <expected>".
    bool fail_type(std::string_view expected);
    bool fail_eof(std::string_view what);  // "EOF while parsing <what>"

    bool failed() const { return failed_; }
    const std::string& error() const { return error_; }

private:
    bool refill();
    bool read_string_slow(std::string& into);
    bool skip_string();
    bool read_hex4(unsigned& out);
    bool validate_utf8_at(const char*& p, const char* end);
    bool match_literal(std::string_view word);
    void start_capture(std::string* into);
    void stop_capture();

    const char* cur_ = nullptr;
    const char* end_ = nullptr;
    const char* chunk_begin_ = nullptr;
    ByteSource* source_ = nullptr;
    bool at_end_ = false;
    std::uint64_t chunk_offset_ = 0;  // absolute offset of chunk_begin_
    std::uint64_t line_ = 1;
    std::uint64_t line_start_ = 0;  // absolute offset of the current line's first byte
    std::string scratch_;
    std::string* capture_ = nullptr;
    const char* capture_from_ = nullptr;
    bool failed_ = false;
    std::string error_;
    std::size_t depth_ = 0;  // arrays and objects open at the cursor
};

// Failure texts shared by the byte readers and the parsed-value readers.
namespace text {
std::string invalid_type(std::string_view unexpected, std::string_view expected);
std::string invalid_value(std::string_view unexpected, std::string_view expected);
std::string invalid_length(std::size_t found, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view variant, std::string_view expected);
std::string describe_string(std::string_view s);
std::string describe_number(const Number& n);
std::string format_double(double d);
}  // namespace text

}  // namespace core::json
