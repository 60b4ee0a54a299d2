// pnmfilter._pnmfilter: the library's Host, sources, targets and calls, as
// the pure-Python part of the package (pnmfilter/__init__.py) uses them.
// Python decides which source or target an object is and words the API;
// this file moves pixels between images and numpy arrays, releases the GIL
// around every library call, stops a call when a signal handler raises
// (Ctrl-C), and turns the library's errors into the package's exceptions.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <pnmhost/pnmhost.h>

#include "layout.h"

namespace py = pybind11;

namespace {

using Clock = std::chrono::steady_clock;

// How often a long call looks whether a signal arrived: often enough that
// Ctrl-C feels immediate, rarely enough that taking the GIL costs nothing.
constexpr auto SIGNAL_CHECK_INTERVAL = std::chrono::milliseconds(20);

// The ident of Python's main thread, the only one that runs signal handlers.
unsigned long mainThreadIdent = 0;

// The library's words and file names are bytes; file names need not be
// UTF-8, so undecodable bytes become surrogates, as os.fsdecode makes them.
py::str decoded(const std::string& text) {
    PyObject* result = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
    if (result == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(result);
}

std::filesystem::path pathOf(const py::bytes& encoded) {
    return std::filesystem::path(std::string(encoded));
}

// The exception of the package's hierarchy (pnmfilter/_errors.py) for a
// library error.
py::object exceptionOf(const pnmhost::Error& error) {
    py::object make = py::module_::import("pnmfilter._errors").attr("_from_library");
    return make(py::str(std::string(pnmhost::errorCodeName(error.code()))), decoded(error.file()),
                decoded(error.message()), error.status(), py::str(pnmhost::statusName(error.status())),
                error.osError());
}

// ---------------------------------------------------------------- sources and targets

// Bytes that a Python object lends through the buffer protocol, held while
// a source refers to them. Made and released with the GIL held.
class BorrowedBytes {
public:
    explicit BorrowedBytes(py::handle object) {
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
    }
    ~BorrowedBytes() { PyBuffer_Release(&view_); }
    BorrowedBytes(const BorrowedBytes&) = delete;
    BorrowedBytes& operator=(const BorrowedBytes&) = delete;

    std::span<const uint8_t> bytes() const {
        return {static_cast<const uint8_t*>(view_.buf), static_cast<size_t>(view_.len)};
    }

private:
    Py_buffer view_{};
};

struct SourceArgument {
    pnmhost::Source source;
    std::shared_ptr<BorrowedBytes> memory;  // what a memory source points into
};

struct TargetArgument {
    pnmhost::Target target;
};

// ---------------------------------------------------------------- calls without the GIL

// Asks a load or save to stop when a signal handler raised, which only
// happens on the main thread: there it takes the GIL now and then to run
// the handlers. The handler's exception (KeyboardInterrupt for Ctrl-C)
// stays set on the thread until the call returns: the call raises it when
// the library stopped for it, else it is raised after (raiseAfterReturn).
class SignalCheck final : public pnmhost::Observer {
public:
    SignalCheck() : onMainThread_(PyThread_get_thread_ident() == mainThreadIdent) {}

    bool rows(int64_t, int64_t) noexcept override { return !stopRequested(); }

    // True once a handler raised; on the main thread takes the GIL at most
    // once an interval to run the handlers.
    bool stopRequested() noexcept {
        if (!onMainThread_) return false;
        if (raised_) return true;
        auto now = Clock::now();
        if (now < next_) return false;
        next_ = now + SIGNAL_CHECK_INTERVAL;
        py::gil_scoped_acquire gil;
        raised_ = PyErr_CheckSignals() != 0;
        return raised_;
    }
    bool raised() const noexcept { return raised_; }

    // The handler's exception, taken off the thread (None when no handler
    // raised), for a call that it did not stop. Holds the GIL.
    py::object takeRaised() {
        if (!raised_) return py::none();
        raised_ = false;
        PyObject* type = nullptr;
        PyObject* value = nullptr;
        PyObject* traceback = nullptr;
        PyErr_Fetch(&type, &value, &traceback);
        PyErr_NormalizeException(&type, &value, &traceback);
        if (value != nullptr && traceback != nullptr) PyException_SetTraceback(value, traceback);
        Py_XDECREF(type);
        Py_XDECREF(traceback);
        return value != nullptr ? py::reinterpret_steal<py::object>(value) : py::none();
    }

private:
    bool onMainThread_;
    bool raised_ = false;
    Clock::time_point next_ = Clock::now() + SIGNAL_CHECK_INTERVAL;
};

// Raises a handler's exception once the extension has returned to the
// interpreter (at its next check for pending work), so that a call that the
// handler did not stop reports its own outcome first. Holds the GIL; no
// Python code may run after it within the call, or it would raise there.
int raisePending(void* held) {
    py::object exception = py::reinterpret_steal<py::object>(static_cast<PyObject*>(held));
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
    return -1;
}

void raiseAfterReturn(py::object exception) {
    if (exception.is_none()) return;
    if (Py_AddPendingCall(raisePending, exception.ptr()) == 0) {
        exception.release();
        return;
    }
    // The queue of pending calls is full: the exception is raised now.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
    throw py::error_already_set();
}

// Runs a library call with the GIL released. A signal handler's exception
// is the call's outcome only when the library stopped for it (Cancelled,
// having left no target); a call that succeeded or failed otherwise reports
// that, and the handler's exception is raised after it returned.
template <typename Call>
auto withoutGil(SignalCheck& check, Call&& call) -> decltype(call()) {
    std::optional<decltype(call())> result;
    try {
        py::gil_scoped_release release;
        result.emplace(call());
    } catch (const pnmhost::Error& error) {
        if (!check.raised()) throw;
        if (error.code() == pnmhost::ErrorCode::Cancelled) throw py::error_already_set();
        py::object handlers = check.takeRaised();
        py::object failure = exceptionOf(error);
        raiseAfterReturn(std::move(handlers));
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(failure.ptr())), failure.ptr());
        throw py::error_already_set();
    }
    raiseAfterReturn(check.takeRaised());
    return std::move(*result);
}

// ---------------------------------------------------------------- images and arrays

struct ArrayLayout {
    int bitsPerPixel;
    size_t samplesPerPixel;
};

// What an array holds: bool (H, W) bilevel, uint8 (H, W) grey, uint8
// (H, W, 3) colour; C-contiguous (the Python side makes it so).
ArrayLayout layoutOf(const py::array& array) {
    bool isBool = array.dtype().is(py::dtype::of<bool>());
    bool isByte = array.dtype().is(py::dtype::of<uint8_t>());
    if (!isBool && !isByte)
        throw py::type_error("expected an array of dtype bool or uint8, got " + std::string(py::str(array.dtype())));
    if (!(array.flags() & py::array::c_style)) throw py::value_error("expected a C-contiguous array");
    if (isBool && array.ndim() == 2) return {1, 1};
    if (isByte && array.ndim() == 2) return {8, 1};
    if (isByte && array.ndim() == 3 && array.shape(2) == 3) return {24, 3};
    std::string shape = py::str(py::tuple(py::cast(std::vector<py::ssize_t>(array.shape(), array.shape() + array.ndim()))));
    throw py::value_error(std::string("expected shape (height, width) for a ") + (isBool ? "bool" : "uint8") +
                          " array" + (isByte ? " or (height, width, 3)" : "") + ", got " + shape);
}

// Whether the image's rows lie top to bottom one after the other, without
// padding: then the array can be a view of the image's own memory.
bool rowsAreContiguous(const pnmhost::Image& image) {
    if (image.height() < 2) return true;
    return image.row(1).data() == image.row(0).data() + image.rowBytes();
}

// The image as an array. Grey and colour rows have the array's layout
// already: where they are also contiguous, the array is a view of the
// image's memory, which it then owns; otherwise the rows are copied once.
// Bilevel rows are unpacked to one byte a pixel.
py::array arrayOf(pnmhost::Image&& image) {
    auto height = static_cast<py::ssize_t>(image.height());
    auto width = static_cast<py::ssize_t>(image.width());
    int bits = image.bitsPerPixel();
    py::dtype dtype = bits == 1 ? py::dtype::of<bool>() : py::dtype::of<uint8_t>();
    std::vector<py::ssize_t> shape{height, width};
    if (bits == 24) shape.push_back(3);
    if (bits != 1 && rowsAreContiguous(image) && height > 0 && width > 0) {
        auto owned = std::make_unique<pnmhost::Image>(std::move(image));
        void* pixels = owned->row(0).data();
        py::capsule base(owned.get(), [](void* held) { delete static_cast<pnmhost::Image*>(held); });
        owned.release();
        return py::array(dtype, shape, pixels, base);
    }
    py::array array(dtype, shape);
    auto* data = static_cast<uint8_t*>(array.mutable_data());
    size_t rowLength = static_cast<size_t>(width) * (bits == 24 ? 3 : 1);
    py::gil_scoped_release release;
    for (int32_t y = 0; y < image.height(); ++y) {
        std::span<uint8_t> to(data + static_cast<size_t>(y) * rowLength, rowLength);
        if (bits == 1)
            pnmpy::unpackBilevelRow(image.row(y), to);
        else
            std::memcpy(to.data(), image.row(y).data(), rowLength);
    }
    return array;
}

// The largest sample of an image's rows. A sample above the maximum asked
// for is refused here, though the library would save it as the maximum: that
// silent change mostly comes from an array of scaled levels saved with its
// file's smaller maximum, which the user is better told of.
int largestSample(const pnmhost::Image& image) {
    uint8_t largest = 0;
    for (int32_t y = 0; y < image.height() && largest < 255; ++y)
        for (uint8_t sample : image.row(y)) largest = std::max(largest, sample);
    return largest;
}

pnmhost::Image imageOf(const py::array& array, const ArrayLayout& layout, std::optional<int> maxValue) {
    if (layout.bitsPerPixel == 1 && maxValue.value_or(1) != 1)
        throw py::value_error("maxval " + std::to_string(*maxValue) + ": a bilevel image has maximum 1");
    if (maxValue && (*maxValue < 1 || *maxValue > 255))
        throw py::value_error("maxval " + std::to_string(*maxValue) + ": expected 1 to 255");
    auto height = array.shape(0);
    auto width = array.shape(1);
    if (height > INT32_MAX || width > INT32_MAX)
        throw py::value_error("the array is larger than an image may be (2147483647 pixels a side)");
    const auto* data = static_cast<const uint8_t*>(array.data());
    size_t rowLength = static_cast<size_t>(width) * layout.samplesPerPixel;
    std::optional<pnmhost::Image> image;
    int largest = 0;
    {
        py::gil_scoped_release release;
        image.emplace(static_cast<int32_t>(width), static_cast<int32_t>(height), layout.bitsPerPixel,
                      layout.bitsPerPixel == 1 ? 1 : 255);
        for (int32_t y = 0; y < image->height(); ++y) {
            std::span<const uint8_t> from(data + static_cast<size_t>(y) * rowLength, rowLength);
            if (layout.bitsPerPixel == 1)
                pnmpy::packBilevelRow(from, image->row(y));
            else
                std::memcpy(image->row(y).data(), from.data(), rowLength);
        }
        if (maxValue && layout.bitsPerPixel != 1) largest = largestSample(*image);
    }
    if (maxValue && layout.bitsPerPixel != 1) {
        if (largest > *maxValue)
            throw py::value_error("maxval " + std::to_string(*maxValue) + " is below the array's largest sample " +
                                  std::to_string(largest));
        image->setMaxValue(*maxValue);
    }
    return std::move(*image);
}

pnmhost::FormRequest requestOf(const std::optional<std::string>& form, bool plain) {
    pnmhost::FormRequest request;
    request.plain = plain;
    if (form) {
        request.form = pnmhost::formByName(*form);
        if (!request.form)
            throw py::value_error("form '" + *form + "': expected p1 to p6, pbm, pgm or ppm");
    }
    return request;
}

py::object bytesOrNone(const pnmhost::Saved& saved, const TargetArgument& target) {
    if (target.target.kind() != pnmhost::Target::Kind::Memory) return py::none();
    return py::bytes(reinterpret_cast<const char*>(saved.bytes.data()), saved.bytes.size());
}

py::str magicOf(pnmhost::Form form) {
    return py::str(std::string(pnmhost::magic(form)));
}

// ---------------------------------------------------------------- the calls

py::tuple infoOf(const pnmhost::Host& host, const SourceArgument& source) {
    SignalCheck check;
    pnmhost::Info info = withoutGil(check, [&] { return host.info(source.source); });
    return py::make_tuple(decoded(info.name), magicOf(info.form), info.formatCode, info.width, info.height,
                          info.maxValue, info.bitsPerPixel, info.imageSize, info.fileSize, info.headerSize,
                          info.orientation, info.colorOrder, info.pageNumber, info.pageCount);
}

// Scaled levels are the library's (Image::scaled, as Levels::Scaled makes
// them), asked for only where they differ from the stored ones: a maximum
// of 255 scales to itself, and a copy of the image would be wasted.
py::array load(const pnmhost::Host& host, const SourceArgument& source, bool scaled) {
    SignalCheck check;
    pnmhost::Image image = withoutGil(check, [&] {
        pnmhost::Image loaded = host.load(source.source, {pnmhost::Levels::Stored, &check});
        bool levelsChange = scaled && loaded.bitsPerPixel() != 1 && loaded.maxValue() != 255;
        return levelsChange ? loaded.scaled() : std::move(loaded);
    });
    return arrayOf(std::move(image));
}

// Returns (form written, bytes for a memory target else None).
py::tuple save(const pnmhost::Host& host, const py::array& array, const TargetArgument& target,
               const std::optional<std::string>& form, bool plain, std::optional<int> maxValue) {
    ArrayLayout layout = layoutOf(array);
    pnmhost::FormRequest request = requestOf(form, plain);
    pnmhost::Form input = layout.bitsPerPixel == 1 ? pnmhost::Form::P4
                          : layout.bitsPerPixel == 8 ? pnmhost::Form::P5
                                                     : pnmhost::Form::P6;
    std::string targetName = target.target.kind() == pnmhost::Target::Kind::Path ? target.target.name() : "";
    pnmhost::Form written = pnmhost::targetForm(input, request, targetName);
    pnmhost::Image image = imageOf(array, layout, maxValue);
    SignalCheck check;
    pnmhost::Saved saved = withoutGil(check, [&] { return host.save(image, written, target.target, {&check}); });
    return py::make_tuple(magicOf(saved.form), bytesOrNone(saved, target));
}

// Returns (form read, form written, bytes for a memory target else None).
py::tuple convert(const pnmhost::Host& host, const SourceArgument& source, const TargetArgument& target,
                  const std::optional<std::string>& form, bool plain) {
    pnmhost::ConvertOptions options;
    options.form = requestOf(form, plain);
    SignalCheck check;
    options.observer = &check;
    pnmhost::Converted done = withoutGil(check, [&] { return host.convert(source.source, target.target, options); });
    return py::make_tuple(magicOf(done.from), magicOf(done.saved.form), bytesOrNone(done.saved, target));
}

// A batch's outcome per file, gathered from the batch's threads; a
// cancellation flag that the calling thread raises when a signal arrives.
class BatchReport final : public pnmhost::BatchObserver {
public:
    explicit BatchReport(const pnmhost::BatchPlan& plan) : plan_(plan), failures_(plan.files.size()) {}

    bool rows(const pnmhost::BatchFile&, int64_t, int64_t) noexcept override { return !cancelled.load(); }
    void finished(const pnmhost::BatchFile& file, const pnmhost::Error* failure) noexcept override {
        if (failure == nullptr) return;
        std::lock_guard lock(mutex_);
        failures_[static_cast<size_t>(&file - plan_.files.data())] = *failure;
    }
    const std::optional<pnmhost::Error>& failure(size_t index) const { return failures_[index]; }
    // Whether a file stopped because the batch was cancelled.
    bool stoppedAny() const {
        return std::any_of(failures_.begin(), failures_.end(), [](const std::optional<pnmhost::Error>& failure) {
            return failure && failure->code() == pnmhost::ErrorCode::Cancelled;
        });
    }

    std::atomic<bool> cancelled{false};

private:
    const pnmhost::BatchPlan& plan_;
    std::mutex mutex_;
    std::vector<std::optional<pnmhost::Error>> failures_;
};

// Returns a list of (input, target, form written or None, exception or
// None) in the inputs' order. The batch runs on a thread of its own while
// this one waits without the GIL and looks for signals now and then.
py::list convertMany(const pnmhost::Host& host, const std::vector<std::string>& inputs, const std::string& directory,
                     const std::optional<std::string>& form, bool plain, std::optional<unsigned> jobs) {
    pnmhost::FormRequest request = requestOf(form, plain);
    unsigned threads = jobs.value_or(pnmhost::usableCores());
    if (threads < 1) throw py::value_error("jobs " + std::to_string(threads) + ": expected at least 1");
    SignalCheck check;
    pnmhost::BatchPlan plan = withoutGil(check, [&] { return host.planBatch(inputs, directory, request); });
    BatchReport report(plan);
    std::exception_ptr failure;
    {
        py::gil_scoped_release release;
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        std::thread batch([&] {
            try {
                host.runBatch(plan, threads, &report);
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard lock(mutex);
            done = true;
            finished.notify_one();
        });
        std::unique_lock lock(mutex);
        while (!finished.wait_for(lock, SIGNAL_CHECK_INTERVAL, [&] { return done; })) {
            lock.unlock();
            if (check.stopRequested()) report.cancelled = true;
            lock.lock();
        }
        lock.unlock();
        batch.join();
    }
    // The handler's exception is the batch's outcome when it stopped a
    // file; a batch that ended before the stop reached a file reports that.
    if (check.raised() && report.stoppedAny()) throw py::error_already_set();
    py::object handlers = check.takeRaised();
    if (failure) {
        raiseAfterReturn(std::move(handlers));
        std::rethrow_exception(failure);
    }
    py::list results;
    for (size_t i = 0; i < plan.files.size(); ++i) {
        const pnmhost::BatchFile& file = plan.files[i];
        const auto& failure = report.failure(i);
        results.append(py::make_tuple(decoded(file.input), file.target.empty() ? py::object(py::none()) : decoded(file.target),
                                      file.form && !failure ? py::object(magicOf(*file.form)) : py::object(py::none()),
                                      failure ? exceptionOf(*failure) : py::object(py::none())));
    }
    raiseAfterReturn(std::move(handlers));
    return results;
}

}  // namespace

PYBIND11_MODULE(_pnmfilter, m) {
    m.doc() = "The pnmhost library's calls for the pnmfilter package; use the package, not this module.";
    mainThreadIdent = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();

    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const pnmhost::Error& error) {
            py::object exception = exceptionOf(error);
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
        }
    });

    py::class_<SourceArgument>(m, "_Source")
        .def_static("file", [](const py::bytes& path) { return SourceArgument{pnmhost::Source::file(pathOf(path)), {}}; })
        .def_static("descriptor", [](int fd, const std::string& name) {
            return SourceArgument{pnmhost::Source::descriptor(fd, name), {}};
        })
        .def_static("memory", [](const py::object& buffer, const std::string& name) {
            auto bytes = std::make_shared<BorrowedBytes>(buffer);
            return SourceArgument{pnmhost::Source::memory(bytes->bytes(), name), bytes};
        });

    py::class_<TargetArgument>(m, "_Target")
        .def_static("file", [](const py::bytes& path) { return TargetArgument{pnmhost::Target::file(pathOf(path))}; })
        .def_static("descriptor", [](int fd, const std::string& name) {
            return TargetArgument{pnmhost::Target::descriptor(fd, name)};
        })
        .def_static("memory", [] { return TargetArgument{pnmhost::Target::memory()}; });

    py::class_<pnmhost::Host>(m, "_Host")
        .def(py::init([](const py::bytes& module) {
            std::filesystem::path path = pathOf(module);
            py::gil_scoped_release release;
            return pnmhost::Host(path);
        }))
        .def_static("default", [] {
            py::gil_scoped_release release;
            return pnmhost::Host::withDefaultModule();
        })
        .def_property_readonly("module_path", [](const pnmhost::Host& host) { return decoded(host.modulePath().string()); })
        .def("info", &infoOf)
        .def("load", &load)
        .def("save", &save)
        .def("convert", &convert)
        .def("convert_many", &convertMany);

    m.def("library_version", [] { return std::string(pnmhost::version()); });
    m.def("batch_target_name", [](const py::bytes& input, const std::string& form) {
        std::optional<pnmhost::Form> written = pnmhost::formByName(form);
        if (!written) throw py::value_error("form '" + form + "': expected p1 to p6, pbm, pgm or ppm");
        return decoded(pnmhost::batchTargetName(std::string(input), *written));
    });
}
