# %% [markdown]
# # The Thomson problem for one N, step by step
#
# A notebook in cells (`# %%`, as Jupyter, VS Code and Spyder read them):
# search for the lowest energy of N unit charges on the sphere, look at the
# Voronoi cells of the minimum, and compare energies over N with the
# published table. Run it whole with
# `python3 examples/thomson_notebook.py [N] [table]`; it writes
# `thomson-<N>.png` into the current directory.

# %%
import sys
from pathlib import Path

import matplotlib

if "ipykernel" not in sys.modules:
    matplotlib.use("Agg")  # run as a script: draw into the file only
import matplotlib.pyplot as plt
import numpy as np
from mpl_toolkits.mplot3d.art3d import Poly3DCollection

import vorlanix

N = int(sys.argv[1]) if len(sys.argv) > 1 else 72
TABLE = Path(sys.argv[2]) if len(sys.argv) > 2 else Path(__file__).resolve().parents[1] / "data" / "best-known-thomson.tsv"

# %% [markdown]
# ## The published energies
# The table is only read to report how far a search lands from it; the
# search itself never sees it.

# %%
rows = [line.split("\t") for line in TABLE.read_text().splitlines() if line and not line.startswith(("#", "N\t"))]
published = {int(n): float(energy) for n, energy, *_ in rows}

# %% [markdown]
# ## Basin hopping
# Walkers relax random starts with L-BFGS and hop between minima; the
# callback sees the best after each meeting of the walkers.

# %%
meetings = []
result = vorlanix.hop(N, "C", hops=40, seed=1, callback=lambda state: meetings.append(state.fun))
gap = result.fun - published[N]
print(f"N = {N}: energy {result.fun:.9f}, best known {published[N]:.9f}, gap {gap:.1e}")
print(f"meetings: {len(meetings)}, distinct minima: {result.nminima}, stop: {result.message}")

# %% [markdown]
# ## The Voronoi cells
# Each cell's corners are the circumcentres of the Delaunay triangles
# around its point, in order of angle. Cells are coloured by their number
# of neighbours; the defects (not six) are marked.

# %%
points = result.x
stats = vorlanix.stats(points)
triangles = np.array(stats.faces)
a, b, c = (points[triangles[:, k]] for k in range(3))
centres = np.cross(b - a, c - a)
centres /= np.linalg.norm(centres, axis=1)[:, None]


def cell(i):
    corners = centres[np.any(triangles == i, axis=1)]
    # Order the corners by angle in the tangent plane at the point.
    u = np.cross(points[i], [0.0, 0.0, 1.0] if abs(points[i][2]) < 0.9 else [1.0, 0.0, 0.0])
    u /= np.linalg.norm(u)
    v = np.cross(points[i], u)
    return corners[np.argsort(np.arctan2(corners @ v, corners @ u))]


counts = stats.neighbours
colours = {4: "tab:purple", 5: "tab:red", 6: "tab:green", 7: "tab:blue", 8: "tab:cyan"}
figure = plt.figure(figsize=(10, 5))
axes = figure.add_subplot(1, 2, 1, projection="3d")
axes.add_collection3d(
    Poly3DCollection([cell(i) for i in range(N)], facecolors=[colours.get(k, "grey") for k in counts],
                     edgecolors="black", linewidths=0.4)
)
defects = points[counts != 6] * 1.02
axes.scatter(*defects.T, color="black", s=18, label=f"defects ({len(defects)})")
axes.set_box_aspect((1, 1, 1))
for set_limits in (axes.set_xlim, axes.set_ylim, axes.set_zlim):
    set_limits(-1, 1)
axes.set_axis_off()
axes.legend(loc="lower left")
axes.set_title(f"N = {N}: {dict(stats.neighbour_counts)} neighbours")
print("neighbour counts:", dict(stats.neighbour_counts), " charge:", stats.charge)

# %% [markdown]
# ## Energies over N
# One short search per N beside the published value.

# %%
sizes = range(10, 31, 4)
found = [vorlanix.hop(n, "C", hops=10, seed=1).fun for n in sizes]
for n, energy in zip(sizes, found):
    print(f"{n:4d} {energy:15.9f} {published[n]:15.9f} {energy - published[n]:9.1e}")
plot = figure.add_subplot(1, 2, 2)
plot.semilogy(list(sizes), [max(abs(e - published[n]), 1e-12) for n, e in zip(sizes, found)], "o-", label="found")
plot.axhline(5e-10, color="grey", linestyle="--", label="the table's rounding")
plot.set_xlabel("N")
plot.set_ylabel("|energy - best known|")
plot.legend()
plot.set_title("10 hops of 16 walkers")
figure.tight_layout()
figure.savefig(f"thomson-{N}.png", dpi=100)
print(f"figure: thomson-{N}.png")
