// The extension module brixomer._brixomer: runs one action of the plug-in on
// columns handed over from Python and gives its output rows back as one
// array per column. Everything the Python functions offer (settings by
// keyword, DataFrames, estimators) is built on run() in the package itself.
//
// The run goes on a thread of its own (BackgroundRun) while the calling
// thread waits with the interpreter's lock released, taking it back every
// few milliseconds to pass on the log lines and the progress, and to look
// for a pending KeyboardInterrupt: then the action is asked to stop (it
// polls runStatus) and the exception is raised once the run has ended.

#include "BackgroundRun.h"
#include "ColumnTable.h"
#include "DaskAssignment.h"
#include "DaskIndex.h"
#include "DaskKMeans.h"

#include "assignment/AssignmentSolver.h"
#include "knn/KNN.h"
#include "reduction/DatasetReduction.h"
#include "settings/ActionSettingsTables.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <cstdlib>
#include <string>

namespace py = pybind11;

namespace {

// How often the waiting thread looks at the run: the bound on how late a
// Ctrl-C is seen.
constexpr int pollMilliseconds = 20;

std::unique_ptr<ActionItem> makeAction(const std::string& elementText) {
    QString message;
    const XMLNode node = XMLNode::parseString(QString::fromStdString(elementText), &message);
    if (node.isEmpty()) throw std::invalid_argument("settings element is not XML: " + message.toStdString());
    const QString type = node.getName();
    if (type == QLatin1String("KNN")) return std::make_unique<KNN>(node, nullptr);
    if (type == QLatin1String("DatasetReduction")) return std::make_unique<DatasetReduction>(node, nullptr);
    if (type == QLatin1String("AssignmentSolver")) return std::make_unique<AssignmentSolver>(node, nullptr);
    throw std::invalid_argument("no action of type " + type.toStdString());
}

// A column (name, kind, values): kind "f8" or "f4" with a one-dimensional
// numpy array of that type (any stride), "row" (the row number as a key,
// values None) or "text" (a sequence of str or None).
InputColumn readColumn(const py::tuple& entry, int& rows) {
    if (entry.size() != 3) throw std::invalid_argument("a column is (name, kind, values)");
    InputColumn column;
    column.name = QString::fromStdString(entry[0].cast<std::string>());
    const std::string kind = entry[1].cast<std::string>();
    const py::object values = entry[2];
    auto setRows = [&rows](py::ssize_t n) {
        if (rows < 0) rows = int(n);
        if (rows != n) throw std::invalid_argument("the columns of a table differ in length");
    };
    if (kind == "f8" || kind == "f4") {
        const py::array array = values.cast<py::array>();
        if (array.ndim() != 1) throw std::invalid_argument("a numeric column is one-dimensional");
        const bool f8 = kind == "f8";
        if (!(f8 ? py::isinstance<py::array_t<double>>(array) : py::isinstance<py::array_t<float>>(array)))
            throw std::invalid_argument("a numeric column's dtype differs from its kind");
        column.kind = f8 ? InputColumn::Kind::Float64 : InputColumn::Kind::Float32;
        column.data = static_cast<const char*>(array.data());
        column.stride = array.strides(0);
        setRows(array.shape(0));
    } else if (kind == "row") {
        column.kind = InputColumn::Kind::RowNumber;
    } else if (kind == "text") {
        column.kind = InputColumn::Kind::Text;
        const py::sequence texts = values.cast<py::sequence>();
        setRows(py::ssize_t(texts.size()));
        column.texts.reserve(texts.size());
        column.isNull.reserve(texts.size());
        for (const py::handle item : texts) {
            column.isNull.push_back(item.is_none());
            column.texts.push_back(item.is_none() ? std::string() : item.cast<std::string>());
        }
    } else {
        throw std::invalid_argument("unknown column kind " + kind);
    }
    return column;
}

// The values as a numpy array that owns them: no copy.
template <class T> py::array_t<T> arrayOf(std::vector<T>&& values) {
    auto* owned = new std::vector<T>(std::move(values));
    py::capsule free(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return py::array_t<T>(py::ssize_t(owned->size()), owned->data(), free);
}

py::object columnValues(ColumnSink::Column& column) {
    if (column.rowNumbers || column.metaType == MetaInfo::Key) return arrayOf(std::move(column.keys));
    if (column.metaType == MetaInfo::Double) return arrayOf(std::move(column.doubles));
    py::list texts(column.texts.size());
    for (std::size_t r = 0; r < column.texts.size(); ++r) {
        if (column.isNull[r])
            texts[r] = py::none();
        else
            texts[r] = py::str(column.texts[r]);
    }
    return texts;
}

const char* outcomeName(RunOutcome outcome) {
    switch (outcome) {
    case RunOutcome::Finished: return "finished";
    case RunOutcome::Refused: return "refused";
    case RunOutcome::Failed: return "failed";
    case RunOutcome::Stopped: return "stopped";
    case RunOutcome::SinkFailed: return "sink failed";
    }
    return "unknown";
}

// Passes the new log lines and the progress on to Python; the caller holds
// the interpreter's lock.
void report(BackgroundRun& run, const py::object& onLog, const py::object& onProgress) {
    for (const BackgroundRun::LogLine& line : run.takeLog())
        if (!onLog.is_none()) onLog(line.level, py::str(line.text.toStdString()));
    if (onProgress.is_none()) return;
    const BackgroundRun::Progress p = run.progress();
    if (p.phase)
        onProgress(py::str(p.phase), p.done, p.total);
    else
        onProgress(py::str(RunPhase::reading), run.rowsRead(), run.rowsToRead());
}

py::dict runFromPython(const std::string& elementText, const py::list& pinSpecs, int expectedRows,
                       const py::object& onLog, const py::object& onProgress, int rowNumberColumn) {
    std::unique_ptr<ActionItem> action = makeAction(elementText);
    std::vector<std::unique_ptr<ColumnSource>> pins;
    for (const py::handle pin : pinSpecs) {
        std::vector<InputColumn> columns;
        int rows = -1;
        for (const py::handle entry : pin.cast<py::list>()) columns.push_back(readColumn(entry.cast<py::tuple>(), rows));
        pins.push_back(std::make_unique<ColumnSource>(std::move(columns), rows < 0 ? 0 : rows));
    }

    BackgroundRun run(std::move(action), std::move(pins), expectedRows, rowNumberColumn);
    std::optional<py::error_already_set> raised;
    {
        py::gil_scoped_release released;
        run.start();
        bool ended = false;
        while (!ended) {
            ended = run.waitFor(pollMilliseconds);
            py::gil_scoped_acquire held;
            try {
                if (!raised) {
                    report(run, onLog, onProgress);
                    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
                }
            } catch (py::error_already_set& error) {
                // A callback failed or Ctrl-C was pressed: the run stops at
                // its next poll, and the exception is raised when it has.
                raised.emplace(std::move(error));
                run.stop();
            }
        }
        run.finish();
    }
    if (!raised) {
        // The lines and the progress since the last look: the callback sees
        // where the run ended.
        try {
            report(run, onLog, onProgress);
        } catch (py::error_already_set& error) {
            raised.emplace(std::move(error));
        }
    }
    if (raised) throw std::move(*raised);

    py::dict result;
    result["outcome"] = outcomeName(run.outcome());
    result["seconds"] = run.seconds();
    const std::array<double, 3> phases = run.phaseSeconds();
    result["phases"] = py::make_tuple(phases[0], phases[1], phases[2]);
    const auto [pin, row] = run.rowBeingRead();
    result["reading"] = pin < 0 ? py::object(py::none()) : py::object(py::make_tuple(pin, row));
    py::list columns;
    for (ColumnSink::Column& column : run.output().columns)
        columns.append(py::make_tuple(py::str(column.name.toStdString()), column.metaType, columnValues(column)));
    result["columns"] = columns;
    py::dict figures;
    for (const auto& [name, value] : run.figures()) figures[py::str(name)] = value;
    result["figures"] = figures;
    result["rows"] = run.output().rowCount;
    return result;
}

std::string text(std::string_view view) {
    return std::string(view.data(), view.size());
}

const ActionSettingsTable& tableOf(const std::string& action) {
    const ActionSettingsTable* table = settingsTableOf(QString::fromStdString(action));
    if (!table) throw std::invalid_argument("no action of type " + action);
    return *table;
}

// The action's declared settings: what the package's keywords map to.
py::list settingsTable(const std::string& action) {
    py::list settings;
    for (const SettingDescriptor& s : tableOf(action).settings) {
        py::dict setting;
        setting["name"] = text(s.name);
        setting["type"] = settingTypeName(s.type).toStdString();
        setting["default"] = text(s.defaultText);
        setting["minimum"] = s.minimum;
        setting["maximum"] = s.maximum;
        setting["meaning"] = text(s.meaning);
        setting["used_by"] = text(s.usedBy);
        py::list named;
        for (const NamedSettingValue& v : s.namedValues) named.append(py::make_tuple(v.value, text(v.name)));
        setting["named_values"] = named;
        settings.append(setting);
    }
    return settings;
}

// Empty when text is a value the setting takes, else why not.
std::string settingProblem(const std::string& action, const std::string& name, const std::string& value) {
    const SettingDescriptor* setting = findSetting(tableOf(action), QString::fromStdString(name));
    if (!setting) throw std::invalid_argument("the " + action + " has no setting " + name);
    return settingValueProblem(*setting, QString::fromStdString(value), true).toStdString();
}

} // namespace

PYBIND11_MODULE(_brixomer, m) {
    m.doc() = "The Brixomer actions' engine; use the functions and classes of the brixomer package.";
    m.def("run", &runFromPython, py::arg("element"), py::arg("pins"), py::arg("expected_rows") = 0,
          py::arg("on_log") = py::none(), py::arg("on_progress") = py::none(), py::arg("row_number_column") = -1,
          "Runs the action the settings element describes on the input pins' columns; returns the output "
          "columns.");
    m.def("settings_table", &settingsTable, py::arg("action"), "The action's settings as its table declares them.");
    m.def("setting_problem", &settingProblem, py::arg("action"), py::arg("name"), py::arg("value"),
          "Empty when value is one the action's setting takes, else why not.");
    m.attr("poll_seconds") = pollMilliseconds / 1000.0;
    addDaskIndex(m);
    addDaskAssignment(m);
    registerDaskKMeans(m);
}
