/*
 * Pulls JSON values, keys and punctuation out of a byte range and checks the grammar as it goes,
 * without building a tree. The methods share one cursor, cur_, inside the current chunk; peek()
 * calls refill() when the chunk is used up, so tokens may be split anywhere between chunks. A
 * caller looks at the next byte, then calls the reader that fits it, and walks containers with the
 * begin and next helpers, which keep the shared depth_ count. Decoded strings and number texts
 * share scratch_, so a result has to be used or copied before reading on. The first failure is
 * stored with its position and sent back as false through the callers.
 */
#include "core/json/reader.hpp"

#include <charconv>
#include <cstring>
#include <algorithm>
#include <limits>

namespace core::json {
namespace {

constexpr std::string_view TOO_DEEP = "recursion limit exceeded";

// Takes an int so that the -1 which peek() gives at the end of input simply counts as no digit,
// and digit loops stop there.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Length of the valid UTF-8 sequence at p (1..4), 0 when more bytes than `avail`
// are needed to tell, -1 when it is invalid (overlong, surrogate, beyond U+10FFFF).
int utf8_sequence(const unsigned char* p, std::size_t avail) {
    // Reads p[0] at once, so `avail` must be at least 1.
    unsigned char c = p[0];
    int len;
    if (c < 0x80) return 1;
    // Leads 0x80..0xbf are continuation bytes, 0xc0 and 0xc1 could only start overlong forms, and
    // anything above 0xf4 lies beyond U+10FFFF; these all end in -1.
    if (c >= 0xc2 && c <= 0xdf) len = 2;
    else if (c >= 0xe0 && c <= 0xef) len = 3;
    else if (c >= 0xf0 && c <= 0xf4) len = 4;
    else return -1;
    // Checks the bytes at hand before asking for more, so a bad continuation byte is reported even
    // in a cut sequence. For e2 82 ac the result is 0 with two bytes available and 3 with three;
    // e2 41 gives -1 with two.
    for (int k = 1; k < len; ++k) {
        if (static_cast<std::size_t>(k) >= avail) return 0;
        if ((p[k] & 0xc0) != 0x80) return -1;
    }
    // The second byte's narrower range is tested once the whole sequence is present, so reading
    // p[1] is within bounds here.
    if (len == 3) {
        if (c == 0xe0 && p[1] < 0xa0) return -1;  // overlong
        if (c == 0xed && p[1] >= 0xa0) return -1;  // surrogate
    } else if (len == 4) {
        if (c == 0xf0 && p[1] < 0x90) return -1;  // overlong
        if (c == 0xf4 && p[1] >= 0x90) return -1;  // beyond U+10FFFF
    }
    return len;
}

// The value of a well-formed number whose magnitude is beyond double: its sign with
// infinity when its decimal exponent is positive, else with zero.
double out_of_range_value(std::string_view t) {
    bool negative = !t.empty() && t[0] == '-';
    std::size_t i = negative ? 1 : 0;
    // Together with the exponent this estimates the power of ten. "1e400" gives 1 + 400 = 401,
    // hence infinity; "0.001e-400" gives -2 - 400 = -402, hence zero. A rough size is enough,
    // because the caller comes here only after from_chars reported the value out of range.
    long long magnitude = 0;  // decimal digits before the point, or minus the zeros after it
    while (i < t.size() && t[i] == '0') ++i;
    std::size_t int_start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    magnitude = static_cast<long long>(i - int_start);
    if (i < t.size() && t[i] == '.') {
        ++i;
        // Zeros after the point matter only when no nonzero digit stood before it; in "10.001" the
        // size is already settled by the 10.
        if (magnitude == 0) {
            while (i < t.size() && t[i] == '0') {
                --magnitude;
                ++i;
            }
        }
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool exp_negative = i < t.size() && t[i] == '-';
        if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
        long long exponent = 0;
        // The cap at 1000000000 keeps a very long exponent from overflowing the long long while
        // leaving its sign decisive.
        for (; i < t.size(); ++i) exponent = std::min<long long>(exponent * 10 + (t[i] - '0'), 1000000000LL);
        magnitude += exp_negative ? -exponent : exponent;
    }
    double v = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    // Negating 0.0 gives -0.0, so a tiny negative number keeps its sign.
    return negative ? -v : v;
}

// Expects a code point up to U+10FFFF that is no surrogate; read_string_slow sorts those out
// first. U+20AC takes the three-byte branch: 0xe0 | 2, 0x80 | 0x02, 0x80 | 0x2c, which is e2 82
// ac.
void append_utf8(std::string& s, unsigned cp) {
    if (cp < 0x80) {
        s.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        s.push_back(static_cast<char>(0xc0 | (cp >> 6)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
        s.push_back(static_cast<char>(0xe0 | (cp >> 12)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
        s.push_back(static_cast<char>(0xf0 | (cp >> 18)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
}

}  // namespace

// The bytes are not copied, so they must outlive the reader. With at_end_ set from the start,
// refill() returns false without moving the cursor, and the slice acts as the one and only chunk.
Reader::Reader(std::string_view slice)
    : cur_(slice.data()), end_(slice.data() + slice.size()), chunk_begin_(slice.data()), at_end_(true) {}

// Pulls nothing yet: the cursor and the end are both null and therefore equal, which makes the
// first peek() fetch the first chunk.
Reader::Reader(ByteSource& source) : source_(&source) {}

// Replaces the used-up chunk with the next one; callers come here when cur_ equals end_. A false
// result means the end of input, not a failure, and each caller decides whether the end is allowed
// at that point.
bool Reader::refill() {
    if (source_ == nullptr || at_end_) return false;
    // Has to run before next_chunk(), because the source may drop the old bytes then. A captured
    // value that spans chunks is thus collected piece by piece.
    if (capture_ != nullptr && capture_from_ != nullptr) capture_->append(capture_from_, cur_);
    std::string_view chunk = source_->next_chunk();
    // Adds the old chunk's length while the old pointers are still in place; before the first
    // chunk both are null and the difference is 0.
    chunk_offset_ += static_cast<std::uint64_t>(end_ - chunk_begin_);
    if (chunk.empty()) {
        at_end_ = true;
        // Null pointers keep cur_ == end_ true, and chunk_offset_ now equals the total length, so
        // fail() still computes a correct position at the end of the input.
        chunk_begin_ = cur_ = end_ = nullptr;
        capture_from_ = nullptr;
        return false;
    }
    chunk_begin_ = cur_ = chunk.data();
    end_ = chunk.data() + chunk.size();
    // The saved part of a running capture ended with the old chunk, so the next part begins at the
    // new chunk's first byte.
    capture_from_ = cur_;
    return true;
}

// Stops at the first other byte or quietly at the end of input. Line counting can live here
// because the string readers refuse a raw newline, so among the tokens only white space holds one.
void Reader::skip_ws() {
    for (;;) {
        while (cur_ != end_) {
            char c = *cur_;
            if (c == ' ' || c == '\t' || c == '\r') {
                ++cur_;
            } else if (c == '\n') {
                ++cur_;
                ++line_;
                // cur_ has already passed the newline, so this is the offset of the new line's
                // first byte, counted over all chunks.
                line_start_ = chunk_offset_ + static_cast<std::uint64_t>(cur_ - chunk_begin_);
            } else {
                return;
            }
        }
        if (!refill()) return;
    }
}

// Keeps the first failure: a later call leaves the stored text alone, so callers may pass false
// upwards, or fail again, without hiding the cause. The position is where the cursor stands now,
// so a method that moves on before failing shifts the column.
bool Reader::fail(std::string_view text) {
    if (failed_) return false;
    failed_ = true;
    std::uint64_t offset = chunk_offset_ + static_cast<std::uint64_t>(cur_ - chunk_begin_);
    error_.assign(text);
    error_ += " at line ";
    error_ += std::to_string(line_);
    error_ += " column ";
    // Columns start at 1 and count bytes, not characters: offset 12 on a line that began at offset
    // 10 is column 3.
    error_ += std::to_string(offset - line_start_ + 1);
    return false;
}

bool Reader::fail_eof(std::string_view what) {
    std::string t = "EOF while parsing ";
    t += what;
    return fail(t);
}

// The scalar is consumed in order to quote it, so the reported position lies just after it, and a
// malformed scalar ends with its own failure instead of the type mismatch. Arrays and objects are
// named by their first byte and not read.
bool Reader::fail_type(std::string_view expected) {
    if (failed_) return false;
    int c = peek_token();
    std::string unexpected;
    if (c == '"') {
        std::string_view s;
        if (!read_string(s)) return false;
        unexpected = text::describe_string(s);
    } else if (c == '-' || is_digit(c)) {
        Number n;
        if (!read_number(n)) return false;
        unexpected = text::describe_number(n);
    } else if (c == 't' || c == 'f') {
        bool b;
        if (!read_bool(b)) return false;
        unexpected = b ? "boolean `true`" : "boolean `false`";
    } else if (c == 'n') {
        if (!read_null()) return false;
        unexpected = "null";
    } else if (c == '[') {
        unexpected = "sequence";
    } else if (c == '{') {
        unexpected = "map";
    } else if (c < 0) {
        return fail_eof("a value");
    } else {
        return fail("expected value");
    }
    return fail(text::invalid_type(unexpected, expected));
}

// The cursor must stand on the opening quote. A plain string inside one chunk comes back as a view
// into that chunk, without a copy; an escape, a control character, doubtful UTF-8 or the chunk end
// sends the rest through read_string_slow. Because the view may point into the chunk or into
// scratch_, a later refill or number read can end it, so a key must be compared or copied before
// even expect_colon().
bool Reader::read_string(std::string_view& out) {
    ++cur_;  // the opening quote
    const char* start = cur_;
    const char* p = cur_;
    while (p != end_) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"') {
            out = std::string_view(start, static_cast<std::size_t>(p - start));
            cur_ = p + 1;
            return true;
        }
        if (c == '\\' || c < 0x20) break;
        if (c >= 0x80) {
            int len = utf8_sequence(reinterpret_cast<const unsigned char*>(p),
                                    static_cast<std::size_t>(end_ - p));
            if (len <= 0) break;  // invalid, or cut by the chunk end: the slow path decides
            p += len;
            continue;
        }
        ++p;
    }
    // Saves the checked part before the slow path can refill and lose the chunk. The cursor then
    // moves to the first unhandled byte, so nothing is read twice or left out.
    scratch_.assign(start, p);
    cur_ = p;
    if (!read_string_slow(scratch_)) return false;
    out = scratch_;
    return true;
}

// Reads through peek(), so the four digits may lie in different chunks. Each digit shifts the sum
// by one hex place: "20ac" becomes 0x20ac, and the result cannot exceed 0xffff. On a bad digit the
// cursor stays on it.
bool Reader::read_hex4(unsigned& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
        int c = peek();
        if (c < 0) return fail_eof("a string");
        unsigned v;
        if (c >= '0' && c <= '9') v = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') v = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') v = static_cast<unsigned>(c - 'A' + 10);
        else return fail("invalid escape");
        out = out * 16 + v;
        ++cur_;
    }
    return true;
}

// Appends decoded bytes to what `s` already holds, up to and including the closing quote, which is
// consumed but not stored. Each turn handles one character or escape and refills when needed.
bool Reader::read_string_slow(std::string& s) {
    for (;;) {
        if (cur_ == end_ && !refill()) return fail_eof("a string");
        unsigned char c = static_cast<unsigned char>(*cur_);
        if (c == '"') {
            ++cur_;
            return true;
        }
        if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
        if (c == '\\') {
            ++cur_;
            int e = peek();
            if (e < 0) return fail_eof("a string");
            ++cur_;
            switch (e) {
            case '"': s.push_back('"'); break;
            case '\\': s.push_back('\\'); break;
            case '/': s.push_back('/'); break;
            case 'b': s.push_back('\b'); break;
            case 'f': s.push_back('\f'); break;
            case 'n': s.push_back('\n'); break;
            case 'r': s.push_back('\r'); break;
            case 't': s.push_back('\t'); break;
            case 'u': {
                unsigned cp;
                if (!read_hex4(cp)) return false;
                // A trailing surrogate may only come as the second half of a pair, which is read
                // below, so one standing first is refused.
                if (cp >= 0xdc00 && cp <= 0xdfff) return fail("invalid unicode code point");
                if (cp >= 0xd800 && cp <= 0xdbff) {
                    int b = peek();
                    if (b != '\\') return b < 0 ? fail_eof("a string") : fail("lone leading surrogate in hex escape");
                    ++cur_;
                    b = peek();
                    if (b != 'u') return b < 0 ? fail_eof("a string") : fail("lone leading surrogate in hex escape");
                    ++cur_;
                    unsigned lo;
                    if (!read_hex4(lo)) return false;
                    if (lo < 0xdc00 || lo > 0xdfff) return fail("lone leading surrogate in hex escape");
                    cp = 0x10000 + ((cp - 0xd800) << 10) + (lo - 0xdc00);
                }
                append_utf8(s, cp);
                break;
            }
            default:
                return fail("invalid escape");
            }
            continue;
        }
        if (c < 0x80) {
            s.push_back(static_cast<char>(c));
            ++cur_;
            continue;
        }
        // A multi-byte character, possibly split between chunks.
        unsigned char seq[4];
        seq[0] = c;
        ++cur_;
        // With one byte a valid lead gives 0, meaning more bytes are needed; an invalid lead fails
        // here before another byte is requested.
        int need = utf8_sequence(seq, 1) == -1 ? -1 : 0;
        if (need == -1) return fail("invalid unicode code point");
        std::size_t have = 1;
        // Adds one byte at a time until the sequence is decided. utf8_sequence never asks for more
        // than the length its lead implies, so `have` stays within the four bytes of seq.
        for (;;) {
            int len = utf8_sequence(seq, have);
            if (len < 0) return fail("invalid unicode code point");
            if (len > 0) break;
            int b = peek();
            if (b < 0) return fail_eof("a string");
            seq[have++] = static_cast<unsigned char>(b);
            ++cur_;
        }
        s.append(reinterpret_cast<const char*>(seq), have);
    }
}

// Checks the grammar byte by byte while copying the text to scratch_, because from_chars needs one
// unbroken run and the number may be split between chunks. It stops at the first byte that cannot
// belong to the number and leaves that byte unread. Only the field of `out` that matches the kind
// is written; the others keep their old values.
bool Reader::read_number(Number& out) {
    std::string& t = scratch_;
    t.clear();
    bool negative = false;
    int c = peek();
    if (c == '-') {
        negative = true;
        t.push_back('-');
        ++cur_;
        c = peek();
    }
    if (c < 0) return fail_eof("a value");
    if (!is_digit(c)) return fail("invalid number");
    std::uint64_t acc = 0;
    bool overflow = false;
    bool is_float = false;
    if (c == '0') {
        t.push_back('0');
        ++cur_;
        c = peek();
        // JSON allows no leading zeros, so "01" fails while "0", "0.5" and "0e1" go on.
        if (is_digit(c)) return fail("invalid number");
    } else {
        while (is_digit(c)) {
            t.push_back(static_cast<char>(c));
            unsigned d = static_cast<unsigned>(c - '0');
            // Tests before multiplying, so acc never wraps. With acc 1844674407370955161 a final 5
            // still fits, giving the largest 64-bit value, but a 6 sets overflow. From then on acc
            // no longer counts, and the value is taken from the text as a float.
            if (acc > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
            else acc = acc * 10 + d;
            ++cur_;
            c = peek();
        }
    }
    if (c == '.') {
        is_float = true;
        t.push_back('.');
        ++cur_;
        c = peek();
        if (c < 0) return fail_eof("a value");
        if (!is_digit(c)) return fail("invalid number");
        while (is_digit(c)) {
            t.push_back(static_cast<char>(c));
            ++cur_;
            c = peek();
        }
    }
    if (c == 'e' || c == 'E') {
        is_float = true;
        // Both spellings are stored as a small 'e', so "1E+5" is converted from the text "1e+5".
        t.push_back('e');
        ++cur_;
        c = peek();
        if (c == '+' || c == '-') {
            t.push_back(static_cast<char>(c));
            ++cur_;
            c = peek();
        }
        if (c < 0) return fail_eof("a value");
        if (!is_digit(c)) return fail("invalid number");
        while (is_digit(c)) {
            t.push_back(static_cast<char>(c));
            ++cur_;
            c = peek();
        }
    }
    // A negative integer may reach 2^63, one more than a positive int64 can hold:
    // -9223372036854775808 stays an integer and -9223372036854775809 becomes a float.
    constexpr std::uint64_t min_magnitude = std::uint64_t{1} << 63;
    // "-0" is the float -0.0, not the integer 0, so no integer field takes it.
    if (is_float || overflow || (negative && (acc == 0 || acc > min_magnitude))) {
        double d = 0;
        auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
        if (ec == std::errc::result_out_of_range && ptr == t.data() + t.size()) {
            // Beyond double: too large fails (as in the platform parser), too small is zero.
            d = out_of_range_value(t);
            // An infinity of either sign is refused; 0.0 and -0.0 both compare equal to 0 and are
            // kept.
            if (d != 0) return fail("number out of range");
        } else if (ec != std::errc() || ptr != t.data() + t.size()) {
            return fail("invalid number");
        }
        out.kind = Number::Float;
        out.d = d;
        return true;
    }
    if (negative) {
        out.kind = Number::Negative;
        // The smallest int64 has no positive counterpart, so it is set directly instead of by
        // negating.
        out.i = acc == min_magnitude ? std::numeric_limits<std::int64_t>::min()
                                     : -static_cast<std::int64_t>(acc);
    } else {
        out.kind = Number::Unsigned;
        out.u = acc;
    }
    return true;
}

// Checks just the letters of the word. In "nullx" the x is left unread and fails at the next
// punctuation or end check.
bool Reader::match_literal(std::string_view word) {
    for (char w : word) {
        int c = peek();
        if (c < 0) return fail_eof("a value");
        if (c != w) return fail("expected ident");
        ++cur_;
    }
    return true;
}

bool Reader::read_bool(bool& out) {
    int c = peek();
    if (c == 't') {
        out = true;
        return match_literal("true");
    }
    // Any byte other than 't' is measured against "false", so a wrong start fails there with
    // "expected ident".
    out = false;
    return match_literal("false");
}

bool Reader::read_null() { return match_literal("null"); }

bool Reader::skip_string() {
    std::string_view ignored;
    return read_string(ignored);
}

// Walks nested values with an explicit stack instead of recursion. For {"a":[1,2]} the stack grows
// to "{[", the 1 is followed by another element, and after the 2 the inner loop closes ']' and
// then '}', leaving the stack empty and the value complete. depth_ also counts containers the
// caller has opened, so the limit covers both together.
bool Reader::skip_value() {
    std::string stack;  // open containers, '{' or '['
    for (;;) {
        // A value.
        int c = peek_token();
        switch (c) {
        case '{': {
            if (depth_ >= MAX_DEPTH) return fail(TOO_DEEP);
            ++cur_;
            c = peek_token();
            if (c == '}') {
                // An empty container is finished on the spot, without touching depth_ or the
                // stack; the decrement in object_next and array_next belongs to non-empty ones.
                ++cur_;
                break;
            }
            if (c != '"') return c < 0 ? fail_eof("an object") : fail("key must be a string");
            if (!skip_string() || !expect_colon()) return false;
            // The key and colon are already consumed, so the next turn of the outer loop starts at
            // the member's value.
            ++depth_;
            stack.push_back('{');
            continue;
        }
        case '[': {
            if (depth_ >= MAX_DEPTH) return fail(TOO_DEEP);
            ++cur_;
            c = peek_token();
            if (c == ']') {
                ++cur_;
                break;
            }
            ++depth_;
            stack.push_back('[');
            continue;
        }
        case '"':
            if (!skip_string()) return false;
            break;
        case 't':
        case 'f': {
            bool b;
            if (!read_bool(b)) return false;
            break;
        }
        case 'n':
            if (!read_null()) return false;
            break;
        default:
            if (c == '-' || is_digit(c)) {
                Number n;
                if (!read_number(n)) return false;
                break;
            }
            return c < 0 ? fail_eof("a value") : fail("expected value");
        }
        // After a value: close containers or move to the next member/element.
        for (;;) {
            // One finished value may close several containers in a row, so this repeats until a
            // further member or element follows or nothing is open.
            if (stack.empty()) return true;
            bool more;
            if (stack.back() == '{') {
                if (!object_next(more)) return false;
                if (more) {
                    if (!skip_string() || !expect_colon()) return false;
                    break;
                }
            } else {
                if (!array_next(more)) return false;
                if (more) break;
            }
            stack.pop_back();
        }
    }
}

void Reader::start_capture(std::string* into) {
    capture_ = into;
    capture_from_ = cur_;
}

void Reader::stop_capture() {
    if (capture_ != nullptr && capture_from_ != nullptr) capture_->append(capture_from_, cur_);
    capture_ = nullptr;
    capture_from_ = nullptr;
}

// White space is skipped before the capture starts, so `out` begins with the value's first byte;
// white space inside the value is kept. After a failure `out` holds the part consumed so far.
bool Reader::capture_value(std::string& out) {
    out.clear();
    skip_ws();
    start_capture(&out);
    bool ok = skip_value();
    stop_capture();
    return ok;
}

// The cursor must stand on '{'. With `more` set it is left on the key's quote, and the caller
// repeats read_string, expect_colon, the value and object_next until `more` is false. The depth
// test comes first, so even an empty object fails at the limit.
bool Reader::object_begin(bool& more) {
    if (depth_ >= MAX_DEPTH) return fail(TOO_DEEP);
    ++cur_;
    int c = peek_token();
    if (c == '}') {
        ++cur_;
        more = false;
        return true;
    }
    if (c != '"') return c < 0 ? fail_eof("an object") : fail("key must be a string");
    // Raised only for a non-empty object, to be matched by the decrement when object_next meets
    // '}'.
    ++depth_;
    more = true;
    return true;
}

// Leaves the cursor on the first element without checking what it is; the element's own reader
// refuses a wrong byte. Each element must be followed by array_next, which undoes the depth count
// at ']'.
bool Reader::array_begin(bool& more) {
    if (depth_ >= MAX_DEPTH) return fail(TOO_DEEP);
    ++cur_;
    int c = peek_token();
    if (c == ']') {
        ++cur_;
        more = false;
        return true;
    }
    if (c < 0) return fail_eof("a list");
    ++depth_;
    more = true;
    return true;
}

bool Reader::expect_colon() {
    int c = peek_token();
    if (c == ':') {
        ++cur_;
        return true;
    }
    return c < 0 ? fail_eof("an object") : fail("expected `:`");
}

// Call it once the member's value is consumed. After a comma the next byte must be a quote, so the
// caller can go straight to read_string; {"a":1,} fails as a trailing comma.
bool Reader::object_next(bool& more) {
    int c = peek_token();
    if (c == ',') {
        ++cur_;
        c = peek_token();
        if (c == '}') return fail("trailing comma");
        if (c != '"') return c < 0 ? fail_eof("an object") : fail("key must be a string");
        more = true;
        return true;
    }
    if (c == '}') {
        ++cur_;
        --depth_;
        more = false;
        return true;
    }
    return c < 0 ? fail_eof("an object") : fail("expected `,` or `}`");
}

bool Reader::array_next(bool& more) {
    int c = peek_token();
    if (c == ',') {
        ++cur_;
        c = peek_token();
        if (c == ']') return fail("trailing comma");
        if (c < 0) return fail_eof("a list");
        more = true;
        return true;
    }
    if (c == ']') {
        ++cur_;
        --depth_;
        more = false;
        return true;
    }
    return c < 0 ? fail_eof("a list") : fail("expected `,` or `]`");
}

// An earlier failure also gives false here, so this last call can stand for the success of the
// whole read.
bool Reader::expect_end() {
    if (failed_) return false;
    if (peek_token() >= 0) return fail("trailing characters");
    return true;
}

namespace text {

std::string invalid_type(std::string_view unexpected, std::string_view expected) {
    std::string t = "invalid type: ";
    t += unexpected;
    t += ", expected ";
    t += expected;
    return t;
}

std::string invalid_value(std::string_view unexpected, std::string_view expected) {
    std::string t = "invalid value: ";
    t += unexpected;
    t += ", expected ";
    t += expected;
    return t;
}

std::string invalid_length(std::size_t found, std::string_view expected) {
    std::string t = "invalid length ";
    t += std::to_string(found);
    t += ", expected ";
    t += expected;
    return t;
}

std::string missing_field(std::string_view key) {
    std::string t = "missing field `";
    t += key;
    t += '`';
    return t;
}

std::string duplicate_field(std::string_view key) {
    std::string t = "duplicate field `";
    t += key;
    t += '`';
    return t;
}

// `expected` goes in as given, while the variant is put in backticks, so the caller words and
// quotes the list of choices.
std::string unknown_variant(std::string_view variant, std::string_view expected) {
    std::string t = "unknown variant `";
    t += variant;
    t += "`, expected ";
    t += expected;
    return t;
}

std::string describe_string(std::string_view s) {
    std::string t = "string \"";
    t += s;
    t += '"';
    return t;
}

std::string format_double(double d) {
    char buf[64];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, d);
    std::string t(buf, ec == std::errc() ? ptr : buf);
    // Gives a whole number a fraction so that it reads as a float: "2" becomes "2.0". Texts with a
    // point or an exponent stay as they are, and the letters n and i do the same for "inf" and
    // "nan".
    if (t.find_first_of(".eni") == std::string::npos) t += ".0";
    return t;
}

std::string describe_number(const Number& n) {
    switch (n.kind) {
    case Number::Unsigned: return "integer `" + std::to_string(n.u) + "`";
    case Number::Negative: return "integer `" + std::to_string(n.i) + "`";
    case Number::Float: break;
    }
    return "floating point `" + format_double(n.d) + "`";
}

}  // namespace text
}  // namespace core::json
