#include "picture/texture_resampling.h"

#include "platform/worker_thread.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// One output column: the cells of its box along the row. The usual box is a
// first cell (head), cells of share 1 in place (body) and a last cell
// (tail); a box whose inner cells wrap or lie where float cannot count every
// integer (sides beyond 2^24) is summed cell by cell (generic).
struct ResamplerColumn {
    int32_t cells;
    int32_t headIndex;
    float headShare;
    int32_t bodyIndex, bodyCount;
    int32_t tailIndex;
    float tailShare;
    bool generic;
    int32_t firstCell;
    float low, high;
};

// One output row: the cells of its box along the column, which rows of the
// picture it takes in place (lowestRow to highestRow; none when lowest >
// highest), and how far its sums have got.
struct ResamplerBox {
    int32_t firstCell;
    int32_t cells;
    float low, high;
    int32_t lowestRow, highestRow;
    int32_t next;       // the first of its cells not summed yet
    int32_t sumSlot;    // its running sums, -1 for none
    int32_t stamp;      // the row at whose arrival it last moved on
};

// A cell of a box that lies past the picture's bottom or top edge and so
// takes the row at the other edge. `kept`: the row arrives before the box
// can sum it, so it is copied until then.
struct ResamplerWrappedTerm {
    int32_t row;
    int32_t box;
    bool kept;
};

// One step of the work: the next cells of one box, summed into every output
// column. The passes of a batch are summed column by column (each column
// through every pass in order, so a box split over two passes is summed in
// order), and a batch's columns are split between the threads.
struct ResamplerPass {
    int32_t box;
    int32_t firstCell;                  // the box's cells firstCell..
    int32_t terms;                      // .. firstCell + terms - 1
    const unsigned char *const *rows;   // per term: the picture's row
    const float *shares;                // per term: the row's share
    const float *from;                  // running sums to go on from, or null
    float *to;                          // running sums to leave, or null
    unsigned char *outRow;              // with `to` null: the output row
};

struct ResamplerWorkers;

// The state of one resampling, from beginResampling to endResampling. Owns
// everything it points to except `out`.
struct Resampler {
    int32_t width, height, outWidth, outHeight;
    unsigned char *out;          // the caller's, outWidth * outHeight * 4 bytes
    bool halving;                // the exact-halving path
    int32_t rowsSeen;            // rows fed so far
    int32_t boxesDone;           // output rows written so far
    ResamplerColumn *columns;    // per output column: its cells and shares
    ResamplerBox *boxes;         // per output row: its rows and progress
    ResamplerWrappedTerm *wrapped;  // box rows taken from the other edge,
    int32_t wrappedCount;           // by row, top first
    int32_t wrappedNext;
    int32_t firstLive, lastLive;    // boxes whose rows are arriving
    unsigned char *ringRows;     // rows kept for later, slot = row % ringSlots
    int32_t *ringRowUses;        // per ring slot: its row (-1: free), later uses
    int32_t ringSlots;
    unsigned char *extraRows;    // rows a wrapped box needs last
    int32_t *extraRow;           // per extra slot: its row, -1 when free
    int32_t *extraUses;          // per extra slot: later uses
    int32_t extraSlots;
    float *sums;                 // running sums, outWidth * 5 floats a slot
    int32_t *freeSums;           // free slots, a stack
    int32_t freeSumCount, sumSlots;
    const unsigned char **termRows;  // the batch's rows and shares
    float *termShares;
    int32_t batchTermCount, batchTermSlots;
    ResamplerPass *passes;           // the batch: what the rows that have
    int32_t passCount, batchPassSlots;  // come let the boxes sum
    int threadsAllowed;          // beginResampling's `threads`
    bool workersTried;           // the first large batch has tried to start them
    ResamplerWorkers *workers;   // null: the calling thread alone
};

// What one worker thread is given: its share of every batch's columns.
struct ResamplerPart {
    ResamplerWorkers *workers;
    const Resampler *resampler;
    int32_t part;
};

struct ResamplerWorkers {
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable done;
    WorkerThread **threads;
    ResamplerPart *parts;
    int32_t count;          // threads started
    uint64_t round;         // passes handed out
    int32_t busy;           // threads still on the current pass
    bool stopping;
};

namespace {

const int32_t sumsPerColumn = 5;   // red, green, blue, alpha totals, area
const int64_t floatCountsEveryInteger = int64_t(1) << 24;
// Batches with fewer cell visits than this are not worth waking threads for
// (about a quarter of a millisecond of work).
const uint64_t threadedBatchWork = 1u << 17;
// Pictures with fewer cell visits in all than this are not worth starting
// threads for (some 4 ms of work, against some 0.3 ms to start seven): a
// 1 x 1 picture, magnified to 512 x 512, has one batch just past
// threadedBatchWork.
const uint64_t threadedPictureWork = 1u << 21;
// The most rows and passes one batch takes; a box with more rows is summed
// in several passes, one after the other.
const int32_t batchTermCapacity = 4096;
const int32_t batchPassCapacity = 1024;

// ---- GLU's arithmetic, step by step, in its order and types ----

struct SideScale {
    float conv;       // float(in) / float(out)
    float half;       // conv / 2
    bool shrinking;   // in > out: boxes of conv cells, else of one cell
};

SideScale sideScale(int32_t in, int32_t out)
{
    SideScale s;
    s.conv = float(in) / float(out);
    s.half = s.conv / 2;
    s.shrinking = in > out;
    return s;
}

struct Edges {
    float low, high;
};

// The box of output sample n along a side: its centre is a double product
// rounded to float; its edges are float sums when shrinking, double sums
// rounded to float otherwise.
Edges boxEdges(SideScale s, int32_t n)
{
    const float centre = float(double(s.conv) * (n + 0.5));
    Edges e;
    if (s.shrinking) {
        e.high = centre + s.half;
        e.low = centre - s.half;
    } else {
        e.high = float(double(centre) + 0.5);
        e.low = float(double(centre) - 0.5);
    }
    return e;
}

int32_t firstCellOf(float low)
{
    return int32_t(std::floor(double(low)));
}

// A cell's share of a box: up to the box's high edge or the cell's end,
// from the box's low edge (first cell) or the cell's start.
float cellShare(float low, float high, int32_t cell, bool first)
{
    const float start = first ? low : float(cell);
    const float end = float(cell + 1);
    if (high < end)
        return high - start;
    return end - start;
}

// How many cells the box covers: the first, then each cell whose start
// (as float) is below the high edge.
int32_t cellCount(float low, float high, int32_t first)
{
    if (!(low < high))
        return 0;
    int64_t last = int64_t(std::ceil(double(high))) - 1;
    if (last < first)
        last = first;
    while (last + 1 <= INT32_MAX && float(int32_t(last + 1)) < high)
        ++last;
    while (last > first && !(float(int32_t(last)) < high))
        --last;
    return int32_t(last - first + 1);
}

// The sample a cell takes: cell indexes wrap modulo the side.
int32_t wrappedIndex(int32_t cell, int32_t side)
{
    return int32_t((int64_t(cell) + side) % side);
}

// (total + 0.5) / area in double, truncated as a 32-bit conversion on x86
// does (NaN and out of range give 0x80000000), kept to 16 bits, then the
// byte is its high half.
unsigned char finalByte(float total, float area)
{
    const double value = (double(total) + 0.5) / double(area);
    int32_t truncated = INT32_MIN;
    if (value > -2147483649.0 && value < 2147483648.0)
        truncated = int32_t(value);
    const uint16_t sample = uint16_t(uint32_t(truncated) & 0xFFFFu);
    return static_cast<unsigned char>(sample >> 8);
}

// The exact halving: the sum of four 16-bit samples (exact in float), plus
// 2, divided by 4 in integers.
unsigned char halvedByte(float total)
{
    const uint32_t sum = uint32_t(total);
    const uint16_t sample = uint16_t((sum + 2) / 4);
    return static_cast<unsigned char>(sample >> 8);
}

// ---- summing: one pixel's four 16-bit samples times its share ----

#if defined(__SSE2__)
struct Sums {
    __m128 totals;
    float area;
};

inline Sums zeroSums(void)
{
    Sums s;
    s.totals = _mm_setzero_ps();
    s.area = 0.0f;
    return s;
}

inline Sums loadSums(const float *p)
{
    Sums s;
    s.totals = _mm_loadu_ps(p);
    s.area = p[4];
    return s;
}

inline void storeSums(const Sums &s, float *p)
{
    _mm_storeu_ps(p, s.totals);
    p[4] = s.area;
}

inline void totalsOf(const Sums &s, float totals[4])
{
    _mm_storeu_ps(totals, s.totals);
}

// Each byte b as the float b * 257 (exact), times the share, added: a
// multiply and an add, separately rounded.
inline void addPixel(Sums &s, const unsigned char *pixel, float share)
{
    int32_t bytes;
    std::memcpy(&bytes, pixel, 4);
    const __m128i zero = _mm_setzero_si128();
    __m128i wide = _mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero);
    wide = _mm_unpacklo_epi16(wide, zero);
    const __m128 samples = _mm_mul_ps(_mm_cvtepi32_ps(wide), _mm_set1_ps(257.0f));
    s.totals = _mm_add_ps(s.totals, _mm_mul_ps(samples, _mm_set1_ps(share)));
    s.area += share;
}
#else
struct Sums {
    float totals[4];
    float area;
};

inline Sums zeroSums(void)
{
    Sums s = {{0.0f, 0.0f, 0.0f, 0.0f}, 0.0f};
    return s;
}

inline Sums loadSums(const float *p)
{
    Sums s;
    std::memcpy(s.totals, p, sizeof s.totals);
    s.area = p[4];
    return s;
}

inline void storeSums(const Sums &s, float *p)
{
    std::memcpy(p, s.totals, sizeof s.totals);
    p[4] = s.area;
}

inline void totalsOf(const Sums &s, float totals[4])
{
    std::memcpy(totals, s.totals, sizeof s.totals);
}

inline void addPixel(Sums &s, const unsigned char *pixel, float share)
{
    for (int k = 0; k < 4; ++k) {
        const float sample = float(pixel[k]) * 257.0f;
        const float weighted = sample * share;
        s.totals[k] = s.totals[k] + weighted;
    }
    s.area += share;
}
#endif

// One row of a box, across one column's cells, left to right. The weight of
// each cell is its share times the row's share; cells of share 1 weigh the
// row's share itself (1.0f * share is share).
inline void addColumnRow(Sums &s, const ResamplerColumn &c, const unsigned char *row,
                         float rowShare, int32_t width)
{
    if (c.generic) {
        for (int32_t n = 0; n < c.cells; ++n) {
            const int32_t cell = c.firstCell + n;
            const float share = cellShare(c.low, c.high, cell, n == 0) * rowShare;
            addPixel(s, row + size_t(wrappedIndex(cell, width)) * 4, share);
        }
        return;
    }
    if (c.cells == 0)
        return;
    addPixel(s, row + size_t(c.headIndex) * 4, c.headShare * rowShare);
    if (c.cells == 1)
        return;
    const unsigned char *pixel = row + size_t(c.bodyIndex) * 4;
    for (int32_t n = 0; n < c.bodyCount; ++n, pixel += 4)
        addPixel(s, pixel, rowShare);
    addPixel(s, row + size_t(c.tailIndex) * 4, c.tailShare * rowShare);
}

void sumColumns(const Resampler *r, int32_t firstColumn, int32_t endColumn)
{
    for (int32_t j = firstColumn; j < endColumn; ++j) {
        const ResamplerColumn &c = r->columns[j];
        for (int32_t n = 0; n < r->passCount; ++n) {
            const ResamplerPass &p = r->passes[n];
            Sums s = p.from ? loadSums(p.from + size_t(j) * sumsPerColumn) : zeroSums();
            for (int32_t t = 0; t < p.terms; ++t)
                addColumnRow(s, c, p.rows[t], p.shares[t], r->width);
            if (p.to) {
                storeSums(s, p.to + size_t(j) * sumsPerColumn);
                continue;
            }
            float totals[4];
            totalsOf(s, totals);
            unsigned char *pixel = p.outRow + size_t(j) * 4;
            for (int k = 0; k < 4; ++k)
                pixel[k] = r->halving ? halvedByte(totals[k]) : finalByte(totals[k], s.area);
        }
    }
}

// ---- threads: each batch split by columns ----

int32_t columnAt(int32_t outWidth, int32_t part, int32_t parts)
{
    return int32_t(int64_t(outWidth) * part / parts);
}

void workOnPasses(void *argument)
{
    const ResamplerPart *given = static_cast<const ResamplerPart *>(argument);
    ResamplerWorkers *w = given->workers;
    const Resampler *r = given->resampler;
    const int32_t part = given->part;
    uint64_t seen = 0;
    for (;;) {
        int32_t parts;
        {
            std::unique_lock<std::mutex> hold(w->lock);
            w->wake.wait(hold, [&] { return w->stopping || w->round != seen; });
            if (w->stopping)
                return;
            seen = w->round;
            parts = w->count + 1;
        }
        sumColumns(r, columnAt(r->outWidth, part, parts), columnAt(r->outWidth, part + 1, parts));
        std::lock_guard<std::mutex> hold(w->lock);
        if (--w->busy == 0)
            w->done.notify_one();
    }
}

void stopWorkers(ResamplerWorkers *w)
{
    {
        std::lock_guard<std::mutex> hold(w->lock);
        w->stopping = true;
    }
    w->wake.notify_all();
    for (int32_t k = 0; k < w->count; ++k)
        joinThread(w->threads[k]);
    delete[] w->threads;
    delete[] w->parts;
    delete w;
}

// Null when no thread could be started: the calling thread works alone.
ResamplerWorkers *startWorkers(const Resampler *r, int threads)
{
    if (threads <= 1 || r->outWidth < 2)
        return nullptr;
    const int32_t wanted = int32_t(std::min<int64_t>(threads, r->outWidth)) - 1;
    ResamplerWorkers *w = new (std::nothrow) ResamplerWorkers();
    if (!w)
        return nullptr;
    w->threads = new (std::nothrow) WorkerThread *[size_t(wanted)];
    w->parts = new (std::nothrow) ResamplerPart[size_t(wanted)];
    if (!w->threads || !w->parts) {
        delete[] w->threads;
        delete[] w->parts;
        delete w;
        return nullptr;
    }
    w->count = 0;
    w->round = 0;
    w->busy = 0;
    w->stopping = false;
    for (int32_t k = 0; k < wanted; ++k) {
        // A thread that cannot be had leaves the work to those started.
        w->parts[k] = ResamplerPart{w, r, k + 1};
        w->threads[k] = startThread(workOnPasses, &w->parts[k]);
        if (!w->threads[k])
            break;
        // Published under the lock: a worker reads it for its share.
        std::lock_guard<std::mutex> hold(w->lock);
        w->count = k + 1;
    }
    if (w->count == 0) {
        stopWorkers(w);
        return nullptr;
    }
    return w;
}

// The threads are started by the first batch worth splitting, and only
// tried once: a picture whose batches are all small never has any, and
// threads that cannot be had leave the work to those that could.
void sumBatch(Resampler *r, uint64_t work)
{
    if (work >= threadedBatchWork && !r->workersTried) {
        r->workersTried = true;
        r->workers = startWorkers(r, r->threadsAllowed);
    }
    ResamplerWorkers *w = r->workers;
    if (!w || work < threadedBatchWork) {
        sumColumns(r, 0, r->outWidth);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(w->lock);
        w->busy = w->count;
        ++w->round;
    }
    w->wake.notify_all();
    sumColumns(r, 0, columnAt(r->outWidth, 1, w->count + 1));
    std::unique_lock<std::mutex> hold(w->lock);
    w->done.wait(hold, [&] { return w->busy == 0; });
}

// ---- the plan: boxes, and what the row order makes the resampler keep ----

struct RowPlan {
    int32_t ringSlots;      // rows kept for boxes whose lower rows come later
    int32_t extraSlots;     // rows kept for wrapped cells
    int32_t sumSlots;       // boxes whose sums wait for a later row
    int32_t maxTerms;       // the most cells a box has
    uint64_t totalTerms;    // all boxes' cells
    int32_t wrappedCount;
};

ResamplerBox boxOf(SideScale s, int32_t i, int32_t height, bool halving)
{
    ResamplerBox b;
    if (halving) {
        b.firstCell = 2 * i;
        b.cells = 2;
        b.low = b.high = 0.0f;
    } else {
        const Edges e = boxEdges(s, i);
        b.low = e.low;
        b.high = e.high;
        b.firstCell = firstCellOf(e.low);
        b.cells = cellCount(e.low, e.high, b.firstCell);
    }
    const int64_t lastCell = int64_t(b.firstCell) + b.cells - 1;
    b.lowestRow = std::max(b.firstCell, 0);
    b.highestRow = int32_t(std::min<int64_t>(lastCell, height - 1));
    b.next = 0;
    b.sumSlot = -1;
    b.stamp = -1;
    return b;
}

int32_t rowOfCell(const ResamplerBox &b, int32_t n, int32_t height)
{
    return wrappedIndex(b.firstCell + n, height);
}

// The lowest row among the box's cells before `cell` (INT32_MAX for none).
int32_t lowestRowBefore(const ResamplerBox &b, int64_t cell, int32_t height)
{
    int32_t lowest = INT32_MAX;
    const int64_t before = cell - 1;
    if (before < b.firstCell)
        return lowest;
    if (b.firstCell < 0)
        lowest = std::min(lowest, height - 1);
    const int64_t inPlaceLow = std::max(b.firstCell, 0);
    const int64_t inPlaceHigh = std::min<int64_t>(before, height - 1);
    if (inPlaceLow <= inPlaceHigh)
        lowest = std::min(lowest, int32_t(inPlaceLow));
    if (before >= height)
        lowest = 0;
    return lowest;
}

// Counts what the rows of the boxes need; with `boxes` and `wrapped`, fills
// them too. False when a box starts more than one row below the picture,
// which the box arithmetic never gives (low edges are at least -0.5).
bool planRows(int32_t height, int32_t outHeight, bool halving, RowPlan *plan,
              ResamplerBox *boxes, ResamplerWrappedTerm *wrapped)
{
    const SideScale s = sideScale(height, outHeight);
    *plan = RowPlan{0, 0, 0, 0, 0, 0};
    for (int32_t i = 0; i < outHeight; ++i) {
        const ResamplerBox b = boxOf(s, i, height, halving);
        if (b.firstCell < -1)
            return false;
        if (boxes)
            boxes[i] = b;
        plan->maxTerms = std::max(plan->maxTerms, b.cells);
        plan->totalTerms += uint64_t(b.cells);
        if (b.lowestRow <= b.highestRow)
            plan->ringSlots = std::max(plan->ringSlots, b.highestRow - b.lowestRow);
        const int64_t lastCell = int64_t(b.firstCell) + b.cells - 1;
        if (b.cells > 0 && rowOfCell(b, 0, height) > lowestRowBefore(b, lastCell + 1, height))
            ++plan->sumSlots;
        // The cells past the bottom edge, then those past the top edge.
        const int64_t belowEnd = std::min<int64_t>(lastCell, -1);
        const int64_t aboveStart = std::max<int64_t>(b.firstCell, height);
        for (int64_t cell = b.firstCell; cell <= lastCell; ++cell) {
            if (cell > belowEnd && cell < aboveStart)
                cell = aboveStart;
            if (cell > lastCell)
                break;
            const int32_t row = wrappedIndex(int32_t(cell), height);
            const bool kept = lowestRowBefore(b, cell, height) < row;
            if (wrapped)
                wrapped[plan->wrappedCount] = ResamplerWrappedTerm{row, i, kept};
            ++plan->wrappedCount;
            if (kept)
                ++plan->extraSlots;
        }
    }
    // A box whose rows do not fit one batch goes on from running sums.
    if (plan->maxTerms > batchTermCapacity)
        ++plan->sumSlots;
    return true;
}

ResamplerColumn columnOf(SideScale s, int32_t j, int32_t width, bool halving)
{
    ResamplerColumn c;
    c.generic = false;
    if (halving) {
        c.cells = 2;
        c.firstCell = 2 * j;
        c.low = c.high = 0.0f;
        c.headIndex = 2 * j;
        c.headShare = 1.0f;
        c.bodyIndex = 2 * j + 1;
        c.bodyCount = 0;
        c.tailIndex = 2 * j + 1;
        c.tailShare = 1.0f;
        return c;
    }
    const Edges e = boxEdges(s, j);
    c.low = e.low;
    c.high = e.high;
    c.firstCell = firstCellOf(e.low);
    c.cells = cellCount(e.low, e.high, c.firstCell);
    c.headIndex = c.bodyIndex = c.tailIndex = 0;
    c.headShare = c.tailShare = 0.0f;
    c.bodyCount = 0;
    if (c.cells == 0)
        return c;
    const int64_t last = int64_t(c.firstCell) + c.cells - 1;
    c.headIndex = wrappedIndex(c.firstCell, width);
    c.headShare = cellShare(c.low, c.high, c.firstCell, true);
    if (c.cells == 1)
        return c;
    c.tailIndex = wrappedIndex(int32_t(last), width);
    c.tailShare = cellShare(c.low, c.high, int32_t(last), false);
    c.bodyIndex = c.firstCell + 1;
    c.bodyCount = c.cells - 2;
    // Inner cells of share exactly 1, in place, or else cell by cell.
    if (c.bodyCount > 0 &&
        (c.bodyIndex < 0 || last - 1 > width - 1 || last > floatCountsEveryInteger))
        c.generic = true;
    return c;
}

bool isHalving(int32_t width, int32_t height, int32_t outWidth, int32_t outHeight)
{
    return int64_t(width) == 2 * int64_t(outWidth) && int64_t(height) == 2 * int64_t(outHeight);
}

int32_t batchTerms(const RowPlan &plan)
{
    return int32_t(std::min<uint64_t>(plan.totalTerms, batchTermCapacity));
}

int32_t batchPasses(int32_t outHeight)
{
    return std::min(batchPassCapacity, outHeight);
}

// What beginResampling allocates, the same counts as it asks for, the record
// included.
uint64_t allocatedBytes(int32_t width, int32_t outWidth, int32_t outHeight, const RowPlan &plan)
{
    const uint64_t rowBytes = uint64_t(width) * 4;
    return sizeof(Resampler) + uint64_t(outWidth) * sizeof(ResamplerColumn) +
           uint64_t(outHeight) * sizeof(ResamplerBox) +
           uint64_t(plan.wrappedCount) * sizeof(ResamplerWrappedTerm) +
           uint64_t(plan.ringSlots) * (rowBytes + 2 * sizeof(int32_t)) +
           uint64_t(plan.extraSlots) * (rowBytes + 2 * sizeof(int32_t)) +
           uint64_t(plan.sumSlots) * (uint64_t(outWidth) * sumsPerColumn * sizeof(float) +
                                      sizeof(int32_t)) +
           uint64_t(batchTerms(plan)) * (sizeof(const unsigned char *) + sizeof(float)) +
           uint64_t(batchPasses(outHeight)) * sizeof(ResamplerPass);
}

bool sidesValid(int32_t width, int32_t height, int32_t outWidth, int32_t outHeight)
{
    return width > 0 && height > 0 && outWidth > 0 && outHeight > 0;
}

// Allocates `count` elements (none: null, and true); false when the size
// cannot be represented or the memory cannot be had.
template <typename T>
bool allocateArray(T **p, uint64_t count)
{
    *p = nullptr;
    if (count == 0)
        return true;
    if (count > SIZE_MAX / sizeof(T))
        return false;
    *p = static_cast<T *>(std::malloc(size_t(count) * sizeof(T)));
    return *p != nullptr;
}

// ---- rows kept for later ----

// The kept copy of `row`, null when none is kept; `uses`, when not null,
// gets its count of later uses.
unsigned char *keptRowAt(Resampler *r, int32_t row, int32_t **uses)
{
    const size_t rowBytes = size_t(r->width) * 4;
    for (int32_t k = 0; k < r->extraSlots; ++k) {
        if (r->extraRow[k] == row) {
            if (uses)
                *uses = &r->extraUses[k];
            return r->extraRows + size_t(k) * rowBytes;
        }
    }
    if (r->ringSlots > 0) {
        const int32_t slot = row % r->ringSlots;
        if (r->ringRowUses[2 * slot] == row && r->ringRowUses[2 * slot + 1] > 0) {
            if (uses)
                *uses = &r->ringRowUses[2 * slot + 1];
            return r->ringRows + size_t(slot) * rowBytes;
        }
    }
    return nullptr;
}

void releaseKeptRow(Resampler *r, int32_t row)
{
    int32_t *uses = nullptr;
    if (!keptRowAt(r, row, &uses))
        return;
    if (--*uses > 0)
        return;
    for (int32_t k = 0; k < r->extraSlots; ++k)
        if (r->extraRow[k] == row)
            r->extraRow[k] = -1;
    if (r->ringSlots > 0 && r->ringRowUses[2 * (row % r->ringSlots)] == row)
        r->ringRowUses[2 * (row % r->ringSlots)] = -1;
}

bool keepRow(Resampler *r, int32_t row, const unsigned char *pixels, int32_t uses, bool wrapped)
{
    const size_t rowBytes = size_t(r->width) * 4;
    if (wrapped) {
        for (int32_t k = 0; k < r->extraSlots; ++k) {
            if (r->extraRow[k] < 0) {
                r->extraRow[k] = row;
                r->extraUses[k] = uses;
                std::memcpy(r->extraRows + size_t(k) * rowBytes, pixels, rowBytes);
                return true;
            }
        }
        return false;
    }
    if (r->ringSlots == 0)
        return false;
    const int32_t slot = row % r->ringSlots;
    if (r->ringRowUses[2 * slot] >= 0)
        return false;
    r->ringRowUses[2 * slot] = row;
    r->ringRowUses[2 * slot + 1] = uses;
    std::memcpy(r->ringRows + size_t(slot) * rowBytes, pixels, rowBytes);
    return true;
}

float rowShareOf(const Resampler *r, const ResamplerBox &b, int32_t n)
{
    if (r->halving)
        return 1.0f;
    return cellShare(b.low, b.high, b.firstCell + n, n == 0);
}

// Sums the batch, then lets go of the kept rows its passes used and counts
// the boxes it completed.
void flushBatch(Resampler *r, int32_t row)
{
    if (r->passCount == 0)
        return;
    uint64_t work = 0;
    for (int32_t n = 0; n < r->passCount; ++n)
        work += uint64_t(r->passes[n].terms) * (uint64_t(r->width) + uint64_t(r->outWidth));
    sumBatch(r, work);
    for (int32_t n = 0; n < r->passCount; ++n) {
        const ResamplerPass &p = r->passes[n];
        ResamplerBox &b = r->boxes[p.box];
        for (int32_t k = p.firstCell; k < p.firstCell + p.terms; ++k) {
            const int32_t cellRow = rowOfCell(b, k, r->height);
            if (cellRow != row)
                releaseKeptRow(r, cellRow);
        }
        if (!p.to) {
            if (b.sumSlot >= 0)
                r->freeSums[r->freeSumCount++] = b.sumSlot;
            b.sumSlot = -1;
            ++r->boxesDone;
        }
    }
    r->passCount = 0;
    r->batchTermCount = 0;
}

// Adds to the batch the box's cells whose rows have come (the current row
// `row` and the kept ones above it), in order, in as many passes as the
// batch needs.
bool collectBox(Resampler *r, int32_t i, int32_t row, const unsigned char *pixels)
{
    ResamplerBox &b = r->boxes[i];
    while (b.next < b.cells && rowOfCell(b, b.next, r->height) >= row) {
        if (r->passCount == r->batchPassSlots || r->batchTermCount == r->batchTermSlots)
            flushBatch(r, row);
        const int32_t start = b.next;
        const int32_t firstTerm = r->batchTermCount;
        int32_t n = start;
        while (n < b.cells && r->batchTermCount < r->batchTermSlots) {
            const int32_t cellRow = rowOfCell(b, n, r->height);
            if (cellRow < row)
                break;
            const unsigned char *source = pixels;
            if (cellRow != row) {
                source = keptRowAt(r, cellRow, nullptr);
                if (!source)
                    return false;
            }
            r->termRows[r->batchTermCount] = source;
            r->termShares[r->batchTermCount] = rowShareOf(r, b, n);
            ++r->batchTermCount;
            ++n;
        }
        const bool complete = n == b.cells;
        if (!complete && b.sumSlot < 0) {
            if (r->freeSumCount == 0)
                return false;
            b.sumSlot = r->freeSums[--r->freeSumCount];
        }
        float *slotSums =
            b.sumSlot >= 0 ? r->sums + size_t(b.sumSlot) * size_t(r->outWidth) * sumsPerColumn
                           : nullptr;
        ResamplerPass &p = r->passes[r->passCount++];
        p.box = i;
        p.firstCell = start;
        p.terms = n - start;
        p.rows = r->termRows + firstTerm;
        p.shares = r->termShares + firstTerm;
        p.from = start > 0 ? slotSums : nullptr;
        p.to = complete ? nullptr : slotSums;
        p.outRow = r->out + size_t(i) * size_t(r->outWidth) * 4;
        b.next = n;
    }
    return true;
}

} // namespace

uint64_t resamplingPeakBytes(int32_t width, int32_t height, int32_t outWidth, int32_t outHeight)
{
    if (!sidesValid(width, height, outWidth, outHeight))
        return 0;
    RowPlan plan;
    if (!planRows(height, outHeight, isHalving(width, height, outWidth, outHeight), &plan,
                  nullptr, nullptr))
        return 0;
    return allocatedBytes(width, outWidth, outHeight, plan);
}

Resampler *beginResampling(int32_t width, int32_t height, int32_t outWidth,
                           int32_t outHeight, unsigned char *out, int threads)
{
    if (!sidesValid(width, height, outWidth, outHeight) || !out)
        return nullptr;
    RowPlan plan;
    if (!planRows(height, outHeight, isHalving(width, height, outWidth, outHeight), &plan,
                  nullptr, nullptr))
        return nullptr;
    // Zeroed: every pointer null and every count 0 until set.
    Resampler *r = static_cast<Resampler *>(std::calloc(1, sizeof(Resampler)));
    if (!r)
        return nullptr;
    r->width = width;
    r->height = height;
    r->outWidth = outWidth;
    r->outHeight = outHeight;
    r->out = out;
    r->halving = isHalving(width, height, outWidth, outHeight);
    const uint64_t rowBytes = uint64_t(width) * 4;
    const bool allocated =
        allocateArray(&r->columns, uint64_t(outWidth)) &&
        allocateArray(&r->boxes, uint64_t(outHeight)) &&
        allocateArray(&r->wrapped, uint64_t(plan.wrappedCount)) &&
        allocateArray(&r->ringRows, uint64_t(plan.ringSlots) * rowBytes) &&
        allocateArray(&r->ringRowUses, uint64_t(plan.ringSlots) * 2) &&
        allocateArray(&r->extraRows, uint64_t(plan.extraSlots) * rowBytes) &&
        allocateArray(&r->extraRow, uint64_t(plan.extraSlots)) &&
        allocateArray(&r->extraUses, uint64_t(plan.extraSlots)) &&
        allocateArray(&r->sums, uint64_t(plan.sumSlots) * uint64_t(outWidth) * sumsPerColumn) &&
        allocateArray(&r->freeSums, uint64_t(plan.sumSlots)) &&
        allocateArray(&r->termRows, uint64_t(batchTerms(plan))) &&
        allocateArray(&r->termShares, uint64_t(batchTerms(plan))) &&
        allocateArray(&r->passes, uint64_t(batchPasses(outHeight)));
    if (!allocated) {
        endResampling(r);
        return nullptr;
    }
    r->ringSlots = plan.ringSlots;
    r->extraSlots = plan.extraSlots;
    r->sumSlots = plan.sumSlots;
    r->batchTermSlots = batchTerms(plan);
    r->batchPassSlots = batchPasses(outHeight);
    r->wrappedCount = plan.wrappedCount;

    const SideScale across = sideScale(width, outWidth);
    for (int32_t j = 0; j < outWidth; ++j)
        r->columns[j] = columnOf(across, j, width, r->halving);
    planRows(height, outHeight, r->halving, &plan, r->boxes, r->wrapped);
    // Wrapped cells by row, top row first, as the rows come.
    std::sort(r->wrapped, r->wrapped + r->wrappedCount,
              [](const ResamplerWrappedTerm &a, const ResamplerWrappedTerm &b) {
                  return a.row > b.row || (a.row == b.row && a.box < b.box);
              });
    for (int32_t k = 0; k < r->ringSlots; ++k) {
        r->ringRowUses[2 * k] = -1;
        r->ringRowUses[2 * k + 1] = 0;
    }
    for (int32_t k = 0; k < r->extraSlots; ++k) {
        r->extraRow[k] = -1;
        r->extraUses[k] = 0;
    }
    for (int32_t k = 0; k < r->sumSlots; ++k)
        r->freeSums[k] = r->sumSlots - 1 - k;
    r->freeSumCount = r->sumSlots;
    r->firstLive = outHeight;        // no box yet holds the coming row
    r->lastLive = outHeight - 1;
    r->wrappedNext = 0;
    const uint64_t work = plan.totalTerms * (uint64_t(width) + uint64_t(outWidth));
    r->threadsAllowed = work < threadedPictureWork ? 1 : threads;
    return r;
}

bool resampleRow(Resampler *r, const unsigned char *pixels)
{
    if (!r || r->rowsSeen >= r->height || !pixels)
        return false;
    const int32_t row = r->height - 1 - r->rowsSeen;
    ++r->rowsSeen;

    // The boxes that take this row in place: firstLive..lastLive.
    while (r->lastLive >= 0 && r->boxes[r->lastLive].lowestRow > row)
        --r->lastLive;
    while (r->firstLive > 0 && r->boxes[r->firstLive - 1].highestRow >= row)
        --r->firstLive;

    // Which boxes sum the row now, and how many times it is needed later.
    int32_t laterUses = 0;
    int32_t wrappedLaterUses = 0;
    for (int32_t i = r->firstLive; i <= r->lastLive; ++i) {
        ResamplerBox &b = r->boxes[i];
        if (b.lowestRow > row || b.highestRow < row)
            continue;
        if (row > b.lowestRow)
            ++laterUses;
    }
    int32_t wrappedEnd = r->wrappedNext;
    while (wrappedEnd < r->wrappedCount && r->wrapped[wrappedEnd].row >= row) {
        if (r->wrapped[wrappedEnd].row == row && r->wrapped[wrappedEnd].kept)
            ++wrappedLaterUses;
        ++wrappedEnd;
    }

    bool ok = true;
    for (int32_t i = r->firstLive; i <= r->lastLive && ok; ++i) {
        ResamplerBox &b = r->boxes[i];
        if (b.lowestRow == row && b.stamp != row) {
            b.stamp = row;
            ok = collectBox(r, i, row, pixels);
        }
    }
    for (int32_t k = r->wrappedNext; k < wrappedEnd && ok; ++k) {
        const ResamplerWrappedTerm &w = r->wrapped[k];
        ResamplerBox &b = r->boxes[w.box];
        if (w.row == row && !w.kept && b.stamp != row) {
            b.stamp = row;
            ok = collectBox(r, w.box, row, pixels);
        }
    }
    r->wrappedNext = wrappedEnd;
    if (ok)
        flushBatch(r, row);
    if (ok && laterUses + wrappedLaterUses > 0)
        ok = keepRow(r, row, pixels, laterUses + wrappedLaterUses, wrappedLaterUses > 0);
    return ok;
}

bool resamplingComplete(const Resampler *r)
{
    return r && r->rowsSeen == r->height && r->boxesDone == r->outHeight;
}

void endResampling(Resampler *r)
{
    if (!r)
        return;
    if (r->workers)
        stopWorkers(r->workers);
    std::free(r->columns);
    std::free(r->boxes);
    std::free(r->wrapped);
    std::free(r->ringRows);
    std::free(r->ringRowUses);
    std::free(r->extraRows);
    std::free(r->extraRow);
    std::free(r->extraUses);
    std::free(r->sums);
    std::free(r->freeSums);
    std::free(static_cast<void *>(r->termRows));
    std::free(r->termShares);
    std::free(r->passes);
    std::free(r);
}

bool resampleImage(const RgbaImage *image, int32_t outWidth, int32_t outHeight,
                   unsigned char *out, int threads)
{
    if (!image || !image->pixels)
        return false;
    Resampler *r = beginResampling(image->width, image->height, outWidth, outHeight, out, threads);
    if (!r)
        return false;
    const size_t rowBytes = size_t(image->width) * 4;
    bool ok = true;
    for (int32_t k = 0; k < image->height && ok; ++k)
        ok = resampleRow(r, image->pixels + size_t(image->height - 1 - k) * rowBytes);
    ok = ok && resamplingComplete(r);
    endResampling(r);
    return ok;
}
