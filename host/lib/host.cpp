// The public API over the library's pieces: sources become inputs that the
// module opens by name, targets become save targets, images own a kernel
// bitmap, and every failure leaves as a pnmhost::Error.
#include <dlfcn.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "host/lib/admission.h"
#include "host/lib/batch.h"
#include "host/lib/depth.h"
#include "host/lib/error.h"
#include "host/lib/filter_module.h"
#include "host/lib/formats.h"
#include "host/lib/image_io.h"
#include "host/lib/input.h"
#include "host/lib/image_impl.h"
#include "host/os/directory.h"
#include "host/os/signal_cleanup.h"
#include "host/os/system_calls.h"
#include "host/os/standard_streams.h"
#include "pnmhost/pnmhost.h"

namespace pnmhost {

namespace fs = std::filesystem;
using host::OsError;

namespace {

// Runs `work` with the system's failures and memory shortage as Errors.
template <typename Work>
auto guarded(const std::string& name, Work&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const OsError& failure) {
        // The failure carries its own file name, so `name` serves the memory shortage alone. An
        // Error thrown by the work passes through both handlers unchanged.
        throw host::errorOf(failure);
    } catch (const std::bad_alloc&) {
        throw Error(ErrorCode::NoMemory, name, "out of memory", ERR_NO_MEMORY, ENOMEM);
    }
}

// An Observer as the kernel's row callbacks see it.
class ObservedRows final : public host::RowProgress {
public:
    explicit ObservedRows(Observer* observer) : observer_(observer) {}
    // Callers pass get() on, not the object's address: without an observer it yields null, and
    // advance() would otherwise dereference a null observer.
    host::RowProgress* get() { return observer_ != nullptr ? this : nullptr; }
    void begin(int64_t totalRows) noexcept override {
        // The first total that is not zero stands. After begin(100), a later begin(50) changes
        // nothing, so the observer sees one total throughout.
        if (total_ == 0) total_ = totalRows;
    }
    bool advance(int64_t rows) noexcept override {
        // The argument is a step, but the observer is told the running sum: steps of 10 and 5 are
        // reported as 10 and then 15.
        done_ += rows;
        return observer_->rows(done_, total_);
    }

private:
    Observer* observer_;
    int64_t total_ = 0;
    int64_t done_ = 0;
};

host::FormRequest internalRequest(const FormRequest& request) {
    // The pointer leads into the static format table, so it outlives this request. Null means that
    // no form was asked for, and the choice is then left to the target's name and the input.
    return host::FormRequest(request.form ? &host::formatOf(*request.form) : nullptr, request.plain);
}

std::unique_ptr<host::SaveTarget> saveTargetFor(const Target& target) {
    using Kind = host::SaveTarget::Kind;
    switch (target.kind()) {
    case Target::Kind::Path: return std::make_unique<host::SaveTarget>(target.path().string());
    case Target::Kind::Descriptor: return std::make_unique<host::SaveTarget>(Kind::Descriptor, target.name(), target.fd());
    case Target::Kind::Memory: return std::make_unique<host::SaveTarget>(Kind::Memory, target.name());
    case Target::Kind::Discard: return std::make_unique<host::SaveTarget>(Kind::Discard, target.name());
    }
    // Reached only by a kind outside the four cases.
    return nullptr;
}

// What the save wrote: its size and, for memory, its bytes.
Saved savedOf(host::SaveTarget& target, Form form) {
    Saved saved;
    saved.form = form;
    switch (target.kind()) {
    case host::SaveTarget::Kind::Discard: saved.size = target.discarded(); return saved;
    case host::SaveTarget::Kind::Memory:
        // The bytes are taken out of the target first and then counted in their new place, so the
        // size does not depend on what the target still holds.
        saved.bytes = target.takeBytes();
        saved.size = static_cast<int64_t>(saved.bytes.size());
        return saved;
    case host::SaveTarget::Kind::File:
    case host::SaveTarget::Kind::Descriptor: break;
    }
    // The save has reached its target by now: a size the system cannot tell
    // is unknown, not a failure.
    struct stat status {};
    saved.size = host::systemCalls().fstat(target.descriptor(), &status) == 0 ? int64_t{status.st_size} : -1;
    return saved;
}

Info infoOf(const std::string& name, const host::ImageInfo& read) {
    Info info;
    info.name = name;
    const host::PnmFormat* format = host::formatByCode(read.fileFormat);
    // An unknown format code leaves form as Info initialises it; the raw code is still passed on
    // below.
    if (format != nullptr) info.form = format->form();
    info.formatCode = read.fileFormat;
    info.width = read.width;
    info.height = read.height;
    info.bitsPerPixel = read.bitsPerPixel;
    info.imageSize = read.imageSize;
    info.orientation = read.orientation;
    info.colorOrder = read.colorOrder;
    info.pageNumber = read.pageNumber;
    info.pageCount = read.pageCount;
    info.maxValue = read.maxValue;
    info.fileSize = read.fileSize;
    info.headerSize = read.headerSize;
    return info;
}

fs::path ownLibraryDirectory() {
    Dl_info self{};
    // The address of a function defined here tells the loader which file this code was loaded
    // from: the shared library, or the program itself when linked in statically.
    if (dladdr(reinterpret_cast<void*>(&findModule), &self) == 0 || self.dli_fname == nullptr) return {};
    std::error_code error;
    fs::path file = fs::canonical(self.dli_fname, error);
    // canonical() resolves links, so the directory is the one that holds the real file. Any
    // failure gives an empty path instead of an exception.
    return error ? fs::path() : file.parent_path();
}

}  // namespace

// ---------------------------------------------------------------- forms

std::string_view magic(Form form) { return host::formatOf(form).magic; }
std::string_view typeName(Form form) { return host::formatOf(form).kind; }
std::string_view extension(Form form) { return host::formatOf(form).extension; }
bool isAscii(Form form) { return host::formatOf(form).ascii(); }
int bitsPerPixel(Form form) { return host::formatOf(form).bitsPerPixel; }
int32_t formatCode(Form form) { return host::formatOf(form).formatCode; }

std::optional<Form> formByName(std::string_view name) {
    const host::PnmFormat* format = host::formatByName(name);
    return format != nullptr ? std::optional(format->form()) : std::nullopt;
}

std::optional<Form> formByCode(int32_t code) {
    const host::PnmFormat* format = host::formatByCode(code);
    return format != nullptr ? std::optional(format->form()) : std::nullopt;
}

Form withEncoding(Form form, bool ascii) {
    // Type and depth stay the same: P6 with ascii set becomes P3, and P3 stays P3.
    return host::formOfType(host::formatOf(form), ascii).form();
}

std::optional<Form> formOfExtension(std::string_view name) {
    const host::PnmFormat* format = host::typeOfExtension(name);
    return format != nullptr ? std::optional(format->form()) : std::nullopt;
}

Form targetForm(Form input, const FormRequest& request, std::string_view targetName) {
    return host::targetForm(host::formatOf(input), internalRequest(request), targetName).form();
}

// ---------------------------------------------------------------- sources and targets

Source Source::file(fs::path path) {
    // The name is made from the path before the path is moved into the source.
    Source source(Kind::Path, path.string());
    source.path_ = std::move(path);
    return source;
}

Source Source::descriptor(int fd, std::string name) {
    // An unnamed descriptor 3 appears in messages as "(descriptor 3)".
    Source source(Kind::Descriptor, name.empty() ? "(descriptor " + std::to_string(fd) + ")" : std::move(name));
    source.fd_ = fd;
    return source;
}

Source Source::standardInput() {
    return descriptor(STDIN_FILENO, "(standard input)");
}

Source Source::memory(std::span<const uint8_t> bytes, std::string name) {
    Source source(Kind::Memory, std::move(name));
    // Only a view is stored: the caller's bytes must stay alive and in place for as long as the
    // source is used.
    source.bytes_ = bytes;
    return source;
}

Target Target::file(fs::path path) {
    Target target(Kind::Path, path.string());
    target.path_ = std::move(path);
    return target;
}

Target Target::descriptor(int fd, std::string name) {
    Target target(Kind::Descriptor, name.empty() ? "(descriptor " + std::to_string(fd) + ")" : std::move(name));
    target.fd_ = fd;
    return target;
}

Target Target::standardOutput() {
    return descriptor(STDOUT_FILENO, "(standard output)");
}

Target Target::memory(std::string name) {
    return Target(Kind::Memory, std::move(name));
}

Target Target::discard(std::string name) {
    return Target(Kind::Discard, std::move(name));
}

// ---------------------------------------------------------------- observers

Observer::~Observer() = default;
bool Observer::rows(int64_t, int64_t) noexcept {
    return true;
}

BatchObserver::~BatchObserver() = default;
void BatchObserver::started(const BatchPlan&) noexcept {}
bool BatchObserver::rows(const BatchFile&, int64_t, int64_t) noexcept {
    return true;
}
void BatchObserver::finished(const BatchFile&, const Error*) noexcept {}

// The base is built before the member, so refusal.input is read while the refusal is still whole;
// the move into refusal_ comes after.
BatchError::BatchError(BatchRefusal refusal, std::string message)
    : Error(ErrorCode::BatchRefused, refusal.input, std::move(message), ERR_FILE_OPEN), refusal_(std::move(refusal)) {}

// ---------------------------------------------------------------- images

Image::Image(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Image::Image(int32_t width, int32_t height, int bitsPerPixel, int maxValue)
    : impl_(std::make_unique<Impl>()) {
    // A 1-bit image accepts 255 as well as 1, but holds 1 in either case, as the last line of this
    // constructor shows. Other depths keep the value given.
    if (maxValue < 1 || maxValue > 255 || (bitsPerPixel == 1 && maxValue != 1 && maxValue != 255))
        throw Error(ErrorCode::Unsupported, "(image)", "maximum sample value " + std::to_string(maxValue) +
                                                            ": only 1 to 255 are held", ERR_FILE_FORMAT);
    // Negative sizes are raised to 0 for this check, since -1 cast to an unsigned 64-bit number
    // would become huge. The signs are tested separately below, and "a negative size" is the
    // message when no limit was exceeded.
    auto why = host::sizeLimitExceeded(static_cast<uint64_t>(std::max(width, 0)),
                                       static_cast<uint64_t>(std::max(height, 0)), bitsPerPixel);
    if (width < 0 || height < 0 || why)
        throw Error(ErrorCode::TooLarge, "(image)", why.value_or("a negative size"), ERR_FILE_FORMAT);
    host::ImageInfo info;
    info.width = width;
    info.height = height;
    info.bitsPerPixel = bitsPerPixel;
    impl_->bitmap = host::bitmapFor("(image)", info);
    // An 8-bit image gets grey levels and a 1-bit image black and white. Other depths get no
    // palette here.
    if (bitsPerPixel == 8) impl_->bitmap->setPalette(host::greyRampPalette());
    if (bitsPerPixel == 1) impl_->bitmap->setPalette(host::blackWhitePalette());
    impl_->maxValue = bitsPerPixel == 1 ? 1 : maxValue;
}

// A moved-from image has no Impl left. It may be assigned to or destroyed, but the accessors below
// would dereference null.
Image::Image(Image&&) noexcept = default;
Image& Image::operator=(Image&&) noexcept = default;
Image::~Image() = default;

int32_t Image::width() const noexcept { return impl_->bitmap->width(); }
int32_t Image::height() const noexcept { return impl_->bitmap->height(); }
int Image::bitsPerPixel() const noexcept { return impl_->bitmap->bitsPerPixel(); }
int Image::maxValue() const noexcept { return impl_->maxValue; }
std::optional<Form> Image::form() const noexcept { return impl_->form; }
int64_t Image::trailingBytes() const noexcept { return impl_->trailingBytes; }

void Image::setMaxValue(int maxValue) {
    // Stricter than the constructor for 1-bit images: 255 is refused here.
    if (maxValue < 1 || maxValue > 255 || (bitsPerPixel() == 1 && maxValue != 1))
        throw Error(ErrorCode::Unsupported, "(image)",
                    "maximum sample value " + std::to_string(maxValue) + ": not one this image can hold", ERR_FILE_FORMAT);
    // Only the recorded maximum changes; the samples keep their values and are not rescaled to it.
    impl_->maxValue = maxValue;
}

size_t Image::rowBytes() const noexcept {
    return host::pixelBytesPerRow(width(), bitsPerPixel());
}

std::span<uint8_t> Image::row(int32_t fromTop) {
    // The bitmap's row is cut to the bytes that hold pixels, so callers do not see any padding
    // after them. The span points into the bitmap and must not outlive it.
    return impl_->bitmap->imageRow(fromTop).first(rowBytes());
}

std::span<const uint8_t> Image::row(int32_t fromTop) const {
    // A const unique_ptr still gives access to a mutable bitmap, so as_const is needed to choose
    // the read-only row.
    return std::as_const(*impl_->bitmap).imageRow(fromTop).first(rowBytes());
}

Rgb Image::pixel(int32_t x, int32_t fromTop) const {
    host::Rgb colour = impl_->bitmap->pixel(x, fromTop);
    return {colour.red, colour.green, colour.blue};
}

Image Image::converted(int bitsPerPixel) const {
    // The result is a separate Image. No file is involved, so a memory shortage is reported under
    // "(image)".
    return guarded("(image)", [&] { return Image(host::convertedImage(*impl_, bitsPerPixel)); });
}

Image Image::scaled() const {
    return guarded("(image)", [&] { return Image(host::scaledImage(*impl_)); });
}

// ---------------------------------------------------------------- batches and the rest

std::string batchTargetName(std::string_view input, Form form) {
    // The input's directory is dropped, so inputs from different directories can share a target
    // name: "a/x.pgm" and "b/x.pbm" both give "x.ppm" for a PPM form.
    std::string name = fs::path(input).filename().string();
    // Only a PNM extension is replaced: "scan.pgm" becomes "scan.ppm", while "photo.raw" becomes
    // "photo.raw.ppm". The check guarantees that rfind finds a dot.
    if (host::hasPnmExtension(name)) name.erase(name.rfind('.'));
    return name + "." + std::string(extension(form));
}

unsigned usableCores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    // The affinity mask counts the cores this thread may run on, which can be fewer than the
    // machine has. The call can also fail, for example where the system has more cores than
    // cpu_set_t can hold.
    if (::sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0)
        return static_cast<unsigned>(CPU_COUNT(&cores));
    unsigned reported = std::thread::hardware_concurrency();
    // hardware_concurrency() may answer 0 for unknown; callers get at least 1.
    return reported > 0 ? reported : 1;
}

void ensureDirectory(const std::string& path) {
    guarded(path, [&] {
        // The name is checked before anything is created. The host:: prefix on the next call
        // matters: without it this function would call itself.
        host::requireFileName(path);
        host::ensureDirectory(path);
    });
}

ModuleSearch findModule() {
    ModuleSearch search;
    // A variable that is set but empty counts as unset. A named module is taken without checking
    // that it exists, so a wrong name fails at loading and does not fall back to another module.
    if (const char* named = std::getenv(MODULE_VARIABLE); named != nullptr && *named != '\0') {
        search.path = named;
        search.fromEnvironment = true;
        return search;
    }
    // Without the executable's own place nothing is searched: never the
    // current directory, where anyone may have put a library.
    search.searched = host::moduleSearchPlaces(host::executableDirectory());
    for (const auto& place : search.searched) {
        std::error_code error;
        // With an error code, exists() does not throw: a place that cannot be examined counts as
        // absent and the next is tried. The first hit wins; with none, path stays empty and
        // searched tells what was tried.
        if (fs::exists(place, error)) {
            search.path = place;
            break;
        }
    }
    return search;
}

void removeTemporariesOnSignal() {
    host::removeTemporariesOnSignal();
}

ClosedStreams guardStandardDescriptors() {
    host::ClosedStandardStreams closed = host::guardStandardDescriptors();
    return {closed.input, closed.output, closed.error};
}

fs::path moduleBesideLibrary() {
    fs::path library = ownLibraryDirectory();
    if (library.empty()) return {};
    // Despite the function's name, the module is expected one level down, in a pnmfilter directory
    // next to the library.
    fs::path module = library / "pnmfilter" / "pnmfilter.so";
    std::error_code error;
    return fs::exists(module, error) ? module : fs::path();
}

std::string_view version() {
    return PNMHOST_VERSION;
}

// ---------------------------------------------------------------- the context

struct Host::Impl {
    std::unique_ptr<host::FilterModule> module;
    fs::path path;
    Limits limits;
};

Host::Host(const fs::path& module, Limits limits) : impl_(std::make_unique<Impl>()) {
    // Loading comes first and throws on failure, so no Host is ever constructed without a module.
    impl_->module = host::FilterModule::load(module.string());
    impl_->path = module;
    impl_->limits = limits;
}

Host Host::withDefaultModule(Limits limits) {
    ModuleSearch search = findModule();
    // The place beside the library is the last resort, after the environment variable and the
    // executable's surroundings. It is not added to search.searched, so the message below does not
    // list it.
    if (search.path.empty()) search.path = moduleBesideLibrary();
    if (search.path.empty()) {
        std::string places;
        // Joins the places as prose: two give "a and b", three would give "a, b and c". With none,
        // the message leaves out the "looked for" part.
        for (size_t i = 0; i < search.searched.size(); ++i)
            places += (i == 0 ? "" : i + 1 == search.searched.size() ? " and " : ", ") + search.searched[i].string();
        throw Error(ErrorCode::Module, "pnmhost",
                    "no filter module found" + (places.empty() ? std::string() : ": looked for " + places) +
                        "; name one with the environment variable " + MODULE_VARIABLE,
                    ERR_FILE_OPEN);
    }
    return Host(search.path, limits);
}

Host::Host(Host&&) noexcept = default;
Host& Host::operator=(Host&&) noexcept = default;
Host::~Host() = default;

const fs::path& Host::modulePath() const noexcept { return impl_->path; }
const Limits& Host::limits() const noexcept { return impl_->limits; }

Info Host::info(const Source& source) const {
    return guarded(source.name(), [&] {
        // The input lives until the lambda returns, so the name it gives the module stays usable
        // for the whole read. That name, not the source's, is what the module is handed.
        host::Input input(source, impl_->limits);
        return input.reading(
            [&] { return infoOf(input.name(), host::readInfo(*impl_->module, input.name(), impl_->limits)); });
    });
}

Image Host::load(const Source& source, const LoadOptions& options) const {
    return guarded(source.name(), [&] {
        host::Input input(source, impl_->limits);
        return input.reading([&] {
            // The information is read before any pixels because the bitmap's size, depth and
            // maximum value all come from it.
            host::ImageInfo info = host::readLoadableInfo(*impl_->module, input.name(), impl_->limits);
            auto impl = std::make_unique<Image::Impl>();
            impl->bitmap = host::bitmapFor(input.name(), info);
            impl->maxValue = host::imageMaxValue(info);
            impl->form = formByCode(info.fileFormat);
            ObservedRows rows(options.observer);
            // The height is announced before loading starts, so the observer's first call already
            // has the total.
            rows.begin(info.height);
            host::loadInto(*impl_->module, input.name(), *impl->bitmap, rows.get(), &info);
            // Scaling works on the finished bitmap and needs the maximum value set above, so it
            // must follow loadInto.
            if (options.levels == Levels::Scaled) host::scaleLevels(*impl->bitmap, impl->maxValue);
            impl->trailingBytes = host::bytesAfterImage(info);
            return Image(std::move(impl));
        });
    });
}

Saved Host::save(const Image& image, Form form, const Target& target, const SaveOptions& options) const {
    return guarded(target.name(), [&] {
        const host::PnmFormat& format = host::formatOf(form);
        // Admission comes before the target is made, so a save refused here leaves nothing behind.
        host::admitSave(target.name(), image.width(), image.height(), format, impl_->limits);
        auto made = host::makeTarget([&] { return saveTargetFor(target); });
        ObservedRows rows(options.observer);
        rows.begin(image.height());
        host::saveImage(*impl_->module, *image.impl().bitmap, format, *made, rows.get(), image.maxValue());
        // Must come after the save: for a memory target it takes the bytes out of it.
        return savedOf(*made, form);
    });
}

Converted Host::convert(const Source& source, const Target& target, const ConvertOptions& options) const {
    return guarded(source.name(), [&] {
        host::Input input(source, impl_->limits);
        ObservedRows rows(options.observer);
        // The target is described, not yet made: the lambda builds it when the conversion calls
        // for it. The flag tells whether the target is a path.
        host::TargetMaker maker{target.name(), target.kind() == Target::Kind::Path,
                                [&] { return saveTargetFor(target); }};
        // No begin() is called here, unlike in load and save, because the height is not known at
        // this point.
        host::Conversion done = input.reading([&] {
            return host::convertImage(*impl_->module, input.name(), maker, internalRequest(options.form),
                                      impl_->limits, rows.get(), options.levels);
        });
        // The forms reported are those the conversion settled on, not those requested. The target
        // is kept in `done` so that its size or bytes can still be collected here.
        return Converted{done.from->form(), savedOf(*done.target, done.form->form())};
    });
}

BatchPlan Host::planBatch(std::span<const std::string> inputs, const std::string& directory,
                          const FormRequest& request) const {
    return guarded(directory, [&] {
        return host::planBatch(*impl_->module, inputs, directory, internalRequest(request), impl_->limits);
    });
}

BatchResult Host::runBatch(const BatchPlan& plan, unsigned jobs, BatchObserver* observer) const {
    return guarded(plan.directory, [&] {
        host::requireFileName(plan.directory);
        // The directory is made at the start of the run, before any file is converted; an error
        // here ends the batch as a whole.
        host::ensureDirectory(plan.directory);
        return host::runBatch(*impl_->module, plan, jobs, observer, impl_->limits);
    });
}

BatchResult Host::convertMany(std::span<const std::string> inputs, const std::string& directory,
                              const FormRequest& request, unsigned jobs, BatchObserver* observer) const {
    // Planning finishes before runBatch starts, so if the plan throws, the output directory has
    // not been created by the run.
    return runBatch(planBatch(inputs, directory, request), jobs, observer);
}

}  // namespace pnmhost
