"""What the service knows of stored file contents and the files it makes itself:
PDF page lists, video lengths, and small generated PDFs and PNGs. A leaf: it
imports nothing of the service but ids."""
import re
import struct
import zlib

from .common import new_id


def pdf_page_count(data):
    """Pages of a PDF: its page objects ("/Type /Page", not "/Pages"). Enough for the
    documents this service stores; at least one."""
    count = 0
    for match in re.finditer(rb"/Type\s*/Page(?![a-zA-Z])", data):
        count += 1
    return max(count, 1)


def pdf_pages(data):
    return [{"pageId": new_id()} for _ in range(pdf_page_count(data))]


def video_duration_ms(data):
    """The duration of an MP4 or QuickTime file from its movie header ("mvhd");
    0 when there is none."""
    at = data.find(b"mvhd")
    if at < 4:
        return 0
    body = at + 4
    try:
        version = data[body]
        if version == 1:
            timescale, duration = struct.unpack(">IQ", data[body + 20:body + 32])
        else:
            timescale, duration = struct.unpack(">II", data[body + 12:body + 20])
    except (IndexError, struct.error):
        return 0
    if timescale == 0 or duration in (0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF):
        return 0
    return duration * 1000 // timescale


def make_pdf(page_count):
    """A small valid PDF with one numbered line of text per page."""
    objects = [b"<</Type/Catalog/Pages 2 0 R>>", None, b"<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>"]
    kids = []
    for n in range(page_count):
        text = f"BT /F1 36 Tf 60 200 Td (Page {n + 1}) Tj ET".encode()
        objects.append(b"<</Length %d>>stream\n" % len(text) + text + b"\nendstream")
        content = len(objects)
        objects.append(b"<</Type/Page/Parent 2 0 R/MediaBox[0 0 420 315]/Contents %d 0 R"
                       b"/Resources<</Font<</F1 3 0 R>>>>>>" % content)
        kids.append(b"%d 0 R" % len(objects))
    objects[1] = b"<</Type/Pages/Kids[" + b" ".join(kids) + b"]/Count %d>>" % page_count
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<</Size %d/Root 1 0 R>>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def make_png(width, height):
    """A plain PNG: a blue to green gradient."""
    rows = b"".join(b"\x00" + bytes(c for x in range(width) for c in (40, 90 + 120 * x // width, 160))
                    for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
