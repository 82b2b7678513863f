/*
 * Writes and reads just enough PNG to compare colours in page tests. solid_png lays out unfiltered
 * rows, wraps them in a zlib stream of stored blocks and frames that with chunk(). read_png goes
 * the other way: it gathers the IDAT data, inflates it and undoes the row filters into PngPixels.
 * Failures to read come back as text, not exceptions.
 */
#pragma once
// PNG pictures for the page tests, without the desktop's image library
// (which only the shell may include): a one-colour picture written plainly
// (stored deflate blocks), and the pixels of the window's own picture of
// itself read back (8-bit RGB or RGBA, not interlaced) through Beast's
// inflate.
#include <boost/beast/zlib/inflate_stream.hpp>
#include <boost/crc.hpp>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <string>
#include <string_view>

namespace trelvin::testing {

struct PngPixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 0;
    std::string rows;  // unfiltered, top to bottom, no filter bytes

    // Red, green and blue of one pixel.
    std::array<unsigned char, 3> rgb(std::uint32_t x, std::uint32_t y) const {
        // Pixels are packed without row padding: at width 4 with 3 channels, (1, 2) starts at (2 *
        // 4 + 1) * 3 = 27. x and y are not checked, so they must lie inside the picture.
        const std::size_t at = (static_cast<std::size_t>(y) * width + x) * static_cast<std::size_t>(channels);
        return {static_cast<unsigned char>(rows[at]), static_cast<unsigned char>(rows[at + 1]),
                static_cast<unsigned char>(rows[at + 2])};
    }
};

namespace png_detail {

inline void put32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

inline std::uint32_t get32(std::string_view s, std::size_t at) {
    std::uint32_t v = 0;
    // The cast to unsigned matters: a plain char of 0x80 or more would be sign-extended and
    // overwrite the higher bytes.
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

// The length counts the body alone, while the checksum covers type and body.
inline void chunk(std::string& out, std::string_view type, std::string_view body) {
    put32(out, static_cast<std::uint32_t>(body.size()));
    const std::string typed = std::string(type) + std::string(body);
    out += typed;
    boost::crc_32_type crc;
    crc.process_bytes(typed.data(), typed.size());
    put32(out, crc.checksum());
}

// Picks the neighbour nearest to a + b - c, with ties going to a, then b. For 10, 20, 15 the
// estimate is 15, so c wins.
inline int paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

}  // namespace png_detail

// A width × height picture of one opaque colour.
inline std::string solid_png(std::uint32_t width, std::uint32_t height, unsigned char r, unsigned char g,
                             unsigned char b) {
    using namespace png_detail;
    std::string raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        // Each row starts with its filter type, here 0 for none.
        raw += '\0';
        for (std::uint32_t x = 0; x < width; ++x)
            raw += std::string{static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
    }
    std::string z = "\x78\x01";
    // A stored block holds at most 65535 bytes, so 70000 become blocks of 65535 and 4465. The at
    // == 0 test still gives an empty picture its one final block.
    for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        // The first byte marks the last block; then come the length and its complement, low byte
        // first: 7 is written 07 00 f8 ff.
        z += static_cast<char>(at + n >= raw.size() ? 1 : 0);
        z += static_cast<char>(n & 0xff);
        z += static_cast<char>(n >> 8);
        z += static_cast<char>(~n & 0xff);
        z += static_cast<char>((~n >> 8) & 0xff);
        z.append(raw, at, n);
    }
    // Adler-32 of the uncompressed bytes, which ends a zlib stream. Reducing at each step keeps
    // both sums far from overflow.
    std::uint32_t a = 1, s = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        s = (s + a) % 65521;
    }
    put32(z, (s << 16) | a);
    std::string header;
    put32(header, width);
    put32(header, height);
    // 8 bits a channel, colour type 2 (RGB), then default compression, filtering and no interlace.
    // The explicit length keeps the zero bytes.
    header += std::string("\x08\x02\x00\x00\x00", 5);
    std::string out = "\x89PNG\r\n\x1a\n";
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", z);
    chunk(out, "IEND", "");
    return out;
}

inline std::expected<PngPixels, std::string> read_png(std::string_view bytes) {
    using namespace png_detail;
    // 33 is the 8-byte signature plus a whole IHDR chunk: 12 bytes of framing and 13 of header.
    if (bytes.size() < 33 || bytes.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8))
        return std::unexpected("not a PNG");
    PngPixels p;
    std::string z;
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const std::uint32_t n = get32(bytes, at);
        const std::string_view type = bytes.substr(at + 4, 4);
        if (at + 12 + n > bytes.size()) return std::unexpected("a chunk runs past the end");
        const std::string_view body = bytes.substr(at + 8, n);
        if (type == "IHDR") {
            p.width = get32(body, 0);
            p.height = get32(body, 4);
            if (body[8] != 8 || body[12] != 0) return std::unexpected("not 8-bit, or interlaced");
            p.channels = body[9] == 6 ? 4 : body[9] == 2 ? 3 : 0;
            if (p.channels == 0) return std::unexpected("neither RGB nor RGBA");
            // The limit also bounds the buffer allocated below, to about 268 MB for RGBA.
            if (p.width == 0 || p.height == 0 || p.width > 8192 || p.height > 8192)
                return std::unexpected("an odd size");
        } else if (type == "IDAT") {
            // IDAT chunks are pieces of one zlib stream and may split it anywhere, so they are
            // joined before inflating. Other chunks are skipped, and checksums are not compared.
            z.append(body);
        }
        at += 12 + n;
    }
    if (p.channels == 0 || z.size() < 2) return std::unexpected("no header or no data");
    const std::size_t stride = static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.channels);
    std::string raw((stride + 1) * p.height, '\0');
    boost::beast::zlib::inflate_stream inflate;
    boost::beast::zlib::z_params zs;
    zs.next_in = z.data() + 2;  // past the zlib header: Beast inflates raw deflate
    zs.avail_in = z.size() - 2;
    zs.next_out = raw.data();
    zs.avail_out = raw.size();
    boost::system::error_code ec;
    while (zs.avail_out > 0 && !ec) inflate.write(zs, boost::beast::zlib::Flush::sync, ec);
    // A full buffer is the test of success, not ec, which may also report the normal end of the
    // stream.
    if (zs.avail_out > 0) return std::unexpected("the data ends early: " + ec.message());
    p.rows.assign(stride * p.height, '\0');
    const int bpp = p.channels;
    // Rows are restored top to bottom and left to right, because the predictors read bytes already
    // restored in p.rows, not the filtered ones.
    for (std::uint32_t y = 0; y < p.height; ++y) {
        const unsigned char filter = static_cast<unsigned char>(raw[y * (stride + 1)]);
        for (std::size_t x = 0; x < stride; ++x) {
            const int v = static_cast<unsigned char>(raw[y * (stride + 1) + 1 + x]);
            // The left neighbour is the same channel one pixel back, hence bpp bytes; outside the
            // picture it counts as 0.
            const int left = x >= static_cast<std::size_t>(bpp)
                                 ? static_cast<unsigned char>(p.rows[y * stride + x - bpp])
                                 : 0;
            const int up = y > 0 ? static_cast<unsigned char>(p.rows[(y - 1) * stride + x]) : 0;
            const int corner = y > 0 && x >= static_cast<std::size_t>(bpp)
                                   ? static_cast<unsigned char>(p.rows[(y - 1) * stride + x - bpp])
                                   : 0;
            int out = v;
            switch (filter) {
                case 0:
                    break;
                case 1:
                    out = v + left;
                    break;
                case 2:
                    out = v + up;
                    break;
                case 3:
                    out = v + (left + up) / 2;
                    break;
                case 4:
                    out = v + paeth(left, up, corner);
                    break;
                default:
                    return std::unexpected("an unknown row filter");
            }
            // Filter sums wrap at 256: 250 with a left neighbour of 10 gives 260, stored as 4.
            p.rows[y * stride + x] = static_cast<char>(out & 0xff);
        }
    }
    return p;
}

}  // namespace trelvin::testing
