// The fuzz target's own mutations. libFuzzer's byte mutations alone almost
// never get past libpng's checks: a changed byte in IHDR, PLTE or IDAT makes
// the chunk's CRC wrong, and libpng stops at "CRC error" before it looks at
// what changed. So every mutation here is followed by a repair of the CRCs
// (and, for half of the inputs, of the zlib stream's Adler-32), and some
// mutations move whole chunks. The decoder still checks every checksum; only
// the inputs are made to carry right ones.
//
// Every choice comes from the seed libFuzzer passes in, so that a run with a
// fixed -seed makes the same inputs every time.
#include "png_checksums.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t maxSize);

namespace {

const uint8_t pngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
const size_t signatureBytes = sizeof pngSignature;
const size_t chunkOverhead = 12;

// Far more than any input the fuzzer grows can inflate to within its
// length limit, and few enough that a repair stays quick.
const size_t largestInflated = size_t(16) << 20;

typedef std::minstd_rand Random;

// A number from 0 to `count` - 1; `count` is at least 1.
size_t pick(Random &random, size_t count)
{
    return size_t(random() % count);
}

struct Chunk {
    size_t at, bytes; // where its length field is, and its length with the overhead
};

// The whole chunks from the first, in file order, as libpng walks them.
std::vector<Chunk> wholeChunks(const uint8_t *png, size_t size)
{
    std::vector<Chunk> chunks;
    for (size_t at = signatureBytes; size >= chunkOverhead && at <= size - chunkOverhead;) {
        const uint32_t length = uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 |
                                uint32_t(png[at + 2]) << 8 | uint32_t(png[at + 3]);
        if (length > size - at - chunkOverhead)
            break;
        chunks.push_back({at, chunkOverhead + length});
        at += chunkOverhead + length;
    }
    return chunks;
}

bool isImageData(const uint8_t *png, const Chunk &chunk)
{
    return std::memcmp(png + chunk.at + 4, "IDAT", 4) == 0;
}

void writeLength(uint8_t *at, size_t length)
{
    at[0] = uint8_t(length >> 24);
    at[1] = uint8_t(length >> 16);
    at[2] = uint8_t(length >> 8);
    at[3] = uint8_t(length);
}

// Splits an IDAT chunk in two at a random point, as encoders do that write
// the image data in pieces: the pieces then come in every order of sizes.
size_t splitImageData(uint8_t *png, size_t size, size_t maxSize, Random &random)
{
    std::vector<Chunk> candidates;
    for (const Chunk &chunk : wholeChunks(png, size))
        if (isImageData(png, chunk) && chunk.bytes >= chunkOverhead + 2)
            candidates.push_back(chunk);
    if (candidates.empty() || maxSize - size < chunkOverhead)
        return 0;
    const Chunk chunk = candidates[pick(random, candidates.size())];
    const size_t length = chunk.bytes - chunkOverhead;
    const size_t first = 1 + pick(random, length - 1);
    const size_t cut = chunk.at + 8 + first;
    std::memmove(png + cut + chunkOverhead, png + cut, size - cut);
    writeLength(png + chunk.at, first);
    // The first piece's CRC, then the second piece's length and type.
    writeLength(png + cut + 4, length - first);
    std::memcpy(png + cut + 8, "IDAT", 4);
    return size + chunkOverhead;
}

size_t duplicateChunk(uint8_t *png, size_t size, size_t maxSize, Random &random)
{
    const std::vector<Chunk> chunks = wholeChunks(png, size);
    if (chunks.empty())
        return 0;
    const Chunk chunk = chunks[pick(random, chunks.size())];
    if (chunk.bytes > maxSize - size)
        return 0;
    const size_t end = chunk.at + chunk.bytes;
    std::memmove(png + end + chunk.bytes, png + end, size - end);
    std::memcpy(png + end, png + chunk.at, chunk.bytes);
    return size + chunk.bytes;
}

size_t removeChunk(uint8_t *png, size_t size, Random &random)
{
    const std::vector<Chunk> chunks = wholeChunks(png, size);
    if (chunks.empty())
        return 0;
    const Chunk chunk = chunks[pick(random, chunks.size())];
    const size_t end = chunk.at + chunk.bytes;
    std::memmove(png + chunk.at, png + end, size - end);
    return size - chunk.bytes;
}

size_t swapWithNextChunk(uint8_t *png, size_t size, Random &random)
{
    const std::vector<Chunk> chunks = wholeChunks(png, size);
    if (chunks.size() < 2)
        return 0;
    const size_t i = pick(random, chunks.size() - 1);
    const Chunk first = chunks[i], second = chunks[i + 1];
    const std::vector<uint8_t> saved(png + first.at, png + first.at + first.bytes);
    std::memmove(png + first.at, png + second.at, second.bytes);
    std::memcpy(png + first.at + second.bytes, saved.data(), saved.size());
    return size;
}

// One change to the chunk structure; 0 when the input offers none to make.
size_t mutateChunks(uint8_t *png, size_t size, size_t maxSize, Random &random)
{
    switch (pick(random, 4)) {
    case 0: return splitImageData(png, size, maxSize, random);
    case 1: return duplicateChunk(png, size, maxSize, random);
    case 2: return removeChunk(png, size, random);
    default: return swapWithNextChunk(png, size, random);
    }
}

// Makes the signature and the checksums right again, except for one input
// in sixteen, which keeps what the mutation made of them so that the
// decoder's refusals of damaged files stay in the runs.
void repairChecksums(uint8_t *png, size_t size, Random &random)
{
    if (pick(random, 16) == 0)
        return;
    if (size >= signatureBytes)
        std::memcpy(png, pngSignature, signatureBytes);
    if (pick(random, 2) == 0)
        repairImageDataAdler(png, size, largestInflated);
    repairChunkCrcs(png, size);
}

} // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t maxSize,
                                          unsigned int seed)
{
    Random random(seed);
    size_t mutated = 0;
    if (size <= maxSize && pick(random, 8) == 0)
        mutated = mutateChunks(data, size, maxSize, random);
    if (mutated == 0)
        mutated = LLVMFuzzerMutate(data, size, maxSize);
    repairChecksums(data, mutated, random);
    return mutated;
}

// A chunk-wise cross-over: a run of one to three whole chunks of the second
// input put into the first, in place of one of its chunks or between two,
// so that a header meets another picture's palette or image data. Inputs
// without whole chunks are spliced bytewise. The chunks keep their CRCs.
extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t *data1, size_t size1,
                                            const uint8_t *data2, size_t size2,
                                            uint8_t *out, size_t maxOutSize,
                                            unsigned int seed)
{
    Random random(seed);
    const std::vector<Chunk> chunks1 = wholeChunks(data1, size1);
    const std::vector<Chunk> chunks2 = wholeChunks(data2, size2);
    size_t keepTo, resumeAt, takeFrom, takeTo;
    if (chunks1.empty() || chunks2.empty()) {
        keepTo = resumeAt = pick(random, size1 + 1);
        takeFrom = pick(random, size2 + 1);
        takeTo = size2;
    } else {
        const size_t place = pick(random, chunks1.size() + 1);
        const bool replace = place < chunks1.size() && pick(random, 2) == 0;
        keepTo = place < chunks1.size() ? chunks1[place].at
                                        : chunks1.back().at + chunks1.back().bytes;
        resumeAt = replace ? keepTo + chunks1[place].bytes : keepTo;
        const size_t first = pick(random, chunks2.size());
        const size_t count = 1 + pick(random, chunks2.size() - first < 3 ? chunks2.size() - first : 3);
        takeFrom = chunks2[first].at;
        takeTo = chunks2[first + count - 1].at + chunks2[first + count - 1].bytes;
    }
    size_t written = 0;
    const auto append = [&](const uint8_t *from, size_t bytes) {
        const size_t room = maxOutSize - written;
        const size_t copied = bytes < room ? bytes : room;
        if (copied > 0)
            std::memcpy(out + written, from, copied);
        written += copied;
    };
    append(data1, keepTo);
    append(data2 + takeFrom, takeTo - takeFrom);
    append(data1 + resumeAt, size1 - resumeAt);
    return written;
}
