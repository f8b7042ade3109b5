// The built-in test document, written out as a small PDF 1.4 file with the base-14
// Helvetica fonts and simple vector drawings.
#include <cstdio>
#include <string>
#include <vector>

#include "pdf/pdf.hpp"

namespace pdf {

namespace {

// Prints two decimals, then strips trailing zeros and a bare point: 600 gives "600.00" and then
// "600", 0.55 stays "0.55". The point stops the stripping, so the zeros of 600 itself survive.
std::string num(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    std::string text(buffer);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

// A closed path approximating a circle or ellipse with four Bezier curves.
std::string ellipse(double cx, double cy, double rx, double ry) {
    // Control point distance, as a share of the radius, at which a cubic Bezier curve closely
    // follows a quarter circle.
    const double k = 0.5523;
    std::string s;
    // Starts at the rightmost point and runs counterclockwise through top, left and bottom. The
    // result is only a path: the caller must append a painting operator such as "f".
    s += num(cx + rx) + " " + num(cy) + " m\n";
    s += num(cx + rx) + " " + num(cy + ry * k) + " " + num(cx + rx * k) + " " + num(cy + ry) + " " + num(cx) + " " +
         num(cy + ry) + " c\n";
    s += num(cx - rx * k) + " " + num(cy + ry) + " " + num(cx - rx) + " " + num(cy + ry * k) + " " + num(cx - rx) +
         " " + num(cy) + " c\n";
    s += num(cx - rx) + " " + num(cy - ry * k) + " " + num(cx - rx * k) + " " + num(cy - ry) + " " + num(cx) + " " +
         num(cy - ry) + " c\n";
    s += num(cx + rx * k) + " " + num(cy - ry) + " " + num(cx + rx) + " " + num(cy - ry * k) + " " + num(cx + rx) +
         " " + num(cy) + " c\nh\n";
    return s;
}

// Path of a rectangle with rounded corners, (x, y) being its lower left; the caller paints it.
// Edges and corner curves alternate counterclockwise from the bottom edge. r must not exceed half
// of w or h, or the straight edges would run backwards.
std::string rounded_frame(double x, double y, double w, double h, double r) {
    // Control points lie k from the end of the straight edge, so r - k from the corner: with r =
    // 24, k is about 13.26 and the rest 10.74.
    const double k = r * 0.5523;
    std::string s;
    s += num(x + r) + " " + num(y) + " m\n";
    s += num(x + w - r) + " " + num(y) + " l\n";
    s += num(x + w - r + k) + " " + num(y) + " " + num(x + w) + " " + num(y + r - k) + " " + num(x + w) + " " +
         num(y + r) + " c\n";
    s += num(x + w) + " " + num(y + h - r) + " l\n";
    s += num(x + w) + " " + num(y + h - r + k) + " " + num(x + w - r + k) + " " + num(y + h) + " " +
         num(x + w - r) + " " + num(y + h) + " c\n";
    s += num(x + r) + " " + num(y + h) + " l\n";
    s += num(x + r - k) + " " + num(y + h) + " " + num(x) + " " + num(y + h - r + k) + " " + num(x) + " " +
         num(y + h - r) + " c\n";
    s += num(x) + " " + num(y + r) + " l\n";
    s += num(x) + " " + num(y + r - k) + " " + num(x + r - k) + " " + num(y) + " " + num(x + r) + " " + num(y) +
         " c\nh\n";
    return s;
}

// The line goes into a PDF literal string unescaped, so it must hold no backslash or unbalanced
// parenthesis. The font must be a name in the page's resources, F1 or F2. BT resets the text
// position, which makes x and y page coordinates.
std::string text(const char* font, double size, double x, double y, const std::string& line) {
    return "BT /" + std::string(font) + " " + num(size) + " Tf " + num(x) + " " + num(y) + " Td (" + line +
           ") Tj ET\n";
}

std::string seed(double cx, double cy) {
    return "0.55 0.36 0.2 rg\n" + ellipse(cx, cy, 34, 22) + "f\n";
}

// The stem is stroked first, from 80 below cy to 40 above, so the filled leaves cover it where
// they meet. With cy = 330 its foot is at 250, the ground height of the second page.
std::string leaves(double cx, double cy) {
    std::string s = "0.2 0.55 0.3 RG 6 w\n" + num(cx) + " " + num(cy - 80) + " m " + num(cx) + " " + num(cy + 40) +
                    " l S\n";
    s += "0.3 0.68 0.38 rg\n";
    s += num(cx) + " " + num(cy) + " m " + num(cx - 70) + " " + num(cy + 10) + " " + num(cx - 90) + " " +
         num(cy + 60) + " " + num(cx - 100) + " " + num(cy + 70) + " c " + num(cx - 40) + " " + num(cy + 70) + " " +
         num(cx - 10) + " " + num(cy + 40) + " " + num(cx) + " " + num(cy) + " c f\n";
    s += num(cx) + " " + num(cy + 20) + " m " + num(cx + 70) + " " + num(cy + 30) + " " + num(cx + 90) + " " +
         num(cy + 80) + " " + num(cx + 100) + " " + num(cy + 90) + " c " + num(cx + 40) + " " + num(cy + 90) + " " +
         num(cx + 10) + " " + num(cy + 60) + " " + num(cx) + " " + num(cy + 20) + " c f\n";
    return s;
}

std::string sun(double cx, double cy) {
    std::string s = "0.98 0.75 0.15 rg 0.98 0.75 0.15 RG 5 w\n" + ellipse(cx, cy, 40, 40) + "f\n";
    // Directions of about unit length, 0.71 standing for the diagonal's 0.7071. Rays run from 52
    // to 72 from the centre, leaving a gap around the disc of radius 40.
    const double dirs[8][2] = {{1, 0}, {0.71, 0.71}, {0, 1}, {-0.71, 0.71}, {-1, 0}, {-0.71, -0.71}, {0, -1}, {0.71, -0.71}};
    for (const auto& d : dirs)
        s += num(cx + d[0] * 52) + " " + num(cy + d[1] * 52) + " m " + num(cx + d[0] * 72) + " " +
             num(cy + d[1] * 72) + " l S\n";
    return s;
}

// The soil line the drawings stand on, with a tuft of grass every 240 points.
std::string ground(double x0, double x1, double y) {
    std::string s = "0.55 0.42 0.3 RG 4 w\n" + num(x0) + " " + num(y) + " m " + num(x1) + " " + num(y) + " l S\n";
    s += "0.3 0.6 0.32 RG 2 w\n";
    // From 60 to 540 this puts tufts at 80 and 320; the next, 560, is past the end.
    for (double x = x0 + 20; x < x1; x += 240)
        s += num(x) + " " + num(y) + " m " + num(x - 6) + " " + num(y + 14) + " l " + num(x) + " " + num(y) +
             " m " + num(x + 6) + " " + num(y + 16) + " l S\n";
    return s;
}

// The drawing holds finished content operators and is inserted as it is; the other strings pass
// through text() and its limits on characters.
struct PageSpec {
    double width, height;
    std::string title, instruction, drawing, footer;
};

std::string page_content(const PageSpec& page) {
    // The q here pairs with the Q at the end, restoring the graphics state. PDF's origin is the
    // lower left, so heights below are subtracted from page.height to measure from the top.
    std::string s = "q\n0.07 0.4 0.27 RG 3 w\n" + rounded_frame(24, 24, page.width - 48, page.height - 48, 24) + "S\n";
    s += "0.09 0.28 0.21 rg\n" + text("F1", 12, 48, page.height - 60, "quenbrook classroom - test document");
    s += text("F2", 40, 48, page.height - 120, page.title);
    s += "0.3 0.3 0.3 rg\n" + text("F1", 16, 48, page.height - 154, page.instruction);
    s += page.drawing;
    // The fill colour is set again because the drawing leaves its own behind.
    s += "0.09 0.28 0.21 rg\n" + text("F1", 14, page.width - 96, 44, page.footer) + "Q\n";
    return s;
}

// Object numbers follow from the push order, and references are written before their targets
// exist: 1 catalog, 2 page tree, 3 and 4 fonts, then a page and its content in turn (5 and 6 up to
// 11 and 12), 13 the information. Inserting an object earlier means changing these numbers.
std::vector<std::uint8_t> build() {
    const std::vector<PageSpec> pages = {
        {600, 760, "Plant a Seed", "Draw a circle around the seed.", ground(60, 540, 290) + seed(300, 330), "1 / 4"},
        {600, 760, "Watch it Grow", "Colour the two leaves green.", ground(60, 540, 250) + leaves(300, 330), "2 / 4"},
        {600, 760, "Find the Sun", "Draw a line from the sun to the leaf.",
         sun(300, 420) + ground(60, 540, 120) + leaves(300, 200), "3 / 4"},
        {820, 560, "Mark this Page", "Mark it, turn away and come back.",
         ground(60, 760, 130) + sun(160, 260) + seed(420, 230) + leaves(640, 230), "4 / 4"},
    };
    std::vector<std::string> objects;  // object n is objects[n - 1]
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    // Four pages give 5, 7, 9 and 11, the even numbers between being their contents.
    for (std::size_t i = 0; i < pages.size(); ++i) kids += std::to_string(5 + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto& page = pages[i];
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + num(page.width) + " " + num(page.height) +
                          "] /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> /Contents " +
                          std::to_string(6 + 2 * i) + " 0 R >>");
        const std::string content = page_content(page);
        // Length counts the content alone, without the line break after "stream". The content ends
        // in a line break, so "endstream" starts its own line.
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
    }
    // The document information, last, named by the trailer.
    objects.push_back("<< /Title (Classroom test document) /Author (quenbrook classroom) "
                      "/Subject (Four pages to open, turn and mark on the board) "
                      "/Keywords (seed, leaves, sun, paging, ink) /Creator (quenbrook classroom) "
                      "/Producer (quenbrook classroom) /CreationDate (D:20261216130503Z) >>");
    std::string file = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it points at the object's number; the first is
        // 15, the size of the header.
        offsets.push_back(file.size());
        file += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = file.size();
    // The count includes the free entry for object 0, so 13 objects make 14 entries.
    file += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char line[24];
        // The format requires entries of exactly 20 bytes, so the space before the line break must
        // stay: 10 digits, space, 5 digits, space, n, space, line break.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        file += line;
    }
    // Info takes the last object's number, so nothing may be pushed after it.
    file += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R /Info " +
            std::to_string(objects.size()) + " 0 R >>\nstartxref\n" +
            std::to_string(xref) + "\n%%EOF\n";
    return {file.begin(), file.end()};
}

}  // namespace

const std::vector<std::uint8_t>& test_document_bytes() {
    // Built on the first call, once even if threads race, and then shared; callers get a reference
    // to the same bytes.
    static const std::vector<std::uint8_t> bytes = build();
    return bytes;
}

}  // namespace pdf
