#!/usr/bin/env python3
"""How far apart two minima of the same N are, and how their defects differ.

    bench/minimaApart.py A B

A and B are point files (longitude latitude pairs, as vorlanix-hop writes,
or x y z lines, as the store exports). B is turned (rotations, and
reflections, since a mirror image is the same minimum) onto A with the
points matched one to one: starts from every pairing of a five of A's
first defect with a five of B and of one of its neighbours with each of
the other's, then alternating the best assignment (Hungarian) and the best
rotation (Kabsch) until the matching stops changing. Prints, in units of
the nearest-neighbour spacing: the RMS and largest displacement of a
matched point, how many points move by more than half a spacing and how
many by more than a quarter, and how many caps of the sphere those moved
points make (points within two spacings joined); then each minimum's
defects (neighbour counts other than six) grouped into scars, with the
charge (6 - neighbours, summed) and the centre of each, and which of A's
defect groups have no group of B of the same charge and size within a
1.5 spacings after the turn (with the nearest group and its distance).
"""
import sys

import numpy as np
from scipy.optimize import linear_sum_assignment
from scipy.spatial import ConvexHull


def read_points(path):
    rows = [list(map(float, line.split())) for line in open(path) if line.strip()
            and not line.lstrip().startswith('#')]
    a = np.array(rows)
    if a.shape[1] == 2:
        lon, lat = a[:, 0], a[:, 1]
        a = np.column_stack([np.cos(lat) * np.cos(lon), np.cos(lat) * np.sin(lon), np.sin(lat)])
    return a / np.linalg.norm(a, axis=1)[:, None]


def neighbours(u):
    hull = ConvexHull(u)
    near = [set() for _ in u]
    for a, b, c in hull.simplices:
        near[a] |= {b, c}
        near[b] |= {a, c}
        near[c] |= {a, b}
    return near


def defect_groups(u, near):
    """Defects joined through neighbour bonds: (points, charge, centre)."""
    defect = [i for i in range(len(u)) if len(near[i]) != 6]
    seen, groups = set(), []
    for d in defect:
        if d in seen:
            continue
        stack, group = [d], []
        seen.add(d)
        while stack:
            v = stack.pop()
            group.append(v)
            for w in near[v]:
                if w not in seen and len(near[w]) != 6:
                    seen.add(w)
                    stack.append(w)
        charge = sum(6 - len(near[v]) for v in group)
        centre = u[group].sum(axis=0)
        groups.append((sorted(group), charge, centre / np.linalg.norm(centre)))
    return groups


def frame(u, i, j):
    e1 = u[i]
    e2 = u[j] - np.dot(u[j], e1) * e1
    e2 /= np.linalg.norm(e2)
    return np.column_stack([e1, e2, np.cross(e1, e2)])


def kabsch(a, b):
    """The orthogonal map (rotation or reflection) taking b closest to a."""
    h = b.T @ a
    s, _, vt = np.linalg.svd(h)
    return (s @ vt).T


def match(a, b, r):
    perm = None
    for _ in range(50):
        c = (r @ b.T).T
        cost = 2 - 2 * (a @ c.T)
        _, p = linear_sum_assignment(cost)
        if perm is not None and np.array_equal(p, perm):
            break
        perm = p
        r = kabsch(a, b[perm])
    c = (r @ b[perm].T).T
    return np.linalg.norm(a - c, axis=1), r, perm


def best_match(a, b, near_a, near_b, groups_a):
    five_a = next(v for g in groups_a for v in g[0] if len(near_a[v]) == 5)
    fives_b = [v for v in range(len(b)) if len(near_b[v]) == 5]
    fa = frame(a, five_a, min(near_a[five_a]))
    best = None
    for fb in fives_b:
        for nb in near_b[fb]:
            for mirror in (1, -1):
                m = frame(b, fb, nb)
                m[:, 2] *= mirror
                r = fa @ m.T
                # Quick screen: the matching by nearest points alone.
                c = (r @ b.T).T
                near_dist = np.sqrt(np.maximum(0, 2 - 2 * (a @ c.T).max(axis=1)))
                if best is not None and np.sqrt(np.mean(near_dist ** 2)) > 2 * best[0]:
                    continue
                d, rr, perm = match(a, b, r)
                rms = np.sqrt(np.mean(d ** 2))
                if best is None or rms < best[0]:
                    best = (rms, d, rr, perm)
    return best


def caps(u, moved, reach):
    left, count = set(moved), 0
    while left:
        count += 1
        stack = [left.pop()]
        while stack:
            v = stack.pop()
            for w in list(left):
                if np.linalg.norm(u[v] - u[w]) < reach:
                    left.remove(w)
                    stack.append(w)
    return count


def describe(name, u, near, groups):
    print(f'{name}: {len(u)} points, fives {sum(len(n) == 5 for n in near)}, '
          f'sevens {sum(len(n) == 7 for n in near)}, groups {len(groups)}')
    for g, q, c in sorted(groups, key=lambda g: (-len(g[0]), g[1])):
        kinds = ''.join(str(len(near[v])) for v in g)
        print(f'  {len(g):2d} points ({kinds}), charge {q:+d}, centre '
              f'({c[0]:+.3f} {c[1]:+.3f} {c[2]:+.3f})')


def main():
    a, b = read_points(sys.argv[1]), read_points(sys.argv[2])
    spacing = np.sqrt(8 * np.pi / (np.sqrt(3) * len(a)))
    near_a, near_b = neighbours(a), neighbours(b)
    groups_a, groups_b = defect_groups(a, near_a), defect_groups(b, near_b)
    rms, d, r, perm = best_match(a, b, near_a, near_b, groups_a)
    d = d / spacing
    print(f'spacing {spacing:.6f}; matched: RMS {rms / spacing:.3f}, largest {d.max():.3f} '
          f'spacings; moved > 0.5: {(d > 0.5).sum()}, > 0.25: {(d > 0.25).sum()}, '
          f'in {caps(a, np.flatnonzero(d > 0.5), 2 * spacing)} caps')
    describe('A', a, near_a, groups_a)
    turned = [(g, q, r @ c) for g, q, c in groups_b]
    describe('B turned', (r @ b.T).T, near_b, turned)
    apart = sorted(min(np.linalg.norm(c - e) for _, _, e in turned) / spacing for _, _, c in groups_a)
    print('each group of A to the nearest group of B, spacings: ' + ' '.join(f'{x:.1f}' for x in apart))
    for label, mine, theirs in (('A', groups_a, turned), ('B', turned, groups_a)):
        lone = []
        for g, q, c in mine:
            h, p, e = min(theirs, key=lambda t: np.linalg.norm(c - t[2]))
            if len(h) != len(g) or p != q or np.linalg.norm(c - e) > 1.5 * spacing:
                lone.append(f'{len(g)}/{q:+d} (nearest {len(h)}/{p:+d} at '
                            f'{np.linalg.norm(c - e) / spacing:.1f})')
        print(f'groups of {label} (points/charge) with no like group of the other within 1.5 '
              f'spacings: {len(lone)}' + ''.join('\n  ' + t for t in lone))

if __name__ == '__main__':
    main()
