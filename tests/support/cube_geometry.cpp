#include "tests/support/cube_geometry.h"

#include <algorithm>
#include <cmath>

namespace {

const double pi = 3.14159265358979323846;
const double eye[3] = {290.0, 470.0, 610.0};

struct Vec3 {
    double x, y, z;
};

Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 scale(Vec3 a, double k) { return {a.x * k, a.y * k, a.z * k}; }
double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vec3 normalise(Vec3 a)
{
    double length = std::sqrt(dot(a, a));
    return {a.x / length, a.y / length, a.z / length};
}

void cameraAxes(Vec3 *side, Vec3 *up, Vec3 *forward)
{
    *forward = normalise(sub({0, 0, 0}, {eye[0], eye[1], eye[2]}));
    *side = normalise(cross(*forward, {0, 1, 0}));
    *up = cross(*side, *forward);
}

// A point of the +z face turned to where the face lies on the cube.
Vec3 turnToFace(CubeFace face, Vec3 p)
{
    switch (face) {
    case FACE_FRONT: return p;
    case FACE_RIGHT: return {p.z, p.y, -p.x};      // 90 degrees about y
    case FACE_BACK: return {-p.x, p.y, -p.z};      // 180 about y
    case FACE_LEFT: return {-p.z, p.y, p.x};       // 270 about y
    case FACE_BOTTOM: return {p.x, -p.z, p.y};     // 90 about x
    case FACE_TOP: return {p.x, p.z, -p.y};        // 270 about x
    }
    return p;
}

const double focal = 1.0 / std::tan(22.5 * pi / 180.0);

Point2 project(Vec3 p, int width, int height)
{
    Vec3 side, up, forward;
    cameraAxes(&side, &up, &forward);
    Vec3 relative = sub(p, {eye[0], eye[1], eye[2]});
    double xe = dot(side, relative), ye = dot(up, relative);
    double depth = dot(forward, relative);
    double aspect = double(width) / double(height);
    double ndcX = focal / aspect * xe / depth;
    double ndcY = focal * ye / depth;
    return {(ndcX + 1.0) / 2.0 * width, height - (ndcY + 1.0) / 2.0 * height};
}

double turn(Point2 o, Point2 a, Point2 b)
{
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

} // namespace

Point2 projectFacePoint(CubeFace face, double s, double t, int width, int height)
{
    Vec3 onFront = {-200.0 + 400.0 * s, -200.0 + 400.0 * t, 200.0};
    return project(turnToFace(face, onFront), width, height);
}

bool faceCoordinatesAt(CubeFace face, Point2 at, int width, int height, double *s, double *t)
{
    Vec3 side, up, forward;
    cameraAxes(&side, &up, &forward);
    const double aspect = double(width) / double(height);
    const double ndcX = at.x / width * 2.0 - 1.0;
    const double ndcY = 1.0 - at.y / height * 2.0;
    // The line of sight, one unit of depth a step.
    const Vec3 from = {eye[0], eye[1], eye[2]};
    const Vec3 step = add(forward, add(scale(side, ndcX * aspect / focal),
                                       scale(up, ndcY / focal)));

    const Vec3 corner = turnToFace(face, {-200.0, -200.0, 200.0});
    const Vec3 sAxis = turnToFace(face, {400.0, 0.0, 0.0});
    const Vec3 tAxis = turnToFace(face, {0.0, 400.0, 0.0});
    const Vec3 normal = turnToFace(face, {0.0, 0.0, 1.0});
    const double along = dot(normal, step);
    if (along == 0.0)
        return false;
    const double depth = dot(normal, sub(corner, from)) / along;
    if (depth <= 0.0)
        return false;
    const Vec3 onFace = sub(add(from, scale(step, depth)), corner);
    *s = dot(onFace, sAxis) / (400.0 * 400.0);
    *t = dot(onFace, tAxis) / (400.0 * 400.0);
    return true;
}

std::vector<Point2> projectedCorners(int width, int height)
{
    std::vector<Point2> corners;
    for (int i = 0; i < 8; ++i)
        corners.push_back(project({i & 1 ? 200.0 : -200.0, i & 2 ? 200.0 : -200.0,
                                   i & 4 ? 200.0 : -200.0},
                                  width, height));
    return corners;
}

std::vector<Point2> convexHull(std::vector<Point2> points)
{
    std::sort(points.begin(), points.end(), [](Point2 a, Point2 b) {
        return a.x < b.x || (a.x == b.x && a.y < b.y);
    });
    std::vector<Point2> hull(2 * points.size());
    size_t k = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        while (k >= 2 && turn(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
        hull[k++] = points[i];
    }
    for (size_t i = points.size() - 1, lower = k + 1; i > 0; --i) {
        while (k >= lower && turn(hull[k - 2], hull[k - 1], points[i - 1]) <= 0) --k;
        hull[k++] = points[i - 1];
    }
    hull.resize(k - 1);
    return hull;
}

std::vector<Point2> pointsOutsideCube(int width, int height, double margin)
{
    std::vector<Point2> hull = convexHull(projectedCorners(width, height));
    Point2 centre = {0, 0};
    for (Point2 p : hull) {
        centre.x += p.x / hull.size();
        centre.y += p.y / hull.size();
    }
    std::vector<Point2> outside;
    auto keep = [&](Point2 p) {
        if (p.x >= 1 && p.y >= 1 && p.x <= width - 2 && p.y <= height - 2)
            outside.push_back(p);
    };
    for (size_t i = 0; i < hull.size(); ++i) {
        Point2 a = hull[i], b = hull[(i + 1) % hull.size()];
        // Beyond each corner, away from the centre.
        double dx = a.x - centre.x, dy = a.y - centre.y;
        double length = std::hypot(dx, dy);
        keep({a.x + dx / length * margin, a.y + dy / length * margin});
        // Beyond the middle of each edge, along its outward normal.
        double ex = b.x - a.x, ey = b.y - a.y, edge = std::hypot(ex, ey);
        Point2 normal = {ey / edge, -ex / edge};
        Point2 middle = {(a.x + b.x) / 2, (a.y + b.y) / 2};
        if ((middle.x - centre.x) * normal.x + (middle.y - centre.y) * normal.y < 0)
            normal = {-normal.x, -normal.y};
        keep({middle.x + normal.x * margin, middle.y + normal.y * margin});
    }
    return outside;
}
