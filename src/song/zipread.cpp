/*
 * Reads a zip archive held in memory. open scans back from the end for the end-of-directory
 * record, follows the zip64 locator when a field is saturated, and walks the central directory
 * into Czipitem entries, checking every length against the buffer. extract uses an entry's local
 * header offset to reach its data, copies stored bytes or inflates raw deflate, then checks the
 * CRC-32. Both use the pointer and length that open records, so open must come first and the bytes
 * must stay alive; each call clears err and sets it on failure.
 */
#include "song/zipread.h"

#include <algorithm>

#include <zlib.h>

namespace {

// Little-endian reads with no bounds check: callers must first confirm the bytes lie inside the
// buffer.
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t le64(const unsigned char* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

constexpr uint32_t sigend = 0x06054b50, sigend64 = 0x06064b50, siglocator = 0x07064b50;
constexpr uint32_t sigcentral = 0x02014b50, siglocal = 0x04034b50;

}  // namespace

bool Czipread::open(const unsigned char* bytes, size_t n) {
    p = bytes;
    len = n;
    list.clear();
    err.clear();
    // The end record is in the last 22 bytes plus a comment of at most 65535.
    if (n < 22) return err = "not a zip archive", false;
    size_t end = std::string::npos;
    // Scans backward from n - 22 (n = 100 starts at 78) no further than the largest comment
    // allows; a match counts only if the comment length it states fits before n.
    for (size_t i = n - 22 + 1; i-- > 0 && n - i <= 22 + 65535;)
        if (le32(p + i) == sigend && i + 22 + le16(p + i + 20) <= n) {
            end = i;
            break;
        }
    if (end == std::string::npos) return err = "not a zip archive", false;
    uint64_t count = le16(p + end + 10), cdsize = le32(p + end + 12), cdoff = le32(p + end + 16);
    // A field at its maximum means the real value is in the zip64 record, whose locator sits 20
    // bytes before the end record with the record's offset at +8.
    if ((count == 0xFFFF || cdsize == 0xFFFFFFFF || cdoff == 0xFFFFFFFF) && end >= 20 && le32(p + end - 20) == siglocator) {
        const uint64_t e64 = le64(p + end - 20 + 8);
        // 56 bytes reach the end of the 64-bit central directory offset read at +48.
        if (e64 > n || n - e64 < 56 || le32(p + e64) != sigend64) return err = "its zip64 directory is damaged", false;
        count = le64(p + e64 + 32);
        cdsize = le64(p + e64 + 40);
        cdoff = le64(p + e64 + 48);
    }
    if (cdoff > n || cdsize > n - cdoff) return err = "its directory lies outside the archive", false;
    // Each central header takes at least 46 bytes, so a count the directory cannot hold is refused
    // before the loop runs.
    if (count > maxzipitems || count > cdsize / 46 + 1) return err = "its directory is damaged", false;

    size_t at = size_t(cdoff);
    const size_t cdend = size_t(cdoff + cdsize);
    for (uint64_t k = 0; k < count; ++k) {
        if (cdend - at < 46 || le32(p + at) != sigcentral) return err = "its directory is damaged", false;
        const unsigned char* c = p + at;
        Czipitem it;
        it.flags = le16(c + 8);
        it.method = le16(c + 10);
        it.crc = le32(c + 16);
        it.csize = le32(c + 20);
        it.usize = le32(c + 24);
        const size_t nlen = le16(c + 28), xlen = le16(c + 30), clen = le16(c + 32);
        it.local = le32(c + 42);
        // Name, extra field and comment must all fit before the directory's end; this keeps at
        // within cdend for the next entry.
        if (cdend - at - 46 < nlen + xlen + clen) return err = "its directory is damaged", false;
        it.name.assign(reinterpret_cast<const char*>(c + 46), nlen);
        // Sizes and offset too large for their fields are in the zip64 extra field, in this order.
        const unsigned char* x = c + 46 + nlen;
        for (size_t xi = 0; xi + 4 <= xlen;) {
            const uint16_t id = le16(x + xi), sz = le16(x + xi + 2);
            if (xi + 4 + sz > xlen) break;
            if (id == 1) {
                const unsigned char* f = x + xi + 4;
                size_t left = sz;
                auto take = [&](uint64_t& v) {
                    // Only fields saturated in the fixed header appear in the extra field, so a
                    // field that is not saturated consumes nothing.
                    if (v != 0xFFFFFFFF || left < 8) return;
                    v = le64(f);
                    f += 8;
                    left -= 8;
                };
                take(it.usize);
                take(it.csize);
                take(it.local);
            }
            xi += 4 + sz;
        }
        list.push_back(std::move(it));
        at += 46 + nlen + xlen + clen;
    }
    return true;
}

bool Czipread::extract(const Czipitem& it, std::vector<uint8_t>& out, uint64_t limit) {
    out.clear();
    err.clear();
    if (it.flags & 1) return err = it.name + " is encrypted", false;
    if (it.method != 0 && it.method != 8)
        return err = it.name + " is compressed in a way not read here (method " + std::to_string(it.method) + ")", false;
    if (it.usize > limit || it.usize > maxzipentry) return err = it.name + " is too large", false;
    // Deflate shrinks by at most about 1032 to 1: a larger claim is a lie, not worth the memory.
    if (it.method == 8 && it.usize / 1032 > it.csize + 16) return err = it.name + ": its entry is damaged", false;
    if (it.local > len || len - it.local < 30 || le32(p + it.local) != siglocal) return err = it.name + ": its entry is damaged", false;
    const unsigned char* l = p + it.local;
    // The local header's own name and extra lengths, at +26 and +28, place the data; they may
    // differ from the directory's.
    const uint64_t data = it.local + 30 + le16(l + 26) + le16(l + 28);
    if (data > len || it.csize > len - data) return err = it.name + ": its entry runs past the archive's end", false;
    const unsigned char* d = p + data;
    if (it.method == 0) {
        if (it.csize != it.usize) return err = it.name + ": its entry is damaged", false;
        out.assign(d, d + it.csize);
    } else if (it.usize > 0) {
        // A deflated entry of size 0 skips inflation, leaving out empty, so only a CRC of 0
        // passes.
        out.resize(size_t(it.usize));
        z_stream z{};
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return err = "out of memory", false;
        // zlib's counts are 32-bit: feed and take in pieces.
        uint64_t in = 0, got = 0;
        int r = Z_OK;
        while (r == Z_OK) {
            // Pieces of at most 1 GiB keep each count within zlib's 32-bit uInt.
            const uInt ni = uInt(std::min<uint64_t>(it.csize - in, 1u << 30));
            const uInt no = uInt(std::min<uint64_t>(it.usize - got, 1u << 30));
            z.next_in = const_cast<Bytef*>(d + in);
            z.avail_in = ni;
            z.next_out = out.data() + got;
            z.avail_out = no;
            r = inflate(&z, Z_NO_FLUSH);
            in += ni - z.avail_in;
            got += no - z.avail_out;
            // A round that consumes and produces nothing ends the loop instead of spinning.
            if (r == Z_OK && z.avail_in == ni && z.avail_out == no) r = Z_BUF_ERROR;  // no progress
            // All input consumed with the output exactly filled counts as complete, even when zlib
            // has not reported the stream's end.
            if (r == Z_BUF_ERROR && got == it.usize && in == it.csize) r = Z_STREAM_END;
        }
        inflateEnd(&z);
        if (r != Z_STREAM_END || got != it.usize) {
            out.clear();
            return err = it.name + ": its compressed data is damaged", false;
        }
    }
    uint32_t crc = 0;
    // The CRC runs over pieces of at most 1 GiB; empty output gives 0.
    for (uint64_t off = 0; off < out.size(); off += 1u << 30)
        crc = uint32_t(::crc32(crc, out.data() + off, uInt(std::min<uint64_t>(out.size() - off, 1u << 30))));
    if (crc != it.crc) {
        out.clear();
        return err = it.name + ": its data is damaged (checksum)", false;
    }
    return true;
}
