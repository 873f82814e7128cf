// What a window or a compositor's output showed, as RGB pixels, and the one
// way the tests compare colours; PNG files of screenshots and pictures read
// as a second decoder sees them. Neither X11 nor Wayland: each takes its
// screenshots on top of this.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Screenshot {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;   // top row first, 3 bytes a pixel
};

struct Rgb {
    int r, g, b;
};

// The viewer's background, 0.45, 0.5, 0.96 of full scale, and the white of
// its faces where no picture covers them.
const Rgb backgroundColour = {115, 128, 245};
const Rgb white = {255, 255, 255};

// The pixel at (x, y), which must lie on the screenshot.
Rgb pixelAt(const Screenshot &shot, int x, int y);

// Whether each channel of `seen` is within `tolerance` steps of `expected`'s.
bool colourNear(Rgb seen, Rgb expected, int tolerance);

// "(r, g, b)", for a test's message.
std::string describeColour(Rgb colour);

// How many pixels differ between two screenshots, by any step of any
// channel; every pixel of `a` when their sizes differ.
long differingPixels(const Screenshot &a, const Screenshot &b);

// Writes the screenshot as an RGB PNG file; false if it cannot.
bool writeScreenshotPng(const Screenshot &shot, const std::string &path);

// A picture as a second decoder, libpng's simplified reader, sees it: RGBA,
// top row first. False if it cannot be read.
struct ReferencePicture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
};
bool readReferencePicture(const std::string &path, ReferencePicture *picture);

// A PNG file read as a screenshot, its alpha channel dropped; false if it
// cannot be read.
bool readScreenshotPng(const std::string &path, Screenshot *shot);
