#include "png_checksums.h"

#include <zlib.h>

#include <climits>
#include <cstring>
#include <vector>

namespace {

const size_t signatureBytes = 8;
const size_t chunkOverhead = 12; // length, type and CRC
const uint32_t largestChunkLength = 0x7FFFFFFFu; // libpng refuses longer ones

uint32_t readBigEndian(const uint8_t *bytes)
{
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 |
           uint32_t(bytes[3]);
}

void writeBigEndian(uint8_t *bytes, uint32_t value)
{
    bytes[0] = uint8_t(value >> 24);
    bytes[1] = uint8_t(value >> 16);
    bytes[2] = uint8_t(value >> 8);
    bytes[3] = uint8_t(value);
}

// The length of the chunk at `at` when the whole chunk lies in the buffer.
bool wholeChunkAt(const uint8_t *png, size_t size, size_t at, uint32_t *length)
{
    if (size < chunkOverhead || at > size - chunkOverhead)
        return false;
    *length = readBigEndian(png + at);
    return *length <= largestChunkLength && *length <= size - at - chunkOverhead;
}

bool isImageData(const uint8_t *png, size_t at)
{
    return std::memcmp(png + at + 4, "IDAT", 4) == 0;
}

// Where a piece of the zlib stream lies in the file.
struct Piece {
    size_t at, length;
};

// The data of the first run of consecutive IDAT chunks, the run libpng
// inflates.
std::vector<Piece> imageDataPieces(const uint8_t *png, size_t size)
{
    std::vector<Piece> pieces;
    uint32_t length = 0;
    for (size_t at = signatureBytes; wholeChunkAt(png, size, at, &length);
         at += chunkOverhead + length) {
        if (isImageData(png, at))
            pieces.push_back({at + 8, length});
        else if (!pieces.empty())
            break;
    }
    return pieces;
}

// The position in the file of byte `offset` of the stream, which lies
// within the pieces.
size_t fileOffset(const std::vector<Piece> &pieces, size_t offset)
{
    for (const Piece &piece : pieces) {
        if (offset < piece.length)
            return piece.at + offset;
        offset -= piece.length;
    }
    return 0; // not reached: callers pass offsets within the stream
}

bool isDeflateHeader(uint8_t method, uint8_t flags)
{
    const bool deflate = (method & 0x0F) == 8 && (method >> 4) <= 7;
    const bool presetDictionary = (flags & 0x20) != 0;
    return deflate && !presetDictionary && (unsigned(method) << 8 | flags) % 31 == 0;
}

// Inflates the raw deflate data of `stream`; on its end, the Adler-32 of
// what it inflated to and the number of bytes its deflate data takes.
bool inflatedAdler(const uint8_t *stream, size_t size, size_t largestInflated,
                   uint32_t *adler, size_t *deflateBytes)
{
    if (size > UINT_MAX)
        return false;
    z_stream inflater;
    std::memset(&inflater, 0, sizeof inflater);
    if (inflateInit2(&inflater, -15) != Z_OK)
        return false;
    inflater.next_in = const_cast<Bytef *>(stream);
    inflater.avail_in = uInt(size);
    uLong sum = adler32(0, Z_NULL, 0);
    size_t inflated = 0;
    unsigned char out[1 << 14];
    int status = Z_OK;
    while (status == Z_OK) {
        inflater.next_out = out;
        inflater.avail_out = sizeof out;
        status = inflate(&inflater, Z_NO_FLUSH);
        const size_t produced = sizeof out - inflater.avail_out;
        inflated += produced;
        if (inflated > largestInflated) {
            status = Z_MEM_ERROR;
            break;
        }
        sum = adler32(sum, out, uInt(produced));
    }
    *deflateBytes = size_t(inflater.total_in);
    inflateEnd(&inflater);
    *adler = uint32_t(sum);
    return status == Z_STREAM_END;
}

} // namespace

size_t repairChunkCrcs(uint8_t *png, size_t size)
{
    size_t repaired = 0;
    uint32_t length = 0;
    for (size_t at = signatureBytes; wholeChunkAt(png, size, at, &length);
         at += chunkOverhead + length) {
        const uint32_t crc = uint32_t(crc32(crc32(0, Z_NULL, 0), png + at + 4, uInt(4 + length)));
        writeBigEndian(png + at + 8 + length, crc);
        ++repaired;
    }
    return repaired;
}

bool repairImageDataAdler(uint8_t *png, size_t size, size_t largestInflated)
{
    const std::vector<Piece> pieces = imageDataPieces(png, size);
    std::vector<uint8_t> stream;
    for (const Piece &piece : pieces)
        stream.insert(stream.end(), png + piece.at, png + piece.at + piece.length);
    const size_t headerBytes = 2, trailerBytes = 4;
    if (stream.size() < headerBytes + trailerBytes || !isDeflateHeader(stream[0], stream[1]))
        return false;

    uint32_t adler = 0;
    size_t deflateBytes = 0;
    if (!inflatedAdler(stream.data() + headerBytes, stream.size() - headerBytes,
                       largestInflated, &adler, &deflateBytes))
        return false;
    const size_t trailer = headerBytes + deflateBytes;
    if (trailer > stream.size() - trailerBytes)
        return false;
    uint8_t bytes[4];
    writeBigEndian(bytes, adler);
    for (size_t i = 0; i < trailerBytes; ++i)
        png[fileOffset(pieces, trailer + i)] = bytes[i];
    return true;
}
