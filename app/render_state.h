// The fixed OpenGL state the scene is drawn with.
#pragma once

// Sets, on the current context: the light blue clear colour; repeat wrapping,
// linear magnification and nearest minification on the default 2D texture;
// decal texturing; then enables texturing, the depth test and back-face
// culling. Everything else stays at OpenGL's defaults.
void setRenderState(void);
