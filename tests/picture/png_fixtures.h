// PNG files made by the tests themselves with libpng's writer, and the
// chunk-level surgery that turns a good file into a damaged one. Its users
// also get the files helpers (Bytes, readBytes, writeBytes).
#pragma once

#include "tests/support/files.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

struct PngFixture {
    int width, height;
    int bitDepth;
    int colourType;          // PNG_COLOR_TYPE_*
    bool interlaced;
    bool withTransparency;   // a tRNS chunk (palette, grey and RGB only)
    int paletteEntries;      // palette files: how many entries PLTE has
    int indexRange;          // palette files: indexes run over 0 .. indexRange-1
};

// Samples a pixel for a PNG colour type: 1 grey or palette index, 2 grey and
// alpha, 3 RGB, 4 RGBA.
int samplesPerPixel(int colourType);

// A fixture with everything but the layout at its default: a 13 x 11
// picture (partial Adam7 blocks both ways), no tRNS, a full palette.
PngFixture fixtureOf(int colourType, int bitDepth, bool interlaced);

// Every layout PNG allows, each colour type with each of its bit depths,
// plain and interlaced, as fixtures with everything else at its default.
std::vector<PngFixture> everyPngLayout(void);

// Every layout of everyPngLayout() and the cases a decoder must get right
// beside them: transparency chunks (palette, grey, RGB), pictures smaller
// than an Adam7 block, where some passes are empty, and a short palette
// whose indexes run past its end.
std::vector<PngFixture> decoderFixtures(void);

// A name for the fixture, usable in test and file names.
std::string fixtureName(const PngFixture &fixture);

// Names a fixture in GoogleTest's messages.
void PrintTo(const PngFixture &fixture, std::ostream *out);

// What the viewer must make of an 8-bit fixture's pixel at (x, y), y from
// the top row: red, green, blue, alpha, with no transparency chunk applied
// and indexes past the palette opaque black.
void fixtureRgba(const PngFixture &fixture, int x, int y, int rgba[4]);

// The file's bytes, or empty if libpng refused to write it. The samples
// follow a fixed pattern of the pixel's position (see fixturePixel).
Bytes writeFixture(const PngFixture &fixture);

// The sample values stored for an 8-bit fixture's pixel at (x, y), y counted
// from the top row as in the file: grey, grey+alpha, RGB, RGBA or a palette
// index, `channels` of them.
void fixtureSamples(const PngFixture &fixture, int x, int y, int samples[4]);

// The palette entry `index` of a palette fixture, as red, green, blue.
void fixturePaletteEntry(int index, int rgb[3]);

// A file from raw parts: the signature, then each chunk with its length and
// CRC filled in.
struct RawChunk {
    std::string type;
    Bytes data;
};
Bytes assemblePng(const std::vector<RawChunk> &chunks);
// The chunks of a file, as assemblePng takes them (their CRCs left out), up
// to the first that runs past the file's end.
std::vector<RawChunk> chunksOf(const Bytes &png);

// IHDR data for the given header fields.
Bytes headerData(uint32_t width, uint32_t height, int bitDepth, int colourType,
                 int interlace);

// The zlib stream of `raw` bytes, for IDAT data.
Bytes compress(const Bytes &raw);

// Where the chunk of this type starts (its length field), or -1.
long findChunk(const Bytes &png, const char *type);

// Recomputes the CRC of the chunk starting at `offset`.
void fixChunkCrc(Bytes *png, long offset);

// A PNG of raw 8-bit rows (top row first, `channels` samples a pixel, no
// filter), for small pictures written sample by sample; `palette` holds
// PLTE's entries as red, green, blue triples when colourType is palette.
Bytes pngOfSamples(int width, int height, int colourType, const std::vector<int> &samples,
                   const std::vector<int> &palette = {});

// Streams a width x height 8-bit picture of zeros to `path`, row by row,
// for pictures too large to hold in memory twice; `interlaced`: stored with
// Adam7 interlacing, whose even rows a decoder must hold until the last
// pass. Grey, or another colour type (PNG_COLOR_TYPE_*; a palette one gets
// no palette and is refused).
bool writeBlankGreyPng(const std::string &path, int width, int height,
                       bool interlaced = false);
bool writeBlankPng(const std::string &path, int width, int height, int colourType,
                   bool interlaced);

// A small RGB file cut off inside a chunk of `type` whose length field claims
// `claimed` bytes: the signature, IHDR, the chunk's length and type, then a
// few bytes of it and the end of the file.
Bytes pngWithClaimedChunk(const char *type, uint32_t claimed);

// The zlib stream of `count` copies of `byte`, made without holding them.
Bytes compressRepeated(unsigned char byte, size_t count);

// `png` with a chunk inserted right after its IHDR.
Bytes withChunkAfterHeader(const Bytes &png, const RawChunk &chunk);

// A grey picture whose image data holds only its first `rows` rows, all
// zero: a picture that is refused on its header alone, made in a few bytes.
Bytes greyPngWithFirstRows(uint32_t width, uint32_t height, uint32_t rows);

// Honest blank pictures for the tests that decode under a memory limit of
// 256 MB (a process's rlimit, a Windows job's limit). A picture stored
// without interlacing goes through the texture step a few rows at a time,
// so a grey 16000 x 16000 (1 GB at 4 bytes a pixel) decodes under the
// limit. An interlaced one has its even rows held at the file's bytes a
// pixel, 2 bytes a pixel of RGBA in all: 12000 x 12000 (288 MB) is refused
// under it, 8000 x 8000 (128 MB, which held whole at 4 bytes a pixel would
// be 256 MB) decodes.
struct LimitedPicture {
    int side;
    bool interlaced;   // RGBA, interlaced; else grey, not interlaced
    bool decoded;      // under the limit
};

inline const LimitedPicture limitedPictures[] = {
    {16000, false, true},
    {12000, true, false},
    {8000, true, true},
};

// Writes a limited picture: grey, or RGBA when interlaced.
bool writeLimitedPicture(const std::string &path, const LimitedPicture &picture);
