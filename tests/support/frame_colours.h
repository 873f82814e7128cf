// The colours tests/app/numbered_frames.cpp fills its frames with: frame n
// (counted from 1) shows frameColours[(n - 1) % frameColourCount]. None is
// near the viewer's background, white, black or the grey of a window frame.
#pragma once

const int frameColourCount = 6;
const unsigned char frameColours[frameColourCount][3] = {
    {230, 60, 40}, {40, 190, 70}, {60, 70, 220}, {240, 200, 30}, {150, 50, 200}, {20, 200, 210},
};
