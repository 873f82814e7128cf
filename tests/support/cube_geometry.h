// Where the viewer's camera puts the cube on the screen, worked out from the
// camera and the cube alone: the test's own perspective and look-at maths.
#pragma once

#include <vector>

struct Point2 {
    double x, y;   // window pixels, y counted down from the top row
};

enum CubeFace { FACE_FRONT, FACE_RIGHT, FACE_BACK, FACE_LEFT, FACE_BOTTOM, FACE_TOP };

// The faces turned toward the camera, +z, +x and +y, and their names.
const CubeFace visibleFaces[3] = {FACE_FRONT, FACE_RIGHT, FACE_TOP};
const char *const visibleFaceNames[3] = {"front face", "right face", "top face"};

// The point at texture coordinate (s, t) of a face, on a window of the given
// client size. s runs left to right and t bottom to top across the face as
// the picture stands on it.
Point2 projectFacePoint(CubeFace face, double s, double t, int width, int height);

// The inverse: the texture coordinate (s, t) where the line of sight through
// window point `at` meets the plane of a face, on a window of the given
// client size; the pixel in column x and row y has its centre at (x + 0.5,
// y + 0.5). False if the plane lies behind the eye along that line. s and t
// fall outside 0 .. 1 where the point misses the face itself.
bool faceCoordinatesAt(CubeFace face, Point2 at, int width, int height, double *s, double *t);

// The eight corners of the cube on the screen.
std::vector<Point2> projectedCorners(int width, int height);

// The convex hull of points, counter-clockwise on the screen.
std::vector<Point2> convexHull(std::vector<Point2> points);

// Points at least `margin` pixels outside the cube's silhouette and inside
// the window.
std::vector<Point2> pointsOutsideCube(int width, int height, double margin);
