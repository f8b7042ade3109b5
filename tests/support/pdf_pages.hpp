#pragma once
// Small PDFs made in the tests: valid ones of a given number of pages, each with its
// number as text, and hostile ones as a careless or malicious uploader makes them.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace test_support {

// Numbered objects (1, 2, ...) with a cross-reference table and a trailer whose root
// is object 1, followed by `trailer_extra` entries.
inline std::string pdf_of_objects(const std::vector<std::string>& objects, const std::string& trailer_extra = "") {
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    char line[32];
    for (auto o : offsets) {
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        out += line;
    }
    out += "trailer\n<</Size " + std::to_string(objects.size() + 1) + "/Root 1 0 R" + trailer_extra + ">>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// With `password_protected`, the document carries a standard security handler whose
// check value matches no empty password: a reader without the password cannot open it.
inline std::string pdf_with_pages(int pages, bool password_protected = false) {
    std::vector<std::string> objects{"<</Type/Catalog/Pages 2 0 R>>", "", "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>"};
    std::string kids;
    for (int n = 0; n < pages; ++n) {
        std::string text = "BT /F1 36 Tf 60 200 Td (Page " + std::to_string(n + 1) + ") Tj ET";
        objects.push_back("<</Length " + std::to_string(text.size()) + ">>stream\n" + text + "\nendstream");
        std::size_t content = objects.size();
        objects.push_back("<</Type/Page/Parent 2 0 R/MediaBox[0 0 420 315]/Contents " + std::to_string(content) +
                          " 0 R/Resources<</Font<</F1 3 0 R>>>>>>");
        kids += (kids.empty() ? "" : " ") + std::to_string(objects.size()) + " 0 R";
    }
    objects[1] = "<</Type/Pages/Kids[" + kids + "]/Count " + std::to_string(pages) + ">>";
    if (!password_protected) return pdf_of_objects(objects);
    const std::string check(64, '7');  // 32 bytes in hexadecimal
    objects.push_back("<</Filter/Standard/V 1/R 2/Length 40/P -4/O<" + check + ">/U<" + check + ">>>");
    return pdf_of_objects(objects, "/Encrypt " + std::to_string(objects.size()) +
                                       " 0 R/ID[<0123456789abcdef0123456789abcdef><0123456789abcdef0123456789abcdef>]");
}

// A page tree whose root lists itself as its only kid.
inline std::string pdf_with_self_referring_page_tree() {
    return pdf_of_objects({"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[2 0 R]/Count 1>>"});
}

// One page whose content stream is about 2 MB of deflate data that inflates to
// `inflated` zero bytes. Made from one compressed MiB repeated: after a full flush the
// compressor starts afresh, so every further MiB compresses to the same bytes.
inline std::string pdf_with_flate_bomb(std::uint64_t inflated = 2ull << 30) {
    const std::size_t chunk = 1 << 20;
    std::vector<unsigned char> zeros(chunk, 0), out(chunk);
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    auto step = [&](std::size_t in, int flush) {
        z.next_in = zeros.data();
        z.avail_in = static_cast<uInt>(in);
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, flush);
        return std::string(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
    };
    const std::string first = step(chunk, Z_FULL_FLUSH);
    const std::string repeated = step(chunk, Z_FULL_FLUSH);
    const std::string last = step(0, Z_FINISH);
    deflateEnd(&z);
    const std::uint64_t chunks = inflated / chunk;
    std::string data = "\x78\xda" + first;
    for (std::uint64_t i = 1; i < chunks; ++i) data += repeated;
    data += last;
    // Adler-32 of n zero bytes: a stays 1, b is n times 1.
    const std::uint32_t adler = static_cast<std::uint32_t>((chunks * chunk) % 65521) << 16 | 1u;
    for (int shift = 24; shift >= 0; shift -= 8) data += static_cast<char>((adler >> shift) & 0xFF);
    return pdf_of_objects({"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                           "<</Type/Page/Parent 2 0 R/MediaBox[0 0 600 800]/Contents 4 0 R>>",
                           "<</Length " + std::to_string(data.size()) + "/Filter/FlateDecode>>stream\n" + data +
                               "\nendstream"});
}

}  // namespace test_support
