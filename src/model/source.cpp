/*
 * Reads and writes the tagged choice between an upload and an asset version. In the object form
 * the tag may come after the fields, so the other members are buffered as parsed values and
 * decoded once the whole object has been read. In the array form the tag comes first, so the
 * fields are read straight from the bytes. Both paths fill a local variant value and move it into
 * the output only on success.
 */
#include "model/source.hpp"

#include <utility>
#include <vector>

namespace model {
namespace {

namespace cj = core::json;
using Members = std::vector<std::pair<std::string, cj::Json>>;

constexpr std::string_view tag_matcher = "variant identifier";
// Only used in error texts; keep it in step with the tags that variant_from_tag accepts.
constexpr std::string_view tag_values = "`upload` or `asset_version`";

// Reads the buffered members as the fields of variant V: exact keys, undeclared
// ones ignored, a repeated key fails, the first missing key in declaration order fails.
template <class V>
bool read_members(const Members& members, V& out, cj::ValueError& e) {
    constexpr std::size_t n = cj::detail::field_count<V>;
    static constexpr auto readers = cj::detail::value_readers<V>(std::make_index_sequence<n>{});
    std::uint64_t seen = 0;
    for (const auto& [key, value] : members) {
        int idx = cj::field_index<V>(key);
        if (idx < 0) continue;
        // Only declared keys are checked for repeats, since undeclared ones have already been
        // skipped. The check precedes the decoding, so a second assetId fails as a duplicate even
        // if its value is bad.
        if (seen >> idx & 1) return e.fail(cj::text::duplicate_field(key));
        seen |= std::uint64_t{1} << idx;
        if (!readers[static_cast<std::size_t>(idx)](value, out, e)) return false;
    }
    for (std::size_t i = 0; i < n; ++i)
        if (!(seen >> i & 1)) return e.fail(cj::text::missing_field(cj::detail::keys_of<V>[i]));
    return true;
}

bool read_members(const Members& members, int variant, Source& out, cj::ValueError& e) {
    // Any number but 0 is read as an asset version, so callers must have refused unknown tags
    // first, as read_tag does.
    if (variant == 0) {
        Source::Upload u;
        if (!read_members(members, u, e)) return false;
        out.value = std::move(u);
    } else {
        Source::AssetVersion a;
        if (!read_members(members, a, e)) return false;
        out.value = std::move(a);
    }
    return true;
}

bool read_tag(cj::Reader& r, int& variant) {
    if (r.peek_token() != '"') return r.fail_type(tag_matcher);
    std::string_view tag;
    if (!r.read_string(tag)) return false;
    variant = Source::variant_from_tag(tag);
    if (variant < 0) return r.fail(cj::text::unknown_variant(tag, tag_values));
    return true;
}

// The variant's fields from the array form, after the tag.
template <class V>
bool read_array_fields(cj::Reader& r, bool more, Source& out) {
    constexpr std::size_t n = cj::detail::field_count<V>;
    static constexpr auto readers = cj::detail::byte_readers<V>(std::make_index_sequence<n>{});
    V v;
    std::size_t count = 0;
    // Here more tells whether another element follows the tag. A short array ends the loop early:
    // ["upload", "a"] leaves count at 1 of 2 and fails with length 1, the tag not being counted.
    for (; count < n && more; ++count)
        if (!readers[count](r, v) || !r.array_next(more)) return false;
    if (count < n) return r.fail(cj::text::invalid_length(count, cj::array_description<V>()));
    if (more) {
        // Surplus elements are skipped but counted, so the error carries the full length:
        // ["upload", "a", "b", "c"] reports 3.
        while (more) {
            if (!r.skip_value() || !r.array_next(more)) return false;
            ++count;
        }
        return r.fail(cj::text::invalid_length(count, cj::array_description<V>()));
    }
    out.value = std::move(v);
    return true;
}

}  // namespace

int Source::variant_from_tag(std::string_view tag) {
    // The numbers follow the order of the alternatives in the variant, and the match is exact, so
    // "Upload" gives -1.
    if (tag == "upload") return 0;
    if (tag == "asset_version") return 1;
    return -1;
}

core::Result<Source> Source::from_json(core::json::Reader& reader) { return cj::read_one<Source>(reader); }


nlohmann::ordered_json Source::to_json() const { return cj::write(*this); }

}  // namespace model

namespace core::json {

bool Codec<model::Source>::read(Reader& r, model::Source& out) {
    int c = r.peek_token();
    if (c == '{') {
        bool more;
        if (!r.object_begin(more)) return false;
        int variant = -1;
        model::Members members;
        while (more) {
            std::string_view key;
            if (!r.read_string(key)) return false;
            if (key == "kind") {
                // A variant of 0 or more means a tag was already read, because an unknown tag ends
                // the read at once.
                if (variant >= 0) return r.fail(text::duplicate_field("kind"));
                if (!r.expect_colon() || !model::read_tag(r, variant)) return false;
            } else {
                // Copied before the reader moves on, so the buffered member does not hang on the
                // view returned for the key.
                std::string k(key);
                if (!r.expect_colon()) return false;
                Json value;
                if (!Codec<Json>::read(r, value)) return false;
                members.emplace_back(std::move(k), std::move(value));
            }
            if (!r.object_next(more)) return false;
        }
        // Checked before the members are decoded, as without the tag there is no telling which
        // fields to expect; a missing tag is thus reported ahead of a missing or bad field.
        if (variant < 0) return r.fail(text::missing_field("kind"));
        ValueError e;
        if (!model::read_members(members, variant, out, e)) return r.fail(e.text);
        return true;
    }
    if (c == '[') {
        bool more;
        if (!r.array_begin(more)) return false;
        // An empty array has no tag either, so it gives the same error as an object without
        // "kind".
        if (!more) return r.fail(text::missing_field("kind"));
        int variant;
        if (!model::read_tag(r, variant) || !r.array_next(more)) return false;
        if (variant == 0) return model::read_array_fields<model::Source::Upload>(r, more, out);
        return model::read_array_fields<model::Source::AssetVersion>(r, more, out);
    }
    return r.fail_type(model::Source::description);
}

Json Codec<model::Source>::write(const model::Source& v) {
    Json obj = Json::object();
    Json fields;
    if (const auto* u = std::get_if<model::Source::Upload>(&v.value)) {
        obj["kind"] = "upload";
        fields = Codec<model::Source::Upload>::write(*u);
    } else {
        obj["kind"] = "asset_version";
        fields = Codec<model::Source::AssetVersion>::write(std::get<model::Source::AssetVersion>(v.value));
    }
    // The fields are added after the tag to keep "kind" in front. A variant field keyed "kind"
    // would overwrite the tag here, so none may use that name.
    for (auto it = fields.begin(); it != fields.end(); ++it) obj[it.key()] = it.value();
    return obj;
}

}  // namespace core::json
