// The fuzz target's checksum repair: files whose CRCs and Adler-32 are stale
// come out byte for byte as an encoder writes them, so libpng reads them
// again; damaged streams and any bytes at all are walked within bounds.
#include "fuzz/png_checksums.h"
#include "tests/picture/png_fixtures.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Whether libpng's simplified reader, which checks every CRC and the
// Adler-32, decodes the whole picture.
bool libpngReads(const Bytes &png)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        return false;
    image.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    const bool read = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return read;
}

// The bytes of a 5 x 3 grey picture, without filters.
Bytes greyRows()
{
    Bytes raw;
    for (int y = 0; y < 3; ++y) {
        raw.push_back(0);
        for (int x = 0; x < 5; ++x)
            raw.push_back((unsigned char)(40 * y + 7 * x));
    }
    return raw;
}

// A file whose zlib stream is cut into pieces of the given lengths, one IDAT
// each (the last takes the rest), optionally with a text chunk before them.
Bytes withImageDataPieces(const std::vector<size_t> &pieces, bool textFirst)
{
    const Bytes stream = compress(greyRows());
    std::vector<RawChunk> chunks = {{"IHDR", headerData(5, 3, 8, PNG_COLOR_TYPE_GRAY, 0)}};
    if (textFirst)
        chunks.push_back({"tEXt", Bytes{'a', 0, 'b'}});
    size_t at = 0;
    for (size_t length : pieces) {
        chunks.push_back({"IDAT", Bytes(stream.begin() + long(at), stream.begin() + long(at + length))});
        at += length;
    }
    chunks.push_back({"IDAT", Bytes(stream.begin() + long(at), stream.end())});
    chunks.push_back({"IEND", {}});
    return assemblePng(chunks);
}

// What a mutation leaves: every CRC and the stream's last four bytes (its
// Adler-32, wherever the pieces put them) overwritten.
Bytes withStaleChecksums(Bytes png)
{
    std::vector<size_t> streamBytes;
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t length = size_t(png[at]) << 24 | size_t(png[at + 1]) << 16 |
                              size_t(png[at + 2]) << 8 | png[at + 3];
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0)
            for (size_t i = 0; i < length; ++i)
                streamBytes.push_back(at + 8 + i);
        std::memset(&png[at + 8 + length], 0x5A, 4);
        at += 12 + length;
    }
    for (size_t i = streamBytes.size() - 4; i < streamBytes.size(); ++i)
        png[streamBytes[i]] ^= 0xFF;
    return png;
}

struct PiecesCase {
    std::string what;
    std::vector<size_t> pieces; // lengths of the IDATs before the last
    bool textFirst;
};

class ChecksumRepairTest : public testing::TestWithParam<PiecesCase> {};

TEST_P(ChecksumRepairTest, GivesBackTheEncodersBytes)
{
    const Bytes written = withImageDataPieces(GetParam().pieces, GetParam().textFirst);
    ASSERT_TRUE(libpngReads(written));
    Bytes stale = withStaleChecksums(written);
    ASSERT_FALSE(libpngReads(stale));

    EXPECT_TRUE(repairImageDataAdler(stale.data(), stale.size(), 1 << 20));
    EXPECT_EQ(repairChunkCrcs(stale.data(), stale.size()),
              GetParam().pieces.size() + 3 + (GetParam().textFirst ? 1 : 0));
    EXPECT_EQ(stale, written);
    EXPECT_TRUE(libpngReads(stale));
}

// The zlib stream of the grey rows takes some 20 bytes; the pieces cut it
// within its header, its deflate data and its trailer.
INSTANTIATE_TEST_SUITE_P(Pieces, ChecksumRepairTest, testing::Values(
    PiecesCase{"OneImageDataChunk", {}, false},
    PiecesCase{"AfterAnAncillaryChunk", {}, true},
    PiecesCase{"HeaderSplit", {1, 3}, false},
    PiecesCase{"EmptyPieceFirst", {0, 5}, false}),
    CaseName());

TEST(ChecksumRepair, TrailerAcrossTheLastTwoPieces)
{
    const size_t streamLength = compress(greyRows()).size();
    const Bytes written = withImageDataPieces({streamLength - 2}, false);
    Bytes stale = withStaleChecksums(written);
    EXPECT_TRUE(repairImageDataAdler(stale.data(), stale.size(), 1 << 20));
    repairChunkCrcs(stale.data(), stale.size());
    EXPECT_EQ(stale, written);
}

// Only the first run of IDAT chunks is the stream libpng inflates; one after
// another chunk is not part of it.
TEST(ChecksumRepair, LeavesImageDataAfterTheFirstRunAlone)
{
    Bytes written = withImageDataPieces({}, false);
    const Bytes stream = compress(greyRows());
    const Bytes tail = assemblePng({{"tEXt", Bytes{'a', 0}}, {"IDAT", stream}});
    written.insert(written.end() - 12, tail.begin() + 8, tail.end());
    Bytes repaired = written;
    repaired[repaired.size() - 12 - 5] ^= 0xFF; // the second run's Adler-32
    const Bytes before = repaired;
    EXPECT_TRUE(repairImageDataAdler(repaired.data(), repaired.size(), 1 << 20));
    EXPECT_EQ(repaired, before);
}

TEST(ChecksumRepair, LeavesDamagedOrOversizedStreamsAlone)
{
    const Bytes written = withImageDataPieces({}, false);
    const long idat = findChunk(written, "IDAT");
    ASSERT_GT(idat, 0);

    Bytes badHeader = withStaleChecksums(written);
    badHeader[size_t(idat) + 8] = 0x79; // not deflate
    const Bytes stream = compress(greyRows());
    Bytes cut = assemblePng({{"IHDR", headerData(5, 3, 8, PNG_COLOR_TYPE_GRAY, 0)},
                             {"IDAT", Bytes(stream.begin(), stream.begin() + 10)},
                             {"IEND", {}}}); // the stream ends inside its deflate data
    Bytes bomb = assemblePng({{"IHDR", headerData(5, 3, 8, PNG_COLOR_TYPE_GRAY, 0)},
                              {"IDAT", compressRepeated(0, 100000)}});
    bomb[bomb.size() - 5] ^= 0xFF;
    for (Bytes *png : {&badHeader, &cut, &bomb}) {
        const Bytes before = *png;
        EXPECT_FALSE(repairImageDataAdler(png->data(), png->size(), 50000));
        EXPECT_EQ(*png, before);
    }
}

// Prefixes of a file and of its damaged copies, lengths that claim the whole
// address space among them: every byte read or written lies in the buffer
// (AddressSanitizer watches), and a chunk that runs past the end keeps its
// bytes.
TEST(ChecksumRepair, WalksAnyBytesWithinBounds)
{
    const Bytes written = withImageDataPieces({4, 4}, true);
    std::minstd_rand random(7);
    for (int round = 0; round < 200; ++round) {
        Bytes damaged = written;
        for (int i = 0; i < 4; ++i)
            damaged[8 + random() % (damaged.size() - 8)] = (unsigned char)(random() & 1 ? 0xFF : random());
        for (size_t size = 0; size <= damaged.size(); size += 1 + size / 8) {
            std::vector<uint8_t> exact(damaged.begin(), damaged.begin() + long(size));
            repairImageDataAdler(exact.data(), exact.size(), 1 << 16);
            repairChunkCrcs(exact.data(), exact.size());
        }
    }
    Bytes cutInChunk = written;
    cutInChunk.resize(cutInChunk.size() - 3); // IEND's CRC cut short
    const Bytes before = cutInChunk;
    repairChunkCrcs(cutInChunk.data(), cutInChunk.size());
    EXPECT_TRUE(std::equal(before.end() - 9, before.end(), cutInChunk.end() - 9));
}

} // namespace
