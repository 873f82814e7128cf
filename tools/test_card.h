// velmo's own picture, a test card that shows at a glance whether
// the picture stands upright on a face and is stretched edge to edge:
//   - four quadrants in distinct colours: red top left, green top right,
//     blue bottom left, yellow bottom right;
//   - an arrow pointing up through the middle, and the word UP;
//   - a dark frame at the edges with light ticks at each quarter;
//   - a half-transparent square (bottom left) and a fully transparent one
//     (bottom right), through which the face's own white shows.
// 384 x 256, not square, so the stretch to the square face shows too. The
// sample picture is the card as it is (make_sample_picture.cpp); the icons
// are drawn from it (make_icons.cpp).
#pragma once

#include <cstddef>
#include <vector>

const int testCardWidth = 384, testCardHeight = 256;

struct Rgba {
    unsigned char r, g, b, a;
};

struct Canvas {
    std::vector<Rgba> pixels;   // top row first
};

// Fills `canvas` with the card, testCardWidth x testCardHeight.
void drawTestCard(Canvas *canvas);
