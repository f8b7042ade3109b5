#pragma once
// A small valid PDF of the given number of pages, each with its number as text.
#include <cstdio>
#include <string>
#include <vector>

namespace test_support {

inline std::string pdf_with_pages(int pages) {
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
    out += "trailer\n<</Size " + std::to_string(objects.size() + 1) + "/Root 1 0 R>>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

}  // namespace test_support
