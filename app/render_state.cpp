#include "app/render_state.h"

#include "picture/picture_work.h"
#include "scene/texture_upload.h"

#include <GL/gl.h>

void setFixedRenderState(void)
{
    glClearColor(0.45f, 0.5f, 0.96f, 1.0f);

    // Set before any image is defined. Nearest minification needs no
    // mipmaps, so the single level the picture gets is a complete texture.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);

    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GLfloat(GL_DECAL));
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
}

void setRenderStateAndLoadTexture(const char *picturePath)
{
    setFixedRenderState();
    // A picture that cannot be used has been reported; the cube goes on
    // without it.
    loadTexture(picturePath);
}

bool takePictureTexture(PictureWork *work, const char *path)
{
    TextureImage image;
    TextureMessages messages;
    const PictureOutcome outcome = takePictureWork(work, &image, &messages);
    if (outcome == PICTURE_PENDING)
        return false;
    if (outcome == PICTURE_USABLE)
        defineTextureImage(&image);
    else
        reportUnusablePicture(path, &messages);
    freeTextureImage(&image);
    return true;
}
