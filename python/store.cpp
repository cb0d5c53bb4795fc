/*
 * Lets Python open a store of minima, search it, and move minima between it and point files.
 * open_store() makes the handle that the methods work on; records leave as plain dicts or, through
 * export, as a point file. An import goes the other way: the file's points become a minimum with a
 * computed energy, which is then offered to the store. The slow part of an import runs without the
 * GIL, but the calls on the store itself are made with it held.
 */
#include "python/store.h"

#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>

#include "common/runError.h"
#include "pointfiles/pointFile.h"
#include "python/points.h"
#include "python/support.h"
#include "store/minimaStore.h"
#include "store/minimumFiles.h"
#include "vorlanixVersion.h"

namespace vorlanix::python {

namespace {

// The points are optional because they are the bulky part: list() leaves them out, while best()
// adds them. The keys are what Python callers rely on, and the help text of list() names them.
py::dict minimumDict(const StoredMinimum& m, bool withPoints) {
    py::dict d;
    d["id"] = m.id;
    d["kind"] = m.kind;
    d["n"] = m.pointCount;
    d["energy"] = m.energy;
    d["gradient_norm"] = m.gradientNorm;
    d["relaxed"] = m.relaxed;
    d["hits"] = m.hits;
    d["point_group"] = m.pointGroup;
    d["defects"] = m.defects;
    d["program"] = m.found.program;
    d["version"] = m.found.version;
    d["source"] = m.found.source;
    d["seed"] = m.found.seed;
    d["hop"] = m.found.hop;
    d["walker"] = m.found.walker;
    d["time"] = m.found.time;
    if (withPoints) d["points"] = vectorArray(m.points);
    return d;
}

// Turns a kind into the metric's own name, so the store is searched by that name and not by the
// caller's spelling. The empty string skips metricOf() and stays empty, which list() uses for
// every kind.
std::string kindName(const std::string& kind) { return kind.empty() ? "" : metricOf(kind).name(); }

// Finds the one minimum that export writes. An id takes precedence, and kind and n are then
// ignored; otherwise both are required, with n = 0 standing for not given. A search without a
// result becomes KeyError.
StoredMinimum chosen(MinimaStore& store, const std::optional<std::string>& kind, std::size_t n,
                     std::optional<std::int64_t> id) {
    std::optional<StoredMinimum> m;
    // Tests whether an id was given, not its value, so id=0 is still looked up as an id.
    if (id) {
        m = store.byId(*id);
    } else {
        if (!kind || n == 0) throw py::value_error("give id=, or kind= and n=");
        m = store.best(kindName(*kind), n);
    }
    if (!m) throw py::key_error("the store holds no such minimum");
    return *m;
}

}  // namespace

// Store gets no constructor here, so Python obtains one through open_store().
void bindStore(py::module_& module) {
    py::class_<MinimaStore>(module, "Store",
                            "A store of minima (one SQLite file), as vorlanix-hop --db and "
                            "vorlanix-db keep it; made by open_store().")
        .def_property_readonly("path", &MinimaStore::path)
        .def(
            "list",
            [](MinimaStore& store, const std::string& kind, std::size_t n, std::size_t limit) {
                // A limit of 0 is passed on as SIZE_MAX, which in effect means no limit, while
                // limit=3 is passed as 3. The n of 0 goes to the store unchanged.
                py::list rows;
                for (const StoredMinimum& m :
                     store.list(kindName(kind), n, limit == 0 ? SIZE_MAX : limit))
                    rows.append(minimumDict(m, false));
                return rows;
            },
            py::arg("kind") = "", py::arg("n") = 0, py::arg("limit") = 0,
            R"(The minima of the store, the lowest first.

Parameters
----------
kind : str
    "L", "H", "G", "C" or "s=<exponent>"; "" for every kind.
n : int
    The point count; 0 for every one.
limit : int
    At most this many; 0 for all.

Returns
-------
list of dict
    One per minimum, without its points: id, kind, n, energy,
    gradient_norm, relaxed, hits, point_group, defects, and how it was
    found (program, version, source, seed, hop, walker, time).

Raises
------
ValueError
    An unknown kind.)")
        .def(
            "best",
            [](MinimaStore& store, const std::string& kind, std::size_t n) -> py::object {
                const auto m = store.best(kindName(kind), n);
                // The cast to py::object gives both branches one type; py::dict and py::none have
                // no common type of their own.
                return m ? py::object(minimumDict(*m, true)) : py::none();
            },
            py::arg("kind"), py::arg("n"),
            R"(The lowest relaxed minimum of the kind and N.

Parameters
----------
kind : str
    "L", "H", "G", "C" or "s=<exponent>".
n : int

Returns
-------
dict or None
    As list() gives it, with its points, (N, 3) unit vectors; None where
    the store has none.

Raises
------
ValueError
    An unknown kind.)")
        .def(
            "export",
            [](MinimaStore& store, const std::string& path, std::optional<std::string> kind,
               std::size_t n, std::optional<std::int64_t> id) {
                // The path is checked before the store is searched, so a bad path is reported
                // first when both are wrong.
                const std::string& name = checkedPath(path);
                writeMinimum(name, chosen(store, kind, n, id));
            },
            py::arg("path"), py::arg("kind") = py::none(), py::arg("n") = 0,
            py::arg("id") = py::none(),
            R"(Write a minimum to a point file, as vorlanix-db export does.

Parameters
----------
path : str, bytes or os.PathLike
    Written in the format of its extension, as write() chooses it.
kind : str, optional
    With n, the best of that kind and N.
n : int
id : int, optional
    The minimum of that id (from list()) instead.

Raises
------
KeyError
    The store holds no such minimum.
OSError
    The file cannot be written.)")
        .def(
            "import_file",
            [](MinimaStore& store, const std::string& path, const std::string& kind, bool relax) {
                const std::string& name = checkedPath(path);
                const PairMetric metric = metricOf(kind);
                // Declared outside the block so that it outlives the GIL release. Reading the file
                // and computing the minimum use no Python objects and may take long; the block
                // ends before store.add(), which needs the GIL back to keep other Python threads
                // out of the same store.
                MinimumToStore minimum;
                {
                    py::gil_scoped_release release;
                    minimum = minimumFromPoints(metric, unitVectorsOf(readPointFile(name).points),
                                                relax, name);
                }
                // Set after minimumFromPoints(), so these two values replace whatever it put
                // there; the other details of how the minimum was found stay as it left them.
                minimum.found.program = "python";
                minimum.found.version = vorlanixVersion;
                // Indexed by the numeric value of what store.add() returns, so the words must
                // stand in the order of that enum. A new enumerator needs its word here too, or
                // the index would run past the end.
                static const char* const words[] = {"added", "improved", "known", "dropped"};
                return std::string(words[static_cast<int>(store.add(minimum))]);
            },
            py::arg("path"), py::arg("kind"), py::arg("relax") = true,
            R"(Add a point file's points to the store as a minimum of the kind.

Their energy is computed, never read from the file.

Parameters
----------
path : str, bytes or os.PathLike
    Any format read() takes.
kind : str
    "L", "H", "G", "C" or "s=<exponent>".
relax : bool
    Relax the points first; with False they are stored marked as not
    relaxed.

Returns
-------
str
    "added" (a new minimum), "improved" (one held already at a higher
    energy: the lower kept), "known" (held already at this energy or lower:
    its count raised) or "dropped" (above the lowest minima kept for its
    kind and N).

Raises
------
OSError
    The file cannot be read.
ValueError
    An unknown kind.)");
    module.def(
        "open_store",
        [](const std::string& path, bool write) {
            const std::string& name = checkedPath(path);
            // The unique_ptr hands the store to the Python object, which then owns it. Access is
            // read-only unless write=True is passed.
            return std::make_unique<MinimaStore>(
                name, write ? MinimaStore::Access::ReadWrite : MinimaStore::Access::ReadOnly);
        },
        py::arg("path"), py::arg("write") = false,
        "Open a store of minima; write=True creates it where there is none. A file that is no "
        "store is refused with one line.");
}

}  // namespace vorlanix::python
