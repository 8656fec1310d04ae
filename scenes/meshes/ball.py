#!/usr/bin/env python3
"""Writes ball.obj beside this script: a ball on a star-shaped stand, the
gallery's look-development model.  The ball ("Shell") is quads with
triangles at its poles; the stand ("Base") is a prism whose top and bottom
are concave 16-gons, so the model carries n-gons that a fan from one
corner would fill wrongly.  Every polygon turns counter-clockwise seen
from outside.

    python3 scenes/meshes/ball.py
"""
import math
import os

AROUND, RINGS = 24, 12
RADIUS, CENTRE_Y = 0.8, 0.25
TIPS, OUTER, INNER = 8, 0.75, 0.45
BOTTOM, TOP = -0.75, -0.5


def newell(points, polygon):
    n = [0.0, 0.0, 0.0]
    for i, a in enumerate(polygon):
        p, q = points[a], points[polygon[(i + 1) % len(polygon)]]
        n[0] += (p[1] - q[1]) * (p[2] + q[2])
        n[1] += (p[2] - q[2]) * (p[0] + q[0])
        n[2] += (p[0] - q[0]) * (p[1] + q[1])
    return n


def facing(points, polygon, outward):
    """The polygon turned so that its normal points along `outward`."""
    n = newell(points, polygon)
    return polygon if sum(a * b for a, b in zip(n, outward)) > 0 else polygon[::-1]


def main():
    points, shell, base = [], [], []

    def point(x, y, z):
        points.append((x, y, z))
        return len(points) - 1

    top = point(0, CENTRE_Y + RADIUS, 0)
    rings = []
    for i in range(1, RINGS):
        phi = math.pi * i / RINGS
        rings.append([point(RADIUS * math.sin(phi) * math.cos(2 * math.pi * j / AROUND),
                            CENTRE_Y + RADIUS * math.cos(phi),
                            RADIUS * math.sin(phi) * math.sin(2 * math.pi * j / AROUND))
                      for j in range(AROUND)])
    bottom = point(0, CENTRE_Y - RADIUS, 0)

    def radial(polygon):
        c = [sum(points[i][k] for i in polygon) / len(polygon) for k in range(3)]
        return (c[0], c[1] - CENTRE_Y, c[2])

    for j in range(AROUND):
        k = (j + 1) % AROUND
        cap = [top, rings[0][j], rings[0][k]]
        shell.append(facing(points, cap, radial(cap)))
        for a, b in zip(rings, rings[1:]):
            quad = [a[j], b[j], b[k], a[k]]
            shell.append(facing(points, quad, radial(quad)))
        cap = [bottom, rings[-1][k], rings[-1][j]]
        shell.append(facing(points, cap, radial(cap)))

    star = []
    for i in range(2 * TIPS):
        r = OUTER if i % 2 == 0 else INNER
        a = math.pi * i / TIPS
        star.append((r * math.cos(a), r * math.sin(a)))
    low = [point(x, BOTTOM, z) for x, z in star]
    high = [point(x, TOP, z) for x, z in star]
    base.append(facing(points, high, (0, 1, 0)))
    base.append(facing(points, low, (0, -1, 0)))
    for i in range(len(star)):
        k = (i + 1) % len(star)
        side = [low[i], low[k], high[k], high[i]]
        mid = ((star[i][0] + star[k][0]) / 2, 0, (star[i][1] + star[k][1]) / 2)
        base.append(facing(points, side, mid))

    lines = ["# Written by ball.py: a ball on a star-shaped stand.",
             "o Ball"]
    lines += ["v %.6f %.6f %.6f" % p for p in points]
    for name, polygons in (("Shell", shell), ("Base", base)):
        lines.append("usemtl " + name)
        lines += ["f " + " ".join(str(i + 1) for i in polygon) for polygon in polygons]
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ball.obj")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
