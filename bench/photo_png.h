// A generated photo-like picture for the benchmarks: smooth shading with
// fine noise, so that it compresses about as a photograph does.
#pragma once

#include <string>

// Writes a width x height picture, RGB or RGBA, to `path` with libpng's
// default compression, stored with Adam7 interlacing or not. False if it
// cannot.
bool writePhotoPng(const std::string &path, int width, int height, bool withAlpha,
                   bool interlaced = false);
