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

std::string kindName(const std::string& kind) { return kind.empty() ? "" : metricOf(kind).name(); }

StoredMinimum chosen(MinimaStore& store, const std::optional<std::string>& kind, std::size_t n,
                     std::optional<std::int64_t> id) {
    std::optional<StoredMinimum> m;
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

void bindStore(py::module_& module) {
    py::class_<MinimaStore>(module, "Store",
                            "A store of minima (one SQLite file), as vorlanix-hop --db and "
                            "vorlanix-db keep it; made by open_store().")
        .def_property_readonly("path", &MinimaStore::path)
        .def(
            "list",
            [](MinimaStore& store, const std::string& kind, std::size_t n, std::size_t limit) {
                py::list rows;
                for (const StoredMinimum& m :
                     store.list(kindName(kind), n, limit == 0 ? SIZE_MAX : limit))
                    rows.append(minimumDict(m, false));
                return rows;
            },
            py::arg("kind") = "", py::arg("n") = 0, py::arg("limit") = 0,
            "The minima as dicts (no points), by kind and N, the lowest first; kind \"\" and "
            "n 0 select every one, limit 0 gives all.")
        .def(
            "best",
            [](MinimaStore& store, const std::string& kind, std::size_t n) -> py::object {
                const auto m = store.best(kindName(kind), n);
                return m ? py::object(minimumDict(*m, true)) : py::none();
            },
            py::arg("kind"), py::arg("n"),
            "The lowest relaxed minimum of the kind and N as a dict with its (N, 3) points, or "
            "None.")
        .def(
            "export",
            [](MinimaStore& store, const py::object& path, std::optional<std::string> kind,
               std::size_t n, std::optional<std::int64_t> id) {
                const std::string name = checkedPath(py::str(path).cast<std::string>());
                writeMinimum(name, chosen(store, kind, n, id));
            },
            py::arg("path"), py::arg("kind") = py::none(), py::arg("n") = 0,
            py::arg("id") = py::none(),
            "Write the best of kind and n (or the minimum id) to a point file, in the format of "
            "its extension, as vorlanix-db export does.")
        .def(
            "import_file",
            [](MinimaStore& store, const py::object& path, const std::string& kind, bool relax) {
                const std::string name = checkedPath(py::str(path).cast<std::string>());
                const PairMetric metric = metricOf(kind);
                MinimumToStore minimum;
                {
                    py::gil_scoped_release release;
                    minimum = minimumFromPoints(metric, unitVectorsOf(readPointFile(name).points),
                                                relax, name);
                }
                minimum.found.program = "python";
                minimum.found.version = vorlanixVersion;
                static const char* const words[] = {"added", "improved", "known", "dropped"};
                return std::string(words[static_cast<int>(store.add(minimum))]);
            },
            py::arg("path"), py::arg("kind"), py::arg("relax") = true,
            "Add a point file's points, relaxed unless relax=False, their energy computed (never "
            "read from the file); returns \"added\", \"improved\", \"known\" or \"dropped\".");
    module.def(
        "open_store",
        [](const py::object& path, bool write) {
            const std::string name = checkedPath(py::str(path).cast<std::string>());
            return std::make_unique<MinimaStore>(
                name, write ? MinimaStore::Access::ReadWrite : MinimaStore::Access::ReadOnly);
        },
        py::arg("path"), py::arg("write") = false,
        "Open a store of minima; write=True creates it where there is none. A file that is no "
        "store is refused with one line.");
}

}  // namespace vorlanix::python
