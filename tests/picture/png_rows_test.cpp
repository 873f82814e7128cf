// The decoder's row path: what a consumer of decodePngRows sees, row by row,
// beside what loadPngImage makes of the same file; what the decoder holds;
// libpng's lines kept or printed; a consumer that stops early.
#include "picture/fast_inflate.h"
#include "picture/png_decoding.h"
#include "tests/picture/png_fixtures.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A consumer that keeps everything it is given, in the order it came, and
// stops where it is told to.
struct RecordingSink {
    std::string calls;                // 'h' heldBytes, 'b' begin, 'r' each row
    int32_t heldWidth = -1, heldHeight = -1;
    int32_t width = -1, height = -1, channels = -1;
    std::vector<Bytes> rows;
    uint64_t held = 0;                // what heldBytes answers
    bool refuseBegin = false;
    int stopAfterRows = -1;           // row returns false on this many-th row (1 = the first)
};

uint64_t recordHeld(void *context, int32_t width, int32_t height)
{
    RecordingSink *sink = static_cast<RecordingSink *>(context);
    sink->calls += 'h';
    sink->heldWidth = width;
    sink->heldHeight = height;
    return sink->held;
}

bool recordBegin(void *context, int32_t width, int32_t height, int32_t channels)
{
    RecordingSink *sink = static_cast<RecordingSink *>(context);
    sink->calls += 'b';
    sink->width = width;
    sink->height = height;
    sink->channels = channels;
    return !sink->refuseBegin;
}

bool recordRow(void *context, const unsigned char *rgba)
{
    RecordingSink *sink = static_cast<RecordingSink *>(context);
    sink->calls += 'r';
    sink->rows.emplace_back(rgba, rgba + size_t(sink->width) * 4);
    return int(sink->rows.size()) != sink->stopAfterRows;
}

PngRowSink sinkOf(RecordingSink *sink)
{
    return {sink, recordHeld, recordBegin, recordRow};
}

// Decodes the file at `path` into `sink`.
bool decodeFile(const std::string &path, const DecodeBudget *budget, const PngRowSink *sink,
                PngMessages *messages)
{
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    const bool decoded = decodePngRows(file, budget, sink, messages);
    std::fclose(file);
    return decoded;
}

// Decodes `png` through a scratch file named `name` into `recorded`,
// libpng's lines kept in `messages`.
bool decodeRecorded(const Bytes &png, const std::string &name, RecordingSink *recorded,
                    PngMessages *messages)
{
    const std::string path = scratchPath(name);
    if (!writeBytes(path, png))
        return false;
    const PngRowSink sink = sinkOf(recorded);
    const bool decoded = decodeFile(path, nullptr, &sink, messages);
    unlink(path.c_str());
    return decoded;
}

// The calls a whole decode of `height` rows makes, in order.
std::string wholeDecode(int height)
{
    return "hb" + std::string(size_t(height), 'r');
}

// What the process writes on standard error while `run` runs.
template <class Run>
std::string standardErrorOf(Run run)
{
    const std::string path = scratchPath("standard-error.txt");
    std::fflush(stderr);
    const int saved = dup(2);
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (saved < 0 || file < 0) {
        ADD_FAILURE() << "standard error cannot be redirected";
        if (saved >= 0)
            close(saved);
        if (file >= 0)
            close(file);
        return std::string();
    }
    dup2(file, 2);
    close(file);
    run();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    readWholeFile(path, &text);
    unlink(path.c_str());
#ifdef _WIN32
    // Standard error is a text stream there: each newline is written as
    // a carriage return and a line feed.
    std::string lines;
    for (char c : text)
        if (c != '\r')
            lines += c;
    text = lines;
#endif
    return text;
}

std::string keptText(const PngMessages &messages)
{
    return std::string(messages.text, messages.length);
}

struct RowsTest : ::testing::TestWithParam<PngFixture> {};

// Every layout the tests make: an 8-bit picture arrives as its rows, top
// row first, each the row loadPngImage stores for it (bottom row first in
// the record) and the pixels the fixture stands for; any other depth is
// refused once heldBytes has seen the header, before begin. libpng says
// nothing about any of them, palette indexes past the palette included.
TEST_P(RowsTest, GivesTheRecordsRowsTopRowFirst)
{
    const PngFixture f = GetParam();
    const std::string path = scratchPath(fixtureName(f) + ".png");
    ASSERT_TRUE(writeBytes(path, writeFixture(f)));
    RecordingSink recorded;
    const PngRowSink sink = sinkOf(&recorded);
    PngMessages messages;
    const bool decoded = decodeFile(path, nullptr, &sink, &messages);
    RgbaImage image;
    initImage(&image);
    const bool loaded = loadPngImage(path.c_str(), &image, nullptr);
    unlink(path.c_str());

    EXPECT_EQ(keptText(messages), "");
    EXPECT_EQ(recorded.heldWidth, f.width);
    EXPECT_EQ(recorded.heldHeight, f.height);
    if (f.bitDepth != 8) {
        EXPECT_FALSE(decoded);
        EXPECT_FALSE(loaded);
        EXPECT_EQ(recorded.calls, "h") << "the sink was told of a picture that is refused";
        EXPECT_EQ(std::string(messages.reason),
                  std::to_string(f.bitDepth) +
                      (f.colourType == PNG_COLOR_TYPE_PALETTE ? "-bit palette indexes"
                                                              : "-bit samples") +
                      " (velmo shows 8-bit PNG pictures)");
        freeImage(&image);
        return;
    }
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::string(messages.reason), "") << "a reason for a picture that decoded";
    ASSERT_TRUE(loaded);
    EXPECT_EQ(recorded.calls, wholeDecode(f.height));
    EXPECT_EQ(recorded.width, f.width);
    EXPECT_EQ(recorded.height, f.height);
    EXPECT_EQ(recorded.channels, samplesPerPixel(f.colourType));
    ASSERT_EQ(recorded.rows.size(), size_t(f.height));
    const size_t rowBytes = size_t(f.width) * 4;
    for (int y = 0; y < f.height; ++y) {
        const unsigned char *stored = image.pixels + size_t(f.height - 1 - y) * rowBytes;
        EXPECT_EQ(0, std::memcmp(recorded.rows[size_t(y)].data(), stored, rowBytes))
            << "row " << y << " from the top differs from the record's";
    }
    int wrong = 0;
    for (int y = 0; y < f.height && wrong < 5; ++y) {
        for (int x = 0; x < f.width && wrong < 5; ++x) {
            int want[4];
            fixtureRgba(f, x, y, want);
            const unsigned char *got = recorded.rows[size_t(y)].data() + size_t(x) * 4;
            if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2] || got[3] != want[3]) {
                ++wrong;
                ADD_FAILURE() << "pixel (" << x << ", " << y << " from the top): got "
                              << int(got[0]) << " " << int(got[1]) << " " << int(got[2]) << " "
                              << int(got[3]) << ", want " << want[0] << " " << want[1] << " "
                              << want[2] << " " << want[3];
            }
        }
    }
    freeImage(&image);
}

INSTANTIATE_TEST_SUITE_P(Png, RowsTest, ::testing::ValuesIn(decoderFixtures()),
                         [](const ::testing::TestParamInfo<PngFixture> &info) {
                             return fixtureName(info.param);
                         });

// A palette of one entry and every index: all but index 0 are past it and
// come out opaque black; index 0 stays opaque beside a tRNS chunk that
// would make it transparent; libpng says nothing.
TEST(PngRows, PaletteIndexesPastThePaletteAreOpaqueBlack)
{
    Bytes raw = {0};
    for (int i = 0; i < 256; ++i)
        raw.push_back((unsigned char)i);
    const Bytes png = assemblePng({{"IHDR", headerData(256, 1, 8, PNG_COLOR_TYPE_PALETTE, 0)},
                                   {"PLTE", {10, 20, 30}},
                                   {"tRNS", {0}},
                                   {"IDAT", compress(raw)},
                                   {"IEND", {}}});
    RecordingSink recorded;
    PngMessages messages;
    ASSERT_TRUE(decodeRecorded(png, "palette-of-one.png", &recorded, &messages));
    EXPECT_EQ(keptText(messages), "");
    ASSERT_EQ(recorded.rows.size(), 1u);
    const unsigned char *row = recorded.rows[0].data();
    EXPECT_EQ(Bytes(row, row + 4), (Bytes{10, 20, 30, 255}));
    int wrong = 0;
    for (int x = 1; x < 256 && wrong < 5; ++x) {
        const unsigned char *got = row + x * 4;
        if (got[0] != 0 || got[1] != 0 || got[2] != 0 || got[3] != 255) {
            ++wrong;
            ADD_FAILURE() << "index " << x << ": got " << int(got[0]) << " " << int(got[1])
                          << " " << int(got[2]) << " " << int(got[3]) << ", want 0 0 0 255";
        }
    }
}

// The decoder holds one row of a picture stored without interlacing, so it
// decodes under a budget smaller than the picture at 4 bytes a pixel; of the
// same picture interlaced it holds the even rows at the file's 3 bytes a
// pixel, so it decodes under a budget a little over half the picture as the
// file stores it, and is refused under half of it before the sink hears of
// it.
TEST(PngRows, PlainPictureDecodesInARowInterlacedOneInItsEvenRows)
{
    const int width = 2000, height = 1500;
    // The even rows, and what the faster inflater holds at most.
    const uint64_t evenRows = uint64_t(width) * (height / 2) * 3 +
                              fastInflateBytes(inflatedBytes(width, height, 3, true));
    struct {
        bool interlaced;
        uint64_t available;
        bool decoded;
    } const cases[] = {
        {false, uint64_t(width) * height * 4 - 1, true},
        {true, evenRows + (uint64_t(1) << 20), true},
        {true, evenRows - 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.interlaced ? "interlaced" : "plain") + " under " +
                     std::to_string(c.available) + " bytes");
        const DecodeBudget budget = {uint64_t(1) << 28, c.available};
        PngFixture f = fixtureOf(PNG_COLOR_TYPE_RGB, 8, c.interlaced);
        f.width = width;
        f.height = height;
        const std::string path = scratchPath(fixtureName(f) + ".png");
        ASSERT_TRUE(writeBytes(path, writeFixture(f)));
        RecordingSink recorded;
        PngRowSink sink = sinkOf(&recorded);
        sink.heldBytes = nullptr;
        const bool decoded = decodeFile(path, &budget, &sink, nullptr);
        unlink(path.c_str());
        EXPECT_EQ(decoded, c.decoded) << "the decoder counts what it does not hold, or the "
                                         "reverse";
        if (c.decoded) {
            EXPECT_EQ(recorded.calls.substr(0, 2), "br");
            EXPECT_EQ(recorded.rows.size(), size_t(height));
        } else {
            EXPECT_EQ(recorded.calls, "");
        }
    }
}

// Interlaced pictures of every colour type, of sizes where Adam7's passes
// are partial or empty both ways, give exactly the rows of the same picture
// stored without interlacing, in the same calls.
std::vector<PngFixture> interlacedPictures(void)
{
    const int sizes[][2] = {{1, 1}, {2, 1}, {1, 2}, {3, 3}, {5, 7}, {8, 8}, {9, 9},
                            {16, 3}, {3, 16}, {17, 33}, {33, 17}, {1, 40}, {40, 1}};
    std::vector<PngFixture> pictures;
    for (int type : {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                     PNG_COLOR_TYPE_RGB_ALPHA, PNG_COLOR_TYPE_PALETTE}) {
        for (const auto &size : sizes) {
            PngFixture f = fixtureOf(type, 8, true);
            f.width = size[0];
            f.height = size[1];
            pictures.push_back(f);
        }
    }
    // A palette of five entries, indexes running past it.
    PngFixture shortPalette = fixtureOf(PNG_COLOR_TYPE_PALETTE, 8, true);
    shortPalette.width = 29;
    shortPalette.height = 19;
    shortPalette.paletteEntries = 5;
    pictures.push_back(shortPalette);
    return pictures;
}

struct InterlacedTest : ::testing::TestWithParam<PngFixture> {};

TEST_P(InterlacedTest, GivesTheRowsOfThePictureStoredWithoutInterlacing)
{
    const PngFixture interlaced = GetParam();
    PngFixture plain = interlaced;
    plain.interlaced = false;
    RecordingSink got[2];
    for (int i = 0; i < 2; ++i) {
        const PngFixture &f = i == 0 ? interlaced : plain;
        PngMessages messages;
        EXPECT_TRUE(decodeRecorded(writeFixture(f), fixtureName(f) + ".png", &got[i], &messages))
            << fixtureName(f);
        EXPECT_EQ(keptText(messages), "") << fixtureName(f);
    }
    EXPECT_EQ(got[0].calls, wholeDecode(interlaced.height));
    EXPECT_EQ(got[0].calls, got[1].calls);
    EXPECT_EQ(got[0].channels, got[1].channels);
    ASSERT_EQ(got[0].rows.size(), got[1].rows.size());
    for (size_t y = 0; y < got[0].rows.size(); ++y)
        EXPECT_EQ(got[0].rows[y], got[1].rows[y]) << "row " << y << " from the top";
}

INSTANTIATE_TEST_SUITE_P(Png, InterlacedTest, ::testing::ValuesIn(interlacedPictures()),
                         [](const ::testing::TestParamInfo<PngFixture> &info) {
                             return fixtureName(info.param);
                         });

// The raw image data of an interlaced fixture, each pass's rows in turn,
// unfiltered; `pass7Start` is where the last pass's rows begin.
Bytes interlacedImageData(const PngFixture &f, size_t *pass7Start)
{
    const int channels = samplesPerPixel(f.colourType);
    Bytes raw;
    for (int pass = 0; pass < 7; ++pass) {
        if (pass == 6)
            *pass7Start = raw.size();
        const int rows = int(PNG_PASS_ROWS(png_uint_32(f.height), pass));
        const int cols = int(PNG_PASS_COLS(png_uint_32(f.width), pass));
        if (rows == 0 || cols == 0)
            continue;
        for (int r = 0; r < rows; ++r) {
            raw.push_back(0);
            for (int c = 0; c < cols; ++c) {
                int samples[4];
                fixtureSamples(f, int(PNG_COL_FROM_PASS_COL(png_uint_32(c), pass)),
                               int(PNG_ROW_FROM_PASS_ROW(png_uint_32(r), pass)), samples);
                for (int i = 0; i < channels; ++i)
                    raw.push_back((unsigned char)samples[i]);
            }
        }
    }
    return raw;
}

// The sink hears the rows while the last pass is decoded, each as it
// comes: a picture whose image data ends inside its last pass gives the
// rows above the damage, each the right one, then fails with libpng's line.
TEST(PngRows, InterlacedRowsComeWhileTheLastPassIsDecoded)
{
    PngFixture f = fixtureOf(PNG_COLOR_TYPE_RGB, 8, true);
    f.width = 50;
    f.height = 40;
    const int completeOddRows = 7;
    size_t pass7Start = 0;
    Bytes raw = interlacedImageData(f, &pass7Start);
    // The last pass's first seven rows and half of the eighth.
    raw.resize(pass7Start + size_t(completeOddRows) * (1 + size_t(f.width) * 3) + 40);
    const Bytes png = assemblePng(
        {{"IHDR", headerData(uint32_t(f.width), uint32_t(f.height), 8, f.colourType, 1)},
         {"IDAT", compress(raw)},
         {"IEND", {}}});
    RecordingSink recorded;
    PngMessages messages;
    EXPECT_FALSE(
        decodeRecorded(png, "interlaced-cut-in-the-last-pass.png", &recorded, &messages));
    EXPECT_EQ(keptText(messages), "libpng error: Not enough image data\n");
    // Each odd row after the even row above it, and the even row below the
    // last whole one before the damage is found.
    ASSERT_EQ(recorded.calls, "hb" + std::string(size_t(2 * completeOddRows + 1), 'r'));
    for (size_t y = 0; y < recorded.rows.size(); ++y) {
        Bytes want;
        for (int x = 0; x < f.width; ++x) {
            int rgba[4];
            fixtureRgba(f, x, int(y), rgba);
            want.insert(want.end(), {(unsigned char)rgba[0], (unsigned char)rgba[1],
                                     (unsigned char)rgba[2], (unsigned char)rgba[3]});
        }
        EXPECT_EQ(recorded.rows[y], want) << "row " << y << " from the top";
    }
}

// What the sink holds counts: the same plain picture is refused when the
// sink says it holds one byte more than the budget leaves beside the
// decoder.
TEST(PngRows, WhatTheSinkHoldsCountsInTheBudget)
{
    PngFixture f = fixtureOf(PNG_COLOR_TYPE_RGB, 8, false);
    const std::string path = scratchPath("sink-holds.png");
    ASSERT_TRUE(writeBytes(path, writeFixture(f)));
    const uint64_t decoder = pngDecoderBytes(f.width, f.height, 3, false);
    const DecodeBudget budget = {uint64_t(1) << 28, decoder + 5000};
    for (uint64_t held : {uint64_t(5000), uint64_t(5001), UINT64_MAX}) {
        RecordingSink recorded;
        recorded.held = held;
        const PngRowSink sink = sinkOf(&recorded);
        EXPECT_EQ(decodeFile(path, &budget, &sink, nullptr), held == 5000) << held;
        EXPECT_EQ(recorded.calls, held == 5000 ? wholeDecode(f.height) : std::string("h"))
            << held;
    }
    unlink(path.c_str());
}

// libpng's own lines: kept, nothing reaches standard error; not kept, they
// are printed as they come, exactly as they would have been kept.
struct MessageCase {
    const char *what;
    Bytes (*make)(void);
    bool decoded;
    const char *firstLine;
    size_t lines;   // printed when not kept
};

Bytes smallRgb(void)
{
    return writeFixture(fixtureOf(PNG_COLOR_TYPE_RGB, 8, false));
}

// `png` with the CRC of each chunk of this type broken.
Bytes withCrcsBroken(Bytes png, const char *type)
{
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t length = size_t(png[at]) << 24 | size_t(png[at + 1]) << 16 |
                              size_t(png[at + 2]) << 8 | png[at + 3];
        if (std::memcmp(&png[at + 4], type, 4) == 0)
            png[at + 8 + length + 3] ^= 0x01;
        at += 12 + length;
    }
    return png;
}

Bytes withTexts(int count)
{
    Bytes png = smallRgb();
    const Bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'v', 'e', 'l', 'm', 'o'};
    for (int i = 0; i < count; ++i)
        png = withChunkAfterHeader(png, {"tEXt", text});
    return withCrcsBroken(png, "tEXt");
}

// Deflate data written bit by bit, least significant bit first, Huffman
// codes from their most significant bit, as RFC 1951 packs them.
struct BitWriter {
    Bytes bytes;
    unsigned pending = 0;
    int count = 0;

    void bits(unsigned value, int length)
    {
        for (int i = 0; i < length; ++i) {
            pending |= ((value >> i) & 1u) << count;
            if (++count == 8) {
                bytes.push_back((unsigned char)pending);
                pending = 0;
                count = 0;
            }
        }
    }
    void code(unsigned value, int length)
    {
        for (int i = length - 1; i >= 0; --i)
            bits((value >> i) & 1u, 1);
    }
    Bytes finish(void)
    {
        if (count > 0)
            bytes.push_back((unsigned char)pending);
        return bytes;
    }
};

// The image data of a 3 x 2 grey picture: each row its filter byte and
// three samples.
Bytes greyRows(void)
{
    return {0, 10, 20, 30, 0, 40, 50, 60};
}

Bytes greyPngOf(const Bytes &imageData)
{
    return assemblePng({{"IHDR", headerData(3, 2, 8, PNG_COLOR_TYPE_GRAY, 0)},
                        {"IDAT", imageData},
                        {"IEND", {}}});
}

// A zlib stream of raw deflate data: the header of a 32 kB window, the
// data, and the Adler-32 of what it inflates to.
Bytes zlibOf(const Bytes &deflate, const Bytes &inflated)
{
    Bytes stream = {0x78, 0x01};
    stream.insert(stream.end(), deflate.begin(), deflate.end());
    const uLong check = adler32(adler32(0, nullptr, 0), inflated.data(), uInt(inflated.size()));
    for (int shift = 24; shift >= 0; shift -= 8)
        stream.push_back((unsigned char)(check >> shift));
    return stream;
}

// One dynamic block of zeros whose literal/length code is incomplete: 0
// has a 1-bit code and the end of the block a 2-bit one, so the code 11
// means nothing; it never comes, so only a decoder that checks the code
// itself refuses the block.
Bytes incompleteCodeStream(size_t zeros)
{
    BitWriter out;
    out.bits(1, 1);    // the last block
    out.bits(2, 2);    // dynamic codes
    out.bits(0, 5);    // 257 literal/length codes
    out.bits(0, 5);    // 1 distance code
    out.bits(14, 4);   // 18 code length codes
    const int order[18] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
    for (int symbol : order)   // 0, 1, 2 and 18 have 2-bit codes: 00, 01, 10, 11
        out.bits(symbol == 0 || symbol == 1 || symbol == 2 || symbol == 18 ? 2 : 0, 3);
    out.code(1, 2);                    // literal 0: 1 bit
    out.code(3, 2), out.bits(127, 7);  // 138 unused literals
    out.code(3, 2), out.bits(106, 7);  // 117 more: 1 to 255
    out.code(2, 2);                    // the end of the block: 2 bits
    out.code(0, 2);                    // no distance code
    for (size_t i = 0; i < zeros; ++i)
        out.code(0, 1);
    out.code(2, 2);
    return zlibOf(out.finish(), Bytes(zeros, 0));
}

// A block of the fixed codes that starts with a match a byte back, before
// any byte was written.
Bytes matchBeforeTheStartStream(void)
{
    BitWriter out;
    out.bits(1, 1);        // the last block
    out.bits(1, 2);        // fixed codes
    out.code(1, 7);        // length 3
    out.code(0, 5);        // distance 1
    out.code(0, 7);        // the end of the block
    return zlibOf(out.finish(), Bytes(3, 0));
}

Bytes withByteFlipped(Bytes bytes, long at, unsigned char mask)
{
    bytes[size_t(at < 0 ? long(bytes.size()) + at : at)] ^= mask;
    return bytes;
}

Bytes withExtra(Bytes bytes, const Bytes &extra)
{
    bytes.insert(bytes.end(), extra.begin(), extra.end());
    return bytes;
}

const MessageCase messageCases[] = {
    // Damaged image data: zlib's own words in libpng's line, and the outcome
    // libpng gives them (an error before the last row fails the picture;
    // what is left over once it is whole is a warning).
    {"zlib_header_check_wrong",
     [] { return greyPngOf(withByteFlipped(compress(greyRows()), 1, 0x01)); },
     false, "libpng error: IDAT: incorrect header check\n", 1},
    {"window_over_32kb",
     [] { return greyPngOf(withByteFlipped(compress(greyRows()), 0, 0xf0)); },
     false, "libpng error: IDAT: invalid window size (libpng)\n", 1},
    {"incomplete_literal_length_code", [] { return greyPngOf(incompleteCodeStream(8)); },
     false, "libpng error: IDAT: invalid literal/lengths set\n", 1},
    {"match_before_the_start", [] { return greyPngOf(matchBeforeTheStartStream()); },
     false, "libpng error: IDAT: invalid distance too far back\n", 1},
    {"adler32_wrong",
     [] { return greyPngOf(withByteFlipped(compress(greyRows()), -1, 0x01)); },
     false, "libpng error: IDAT: incorrect data check\n", 1},
    {"stream_ends_before_the_last_row",
     [] {
         Bytes firstRow = greyRows();
         firstRow.resize(4);
         return greyPngOf(compress(firstRow));
     },
     false, "libpng error: Not enough image data\n", 1},
    {"bytes_after_the_stream",
     [] { return greyPngOf(withExtra(compress(greyRows()), {1, 2, 3})); },
     true, "libpng warning: IDAT: Extra compressed data\n", 1},
    {"a_row_too_many",
     [] { return greyPngOf(compress(withExtra(greyRows(), {0, 1, 2, 3}))); },
     true, "libpng warning: IDAT: Too much image data\n", 1},

    {"damaged_image_data",
     [] { return withCrcsBroken(smallRgb(), "IDAT"); },
     false, "libpng error: IDAT: CRC error\n", 1},
    {"text_with_a_bad_crc", [] { return withTexts(1); }, true, "libpng warning: tEXt: CRC error\n", 1},
    // More lines than the kept text holds: cut, still ending in a newline.
    {"three_hundred_texts_with_bad_crcs", [] { return withTexts(300); }, true,
     "libpng warning: tEXt: CRC error\n", 300},
};

struct MessagesTest : ::testing::TestWithParam<MessageCase> {};

TEST_P(MessagesTest, AreKeptOrPrintedAsLibpngPrintsThem)
{
    const MessageCase &c = GetParam();
    const std::string path = scratchPath(std::string(c.what) + ".png");
    ASSERT_TRUE(writeBytes(path, c.make()));
    RecordingSink keeping, printing;
    const PngRowSink keepingSink = sinkOf(&keeping), printingSink = sinkOf(&printing);
    PngMessages messages;
    std::memset(&messages, 'x', sizeof messages);
    bool keptDecoded = false, printedDecoded = false;
    const std::string quiet = standardErrorOf(
        [&] { keptDecoded = decodeFile(path, nullptr, &keepingSink, &messages); });
    const std::string printed = standardErrorOf(
        [&] { printedDecoded = decodeFile(path, nullptr, &printingSink, nullptr); });
    unlink(path.c_str());

    EXPECT_EQ(keptDecoded, c.decoded);
    EXPECT_EQ(printedDecoded, c.decoded);
    EXPECT_EQ(quiet, "") << "printed although kept";
    const std::string kept = keptText(messages);
    ASSERT_LT(messages.length, pngMessagesCapacity);
    EXPECT_EQ(messages.text[messages.length], '\0');
    EXPECT_EQ(kept.compare(0, std::strlen(c.firstLine), c.firstLine), 0) << kept;
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back(), '\n');
    size_t printedLines = 0;
    for (char ch : printed)
        printedLines += ch == '\n';
    EXPECT_EQ(printedLines, c.lines) << printed;
    if (printed.size() < pngMessagesCapacity) {
        EXPECT_EQ(kept, printed);
    } else {
        // Cut: every whole line kept is the one printed there, and the
        // last, cut one ends in a newline.
        EXPECT_GT(kept.size(), pngMessagesCapacity - 64);
        const size_t lastLine = kept.rfind('\n', kept.size() - 2) + 1;
        EXPECT_EQ(kept.compare(0, lastLine, printed, 0, lastLine), 0);
        EXPECT_EQ(kept.compare(lastLine, kept.size() - 1 - lastLine, printed, lastLine,
                               kept.size() - 1 - lastLine),
                  0);
    }
    // Whatever the error, no row came after it.
    EXPECT_EQ(keeping.calls, printing.calls);
}

// Each stream, damaged or not, tells libpng the same with the faster
// inflater, which serves every stream whose header allows it (a 32 KB
// window) to the image's last byte, as through zlib alone.
TEST_P(MessagesTest, AreTheSameWithTheFasterInflater)
{
    if (!fastInflateBuilt())
        GTEST_SKIP() << "this build has zlib alone";
    const MessageCase &c = GetParam();
    const std::string path = scratchPath(std::string(c.what) + "-fast.png");
    ASSERT_TRUE(writeBytes(path, c.make()));
    const FastInflateSettings kept = fastInflateSettings();
    const FastInflateSettings zlibAlone = {false, 0, 0}, fast = {true, 0, 0};
    RecordingSink byZlib, byFast;
    const PngRowSink zlibSink = sinkOf(&byZlib), fastSink = sinkOf(&byFast);
    PngMessages zlibMessages, fastMessages;
    setFastInflateSettings(&zlibAlone);
    const bool zlibDecoded = decodeFile(path, nullptr, &zlibSink, &zlibMessages);
    setFastInflateSettings(&fast);
    const bool fastDecoded = decodeFile(path, nullptr, &fastSink, &fastMessages);
    setFastInflateSettings(&kept);
    unlink(path.c_str());
    EXPECT_EQ(fastDecoded, zlibDecoded);
    EXPECT_EQ(keptText(fastMessages), keptText(zlibMessages));
    EXPECT_STREQ(fastMessages.reason, zlibMessages.reason);
    EXPECT_EQ(byFast.calls, byZlib.calls);
}

INSTANTIATE_TEST_SUITE_P(Png, MessagesTest, ::testing::ValuesIn(messageCases), CaseName());

// Why a picture is refused, in the decoder's words: what the stream lacks,
// and the budget's figures in megabytes of 2^20 bytes, what the picture
// needs rounded up and what is available rounded down.
struct ReasonCase {
    const char *what;
    Bytes (*make)(void);
    // The budget: so many pixels at most and so many bytes available; and
    // what the decode needs, the decoder's own buffers (a 13 x 11 RGB picture
    // stored without interlacing) with what the sink holds (0: nothing).
    uint64_t largestPixels, available, needed;
    const char *reason;
};

const uint64_t mb = uint64_t(1) << 20;
const uint64_t ample = uint64_t(1) << 40;

const ReasonCase reasonCases[] = {
    {"empty", [] { return Bytes(); }, ample, ample, 0, "empty file"},
    {"shorter_than_the_signature", [] { return Bytes{0x89, 'P', 'N'}; }, ample, ample, 0,
     "not a PNG file"},
    {"signature_changed_in_its_last_byte",
     [] {
         Bytes png = smallRgb();
         png[7] ^= 0x01;
         return png;
     },
     ample, ample, 0, "not a PNG file"},
    {"cut_inside_the_header",
     [] {
         Bytes png = smallRgb();
         png.resize(20);
         return png;
     },
     ample, ample, 0, "truncated PNG file"},
    {"cut_inside_the_image_data",
     [] {
         Bytes png = smallRgb();
         png.resize(png.size() - 20);
         return png;
     },
     ample, ample, 0, "truncated PNG file"},
    {"damaged_image_data",
     [] { return withCrcsBroken(smallRgb(), "IDAT"); },
     ample, ample, 0, "damaged PNG file"},
    {"damaged_header",
     [] { return withCrcsBroken(smallRgb(), "IHDR"); },
     ample, ample, 0, "damaged PNG file"},
    {"wider_than_libpng_takes",
     [] { return assemblePng({{"IHDR", headerData(1000001, 1, 8, PNG_COLOR_TYPE_GRAY, 0)}}); },
     ample, ample, 0, "too large: more than 1000000 pixels a side"},
    {"more_pixels_than_the_budget", [] { return smallRgb(); },
     142, ample, 0, "too large: 13 x 11 is more than 142 pixels"},
    // Needs one byte past 3 MB: 4 MB needed; exactly 3 MB available.
    {"a_byte_past_what_is_available",
     [] { return smallRgb(); }, ample, 3 * mb,
     3 * mb + 1, "too large: 4 MB needed, 3 MB available"},
    // Needs exactly 5 MB; a byte less available, so 4 MB.
    {"a_byte_short_of_what_is_needed",
     [] { return smallRgb(); }, ample, 5 * mb - 1,
     5 * mb, "too large: 5 MB needed, 4 MB available"},
};

struct ReasonTest : ::testing::TestWithParam<ReasonCase> {};

TEST_P(ReasonTest, SaysWhyThePictureIsRefused)
{
    const ReasonCase &c = GetParam();
    const std::string path = scratchPath(std::string(c.what) + ".png");
    ASSERT_TRUE(writeBytes(path, c.make()));
    const uint64_t decoder = pngDecoderBytes(13, 11, 3, false);
    ASSERT_TRUE(c.needed == 0 || c.needed > decoder);
    const DecodeBudget budget = {c.largestPixels, c.available};
    RecordingSink recorded;
    recorded.held = c.needed == 0 ? 0 : c.needed - decoder;
    const PngRowSink sink = sinkOf(&recorded);
    PngMessages messages;
    std::memset(&messages, 'x', sizeof messages);
    EXPECT_FALSE(decodeFile(path, &budget, &sink, &messages));
    unlink(path.c_str());
    EXPECT_EQ(std::string(messages.reason), c.reason) << "libpng said: " << keptText(messages);
}

INSTANTIATE_TEST_SUITE_P(Png, ReasonTest, ::testing::ValuesIn(reasonCases), CaseName());

#ifndef _WIN32
// A file that opens but cannot be read (on Linux a folder opens for
// reading, and the first read fails): the system's words.
TEST(PngRows, FileThatCannotBeReadGivesTheSystemsWords)
{
    FILE *folder = std::fopen(makeScratchFolder().c_str(), "rb");
    ASSERT_NE(folder, nullptr);
    RecordingSink recorded;
    const PngRowSink sink = sinkOf(&recorded);
    PngMessages messages;
    EXPECT_FALSE(decodePngRows(folder, nullptr, &sink, &messages));
    std::fclose(folder);
    EXPECT_EQ(std::string(messages.reason), std::strerror(EISDIR));
    EXPECT_EQ(recorded.calls, "");
}
#endif

// A sink that says no stops the decode at once: no row after it, false,
// and (the sanitizer build runs this too) nothing of the decoder's left.
struct StopCase {
    const char *what;
    bool interlaced;
    bool refuseBegin;
    int stopAfterRows;
};

const StopCase stopCases[] = {
    {"at_begin", false, true, -1},
    {"at_the_first_row", false, false, 1},
    {"half_way", false, false, 6},
    {"at_the_last_row", false, false, 11},
    {"interlaced_at_begin", true, true, -1},
    {"interlaced_at_the_first_row", true, false, 1},
    {"interlaced_half_way", true, false, 6},
    {"interlaced_at_the_last_row", true, false, 11},
};

struct StopTest : ::testing::TestWithParam<StopCase> {};

TEST_P(StopTest, SinkThatSaysNoStopsTheDecode)
{
    const StopCase &c = GetParam();
    const PngFixture f = fixtureOf(PNG_COLOR_TYPE_RGB_ALPHA, 8, c.interlaced);
    ASSERT_EQ(f.height, 11);
    const std::string path = scratchPath(std::string(c.what) + ".png");
    ASSERT_TRUE(writeBytes(path, writeFixture(f)));
    RecordingSink recorded;
    recorded.refuseBegin = c.refuseBegin;
    recorded.stopAfterRows = c.stopAfterRows;
    const PngRowSink sink = sinkOf(&recorded);
    PngMessages messages;
    EXPECT_FALSE(decodeFile(path, nullptr, &sink, &messages));
    unlink(path.c_str());
    EXPECT_EQ(recorded.calls,
              "hb" + std::string(c.refuseBegin ? 0 : size_t(c.stopAfterRows), 'r'));
    EXPECT_EQ(keptText(messages), "");
    EXPECT_EQ(std::string(messages.reason), "") << "the sink's owner knows why, not the decoder";
}

INSTANTIATE_TEST_SUITE_P(Png, StopTest, ::testing::ValuesIn(stopCases), CaseName());

} // namespace
