// The scene: a white cube of edge 400 centred on the origin, the picture
// texture on each of its six faces, seen in perspective from a fixed camera.
#pragma once

// Sets the viewport to the whole client area, a 45-degree perspective
// projection with near and far planes at 1 and 2000, and the camera at
// (290, 470, 610) looking at the origin with +y up. A client area with no
// width or height is projected as if that side were one pixel, so the
// projection stays finite.
void reshape(int width, int height);

// Draws one frame: clears colour and depth, draws the cube, flushes.
// Leaves the model-view matrix as it found it.
void display(void);

// Draws the frame shown while the picture is made: clears colour and depth,
// so it holds the background alone, and flushes.
void displayBackground(void);

// Does the driver's first-draw work for the cube with the picture while the
// picture is still being made: draws it once with the render state as it
// is, on a stand-in texture of the picture's format and parameters (read
// from the default texture), `side` texels a side, so that the driver compiles what that
// state needs (with Mesa's software renderer some 10 ms, once); then clears
// colour and depth, so the frame holds the background alone, and flushes
// nothing. The default texture, its image or lack of one, and the current
// texture binding are left as it found them. Call it after a frame that
// shows the background and before the next display.
void prepareDisplay(int side);

// Draws the six faces in white, each facing outwards, from the one face that
// drawFace makes.
void drawCube(void);

// Draws the +z face, counter-clockwise seen from +z, with the whole texture
// on it, texture row 0 at its bottom edge.
void drawFace(void);
