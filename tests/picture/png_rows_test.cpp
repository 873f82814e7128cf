// The decoder's row path: what a consumer of decodePngRows sees, row by row,
// beside what loadPngImage makes of the same file; what the decoder holds;
// libpng's lines kept or printed; a consumer that stops early.
#include "picture/png_decoding.h"
#include "tests/picture/png_fixtures.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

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
    const std::string path = scratchPath("palette-of-one.png");
    ASSERT_TRUE(writeBytes(path, png));
    RecordingSink recorded;
    const PngRowSink sink = sinkOf(&recorded);
    PngMessages messages;
    ASSERT_TRUE(decodeFile(path, nullptr, &sink, &messages));
    unlink(path.c_str());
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
// decodes under a budget smaller than the picture at 4 bytes a pixel; the
// same picture interlaced must be held whole and is refused under it
// before the sink hears of it.
TEST(PngRows, PlainPictureDecodesInLessThanThePictureInterlacedOneDoesNot)
{
    const int width = 2000, height = 1500;
    const DecodeBudget budget = {uint64_t(1) << 28, uint64_t(width) * height * 4 - 1, 0, 0};
    for (bool interlaced : {false, true}) {
        PngFixture f = fixtureOf(PNG_COLOR_TYPE_RGB, 8, interlaced);
        f.width = width;
        f.height = height;
        const std::string path = scratchPath(fixtureName(f) + ".png");
        ASSERT_TRUE(writeBytes(path, writeFixture(f)));
        RecordingSink recorded;
        PngRowSink sink = sinkOf(&recorded);
        sink.heldBytes = nullptr;
        const bool decoded = decodeFile(path, &budget, &sink, nullptr);
        unlink(path.c_str());
        if (interlaced) {
            EXPECT_FALSE(decoded) << "an interlaced picture decoded without being held whole";
            EXPECT_EQ(recorded.calls, "");
        } else {
            EXPECT_TRUE(decoded) << "refused: the decoder counts more than one row";
            EXPECT_EQ(recorded.calls.substr(0, 2), "br");
            EXPECT_EQ(recorded.rows.size(), size_t(height));
        }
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
    const uint64_t decoder = pngDecoderBytes(f.width, f.height, false);
    const DecodeBudget budget = {uint64_t(1) << 28, decoder + 5000, 0, 0};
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

const MessageCase messageCases[] = {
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

INSTANTIATE_TEST_SUITE_P(Png, MessagesTest, ::testing::ValuesIn(messageCases), CaseName());

// Why a picture is refused, in the decoder's words: what the stream lacks,
// and the budget's figures in megabytes of 2^20 bytes, what the picture
// needs rounded up and what is available rounded down.
struct ReasonCase {
    const char *what;
    Bytes (*make)(void);
    // The budget: so many pixels at most and so many bytes available; and
    // what the decode needs, the decoder's own buffers (a 13 x 11 picture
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
    const uint64_t decoder = pngDecoderBytes(13, 11, false);
    ASSERT_TRUE(c.needed == 0 || c.needed > decoder);
    const DecodeBudget budget = {c.largestPixels, c.available, 0, 0};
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
