// Checksums of a PNG file made right again after its bytes were changed, so
// that a mutated file gets past libpng's checks to the code behind them. The
// chunks are walked as libpng reads them: the 8-byte signature, then chunk
// after chunk of a 4-byte length, a 4-byte type, the data and a 4-byte CRC.
// Every length is checked against what is left of the buffer before use, so
// any bytes at all may be passed.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes, for every whole chunk from the first, the CRC of its type and data
// where libpng reads it; the walk stops at the first chunk whose length goes
// past the end of the buffer. Returns the number of chunks repaired.
size_t repairChunkCrcs(uint8_t *png, size_t size);

// Writes the zlib stream's Adler-32 where libpng's inflate reads it: the
// stream is the data of the first run of consecutive IDAT chunks, which may
// split it anywhere, the trailer included. False, and nothing written, when
// there is no such stream, its header is not a deflate header, its deflate
// data is damaged or ends without its trailer, or it inflates to more than
// `largestInflated` bytes. The CRCs of the IDAT chunks are left for
// repairChunkCrcs.
bool repairImageDataAdler(uint8_t *png, size_t size, size_t largestInflated);
