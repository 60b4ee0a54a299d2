// The host's own system calls as one table: a table that fails one call at
// one moment (with an errno that call could give) shows what every such
// failure does to a conversion of each form, from each kind of source (a
// path, a pipe as standard input, memory) to each kind of target (a path
// replaced or new, a link, a descriptor, memory), and to a small batch: the
// conversion fails with a message that names the cause, or succeeds with
// the right bytes where the failure does not matter (an owner that cannot
// be given); nothing is left in the directory, no descriptor stays open,
// no kernel file or block is held, the target is as it was.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <mutex>

#include "host/kernel/handle_table.h"
#include "host/kernel/memory.h"
#include "host/lib/depth.h"
#include "host/lib/error.h"
#include "host/lib/formats.h"
#include "host/lib/image_io.h"
#include "host/os/os_error.h"
#include "host/os/save_target.h"
#include "host/os/system_calls.h"
#include "host/tests/support/test_support.h"

namespace {

using namespace hosttest;

// Each entry of the table, with an errno it could plausibly give.
struct CallFailure {
    const char* name;
    int error;
};

enum Call {
    Open, Openat, Close, Read, Pread, Write, Pwrite, Lseek, Fstat, Fstatat, Fstatfs, Fsync, Ftruncate, Linkat,
    Renameat, Unlinkat, Mkdirat, Readlinkat, Faccessat, Fchown, Fchmod, Fcntl, MemfdCreate, Poll, Dup3, Preadv, Pwritev,
    CALL_COUNT
};

const CallFailure CALLS[CALL_COUNT] = {
    {"open", EMFILE},      {"openat", ENOSPC},   {"close", EIO},       {"read", EIO},
    {"pread", EIO},        {"write", ENOSPC},    {"pwrite", EDQUOT},   {"lseek", EOVERFLOW},
    {"fstat", EIO},        {"fstatat", EACCES},  {"fstatfs", ENOSYS},  {"fsync", EIO},
    {"ftruncate", EFBIG},  {"linkat", EMLINK},   {"renameat", EBUSY},  {"unlinkat", EBUSY},
    {"mkdirat", ENOSPC},   {"readlinkat", EIO},  {"faccessat", EROFS}, {"fchown", EPERM},
    {"fchmod", EPERM},     {"fcntl", EMFILE},    {"memfd_create", ENFILE}, {"poll", ENOMEM},
    {"dup3", EMFILE},      {"preadv", EIO},      {"pwritev", ENOSPC},
};

// Counts the calls of each entry and fails the one chosen.
struct FaultPlan {
    int failing = -1;      // the entry failed, or -1
    int failingCall = 0;   // which of its calls
    int counts[CALL_COUNT] = {};
    bool failed = false;
    std::mutex mutex;

    bool fails(Call call) {
        std::lock_guard lock(mutex);
        bool fail = ++counts[call] == failingCall && call == failing;
        failed = failed || fail;
        return fail;
    }
    void reset(int entry, int call) {
        std::lock_guard lock(mutex);
        failing = entry;
        failingCall = call;
        failed = false;
        std::fill(std::begin(counts), std::end(counts), 0);
    }
};

FaultPlan plan;

const host::SystemCalls& real() {
    return host::standardSystemCalls();
}

// An entry that calls the system unless the plan fails it: then it does
// nothing and returns -1 with the errno of the table above.
#define FAILING(call, member)                                                              \
    [](auto... arguments) -> decltype(real().member(arguments...)) {                      \
        using Result = decltype(real().member(arguments...));                             \
        if (plan.fails(call)) {                                                           \
            errno = CALLS[call].error;                                                    \
            return Result(-1);                                                            \
        }                                                                                 \
        return real().member(arguments...);                                               \
    }

const host::SystemCalls FAILING_CALLS{
    .open = FAILING(Open, open),
    .openat = FAILING(Openat, openat),
    // A failed close still releases the descriptor, as Linux's does.
    .close = [](int fd) {
        int result = real().close(fd);
        if (!plan.fails(Close)) return result;
        errno = CALLS[Close].error;
        return -1;
    },
    .read = FAILING(Read, read),
    .pread = FAILING(Pread, pread),
    .write = FAILING(Write, write),
    .pwrite = FAILING(Pwrite, pwrite),
    .lseek = FAILING(Lseek, lseek),
    .fstat = FAILING(Fstat, fstat),
    .fstatat = FAILING(Fstatat, fstatat),
    .fstatfs = FAILING(Fstatfs, fstatfs),
    .fsync = FAILING(Fsync, fsync),
    .ftruncate = FAILING(Ftruncate, ftruncate),
    .linkat = FAILING(Linkat, linkat),
    .renameat = FAILING(Renameat, renameat),
    .unlinkat = FAILING(Unlinkat, unlinkat),
    .mkdirat = FAILING(Mkdirat, mkdirat),
    .readlinkat = FAILING(Readlinkat, readlinkat),
    .faccessat = FAILING(Faccessat, faccessat),
    .fchown = FAILING(Fchown, fchown),
    .fchmod = FAILING(Fchmod, fchmod),
    .fcntl = FAILING(Fcntl, fcntl),
    .memfdCreate = FAILING(MemfdCreate, memfdCreate),
    .poll = FAILING(Poll, poll),
    .dup3 = FAILING(Dup3, dup3),
    .preadv = FAILING(Preadv, preadv),
    .pwritev = FAILING(Pwritev, pwritev),
};

size_t openDescriptors() {
    size_t count = 0;
    DIR* directory = ::opendir("/proc/self/fd");
    if (directory == nullptr) return 0;
    while (::readdir(directory) != nullptr) ++count;
    ::closedir(directory);
    return count;
}

std::vector<std::string> namesIn(const std::string& path) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(path, error)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// One way of converting, run once per failure: it makes what it needs
// outside the failing table, converts inside it, and tells what it wrote.
struct Conversion {
    std::string what;
    std::function<void()> prepare;   // outside the table: sources, pipes, the original target
    std::function<void()> convert;   // inside it; throws pnmhost::Error on failure
    std::function<std::string()> written;  // the bytes that reached the target
    std::string expected;            // what a conversion writes
    std::string original;            // what the target holds before
    std::function<void()> finish = [] {};  // outside the table: closes what prepare opened
};

// A save of `source` as P5 into `target` through a named temporary file.
void namedSave(const std::string& source, const std::string& target) {
    auto image = host::loadImage(plugin(), source);
    auto grey = host::convertDepth(*image, 8);
    std::unique_ptr<host::SaveTarget> save;
    try {
        save = std::make_unique<host::SaveTarget>(target, host::SaveTarget::Temporary::Named);
    } catch (const host::OsError& failure) {
        throw host::errorOf(failure);
    }
    host::saveImage(plugin(), *grey, host::PNM_FORMATS[4], *save);
}

class SystemCallSweep : public ::testing::Test {
protected:
    TempFolder folder;
    pnmhost::Host host{PNMFILTER_PLUGIN_PATH};

    std::string sourceIn(const host::PnmFormat& format, const std::string& name) {
        auto image = colourImage(9, 3);
        auto converted = format.bitsPerPixel == 24 ? nullptr : host::convertDepth(*image, format.bitsPerPixel);
        std::string path = folder.file(name);
        host::saveImage(plugin(), converted ? *converted : *image, format, path);
        return path;
    }

    std::string convertedBytes(const std::string& source, pnmhost::Form form) {
        pnmhost::ConvertOptions options;
        options.form.form = form;
        auto done = host.convert(pnmhost::Source::file(source), pnmhost::Target::memory(), options);
        return std::string(done.saved.bytes.begin(), done.saved.bytes.end());
    }

    // Runs `run` cleanly, then once per call of each entry with that call failed.
    void sweep(Conversion& run, int (&reached)[CALL_COUNT]) {
        SCOPED_TRACE(run.what);
        run.prepare();
        plan.reset(-1, 0);
        {
            host::SystemCallOverride counting(FAILING_CALLS);
            run.convert();
        }
        int clean[CALL_COUNT];
        std::copy(std::begin(plan.counts), std::end(plan.counts), clean);
        EXPECT_EQ(run.written(), run.expected) << "the clean run";
        run.finish();
        size_t descriptors = openDescriptors(), blocks = host::blocksHeld(), files = host::openFileCount();
        for (int entry = 0; entry < CALL_COUNT; ++entry) {
            reached[entry] += clean[entry];
            for (int call = 1; call <= clean[entry]; ++call) {
                SCOPED_TRACE(std::string(CALLS[entry].name) + " call " + std::to_string(call));
                run.prepare();
                auto names = folder.names();
                plan.reset(entry, call);
                std::optional<pnmhost::Error> failure;
                try {
                    host::SystemCallOverride failing(FAILING_CALLS);
                    run.convert();
                } catch (const pnmhost::Error& error) {
                    failure = error;
                }
                std::string written = run.written();
                run.finish();
                if (failure) {
                    std::string cause = host::osErrorText(CALLS[entry].error);
                    EXPECT_NE(failure->message().find(cause), std::string::npos)
                        << errorLine(*failure) << "\n  expected the cause: " << cause;
                    EXPECT_EQ(failure->osError(), CALLS[entry].error) << errorLine(*failure);
                    EXPECT_EQ(written, run.original) << errorLine(*failure);
                } else {
                    EXPECT_EQ(written, run.expected) << "converted";
                }
                EXPECT_EQ(folder.names(), names);
                EXPECT_EQ(openDescriptors(), descriptors);
                EXPECT_EQ(host::blocksHeld(), blocks);
                EXPECT_EQ(host::openFileCount(), files);
            }
        }
    }
};

TEST_F(SystemCallSweep, EveryFailedCallFailsTheConversionCleanly) {
    int reached[CALL_COUNT] = {};
    const std::string original = "the original target";
    std::vector<Conversion> runs;
    for (size_t i = 0; i < host::PNM_FORMATS.size(); ++i) {
        const host::PnmFormat& from = host::PNM_FORMATS[i];
        const host::PnmFormat& to = host::PNM_FORMATS[(i + 1) % host::PNM_FORMATS.size()];
        std::string tag = std::string(from.magic) + " to " + std::string(to.magic);
        std::string source = sourceIn(from, "source" + std::to_string(i) + "." + std::string(from.extension));
        std::string target = folder.file("target" + std::to_string(i) + "." + std::string(to.extension));
        pnmhost::ConvertOptions options;
        options.form.form = to.form();
        std::string expected = convertedBytes(source, to.form());
        // A path replaced.
        runs.push_back({tag + ", path to a path replaced", [=] { writeBytes(target, original); },
                        [=, this] { host.convert(pnmhost::Source::file(source), pnmhost::Target::file(target), options); },
                        [=] { return readBytes(target); }, expected, original});
        // Memory to memory.
        auto bytes = std::make_shared<std::string>();
        auto saved = std::make_shared<std::string>();
        runs.push_back({tag + ", memory to memory", [=] { *bytes = readBytes(source), saved->clear(); },
                        [=, this] {
                            auto done = host.convert(
                                pnmhost::Source::memory({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()}),
                                pnmhost::Target::memory(), options);
                            saved->assign(done.saved.bytes.begin(), done.saved.bytes.end());
                        },
                        [=] { return *saved; }, expected, ""});
    }
    // A pipe as standard input to a new file; a path to a descriptor (a
    // pipe); a path through a link.
    {
        std::string source = sourceIn(host::PNM_FORMATS[5], "photo.ppm");
        std::string target = folder.file("new.pgm");
        pnmhost::ConvertOptions options;
        options.form.form = pnmhost::Form::P5;
        std::string expected = convertedBytes(source, pnmhost::Form::P5);
        auto pipeIn = std::make_shared<std::array<int, 2>>();
        runs.push_back({"a pipe to a new file",
                        [=] {
                            fs::remove(target);
                            ASSERT_EQ(::pipe2(pipeIn->data(), O_CLOEXEC), 0);
                            std::string bytes = readBytes(source);
                            ASSERT_EQ(::write((*pipeIn)[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
                            ::close((*pipeIn)[1]);
                        },
                        [=, this] {
                            host.convert(pnmhost::Source::descriptor((*pipeIn)[0], "(standard input)"),
                                         pnmhost::Target::file(target), options);
                        },
                        [=] { return fs::exists(target) ? readBytes(target) : std::string(); }, expected, "",
                        [=] {
                            ::close((*pipeIn)[0]);
                            fs::remove(target);
                        }});
        auto pipeOut = std::make_shared<std::array<int, 2>>();
        runs.push_back({"a path to a pipe",
                        [=] { ASSERT_EQ(::pipe2(pipeOut->data(), O_CLOEXEC | O_NONBLOCK), 0); },
                        [=, this] {
                            host.convert(pnmhost::Source::file(source), pnmhost::Target::descriptor((*pipeOut)[1], "(pipe)"),
                                         options);
                        },
                        [=] {
                            ::close((*pipeOut)[1]);
                            std::string got;
                            char buffer[4096];
                            for (ssize_t n; (n = ::read((*pipeOut)[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
                            return got;
                        },
                        expected, "", [=] { ::close((*pipeOut)[0]); }});
        // A link named as a descriptor's entry is, for the check that it is none.
        std::string linked = folder.file("linked.pgm"), link = folder.file("7");
        fs::create_symlink("linked.pgm", link);
        runs.push_back({"a path through a link", [=] { writeBytes(linked, original); },
                        [=, this] { host.convert(pnmhost::Source::file(source), pnmhost::Target::file(link), options); },
                        [=] { return readBytes(linked); }, expected, original});
        // The named temporary file that stands in where unnamed ones are not made.
        std::string named = folder.file("named.pgm");
        runs.push_back({"a named temporary file", [=] { writeBytes(named, original); },
                        [=] { namedSave(source, named); },
                        [=] { return readBytes(named); }, expected, original});
    }
    // Rows longer than the kernel's file buffer: read and written straight,
    // the first row joined with the header in one write.
    {
        std::string source = folder.file("wide.ppm"), target = folder.file("wide-out.ppm");
        host::saveImage(plugin(), *colourImage(30000, 2), host::PNM_FORMATS[5], source);
        std::string expected = convertedBytes(source, pnmhost::Form::P6);
        runs.push_back({"long rows, a path to a path replaced", [=] { writeBytes(target, original); },
                        [=, this] { host.convert(pnmhost::Source::file(source), pnmhost::Target::file(target)); },
                        [=] { return readBytes(target); }, expected, original});
    }
    for (Conversion& run : runs) sweep(run, reached);
    // Reached elsewhere: poll by a stream that must wait (host_message_tests),
    // dup3 by a closed standard stream (closed_stream_tests), mkdirat by the
    // batch below, unlinkat only after a failure, memfd_create only where no
    // temporary directory takes an unnamed file (host_message_tests).
    for (int entry = 0; entry < CALL_COUNT; ++entry)
        if (entry != Poll && entry != Dup3 && entry != Mkdirat && entry != Unlinkat && entry != MemfdCreate) {
            EXPECT_GT(reached[entry], 0) << CALLS[entry].name << " is never reached";
        }
}

// A small batch into a directory it makes: files converted before a
// failure stay converted, whole; no temporary file is left.
TEST_F(SystemCallSweep, EveryFailedCallInABatchLeavesWholeFilesOnly) {
    std::vector<std::string> inputs{sourceIn(host::PNM_FORMATS[5], "a.ppm"), sourceIn(host::PNM_FORMATS[4], "b.pgm")};
    std::string out = folder.file("out");
    std::map<std::string, std::string> expected{{"a.pbm", convertedBytes(inputs[0], pnmhost::Form::P4)},
                                                {"b.pbm", convertedBytes(inputs[1], pnmhost::Form::P4)}};
    pnmhost::FormRequest request;
    request.form = pnmhost::Form::P4;
    plan.reset(-1, 0);
    {
        host::SystemCallOverride counting(FAILING_CALLS);
        auto result = host.convertMany(inputs, out, request, 1);
        EXPECT_EQ(result.converted, 2);
    }
    int clean[CALL_COUNT];
    std::copy(std::begin(plan.counts), std::end(plan.counts), clean);
    EXPECT_GT(clean[Mkdirat], 0);
    size_t descriptors = openDescriptors(), blocks = host::blocksHeld();
    for (int entry = 0; entry < CALL_COUNT; ++entry)
        for (int call = 1; call <= clean[entry]; ++call) {
            SCOPED_TRACE(std::string(CALLS[entry].name) + " call " + std::to_string(call));
            fs::remove_all(out);
            plan.reset(entry, call);
            struct Failures : pnmhost::BatchObserver {
                std::vector<pnmhost::Error> errors;
                std::mutex mutex;
                void finished(const pnmhost::BatchFile&, const pnmhost::Error* failure) noexcept override {
                    std::lock_guard lock(mutex);
                    if (failure != nullptr) errors.push_back(*failure);
                }
            } failures;
            std::optional<pnmhost::Error> refused;
            try {
                host::SystemCallOverride failing(FAILING_CALLS);
                host.convertMany(inputs, out, request, 1, &failures);
            } catch (const pnmhost::Error& error) {
                refused = error;
            }
            std::string cause = host::osErrorText(CALLS[entry].error);
            if (refused) failures.errors.push_back(*refused);
            for (const pnmhost::Error& error : failures.errors)
                EXPECT_NE(error.message().find(cause), std::string::npos) << errorLine(error) << "\n  expected: " << cause;
            for (const std::string& name : namesIn(out)) {
                EXPECT_TRUE(expected.contains(name)) << name;
                if (expected.contains(name)) {
                    EXPECT_EQ(readBytes(out + "/" + name), expected[name]) << name;
                }
            }
            // Each input is converted or reported, unless the batch failed as a whole.
            if (!refused) {
                EXPECT_EQ(namesIn(out).size() + failures.errors.size(), inputs.size());
            }
            EXPECT_EQ(openDescriptors(), descriptors);
            EXPECT_EQ(host::blocksHeld(), blocks);
        }
}

}  // namespace
