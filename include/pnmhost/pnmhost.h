// pnmhost: PBM, PGM and PPM images (P1 to P6, 8-bit samples) read and
// written in-process through the pnmfilter module, over a stand-in imaging
// kernel that this library provides.
//
// One context (Host) holds the loaded module and its limits. Sources and
// targets are values: a path, an open descriptor, bytes in memory (and, for
// targets, memory that the call returns, or nothing at all). Every failure
// is an Error with a stable code, the module's status, errno where a system
// call failed, and the file's name. Every function may be called from any
// thread, and one Host may be shared by threads.
//
//     pnmhost::Host host = pnmhost::Host::withDefaultModule();
//     pnmhost::Image image = host.load(pnmhost::Source::file("in.pgm"));
//     for (int32_t y = 0; y < image.height(); ++y)
//         for (uint8_t& level : image.row(y)) level = static_cast<uint8_t>(image.maxValue() - level);
//     host.save(image, pnmhost::Form::P5, pnmhost::Target::file("out.pgm"));
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The kernel interface's status constants (STATUS_SUCCESS, ERR_FILE_FORMAT,
// ...) that Error::status() carries, its format codes (FMT_PBM_ASCII, ...)
// and row orders (ORIENTATION_TOP_FIRST, ...) that Info carries.
#include <pnmfilter/kernel.h>

#if defined(_WIN32)
#define PNMHOST_API
#else
#define PNMHOST_API __attribute__((visibility("default")))
#endif

namespace pnmhost {

// ---------------------------------------------------------------- forms

// The six PNM forms, numbered as the digit of their magic.
enum class Form : int { P1 = 1, P2 = 2, P3 = 3, P4 = 4, P5 = 5, P6 = 6 };

PNMHOST_API std::string_view magic(Form form);      // "P1" ... "P6"
PNMHOST_API std::string_view typeName(Form form);   // "PBM", "PGM", "PPM"
PNMHOST_API std::string_view extension(Form form);  // "pbm", "pgm", "ppm"
PNMHOST_API bool isAscii(Form form);                // P1, P2, P3
PNMHOST_API int bitsPerPixel(Form form);            // 1 for PBM, 8 for PGM, 24 for PPM
PNMHOST_API int32_t formatCode(Form form);          // the kernel's code, FMT_PBM_ASCII ... FMT_PPM_BINARY

// A form by the names users give it, in any case: "p1" to "p6", or "pbm",
// "pgm", "ppm" for the binary forms.
PNMHOST_API std::optional<Form> formByName(std::string_view name);
PNMHOST_API std::optional<Form> formByCode(int32_t code);
// The form of the same type in the ASCII or binary encoding.
PNMHOST_API Form withEncoding(Form form, bool ascii);
// The type that a file name's extension names (.pbm, .pgm, .ppm in any
// case), as its binary form.
PNMHOST_API std::optional<Form> formOfExtension(std::string_view name);

// What a conversion is asked to write: a form, and whether the ASCII
// encoding of the type chosen is wanted.
struct FormRequest {
    std::optional<Form> form;
    bool plain = false;
};

// The form a conversion of an `input` image writes to a target named
// `targetName`: the form asked for; else the type that the target's
// extension names, in the input's encoding; else the input's form; made
// ASCII by `plain`.
PNMHOST_API Form targetForm(Form input, const FormRequest& request, std::string_view targetName);

// ---------------------------------------------------------------- errors

// What went wrong, stably; the words of Error::message() may change.
enum class ErrorCode {
    NotPnm,         // not a PNM file (another magic, or no magic)
    DamagedHeader,  // a byte that belongs in no header, or a header cut short
    DamagedPixels,  // pixel data that the filter cannot read
    CutShort,       // fewer bytes of pixel data than the header announces
    TooLarge,       // above one of the limits (the filter's or the Host's Limits)
    NoPixels,       // rows without pixels (width 0, height above 0)
    Unsupported,    // a PNM file of a kind the filter does not read (maximum above 255)
    Changed,        // the file changed while it was read
    Io,             // a system call failed: osError() tells which errno
    NoMemory,
    NoName,         // an empty file name
    TargetRefused,  // the target cannot be written as asked (a directory, a device, a link not followed)
    BatchRefused,   // a batch that must not start (two inputs, one target; a target that is an input)
    Cancelled,      // the observer asked to stop
    Module,         // the filter module cannot be loaded, or broke the kernel's rules
};

// "not-pnm", "damaged-header", ...: the code's name, for logs and bindings.
PNMHOST_API std::string_view errorCodeName(ErrorCode code);

class PNMHOST_API Error : public std::runtime_error {
public:
    // `status` is the kernel's status constant the failure is reported
    // under (the module's own where it gave one); `osError` an errno or 0.
    Error(ErrorCode code, std::string file, std::string message, int32_t status, int osError = 0);

    ErrorCode code() const noexcept { return code_; }
    int32_t status() const noexcept { return status_; }
    int osError() const noexcept { return osError_; }
    // How messages name the file: the path as given, "(standard input)", ...
    const std::string& file() const noexcept { return file_; }
    // What went wrong, in words, without the file's name. what() is
    // "FILE: MESSAGE".
    const std::string& message() const noexcept { return message_; }

private:
    ErrorCode code_;
    std::string file_;
    std::string message_;
    int32_t status_;
    int osError_;
};

// A system error in the library's words, as its messages give it: "no such
// file or directory", "no space left on the device", ...
PNMHOST_API std::string systemErrorText(int osError);

// The name of a status constant: "STATUS_SUCCESS", "ERR_FILE_FORMAT", ...;
// "status 42" for a value the kernel interface does not define.
PNMHOST_API std::string statusName(int32_t status);

// ---------------------------------------------------------------- limits

// What a Host refuses before it allocates or reads much. The filter's own
// bounds (signed 32-bit sizes, rows of at most 536870908 bytes) hold
// whatever these say.
struct Limits {
    int64_t width = 2147483647;
    int64_t height = 2147483647;
    int64_t imageBytes = 2147483647;          // of one bitmap
    int64_t streamBytes = int64_t{4} << 30;   // read from a pipe or another stream
    int64_t headerBytes = int64_t{1} << 20;   // of a header, its comments included
};

// ---------------------------------------------------------------- sources and targets

// Where an image is read from. A descriptor and memory are borrowed: they
// must stay open (valid) for the call, and are not closed.
class PNMHOST_API Source {
public:
    enum class Kind { Path, Descriptor, Memory };

    // A file by its path. A FIFO or character device is read as a stream.
    static Source file(std::filesystem::path path);
    // An open descriptor: a regular file is read from its current offset,
    // anything else as a stream, only as far as the reads reach (the
    // header for info, what it announces for a load; at most
    // Limits::streamBytes).
    static Source descriptor(int fd, std::string name = {});
    static Source standardInput();  // descriptor 0, named "(standard input)"
    // Bytes in memory, which the call does not copy more than it must.
    static Source memory(std::span<const uint8_t> bytes, std::string name = "(memory)");

    Kind kind() const noexcept { return kind_; }
    // How messages name it: the path as given, or the name given.
    const std::string& name() const noexcept { return name_; }
    const std::filesystem::path& path() const noexcept { return path_; }
    int fd() const noexcept { return fd_; }
    std::span<const uint8_t> bytes() const noexcept { return bytes_; }

private:
    Source(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}
    Kind kind_;
    std::string name_;
    std::filesystem::path path_;
    int fd_ = -1;
    std::span<const uint8_t> bytes_;
};

// Where a save goes. Nothing reaches a target before the whole save has
// succeeded: a file is replaced (or made) only then, a descriptor written
// only then; after a failure or cancellation the target is as it was.
class PNMHOST_API Target {
public:
    enum class Kind { Path, Descriptor, Memory, Discard };

    static Target file(std::filesystem::path path);
    // An open descriptor (a pipe, a terminal, a file opened for appending):
    // the bytes are written to it once the save succeeded.
    static Target descriptor(int fd, std::string name = {});
    static Target standardOutput();  // descriptor 1, named "(standard output)"
    // The bytes are returned in Saved::bytes.
    static Target memory(std::string name = "(memory)");
    // Nothing is kept: a test that the image saves.
    static Target discard(std::string name = "(discard)");

    Kind kind() const noexcept { return kind_; }
    const std::string& name() const noexcept { return name_; }
    const std::filesystem::path& path() const noexcept { return path_; }
    int fd() const noexcept { return fd_; }

private:
    Target(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}
    Kind kind_;
    std::string name_;
    std::filesystem::path path_;
    int fd_ = -1;
};

// ---------------------------------------------------------------- progress and cancellation

// Told how far a load or save has come, on the thread that does it. In a
// batch several threads call it at once, each for its own file.
class PNMHOST_API Observer {
public:
    virtual ~Observer();
    // `done` of `total` rows; a load and a save within one convert count
    // as one piece of work of twice the rows. Returning false asks the
    // call to stop: it then fails with ErrorCode::Cancelled and leaves no
    // target.
    virtual bool rows(int64_t done, int64_t total) noexcept;
};

// ---------------------------------------------------------------- images

// What a sample level means. The filter loads samples as stored (a PGM of
// maximum 15 gives levels 0 to 15), and the image carries the file's
// maximum, so that a save writes the file's meaning back. Scaled levels run
// 0 to 255 whatever the file's maximum (v × 255 / maximum, rounded to the
// nearest), as Netpbm's pamdepth 255 and most image libraries read them.
enum class Levels { Stored, Scaled };

struct Rgb {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A bitmap of 1, 8 or 24 bits per pixel. Rows are counted from the top. A
// 1-bit row holds 8 pixels a byte, the leftmost in the top bit, 1 white;
// an 8-bit row grey levels 0 to maxValue(); a 24-bit row red, green, blue
// samples 0 to maxValue(). A level above maxValue() (one set in memory)
// counts as maxValue() in saves and conversions. Movable, not copyable.
class PNMHOST_API Image {
public:
    // A black image. Throws Error (TooLarge, NoMemory) when it cannot be made.
    Image(int32_t width, int32_t height, int bitsPerPixel, int maxValue = 255);
    Image(Image&&) noexcept;
    Image& operator=(Image&&) noexcept;
    ~Image();

    int32_t width() const noexcept;
    int32_t height() const noexcept;
    int bitsPerPixel() const noexcept;
    // The largest level a sample may have: the file's maximum sample value
    // for a loaded image (1 for bilevel; 1 also for a file of maximum 0),
    // 255 for an image made here. A PGM or PPM saved from it carries this
    // maximum, whatever its largest sample (255 from a bilevel image).
    int maxValue() const noexcept;
    // Sets the maximum (1 to 255; 1 for a bilevel image); the levels stay.
    void setMaxValue(int maxValue);
    // The form it was loaded from; nothing for an image made here.
    std::optional<Form> form() const noexcept;
    // Bytes of the file it was loaded from that follow its pixel data (a
    // second image, for instance): known for the binary forms P4, P5, P6
    // from a file of known length, -1 otherwise.
    int64_t trailingBytes() const noexcept;

    // Bytes of a row that hold its pixels; row(y) spans exactly these.
    size_t rowBytes() const noexcept;
    std::span<uint8_t> row(int32_t fromTop);
    std::span<const uint8_t> row(int32_t fromTop) const;

    // The colour of one pixel, at the image's levels.
    Rgb pixel(int32_t x, int32_t fromTop) const;

    // The same image in another depth, in the scale of its maximum: to
    // colour through its levels, to grey as the luma of each pixel (weights
    // 0.299, 0.587, 0.114), both keeping the maximum; to bilevel white from
    // half the maximum on, as Netpbm's threshold. From bilevel the maximum
    // becomes 255 (black 0, white 255).
    Image converted(int bitsPerPixel) const;
    // The same image with levels scaled to 0..255 (maximum 255; a bilevel
    // image stays as it is).
    Image scaled() const;

    struct Impl;
    explicit Image(std::unique_ptr<Impl> impl);
    Impl& impl() const noexcept { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------- information

// What a file's header tells, through the filter's fltInfo.
struct Info {
    std::string name;          // how messages name the source
    Form form = Form::P1;
    int32_t formatCode = 0;    // the kernel's format code
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    int32_t imageSize = 0;     // bytes of the bitmap a load makes
    int32_t orientation = 0;   // 1 top row first, 4 bottom row first
    int32_t colorOrder = 0;    // 0 red, green, blue
    int32_t pageNumber = 0;
    int32_t pageCount = 0;
    int maxValue = 0;          // the header's maximum sample value; 1 for PBM
    int64_t fileSize = -1;     // bytes; negative when not known
    int64_t headerSize = -1;   // bytes up to the first pixel; negative when not known
    bool hasPixels() const noexcept { return width > 0 && height > 0; }
};

// ---------------------------------------------------------------- calls

struct LoadOptions {
    // Stored: the file's samples and maximum; Scaled: as Image::scaled().
    Levels levels = Levels::Stored;
    Observer* observer = nullptr;
};

struct SaveOptions {
    Observer* observer = nullptr;
};

struct ConvertOptions {
    FormRequest form;
    // Scaled: the target's levels run 0..255 (maximum 255) whatever the
    // input's maximum; Stored keeps the input's samples and maximum (a
    // depth change keeps it as Image::converted does).
    Levels levels = Levels::Stored;
    Observer* observer = nullptr;
};

struct Saved {
    Form form = Form::P1;         // the form written
    int64_t size = 0;             // bytes written; negative when the system cannot tell
    std::vector<uint8_t> bytes;   // the file's bytes, for a memory target
};

struct Converted {
    Form from = Form::P1;
    Saved saved;
};

// ---------------------------------------------------------------- batches

// One input of a batch, as planned before anything starts.
struct BatchFile {
    std::string input;             // as given
    std::string target;            // in the batch's directory; empty when the input failed already
    std::optional<Form> form;      // what the target is written in
    int64_t bytes = 0;             // of the input, when known
    std::optional<Error> failure;  // why the input cannot be converted, found while planning
};

struct BatchPlan {
    std::string directory;
    std::vector<BatchFile> files;
    int64_t bytes = 0;  // of all inputs
    // How the targets' levels are written, as ConvertOptions::levels; set
    // it between planBatch and runBatch.
    Levels levels = Levels::Stored;
};

// Told of a batch's progress, from the batch's threads.
class PNMHOST_API BatchObserver {
public:
    virtual ~BatchObserver();
    // Once, before the first file starts.
    virtual void started(const BatchPlan& plan) noexcept;
    // Rows of one file, as Observer::rows; false cancels that file.
    virtual bool rows(const BatchFile& file, int64_t done, int64_t total) noexcept;
    // Each file once, converted (failure null) or not.
    virtual void finished(const BatchFile& file, const Error* failure) noexcept;
};

struct BatchResult {
    int64_t converted = 0;
    int64_t failed = 0;
    int64_t bytes = 0;  // of the inputs converted
    std::chrono::duration<double> elapsed{};
};

// Why a batch must not start, beyond the words: pnmkit words some of them
// in terms of its own options.
struct BatchRefusal {
    enum class Reason {
        StandardInput,     // a descriptor or memory source: no name to name a target after
        StreamWithoutForm, // a FIFO or device, which can be read once, but the form is to come from its header
        SameTarget,        // two inputs, one target
        OntoItself,        // the target is its own input
        ReplacesInput,     // the target is another input
    };
    Reason reason;
    std::string input;
    std::string other;   // the other input, where there is one
    std::string target;
    std::string kind;    // what a stream is, in words ("a FIFO"), for StreamWithoutForm
};

class PNMHOST_API BatchError : public Error {
public:
    BatchError(BatchRefusal refusal, std::string message);
    const BatchRefusal& refusal() const noexcept { return refusal_; }

private:
    BatchRefusal refusal_;
};

// The target's file name in a batch: the input's name without its
// directory and without a PNM extension (.pbm, .pgm, .ppm, .pnm in any
// case), with the extension of the form.
PNMHOST_API std::string batchTargetName(std::string_view input, Form form);

// The number of cores this process may run on, at least 1.
PNMHOST_API unsigned usableCores();

// Makes the directory, and its parents, when missing. Throws Error naming
// it when it cannot be made or something else stands there.
PNMHOST_API void ensureDirectory(const std::string& path);

// ---------------------------------------------------------------- the module

// Where a program's module is looked for when none is named: the file that
// the environment variable PNMKIT_FILTER names; else pnmfilter.so beside the
// running executable, then the installed layout's module relative to it
// (links resolved). Where the system does not tell the executable's place,
// nothing is searched: never the current directory, where anyone may have
// put a library.
struct ModuleSearch {
    std::filesystem::path path;                   // empty when none was found
    bool fromEnvironment = false;                 // named by PNMKIT_FILTER
    std::vector<std::filesystem::path> searched;  // the places looked at, in order
};
PNMHOST_API ModuleSearch findModule();
// The installed module beside this library's own file (LIBDIR/pnmfilter/),
// for programs such as a language runtime that do not lie beside it; empty
// when there is none.
PNMHOST_API std::filesystem::path moduleBesideLibrary();
inline constexpr const char* MODULE_VARIABLE = "PNMKIT_FILTER";

// ---------------------------------------------------------------- the context

class PNMHOST_API Host {
public:
    // Loads the module (Error, code Module, when it cannot).
    explicit Host(const std::filesystem::path& module, Limits limits = {});
    // The module that findModule() finds, else moduleBesideLibrary()
    // (Error, code Module, naming the places searched, when none is found).
    static Host withDefaultModule(Limits limits = {});
    Host(Host&&) noexcept;
    Host& operator=(Host&&) noexcept;
    ~Host();

    const std::filesystem::path& modulePath() const noexcept;
    const Limits& limits() const noexcept;

    // The header, through fltInfo. A header the filter refuses is an Error
    // that says which limit or byte it failed on.
    Info info(const Source& source) const;
    // The whole image, through fltLoad.
    Image load(const Source& source, const LoadOptions& options = {}) const;
    // The image in the form, through fltSave; rows reach the filter in the
    // form's depth (converted on the way when the image's differs, as
    // Image::converted does). A PGM or PPM carries the maximum of the
    // image, or of the image converted: a passthrough of a file gives its
    // samples and its maximum.
    Saved save(const Image& image, Form form, const Target& target, const SaveOptions& options = {}) const;
    // load, a depth conversion when the form needs one, and save.
    Converted convert(const Source& source, const Target& target, const ConvertOptions& options = {}) const;

    // Plans a batch into `directory`: each input's form (read from its
    // header when no form is asked for) and target. Touches no file.
    // Throws BatchError when the batch must not start.
    BatchPlan planBatch(std::span<const std::string> inputs, const std::string& directory,
                        const FormRequest& request) const;
    // Makes the directory when missing and converts the planned files on
    // up to `jobs` threads, so that at most that many images are in memory
    // at once. Files converted stay converted whatever else fails.
    BatchResult runBatch(const BatchPlan& plan, unsigned jobs, BatchObserver* observer = nullptr) const;
    // planBatch and runBatch.
    BatchResult convertMany(std::span<const std::string> inputs, const std::string& directory,
                            const FormRequest& request, unsigned jobs, BatchObserver* observer = nullptr) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// For a program's start: for each signal that ends the process by default
// and is not ignored, a handler that removes the temporary files of saves
// in progress and then ends the process as the signal would have. Handlers
// the program set stay as they are.
PNMHOST_API void removeTemporariesOnSignal();

// Which of standard input, output and error the process was started
// without.
struct ClosedStreams {
    bool input = false;
    bool output = false;
    bool error = false;
};

// For a program's start, before it opens any file: each of descriptors 0,
// 1 and 2 that is closed is taken by the null device, opened for reading
// only, so that no file the library opens ever gets it (a message meant for
// standard error would land in that file). Reading it gives the end at
// once and writing it fails; a Source or Target of such a stream (as "-"
// or as /dev/stdout) fails with "... is closed" before anything is made.
// The library keeps the rule itself for its own opens; this call also
// keeps the program's messages out of its files. Tells which were closed.
PNMHOST_API ClosedStreams guardStandardDescriptors();

// The library's version, "1.0.0".
PNMHOST_API std::string_view version();

}  // namespace pnmhost
