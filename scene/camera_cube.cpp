/*
 * Draws the cube with fixed-function OpenGL calls on the current context. reshape leaves the
 * projection and the camera in the context's matrices, where later draws find them, so it has to
 * run before the first display. display and prepareDisplay both go through drawCube, which turns
 * the one face of drawFace six ways. The texture is whichever one is bound to GL_TEXTURE_2D.
 */
#include "scene/camera_cube.h"

#include <GL/gl.h>
#include <GL/glu.h>

namespace {

const double fieldOfView = 45.0;
// The camera is about 823 from the origin and the cube's corners about 346, so the cube lies
// between depths 477 and 1169, inside both planes.
const double nearPlane = 1.0;
const double farPlane = 2000.0;
const GLfloat halfEdge = 200.0f;

struct FaceTurn {
    GLfloat angle, x, y, z;   // angle 0: the face as drawFace makes it
};

// Rotations keep the face's winding: 90 degrees about +y takes its centre (0, 0, 200) to (200, 0,
// 0), the +x face.
const FaceTurn cubeFaces[6] = {
    {0.0f, 0.0f, 0.0f, 0.0f},     // +z, front
    {90.0f, 0.0f, 1.0f, 0.0f},    // +x
    {180.0f, 0.0f, 1.0f, 0.0f},   // -z
    {270.0f, 0.0f, 1.0f, 0.0f},   // -x
    {90.0f, 1.0f, 0.0f, 0.0f},    // -y, bottom
    {270.0f, 1.0f, 0.0f, 0.0f},   // +y, top
};

} // namespace

void reshape(int width, int height)
{
    glViewport(0, 0, width, height);

    // A minimised window reports a zero height; one pixel keeps the aspect
    // ratio finite and the viewport draws nothing anyway.
    const double aspect = double(width > 0 ? width : 1) /
                          double(height > 0 ? height : 1);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(fieldOfView, aspect, nearPlane, farPlane);

    // Model-view stays the current mode, because drawCube's glPushMatrix and glRotatef act on
    // whichever matrix is current.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(290.0, 470.0, 610.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0);
}

void display(void)
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    drawCube();
    glFlush();
}

void displayBackground(void)
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glFlush();
}

void prepareDisplay(int side)
{
    const GLenum parameters[] = {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_MAG_FILTER,
                                 GL_TEXTURE_MIN_FILTER};
    GLint values[4] = {0, 0, 0, 0};
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    for (int i = 0; i < 4; ++i)
        glGetTexParameteriv(GL_TEXTURE_2D, parameters[i], &values[i]);

    GLuint standIn = 0;
    glGenTextures(1, &standIn);
    glBindTexture(GL_TEXTURE_2D, standIn);
    for (int i = 0; i < 4; ++i)
        glTexParameteri(GL_TEXTURE_2D, parameters[i], values[i]);
    // Its texels are never seen: no data is passed.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, side, side, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    drawCube();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    glDeleteTextures(1, &standIn);
}

void drawCube(void)
{
    glColor3f(1.0f, 1.0f, 1.0f);
    for (const FaceTurn &turn : cubeFaces) {
        glPushMatrix();
        if (turn.angle != 0.0f)
            glRotatef(turn.angle, turn.x, turn.y, turn.z);
        drawFace();
        glPopMatrix();
    }
}

void drawFace(void)
{
    glBegin(GL_POLYGON);
    glTexCoord2f(0.0f, 0.0f);
    glVertex3f(-halfEdge, -halfEdge, halfEdge);
    glTexCoord2f(1.0f, 0.0f);
    glVertex3f(halfEdge, -halfEdge, halfEdge);
    glTexCoord2f(1.0f, 1.0f);
    glVertex3f(halfEdge, halfEdge, halfEdge);
    glTexCoord2f(0.0f, 1.0f);
    glVertex3f(-halfEdge, halfEdge, halfEdge);
    glEnd();
}
