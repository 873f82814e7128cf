// The fixed OpenGL state the scene is drawn with, and the picture texture.
#pragma once

// Sets, on the current context, in this order: the light blue clear colour;
// repeat wrapping, linear magnification and nearest minification on the
// default 2D texture; decal texturing; then texturing, the depth test and
// back-face culling. Everything else stays at OpenGL's defaults. The
// texture has no image yet: without one the cube is drawn white.
void setFixedRenderState(void);

// The fixed state with the picture at `picturePath` loaded at once, on the
// calling thread, as the texture's image (see loadTexture), for programs
// that need no window while it loads.
void setRenderStateAndLoadTexture(const char *picturePath);

struct PictureWork;

// On the main thread, with the context current, once the picture work (see
// picture/picture_work.h) has finished: makes the picture the texture's
// image or, when it cannot be used, reports so on standard error, naming it
// `path` (reportUnusablePicture); releases the image the work made either
// way. True once that is done; false, doing nothing, while the work goes
// on. The caller still ends the work.
bool takePictureTexture(PictureWork *work, const char *path);
