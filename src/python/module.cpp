// vintrel._core: the Python module's side in C++, a front-end over the core
// API like the command line. python/vintrel/__init__.py checks and converts
// the arguments; this file hands them to the core, runs the search with the
// GIL released (run_call.h) and gives the results back as numpy arrays.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/vintrel.h"
#include "run_call.h"

namespace py = pybind11;

namespace vintrel::python {

namespace {

// vintrel.MaxMemoryError, a MemoryError: a type of the module, made once at import.
PyObject* gMaxMemoryError = nullptr;

// The column of a recording file or page folder: options["column"], a
// number from 1 or a header's name, when given.
Source withColumn(Source s, const py::dict& options) {
  if (!options.contains("column")) return s;
  const py::object column = options["column"];
  // The Python type decides, not the text: the string "2" is taken as a header's name, the integer
  // 2 as the second column.
  if (py::isinstance<py::str>(column)) {
    s.columnName = column.cast<std::string>();
  } else {
    s.column = column.cast<std::int64_t>();
  }
  return s;
}

// The source a call names: ("series", array), ("recording", array),
// ("folder", path, pages) or ("file", path). The arrays are C-contiguous
// float32 or float64 (the Python side converts the others) and are borrowed
// for the call.
Source sourceOf(const py::tuple& given, const py::dict& options) {
  const std::string kind = given[0].cast<std::string>();
  // Both path kinds return before given[1] is cast to an array, since there it holds a path.
  if (kind == "folder") return withColumn(pageFolder(given[1].cast<std::string>(), given[2].cast<int>()), options);
  if (kind == "file") return withColumn(recordingFile(given[1].cast<std::string>()), options);
  const py::array a = given[1].cast<py::array>();
  // The core gets only a pointer and the sizes, no strides, so a transposed or sliced view would
  // be read in the wrong order.
  if (!(a.flags() & py::array::c_style)) throw py::value_error("the array must be C-contiguous");
  const bool floats = a.dtype().is(py::dtype::of<float>());
  // Past this check, `floats` being false means float64, which the casts to const double* below
  // rely on.
  if (!floats && !a.dtype().is(py::dtype::of<double>())) throw py::value_error("the array must be float32 or float64");
  if (kind == "series" && a.ndim() == 2) {
    const auto rows = static_cast<std::int64_t>(a.shape(0));
    const auto width = static_cast<std::int64_t>(a.shape(1));
    return floats ? seriesArray(static_cast<const float*>(a.data()), rows, width)
                  : seriesArray(static_cast<const double*>(a.data()), rows, width);
  }
  if (kind == "recording" && a.ndim() == 1) {
    const auto length = static_cast<std::int64_t>(a.shape(0));
    return floats ? recordingArray(static_cast<const float*>(a.data()), length)
                  : recordingArray(static_cast<const double*>(a.data()), length);
  }
  // A "series" array that is not 2-D, or a "recording" that is not 1-D, also ends here.
  throw py::value_error("unknown source " + kind);
}

// An option is unset when its key is left out, which gives nullopt. A key that is present must
// convert to T; None under a number's name fails the cast.
template <class T>
std::optional<T> optionOf(const py::dict& options, const char* name) {
  if (!options.contains(name)) return std::nullopt;
  return options[name].cast<T>();
}

// Without "window" the default settings are returned and the other keys are not looked at. With
// it, "step", "exclusion" and "znorm" must be there too, as a missing key raises KeyError.
WindowSettings windowOf(const py::dict& options) {
  WindowSettings w;
  if (!options.contains("window")) return w;
  w.length = options["window"].cast<std::int64_t>();
  w.step = options["step"].cast<std::int64_t>();
  w.exclusion = options["exclusion"].cast<std::int64_t>();
  w.znorm = options["znorm"].cast<bool>();
  return w;
}

// The listener of a call from Python: the passes' progress for the calling
// thread, the notices for Python warnings. The console lines are dropped: a
// Python call prints nothing.
class CallListener : public Listener {
 public:
  // Only a reference is kept, so the state must outlive the listener; Call ensures this by its
  // member order.
  explicit CallListener(CallState& state) : state_(state) {}

  // The search runs without the GIL, so the lines are kept as C++ strings and become Python
  // objects only in Call::notices.
  void notice(const std::string& line) override { notices.push_back(line); }
  // The counters start again with each pass, and the zero figures are reported at once, so that a
  // waiting caller can see the new phase before its first page is read.
  void passBegins(const std::string& phase, std::int64_t pages, std::uint64_t totalBytes) override {
    phase_ = phase;
    pages_ = pages;
    totalBytes_ = totalBytes;
    done_ = 0;
    bytes_ = 0;
    state_.report(phase_, done_, pages_, bytes_, totalBytes_);
  }
  void pageRead(std::int64_t k, std::uint64_t bytes) override {
    // k counts from 0: after page k = 4, five pages are done. The bytes are those of this page
    // alone and are summed here.
    done_ = k + 1;
    bytes_ += bytes;
    state_.report(phase_, done_, pages_, bytes_, totalBytes_);
  }

  std::vector<std::string> notices;

 private:
  CallState& state_;
  std::string phase_;
  std::int64_t pages_ = 0;
  std::int64_t done_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t totalBytes_ = 0;
};

// One search: its context from the options, run by runCall.
class Call {
 public:
  // The context points at listener_ and at the flag inside state_, so a Call must stay where it
  // was built. "threads" and "max_memory" are read without a default and must be among the
  // options.
  explicit Call(const py::dict& options) : listener_(state_) {
    context_.threads = options["threads"].cast<int>();
    context_.maxMemory = options["max_memory"].cast<std::int64_t>();
    context_.listener = &listener_;
    context_.cancel = &state_.cancelFlag();
  }
  template <class Search>
  void run(const py::object& progress, Search&& search) {
    // runCall returns or throws only after the search thread has ended, so the search may hold
    // references to locals of the caller. It runs without the GIL and must not touch Python
    // objects.
    runCall(state_, progress, [&] { search(context_); });
  }
  // Call it after run(), with the GIL held: it builds a Python list from strings that the search
  // may still be adding to before then.
  py::list notices() const { return py::cast(listener_.notices); }

 private:
  // The order of these members matters: state_ is constructed before the listener that refers to
  // it, and destroyed after it.
  CallState state_;
  CallListener listener_;
  RunContext context_;
};

// The values are copied into memory that numpy owns, so the array stays valid once the result it
// came from is gone. An empty vector gives an array of length 0.
template <class T>
py::array_t<T> arrayOf(const std::vector<T>& values) {
  py::array_t<T> out(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), out.mutable_data());
  return out;
}

// index, distance, neighbour, start and neighbour_start of `found` as arrays.
py::dict neighbourFields(const std::vector<Discord>& found) {
  // The columns are parallel: entry i of each array belongs to found[i]. With nothing found, all
  // five keys are still there, with empty arrays.
  std::vector<std::int64_t> index, neighbour, start, neighbourStart;
  std::vector<double> distance;
  for (const Discord& d : found) {
    index.push_back(d.index);
    distance.push_back(d.distance);
    neighbour.push_back(d.neighbour);
    start.push_back(d.start);
    neighbourStart.push_back(d.neighbourStart);
  }
  py::dict f;
  f["index"] = arrayOf(index);
  f["distance"] = arrayOf(distance);
  f["neighbour"] = arrayOf(neighbour);
  f["start"] = arrayOf(start);
  f["neighbour_start"] = arrayOf(neighbourStart);
  return f;
}

py::dict discordFields(const DiscordResult& result) {
  py::dict f = neighbourFields(result.discords);
  // One row per discord, one column per value: 3 discords of width 128 make a 3 x 128 array. The
  // copy below runs for the length of result.values, which must therefore not exceed rows times
  // width, here 384.
  py::array_t<float> values({static_cast<py::ssize_t>(result.discords.size()), static_cast<py::ssize_t>(result.width)});
  std::copy(result.values.begin(), result.values.end(), values.mutable_data());
  f["values"] = values;
  f["range"] = result.range;
  py::list rounds;
  for (const Round& r : result.rounds) {
    // An end other than kEnough and kTooFew is told as "cut", so a new enumerator would show up
    // under that name until it gets its own.
    const char* end = r.end == Round::End::kEnough ? "exact" : r.end == Round::End::kTooFew ? "too few" : "cut";
    rounds.append(py::make_tuple(r.range, end, r.discords, r.candidates, r.survivors));
  }
  f["rounds"] = rounds;
  f["run_log"] = result.runLog;
  f["memory_log"] = result.memoryLog;
  // A negative count means that the number is not known and becomes None; 0 stays 0.
  f["series"] = result.seriesCount >= 0 ? py::object(py::int_(result.seriesCount)) : py::object(py::none());
  f["skipped"] = result.windowsSkipped;
  // The key is set only when the search drew a seed itself; topDiscords relies on its absence to
  // fill in the caller's.
  if (result.drawnSeed) f["seed"] = *result.drawnSeed;
  return f;
}

py::dict topDiscords(const py::tuple& source, const py::dict& options, const py::object& progress) {
  // `from` may point into the caller's array. The `source` tuple holds the reference that keeps
  // this array alive while the GIL is released.
  const Source from = sourceOf(source, options);
  TopOptions top;
  top.k = options["k"].cast<std::int64_t>();
  top.range = optionOf<double>(options, "range_hint");
  top.seed = optionOf<std::uint64_t>(options, "seed");
  top.window = windowOf(options);
  Call call(options);
  DiscordResult result;
  // The search thread writes `result`; it is read only after run() has returned, when that thread
  // has been joined.
  call.run(progress, [&](const RunContext& context) { result = findTopDiscords(from, top, context); });
  py::dict f = discordFields(result);
  // A drawn seed takes precedence. With seed 7 given and none drawn the field is 7; with neither,
  // the key is left out.
  if (top.seed && !f.contains("seed")) f["seed"] = *top.seed;
  f["hints"] = call.notices();
  return f;
}

py::dict discords(const py::tuple& source, const py::dict& options, const py::object& progress) {
  const Source from = sourceOf(source, options);
  RangeOptions range;
  // Unlike the optional "range_hint" of topDiscords, the range is required here: a missing key
  // raises KeyError before a search starts.
  range.range = options["range"].cast<double>();
  range.window = windowOf(options);
  Call call(options);
  DiscordResult result;
  call.run(progress, [&](const RunContext& context) { result = findDiscords(from, range, context); });
  py::dict f = discordFields(result);
  f["hints"] = call.notices();
  return f;
}

py::dict estimateRange(const py::tuple& source, const py::dict& options, const py::object& progress) {
  const Source from = sourceOf(source, options);
  ThresholdOptions estimate;
  estimate.sampleSize = options["sample_size"].cast<std::int64_t>();
  // A missing "size" is passed on as 0, since this field is a plain number and cannot be unset
  // like the seed.
  estimate.dbSize = optionOf<std::int64_t>(options, "size").value_or(0);
  estimate.seed = optionOf<std::uint64_t>(options, "seed");
  estimate.window = windowOf(options);
  Call call(options);
  ThresholdResult result;
  call.run(progress, [&](const RunContext& context) { result = findThreshold(from, estimate, context); });
  py::dict f;
  f["range"] = result.threshold;
  f["index"] = arrayOf(result.sampleIndices);
  f["distance"] = arrayOf(result.sampleDistances);
  // One of the two must be set: the search has to report the seed it drew whenever the caller gave
  // none, because an empty optional must not be dereferenced.
  f["seed"] = result.drawnSeed ? *result.drawnSeed : *estimate.seed;
  f["skipped"] = result.windowsSkipped;
  f["hints"] = call.notices();
  return f;
}

py::dict nearestNeighbours(const py::tuple& source, const py::dict& options, const py::object& progress) {
  const Source from = sourceOf(source, options);
  NeighbourOptions listed;
  // The cast yields contiguous int64 data, which the pointer range below needs. As forcecast is
  // not among the flags, an array of floats is refused instead of having its indices truncated.
  const auto indices = options["indices"].cast<py::array_t<std::int64_t, py::array::c_style>>();
  // The indices are copied into a C++ vector here, while the GIL is still held.
  listed.indices.assign(indices.data(), indices.data() + indices.size());
  listed.window = windowOf(options);
  Call call(options);
  NeighbourResult result;
  call.run(progress, [&](const RunContext& context) { result = findNeighbours(from, listed, context); });
  py::dict f = neighbourFields(result.neighbours);
  f["skipped"] = result.windowsSkipped;
  f["hints"] = call.notices();
  return f;
}

// Raises the Python error of a failed search: MaxMemoryError for the memory
// bound, OSError (FileNotFoundError, PermissionError, ... by its errno) for
// a file, ValueError for the rest; the message is the command line's.
void raise(const VintrelError& e) {
  // This kind must be tested first: the next test turns whatever is not a file error into a
  // ValueError.
  if (e.kind() == ErrorKind::kMemoryBound) {
    PyErr_SetString(gMaxMemoryError, e.what());
    return;
  }
  if (e.kind() != ErrorKind::kFile) {
    PyErr_SetString(PyExc_ValueError, e.what());
    return;
  }
  // An errno without a case below stays a plain OSError.
  PyObject* type = PyExc_OSError;
  switch (e.systemError()) {
    case ENOENT:
      type = PyExc_FileNotFoundError;
      break;
    case EACCES:
    case EPERM:
      type = PyExc_PermissionError;
      break;
    case EISDIR:
      type = PyExc_IsADirectoryError;
      break;
    case ENOTDIR:
      type = PyExc_NotADirectoryError;
      break;
    default:
      break;
  }
  // Built from the message alone, so that str() gives it unchanged; the (errno, text) form would
  // put "[Errno 2]" in front. With one argument Python does not choose the subclass or fill in
  // errno, hence the switch above and the assignment below.
  py::object error = py::reinterpret_borrow<py::object>(type)(e.what());
  if (e.systemError() != 0) error.attr("errno") = e.systemError();
  PyErr_SetObject(type, error.ptr());
}

}  // namespace

}  // namespace vintrel::python

PYBIND11_MODULE(_core, m) {
  using namespace vintrel::python;
  m.doc() = "vintrel's searches in C++: use the functions of the vintrel package";
  m.attr("__version__") = VINTREL_VERSION;
  // The reference returned here is kept for the life of the process, so raise() can use the type
  // even if the module's attribute is deleted. The attribute takes a reference of its own.
  gMaxMemoryError = PyErr_NewExceptionWithDoc("vintrel.MaxMemoryError",
                                              "A search that would hold more than max_memory bytes (a MemoryError).",
                                              PyExc_MemoryError, nullptr);
  m.attr("MaxMemoryError") = py::handle(gMaxMemoryError);
  // Other exceptions leave the lambda again and go on to the translators registered earlier, so a
  // Python error thrown by runCall keeps its type. The lambda captures nothing because pybind11
  // takes a plain function pointer, which is why the type is a global.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const vintrel::VintrelError& e) {
      raise(e);
    }
  });
  // The four functions share one signature. pybind11 raises TypeError unless `source` is a tuple
  // and `options` a dict; `progress` may be a callable or None.
  m.def("top_discords", &topDiscords, py::arg("source"), py::arg("options"), py::arg("progress"));
  m.def("discords", &discords, py::arg("source"), py::arg("options"), py::arg("progress"));
  m.def("estimate_range", &estimateRange, py::arg("source"), py::arg("options"), py::arg("progress"));
  m.def("nearest_neighbours", &nearestNeighbours, py::arg("source"), py::arg("options"), py::arg("progress"));
}
