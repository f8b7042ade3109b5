#pragma once
// Declarative JSON records.
//
// A record lists its fields once, in declaration order:
//
//     struct Playback {
//         bool playing = false;
//         std::uint64_t position_ms = 0;
//         ...
//         static constexpr auto json_fields() {
//             return core::json::record<Playback>("struct Playback",
//                 core::json::field("playing", &Playback::playing),
//                 core::json::field("positionMs", &Playback::position_ms), ...);
//         }
//         CORE_JSON_RECORD(Playback)
//     };
//
// From that list follow the object form and the array form, the three reader kinds
// (a parsed nlohmann::ordered_json value; a byte stream; a byte slice — the last two
// through one core::json::Reader) and the writer. The field's C++ type picks its JSON
// kind: std::string text, bool, float/double numbers (any JSON number), exact
// integers (std::int32_t, std::uint32_t, std::uint64_t: no fraction or exponent, in
// range), core::Uuid, core::uint63, std::optional<T> (absent or null = nothing),
// std::vector<T> (JSON array), nlohmann::ordered_json (free value), and nested
// records. A type with its own rules specialises core::json::Codec.
//
// Rules: keys match exactly; undeclared keys are skipped; a declared key seen twice
// fails in the byte readers (a parsed value keeps the last one); a missing required
// field fails naming the first one in declaration order; the array form holds every
// field in order (optional ones as null), except a field declared with
// `defaulted_field`, which reads as absent where the array ends before it; a short
// array then fails at the next field that is not defaulted.
#include <array>
#include <bit>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/reader.hpp"
#include "core/json/uint63.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace core::json {

using Json = nlohmann::ordered_json;

// Failure of a parsed-value reader (no position).
struct ValueError {
    std::string text;
    bool fail(std::string t) {
        text = std::move(t);
        return false;
    }
};

// "string \"x\"", "integer `7`", "floating point `1.5`", "boolean `true`", "null",
// "sequence" or "map": how a failure names the value it met.
std::string describe_value(const Json& value);

// The compact JSON text of a value (no white space between tokens). Text that is
// not valid UTF-8 is replaced rather than failing the write.
std::string dump(const Json& value);

// Reads one JSON document into a value; failure text from the platform reader, or
// "recursion limit exceeded" for arrays and objects nested deeper than MAX_DEPTH.
// Every parse of outside data goes through here.
Result<Json> parse(std::string_view bytes);
// The same into nlohmann's unordered value (the call engine's answers).
Result<nlohmann::json> parse_unordered(std::string_view bytes);

template <class T, class Enable = void>
struct Codec;

// Whether T has a reader from a parsed value (a record has one only when each of its
// fields has one: `Source` is read from bytes only, and so is whatever holds it).
template <class T>
concept ValueReadable = requires(const Json& v, T& out, ValueError& e) {
    { Codec<T>::read_value(v, out, e) } -> std::same_as<bool>;
};

// ---- field declarations -------------------------------------------------------

template <class R, class M>
struct Field {
    using record_type = R;
    using member_type = M;
    std::string_view key;
    M R::*member;
    bool defaulted;
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member) {
    return {key, member, false};
}

// A field that reads as absent where the array form ends before it (its kind must read
// absent: an optional, or a text that reads a missing value as empty).
template <class R, class M>
constexpr Field<R, M> defaulted_field(std::string_view key, M R::*member) {
    return {key, member, true};
}

template <class R, class... F>
struct RecordSpec {
    std::string_view description;  // "struct Placement"
    std::tuple<F...> fields;
    static constexpr std::size_t size = sizeof...(F);
};

template <class R, class... F>
constexpr RecordSpec<R, F...> record(std::string_view description, F... fields) {
    static_assert(sizeof...(F) <= 64, "at most 64 fields");
    return {description, {fields...}};
}

template <class T>
concept IsRecord = requires { T::json_fields(); };

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// ---- the generic entry points -------------------------------------------------

// One value at the reader's position (a record nested in a larger document).
template <class T>
bool read(Reader& r, T& out) {
    return Codec<T>::read(r, out);
}
template <class T>
bool read_value(const Json& v, T& out, ValueError& e) {
    return Codec<T>::read_value(v, out, e);
}
template <class T>
Json write(const T& v) {
    return Codec<T>::write(v);
}

// Reads one value at the reader's position; the input may go on after it.
template <class T>
Result<T> read_one(Reader& r) {
    T out{};
    if (!Codec<T>::read(r, out)) return fail(r.error());
    return out;
}

// Reads a whole document from a byte slice: one value, then white space only.
template <class T>
Result<T> from_slice(std::string_view bytes) {
    Reader r(bytes);
    T out{};
    if (!Codec<T>::read(r, out) || !r.expect_end()) return fail(r.error());
    return out;
}

// Reads a whole document from a byte stream, as the bytes arrive.
template <class T>
Result<T> from_stream(ByteSource& source) {
    Reader r(source);
    T out{};
    if (!Codec<T>::read(r, out) || !r.expect_end()) return fail(r.error());
    return out;
}

// Reads from an already parsed value.
template <class T>
Result<T> from_value(const Json& v) {
    T out{};
    ValueError e;
    if (!Codec<T>::read_value(v, out, e)) return fail(std::move(e.text));
    return out;
}

// A list of records (the elements in order; the first failing element fails all).
template <class T>
Result<std::vector<T>> list_from_json(const Json& v) {
    return from_value<std::vector<T>>(v);
}
template <class T>
Result<std::vector<T>> list_from_json(Reader& r) {
    return read_one<std::vector<T>>(r);
}

// ---- scalar codecs ------------------------------------------------------------

template <>
struct Codec<std::string> {
    static bool read(Reader& r, std::string& out) {
        if (r.peek_token() != '"') return r.fail_type("a string");
        std::string_view s;
        if (!r.read_string(s)) return false;
        out.assign(s);
        return true;
    }
    static bool read_value(const Json& v, std::string& out, ValueError& e) {
        if (!v.is_string()) return e.fail(text::invalid_type(describe_value(v), "a string"));
        out = v.get_ref<const std::string&>();
        return true;
    }
    static Json write(const std::string& v) { return v; }
};

template <>
struct Codec<bool> {
    static bool read(Reader& r, bool& out) {
        int c = r.peek_token();
        if (c != 't' && c != 'f') return r.fail_type("a boolean");
        return r.read_bool(out);
    }
    static bool read_value(const Json& v, bool& out, ValueError& e) {
        if (!v.is_boolean()) return e.fail(text::invalid_type(describe_value(v), "a boolean"));
        out = v.get<bool>();
        return true;
    }
    static Json write(bool v) { return v; }
};

// Floating fields take any JSON number; integers are converted.
template <class F>
struct FloatCodec {
    static constexpr std::string_view name = sizeof(F) == 4 ? "f32" : "f64";
    static bool read(Reader& r, F& out) {
        int c = r.peek_token();
        if (c != '-' && !(c >= '0' && c <= '9')) return r.fail_type(name);
        Number n;
        if (!r.read_number(n)) return false;
        switch (n.kind) {
        case Number::Unsigned: out = static_cast<F>(n.u); break;
        case Number::Negative: out = static_cast<F>(n.i); break;
        case Number::Float: out = static_cast<F>(n.d); break;
        }
        return true;
    }
    static bool read_value(const Json& v, F& out, ValueError& e) {
        if (v.is_number_unsigned()) out = static_cast<F>(v.get<std::uint64_t>());
        else if (v.is_number_integer()) out = static_cast<F>(v.get<std::int64_t>());
        else if (v.is_number_float()) out = static_cast<F>(v.get<double>());
        else return e.fail(text::invalid_type(describe_value(v), name));
        return true;
    }
    // A float is written as the double that equals it; a value that is not finite as null.
    static Json write(F v) {
        double d = static_cast<double>(v);
        if (d != d || d == std::numeric_limits<double>::infinity() ||
            d == -std::numeric_limits<double>::infinity())
            return nullptr;
        return d;
    }
};
template <>
struct Codec<float> : FloatCodec<float> {};
template <>
struct Codec<double> : FloatCodec<double> {};

// Integer fields: a JSON number without fraction or exponent that fits the type.
template <class I>
struct IntegerCodec {
    static constexpr std::string_view name = std::is_same_v<I, std::uint64_t>   ? "u64"
                                             : std::is_same_v<I, std::uint32_t> ? "u32"
                                             : std::is_same_v<I, std::int32_t>  ? "i32"
                                                                                : "i64";
    static bool fits_unsigned(std::uint64_t u) {
        return u <= static_cast<std::uint64_t>(std::numeric_limits<I>::max());
    }
    static bool fits_negative(std::int64_t i) {
        if (i >= 0) return fits_unsigned(static_cast<std::uint64_t>(i));
        return std::is_signed_v<I> && i >= static_cast<std::int64_t>(std::numeric_limits<I>::min());
    }
    static bool read(Reader& r, I& out) {
        int c = r.peek_token();
        if (c != '-' && !(c >= '0' && c <= '9')) return r.fail_type(name);
        Number n;
        if (!r.read_number(n)) return false;
        switch (n.kind) {
        case Number::Float:
            return r.fail(text::invalid_type(text::describe_number(n), name));
        case Number::Unsigned:
            if (!fits_unsigned(n.u)) return r.fail(text::invalid_value(text::describe_number(n), name));
            out = static_cast<I>(n.u);
            return true;
        case Number::Negative:
            if (!fits_negative(n.i)) return r.fail(text::invalid_value(text::describe_number(n), name));
            out = static_cast<I>(n.i);
            return true;
        }
        return false;
    }
    static bool read_value(const Json& v, I& out, ValueError& e) {
        if (v.is_number_unsigned()) {
            auto u = v.get<std::uint64_t>();
            if (!fits_unsigned(u)) return e.fail(text::invalid_value(describe_value(v), name));
            out = static_cast<I>(u);
            return true;
        }
        if (v.is_number_integer()) {
            auto i = v.get<std::int64_t>();
            if (!fits_negative(i)) return e.fail(text::invalid_value(describe_value(v), name));
            out = static_cast<I>(i);
            return true;
        }
        return e.fail(text::invalid_type(describe_value(v), name));
    }
    static Json write(I v) { return v; }
};
template <>
struct Codec<std::uint64_t> : IntegerCodec<std::uint64_t> {};
template <>
struct Codec<std::uint32_t> : IntegerCodec<std::uint32_t> {};
template <>
struct Codec<std::int32_t> : IntegerCodec<std::int32_t> {};
template <>
struct Codec<std::int64_t> : IntegerCodec<std::int64_t> {};

// UUID ids: one of the four text forms; written as 36 lower-case characters.
template <>
struct Codec<Uuid> {
    static constexpr std::string_view name = "a UUID string";
    static bool read(Reader& r, Uuid& out) {
        if (r.peek_token() != '"') return r.fail_type(name);
        std::string_view s;
        if (!r.read_string(s)) return false;
        auto id = Uuid::parse(s);
        if (!id) return r.fail(id.error());
        out = *id;
        return true;
    }
    static bool read_value(const Json& v, Uuid& out, ValueError& e) {
        if (!v.is_string()) return e.fail(text::invalid_type(describe_value(v), name));
        auto id = Uuid::parse(v.get_ref<const std::string&>());
        if (!id) return e.fail(id.error());
        out = *id;
        return true;
    }
    static Json write(const Uuid& v) { return v.to_string(); }
};

template <>
struct Codec<uint63> {
    static constexpr std::string_view name = "a uint63 decimal string";
    static bool read(Reader& r, uint63& out) {
        if (r.peek_token() != '"') return r.fail_type(name);
        std::string_view s;
        if (!r.read_string(s)) return false;
        auto n = uint63::parse(s);
        if (!n) return r.fail(n.error());
        out = *n;
        return true;
    }
    static bool read_value(const Json& v, uint63& out, ValueError& e) {
        if (!v.is_string()) return e.fail(text::invalid_type(describe_value(v), name));
        auto n = uint63::parse(v.get_ref<const std::string&>());
        if (!n) return e.fail(n.error());
        out = *n;
        return true;
    }
    static Json write(const uint63& v) { return v.to_string(); }
};

// A free JSON value, held unchanged (object keys in document order).
template <>
struct Codec<Json> {
    static bool read(Reader& r, Json& out);
    static bool read_value(const Json& v, Json& out, ValueError&) {
        out = v;
        return true;
    }
    static Json write(const Json& v) { return v; }
};

template <class T>
struct Codec<std::optional<T>> {
    static bool read(Reader& r, std::optional<T>& out) {
        if (r.peek_token() == 'n') {
            out.reset();
            return r.read_null();
        }
        out.emplace();
        return Codec<T>::read(r, *out);
    }
    static bool read_value(const Json& v, std::optional<T>& out, ValueError& e)
        requires ValueReadable<T>
    {
        if (v.is_null()) {
            out.reset();
            return true;
        }
        out.emplace();
        return Codec<T>::read_value(v, *out, e);
    }
    static Json write(const std::optional<T>& v) { return v ? Codec<T>::write(*v) : Json(nullptr); }
};

template <class T>
struct Codec<std::vector<T>> {
    static constexpr std::string_view name = "a sequence";
    static bool read(Reader& r, std::vector<T>& out) {
        if (r.peek_token() != '[') return r.fail_type(name);
        out.clear();
        bool more;
        if (!r.array_begin(more)) return false;
        while (more) {
            out.emplace_back();
            if (!Codec<T>::read(r, out.back()) || !r.array_next(more)) {
                out.clear();
                return false;
            }
        }
        return true;
    }
    static bool read_value(const Json& v, std::vector<T>& out, ValueError& e)
        requires ValueReadable<T>
    {
        if (!v.is_array()) return e.fail(text::invalid_type(describe_value(v), name));
        out.clear();
        out.reserve(v.size());
        for (const auto& element : v) {
            out.emplace_back();
            if (!Codec<T>::read_value(element, out.back(), e)) {
                out.clear();
                return false;
            }
        }
        return true;
    }
    static Json write(const std::vector<T>& v) {
        Json a = Json::array();
        for (const auto& element : v) a.push_back(Codec<T>::write(element));
        return a;
    }
};

// ---- records ------------------------------------------------------------------

namespace detail {

template <class R>
inline constexpr auto spec_of = R::json_fields();

template <class R>
inline constexpr std::size_t field_count = decltype(spec_of<R>)::size;

template <class R, std::size_t I>
using member_t = typename std::tuple_element_t<I, decltype(spec_of<R>.fields)>::member_type;

template <class R, std::size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> keys(std::index_sequence<I...>) {
    return {std::get<I>(spec_of<R>.fields).key...};
}
template <class R>
inline constexpr auto keys_of = keys<R>(std::make_index_sequence<field_count<R>>{});

template <class R, std::size_t... I>
constexpr std::uint64_t optional_mask(std::index_sequence<I...>) {
    return ((is_optional<member_t<R, I>>::value ? (std::uint64_t{1} << I) : 0) | ... | 0);
}
template <class R>
inline constexpr std::uint64_t optional_mask_of = optional_mask<R>(std::make_index_sequence<field_count<R>>{});

template <class R, std::size_t... I>
constexpr std::uint64_t defaulted_mask(std::index_sequence<I...>) {
    return (std::uint64_t{0} | ... |
            (std::get<I>(spec_of<R>.fields).defaulted ? (std::uint64_t{1} << I) : std::uint64_t{0}));
}

// Where an array form of `from` elements falls short: the first field from there on that
// is not defaulted (a defaulted one is taken as absent), or the field count when none.
template <class R>
constexpr std::size_t first_required_from(std::size_t from) {
    constexpr std::uint64_t defaulted = defaulted_mask<R>(std::make_index_sequence<field_count<R>>{});
    std::size_t i = from;
    while (i < field_count<R> && (defaulted >> i & 1) != 0) ++i;
    return i;
}

template <class R, std::size_t I>
bool read_field(Reader& r, R& out) {
    constexpr auto f = std::get<I>(spec_of<R>.fields);
    return Codec<member_t<R, I>>::read(r, out.*(f.member));
}
template <class R, std::size_t I>
bool read_field_value(const Json& v, R& out, ValueError& e) {
    constexpr auto f = std::get<I>(spec_of<R>.fields);
    return Codec<member_t<R, I>>::read_value(v, out.*(f.member), e);
}

template <class R, std::size_t... I>
constexpr auto byte_readers(std::index_sequence<I...>) {
    return std::array<bool (*)(Reader&, R&), sizeof...(I)>{&read_field<R, I>...};
}
template <class R, std::size_t... I>
constexpr auto value_readers(std::index_sequence<I...>) {
    return std::array<bool (*)(const Json&, R&, ValueError&), sizeof...(I)>{&read_field_value<R, I>...};
}

template <class R, std::size_t... I>
void write_fields(const R& v, Json& obj, std::index_sequence<I...>) {
    (
        [&] {
            constexpr auto f = std::get<I>(spec_of<R>.fields);
            const auto& m = v.*(f.member);
            if constexpr (is_optional<member_t<R, I>>::value) {
                if (!m) return;
            }
            obj[std::string(f.key)] = Codec<member_t<R, I>>::write(m);
        }(),
        ...);
}

template <class R, std::size_t... I>
constexpr bool fields_value_readable(std::index_sequence<I...>) {
    return (ValueReadable<member_t<R, I>> && ...);
}

std::string array_description(std::string_view description, std::size_t fields);

}  // namespace detail

// The index of the declared field with exactly this key, or -1 (undeclared).
template <class R>
int field_index(std::string_view key) {
    const auto& keys = detail::keys_of<R>;
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key) return static_cast<int>(i);
    return -1;
}

template <class R>
std::string description() {
    return std::string(detail::spec_of<R>.description);
}

template <class R>
std::string array_description() {
    return detail::array_description(detail::spec_of<R>.description, detail::field_count<R>);
}

template <IsRecord R>
struct Codec<R> {
    static constexpr std::size_t N = detail::field_count<R>;

    static bool missing(std::uint64_t seen, std::string& key) {
        constexpr std::uint64_t required = ~detail::optional_mask_of<R> &
                                           (N == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << N) - 1));
        std::uint64_t absent = required & ~seen;
        if (absent == 0) return false;
        key = detail::keys_of<R>[static_cast<std::size_t>(std::countr_zero(absent))];
        return true;
    }

    static bool read(Reader& r, R& out) {
        static constexpr auto readers = detail::byte_readers<R>(std::make_index_sequence<N>{});
        int c = r.peek_token();
        if (c == '{') {
            bool more;
            if (!r.object_begin(more)) return false;
            std::uint64_t seen = 0;
            while (more) {
                std::string_view key;
                if (!r.read_string(key)) return false;
                int idx = field_index<R>(key);
                if (idx >= 0 && (seen >> idx & 1))
                    return r.fail(text::duplicate_field(detail::keys_of<R>[static_cast<std::size_t>(idx)]));
                if (!r.expect_colon()) return false;
                if (idx < 0) {
                    if (!r.skip_value()) return false;
                } else {
                    seen |= std::uint64_t{1} << idx;
                    if (!readers[static_cast<std::size_t>(idx)](r, out)) return false;
                }
                if (!r.object_next(more)) return false;
            }
            std::string key;
            if (missing(seen, key)) return r.fail(text::missing_field(key));
            return true;
        }
        if (c == '[') {
            bool more;
            if (!r.array_begin(more)) return false;
            std::size_t i = 0;
            for (; i < N && more; ++i) {
                if (!readers[i](r, out) || !r.array_next(more)) return false;
            }
            if (i < N) {
                const std::size_t short_at = detail::first_required_from<R>(i);
                if (short_at < N) return r.fail(text::invalid_length(short_at, array_description<R>()));
                return true;
            }
            if (more) return r.fail("trailing characters");
            return true;
        }
        return r.fail_type(detail::spec_of<R>.description);
    }

    static bool read_value(const Json& v, R& out, ValueError& e)
        requires(detail::fields_value_readable<R>(std::make_index_sequence<N>{}))
    {
        static constexpr auto readers = detail::value_readers<R>(std::make_index_sequence<N>{});
        if (v.is_object()) {
            std::uint64_t seen = 0;
            for (auto it = v.begin(); it != v.end(); ++it) {
                int idx = field_index<R>(it.key());
                if (idx < 0) continue;
                seen |= std::uint64_t{1} << idx;
                if (!readers[static_cast<std::size_t>(idx)](it.value(), out, e)) return false;
            }
            std::string key;
            if (missing(seen, key)) return e.fail(text::missing_field(key));
            return true;
        }
        if (v.is_array()) {
            std::size_t n = v.size();
            for (std::size_t i = 0; i < n && i < N; ++i)
                if (!readers[i](v[i], out, e)) return false;
            if (n < N && detail::first_required_from<R>(n) < N)
                return e.fail(text::invalid_length(detail::first_required_from<R>(n), array_description<R>()));
            if (n > N) return e.fail(text::invalid_length(n, "fewer elements in array"));
            return true;
        }
        return e.fail(text::invalid_type(describe_value(v), detail::spec_of<R>.description));
    }

    static Json write(const R& v) {
        Json obj = Json::object();
        detail::write_fields(v, obj, std::make_index_sequence<N>{});
        return obj;
    }
};

}  // namespace core::json

// Declares the named readers of a record inside its struct:
//   from_json(const nlohmann::ordered_json&)  parsed value
//   from_json(core::json::Reader&)            byte slice or byte stream, one value
//   field_from_key(key)                       field index, or -1 for an undeclared key
//   expecting()                               the description failures name
// A record's readers by the kinds it is read in: from a parsed value, from bytes (a
// slice or a stream, through one Reader), or both.
#define CORE_JSON_VALUE_READER(Type)                                                        \
    static ::core::Result<Type> from_json(const ::nlohmann::ordered_json& value) {          \
        return ::core::json::from_value<Type>(value);                                       \
    }
#define CORE_JSON_BYTE_READER(Type)                                                         \
    static ::core::Result<Type> from_json(::core::json::Reader& reader) {                   \
        return ::core::json::read_one<Type>(reader);                                        \
    }
#define CORE_JSON_KEYS(Type)                                                                \
    static int field_from_key(std::string_view key) { return ::core::json::field_index<Type>(key); } \
    static std::string expecting() { return ::core::json::description<Type>(); }

#define CORE_JSON_RECORD(Type) CORE_JSON_VALUE_READER(Type) CORE_JSON_BYTE_READER(Type) CORE_JSON_KEYS(Type)
// Read only from a parsed value (board records, shared-reading parts).
#define CORE_JSON_VALUE_RECORD(Type) CORE_JSON_VALUE_READER(Type) CORE_JSON_KEYS(Type)
// Read only from bytes (the service's records, read from answer bodies).
#define CORE_JSON_BYTE_RECORD(Type) CORE_JSON_BYTE_READER(Type) CORE_JSON_KEYS(Type)

// Declares `to_json()`: the object form, keys in declaration order, optional
// fields that hold nothing left out.
#define CORE_JSON_WRITER(Type) \
    ::nlohmann::ordered_json to_json() const { return ::core::json::write<Type>(*this); }
