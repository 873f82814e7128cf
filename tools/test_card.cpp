// velmo's test card, the picture the sample picture and the icons are drawn
// from (see test_card.h).
#include "tools/test_card.h"

namespace {

// Paints the test card into a canvas by laying opaque rectangles over one another, so the order of
// the calls decides what shows. Quadrants come first, then the frame and its ticks, the arrow and
// the letters, all through fill(). Transparency comes last, because fill() writes whole pixels,
// alpha included, and would make them opaque again.
const Rgba red = {220, 40, 40, 255};
const Rgba green = {40, 170, 70, 255};
const Rgba blue = {40, 80, 220, 255};
const Rgba yellow = {240, 200, 40, 255};
const Rgba ink = {25, 25, 30, 255};
const Rgba paper = {250, 250, 250, 255};

const int width = testCardWidth, height = testCardHeight;

// Covers x0 to x1 and y0 to y1 without the end column and row, clipped to the canvas; an empty or
// reversed range paints nothing.
void fill(Canvas *canvas, int x0, int y0, int x1, int y1, Rgba colour)
{
    for (int y = y0 < 0 ? 0 : y0; y < y1 && y < height; ++y)
        for (int x = x0 < 0 ? 0 : x0; x < x1 && x < width; ++x)
            canvas->pixels[size_t(y) * width + size_t(x)] = colour;
}

// Keeps the colours and changes only alpha. Unlike fill() it does not clip, so the rectangle must
// lie within the canvas.
void setAlpha(Canvas *canvas, int x0, int y0, int x1, int y1, unsigned char alpha)
{
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            canvas->pixels[size_t(y) * width + size_t(x)].a = alpha;
}

// An arrow pointing to the top edge, centred on column `cx`.
void drawArrow(Canvas *canvas, int cx, int tip, int shoulder, int tail, int halfHead,
               int halfShaft)
{
    for (int y = tip; y < shoulder; ++y) {
        // Widens from one pixel at the tip: with halfHead 40 and a head 24 rows high, row 12 gets
        // half = 40 * 12 / 24 = 20, so 41 pixels.
        const int half = halfHead * (y - tip) / (shoulder - tip);
        fill(canvas, cx - half, y, cx + half + 1, y + 1, ink);
    }
    fill(canvas, cx - halfShaft, shoulder, cx + halfShaft, tail, ink);
}

// Letters from a 5 x 7 grid, each cell `scale` pixels.
void drawLetter(Canvas *canvas, const char *rows[7], int x0, int y0, int scale, Rgba colour)
{
    for (int row = 0; row < 7; ++row)
        for (int col = 0; col < 5; ++col)
            if (rows[row][col] == '#')
                fill(canvas, x0 + col * scale, y0 + row * scale, x0 + (col + 1) * scale,
                     y0 + (row + 1) * scale, colour);
}

} // namespace

void drawTestCard(Canvas *canvas)
{
    canvas->pixels.assign(size_t(width) * height, red);
    fill(canvas, width / 2, 0, width, height / 2, green);
    fill(canvas, 0, height / 2, width / 2, height, blue);
    fill(canvas, width / 2, height / 2, width, height, yellow);

    // The frame, with ticks at the quarters of each edge.
    const int frame = 6;
    fill(canvas, 0, 0, width, frame, ink);
    fill(canvas, 0, height - frame, width, height, ink);
    fill(canvas, 0, 0, frame, height, ink);
    fill(canvas, width - frame, 0, width, height, ink);
    for (int q = 1; q < 4; ++q) {
        // Ticks are four pixels wide and as deep as the frame, which must already be painted.
        const int x = width * q / 4, y = height * q / 4;
        fill(canvas, x - 2, 0, x + 2, frame, paper);
        fill(canvas, x - 2, height - frame, x + 2, height, paper);
        fill(canvas, 0, y - 2, frame, y + 2, paper);
        fill(canvas, width - frame, y - 2, width, y + 2, paper);
    }

    drawArrow(canvas, width / 2, height * 12 / 100, height * 36 / 100, height * 80 / 100, 40, 8);

    static const char *letterU[7] = {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."};
    static const char *letterP[7] = {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."};
    drawLetter(canvas, letterU, width * 64 / 100, height * 10 / 100, 6, paper);
    // 36 is the U's five cells of 6 pixels plus one cell as a gap.
    drawLetter(canvas, letterP, width * 64 / 100 + 36, height * 10 / 100, 6, paper);

    // Half and fully transparent squares in the lower quadrants.
    setAlpha(canvas, width * 10 / 100, height * 60 / 100, width * 30 / 100, height * 88 / 100, 128);
    setAlpha(canvas, width * 70 / 100, height * 60 / 100, width * 90 / 100, height * 88 / 100, 0);
}

