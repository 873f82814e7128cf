// The fixed OpenGL state the scene is drawn with, and the picture texture.
#pragma once

// Sets, on the current context, in this order: the light blue clear colour;
// repeat wrapping, linear magnification and nearest minification on the
// default 2D texture; the picture at `picturePath` as that texture's image
// (see loadTexture; without it the cube is drawn white); decal texturing;
// then texturing, the depth test and back-face culling. Everything else
// stays at OpenGL's defaults.
void setRenderState(const char *picturePath);
