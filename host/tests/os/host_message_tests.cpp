// The host's messages for failures that only a failing system call or a
// module that breaks the rules can bring about, each reached and worded:
// the file named once, the cause in words.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "host/kernel/file_entries.h"
#include "host/lib/error.h"
#include "host/lib/formats.h"
#include "host/lib/image_io.h"
#include "host/os/os_error.h"
#include "host/os/save_target.h"
#include "host/os/system_calls.h"
#include "host/tests/support/test_support.h"

namespace {

using namespace hosttest;

// One entry of the table failed at every call that `when` picks.
struct Refusal {
    // Zero switches the refusal off; every entry of the table checks this before anything else.
    int error = 0;
    bool (*when)(int flags) = nullptr;  // for openat, by its flags; else null: every call
};
// The entries of the table capture nothing, so a case reaches them through these globals.
Refusal linkatRefusal, openatRefusal, openRefusal, lseekRefusal, memfdRefusal, writeRefusal, pollRefusal;

// Fails the way a system call does: the cause in errno, and -1 as the result.
int refuse(const Refusal& refusal) {
    errno = refusal.error;
    return -1;
}

// Starts from a copy of the standard table, so calls that are not replaced here work as usual.
// Each replacement reads its refusal at the time of the call, so a case can arm or clear it
// without building the table again.
host::SystemCalls refusingTable() {
    host::SystemCalls table = host::standardSystemCalls();
    table.linkat = [](int a, const char* b, int c, const char* d, int e) {
        return linkatRefusal.error != 0 ? refuse(linkatRefusal) : host::standardSystemCalls().linkat(a, b, c, d, e);
    };
    table.openat = [](int a, const char* b, int flags, mode_t d) {
        // The predicate is called without a check for null, so a refusal of openat or open that
        // has an error must have one too.
        return openatRefusal.error != 0 && openatRefusal.when(flags) ? refuse(openatRefusal)
                                                                     : host::standardSystemCalls().openat(a, b, flags, d);
    };
    table.open = [](const char* a, int flags, mode_t c) {
        return openRefusal.error != 0 && openRefusal.when(flags) ? refuse(openRefusal)
                                                                 : host::standardSystemCalls().open(a, flags, c);
    };
    table.lseek = [](int a, off_t b, int c) {
        return lseekRefusal.error != 0 ? off_t(refuse(lseekRefusal)) : host::standardSystemCalls().lseek(a, b, c);
    };
    table.memfdCreate = [](const char* a, unsigned b) {
        return memfdRefusal.error != 0 ? refuse(memfdRefusal) : host::standardSystemCalls().memfdCreate(a, b);
    };
    table.write = [](int a, const void* b, size_t c) {
        return writeRefusal.error != 0 ? ssize_t(refuse(writeRefusal)) : host::standardSystemCalls().write(a, b, c);
    };
    table.poll = [](struct pollfd* a, nfds_t b, int c) {
        return pollRefusal.error != 0 ? refuse(pollRefusal) : host::standardSystemCalls().poll(a, b, c);
    };
    return table;
}

const host::SystemCalls REFUSING = refusingTable();

// A save that writes a whole file but fetches no row.
int32_t PNM_CALL saveWithoutRows(SaveRequest* request) {
    int32_t file = krnOpen(request->fileName, KRN_OPEN_READ_WRITE_CREATE, KRN_PERMISSION_WRITE);
    // Twelve bytes: eleven of header up to the line end and one pixel, which make a complete image
    // of 1 by 1. With the success returned below, only the rows never asked for give the module
    // away.
    krnWrite(file, "P5 1 1 255\n.", 12);
    krnClose(file);
    return STATUS_SUCCESS;
}

// Each case arms one refusal, runs its conversion with the refusing table in place, and compares
// the file and the words of the error. The target and the folder's names are then checked, since a
// failed save must leave neither new bytes nor a new file.
TEST(HostMessages, FailuresOfTheHostsOwnCallsAreWorded) {
    TempFolder folder;
    std::string photo = folder.file("photo.ppm"), target = folder.file("out.pgm");
    host::saveImage(plugin(), *colourImage(5, 4), host::PNM_FORMATS[5], photo);
    pnmhost::Host host(PNMFILTER_PLUGIN_PATH);
    int pipeEnds[2];
    // Not blocking, so that the read at the end of the test returns at once from an empty pipe.
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK), 0);
    auto toFile = [&] { host.convert(pnmhost::Source::file(photo), pnmhost::Target::file(target)); };
    // Makes the save target itself, because the plain conversion gives no way here to ask for a
    // named temporary file. The OsError of its constructor is turned into the library's error, the
    // only kind the loop below catches.
    auto named = [&] {
        auto image = host::loadImage(plugin(), photo);
        std::unique_ptr<host::SaveTarget> save;
        try {
            save = std::make_unique<host::SaveTarget>(target, host::SaveTarget::Temporary::Named);
        } catch (const host::OsError& failure) {
            throw host::errorOf(failure);
        }
        host::saveImage(plugin(), *image, host::PNM_FORMATS[5], *save);
    };
    struct Case {
        const char* what;
        // Points at the global to arm; the value beside it is copied in just before the conversion
        // and cleared after it.
        Refusal* refusal;
        Refusal how;
        std::function<void()> convert;
        std::string file, words;
    };
    const std::string directory = folder.path().string();
    // Where a predicate is given, it spares the other opens of the same conversion: O_EXCL picks
    // the opens that must create a new file, so the photo can still be read.
    const Case cases[] = {
        {"a link refused", &linkatRefusal, {EMLINK}, toFile, target, "cannot name the file: too many links"},
        {"every temporary name taken", &linkatRefusal, {EEXIST}, toFile, target,
         "cannot find a free temporary name in " + directory},
        {"every named temporary file taken", &openatRefusal, {EEXIST, [](int flags) { return (flags & O_EXCL) != 0; }},
         named, target, "cannot find a free temporary name in " + directory},
        {"the save's file not read back", &lseekRefusal, {EIO},
         [&] { host.convert(pnmhost::Source::file(photo), pnmhost::Target::descriptor(pipeEnds[1], "(pipe)")); },
         "(pipe)", "cannot read back: input/output error"},
        // A save to a descriptor where no temporary directory takes an unnamed file.
        {"no anonymous file", &memfdRefusal, {ENFILE},
         [&] {
             // Compared with the whole mask, because O_TMPFILE contains the bit of O_DIRECTORY: a
             // test for any common bit would refuse plain opens of directories as well.
             openRefusal = {EOPNOTSUPP, [](int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }};
             try {
                 host.convert(pnmhost::Source::file(photo), pnmhost::Target::descriptor(pipeEnds[1], "(pipe)"));
             } catch (...) {
                 // This second refusal is unknown to the loop, which clears only the one its case
                 // names, so it is cleared here on both ways out. Left armed, it would reach into
                 // the next case.
                 openRefusal = {};
                 throw;
             }
             openRefusal = {};
         },
         "(pipe)", "cannot make an anonymous file: too many open files"},
        // A stream that has nothing yet, whose wait for bytes fails.
        {"no wait for a stream", &pollRefusal, {ENOMEM},
         [&] {
             // The writing end stays open during the call: an empty pipe then reports that nothing
             // is there yet, where a closed one would report the end of the file and no wait would
             // be needed.
             int waiting[2];
             ASSERT_EQ(::pipe2(waiting, O_CLOEXEC | O_NONBLOCK), 0);
             auto closeBoth = [&] {
                 ::close(waiting[0]);
                 ::close(waiting[1]);
             };
             try {
                 host.info(pnmhost::Source::descriptor(waiting[0], "(waiting)"));
             } catch (...) {
                 closeBoth();
                 throw;
             }
             closeBoth();
         },
         "(waiting)", "cannot read: out of memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for each case, so that damage done by one does not show up in the next.
        writeBytes(target, "original");
        *c.refusal = c.how;
        try {
            // Lives inside the try block, so it is destroyed before the handler and the checks
            // below run.
            host::SystemCallOverride refusing(REFUSING);
            c.convert();
            ADD_FAILURE() << "converted";
        } catch (const pnmhost::Error& error) {
            EXPECT_EQ(error.file(), c.file);
            EXPECT_EQ(error.message(), c.words);
        }
        *c.refusal = {};
        EXPECT_EQ(readBytes(target), "original");
        EXPECT_EQ(folder.names(), (std::vector<std::string>{"out.pgm", "photo.ppm"}));
    }
    // Must come before the ends are closed. With the writing end open and nothing written, the
    // read fails with -1; a stray byte from either of the saves to the pipe would give a count of
    // 1 or more.
    char left[16];
    EXPECT_EQ(::read(pipeEnds[0], left, sizeof left), -1) << "nothing reached the pipe";
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

// The module reports success and leaves a well-formed file, so neither its status nor the bytes
// show the fault: the host has to notice that the rows were not fetched. The old target must
// survive, although the module wrote a whole file.
TEST(HostMessages, AModuleThatSkipsTheRowsIsCaught) {
    TempFolder folder;
    std::string target = folder.file("out.pgm");
    writeBytes(target, "original");
    auto image = colourImage(3, 2);
    try {
        host::saveImage(saveOnlyModule("rowless", saveWithoutRows), *image, host::PNM_FORMATS[5], target);
        ADD_FAILURE() << "saved";
    } catch (const pnmhost::Error& error) {
        EXPECT_EQ(error.message(), "the filter did not write every row");
        EXPECT_EQ(error.status(), ERR_FILE_WRITE);
    }
    EXPECT_EQ(readBytes(target), "original");
}

}  // namespace
