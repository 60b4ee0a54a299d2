// Which filter module the real pnmkit binary loads, copied into the layouts
// it meets: beside the module, installed under a prefix, reached through a
// link, alone; named by --filter or PNMKIT_FILTER; and what `--version` says.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/tests/support/test_support.h"

namespace {

using namespace hosttest;

// pnmkit and the plug-in copied to places under a temporary directory.
class Layout {
public:
    // The body can call image() because directory_ is already constructed by then. The six dots
    // are the 3 * 2 one-byte samples the header asks for.
    Layout() { writeBytes(image(), "P5 3 2 255\n......"); }

    // Works on the text of the path only, so it can also name files that do not exist yet or are
    // meant to be missing. Parts such as "bin/.." are folded away so that the result can be
    // compared with the path pnmkit prints.
    std::string place(const std::string& relative) const {
        return (directory_.path() / relative).lexically_normal().string();
    }
    std::string image() const { return directory_.file("a.pgm"); }

    // The parent folders are made first because copy_file does not create them. It throws when the
    // target exists, so a place can be filled only once in a Layout. The full path is returned,
    // ready to be run or compared.
    std::string copy(const std::string& from, const std::string& relative) const {
        std::string to = place(relative);
        fs::create_directories(fs::path(to).parent_path());
        fs::copy_file(from, to);
        return to;
    }
    std::string pnmkitAt(const std::string& relative) const { return copy(PNMKIT_PATH, relative); }
    std::string moduleAt(const std::string& relative) const { return copy(PNMFILTER_PLUGIN_PATH, relative); }

private:
    TempFolder directory_;
};

// pnmkit run without PNMKIT_FILTER, or with it set to `filter`.
RunResult runPnmkit(const std::string& executable, const std::vector<std::string>& arguments,
                    const std::string* filter = nullptr) {
    // The variable is removed first so that a value from the environment of the test run cannot
    // decide which module is loaded. The assignment has to come before the executable: env takes
    // the first word that is neither an option nor NAME=VALUE as the command. A null filter leaves
    // the variable unset, while a pointer to an empty string sets it to nothing.
    std::vector<std::string> command{"env", "-u", "PNMKIT_FILTER"};
    if (filter != nullptr) command.push_back("PNMKIT_FILTER=" + *filter);
    command.push_back(executable);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run(command);
}

// Gives the text after "filter module: " up to the end of that line, or an empty string when there
// is no such line. The label is searched with the newline before it, so it matches only at the
// start of a line after the first.
std::string moduleLine(const RunResult& result) {
    size_t start = result.out.find("\nfilter module: ");
    if (start == std::string::npos) return "";
    start += std::string("\nfilter module: ").size();
    // Without a closing newline find gives npos, and the huge count that results is cut by substr
    // to the rest of the text.
    return result.out.substr(start, result.out.find('\n', start) - start);
}

TEST(Version, TellsTheVersionTheModuleItWouldLoadAndTheCompiler) {
    RunResult option = runPnmkit(PNMKIT_PATH, {"--version"});
    ASSERT_EQ(option.exitStatus, 0) << option.err;
    EXPECT_TRUE(option.out.starts_with("pnmkit " PNMKIT_VERSION "\n")) << option.out;
    // A module found by the search is shown with its links resolved, hence canonical; one named by
    // --filter is shown below as it was given, with a note of what named it.
    EXPECT_EQ(moduleLine(option), fs::canonical(PNMFILTER_PLUGIN_PATH).string()) << option.out;
    size_t compiler = option.out.find("\ncompiler: ");
    ASSERT_NE(compiler, std::string::npos) << option.out;
    // The literal is the label with nothing between it and the closing newline. Being longer than
    // that means at least one character of compiler text follows, without tying the test to a
    // certain compiler.
    EXPECT_GT(option.out.size(), compiler + std::string("\ncompiler: \n").size()) << option.out;
    EXPECT_EQ(option.err, "");

    RunResult command = runPnmkit(PNMKIT_PATH, {"version"});
    EXPECT_EQ(command.exitStatus, 0);
    EXPECT_EQ(command.out, option.out);
    RunResult named = runPnmkit(PNMKIT_PATH, {"--filter", FAKE_FILTER_PATH, "--version"});
    EXPECT_EQ(moduleLine(named), std::string(FAKE_FILTER_PATH) + " (named by --filter)") << named.out;
    // Wrong usage has its own exit status, 2, apart from the 1 of a command that fails.
    EXPECT_EQ(runPnmkit(PNMKIT_PATH, {"version", "extra"}).exitStatus, 2);
}

// One arrangement of files for FindsTheModuleRelativeToThePnmkitFile. All paths are relative to
// the temporary directory of a Layout. When run differs from pnmkit, the test makes run a symbolic
// link to the copied binary.
struct LayoutCase {
    const char* name;
    std::vector<std::string> modules;  // where the plug-in is copied, relative to the directory
    std::string pnmkit;                // where pnmkit is copied
    std::string run;                   // what is run: pnmkit, or a link to it
    std::string expected;              // the module pnmkit takes
};

// GoogleTest finds this overload through the argument's type and uses it to print the parameter,
// which would otherwise appear as raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* out) {
    *out << c.name;
}

// Where an installed pnmkit, prefix/bin/pnmkit, looks for the plug-in.
const std::string kInstalled = (fs::path("prefix/bin") / PNMKIT_INSTALLED_MODULE).lexically_normal().string();

// The table copies kInstalled while it is initialised, so that constant must stay above it in this
// file. The third case keeps the installed layout but starts pnmkit through a link in a folder
// without a module, so the search has to begin at the file the link leads to. The last one
// supplies both modules and expects the one beside the binary.
const LayoutCase kLayouts[] = {
    {"Beside", {"tools/pnmfilter.so"}, "tools/pnmkit", "tools/pnmkit", "tools/pnmfilter.so"},
    {"Installed", {kInstalled}, "prefix/bin/pnmkit", "prefix/bin/pnmkit", kInstalled},
    {"InstalledThroughALink", {kInstalled}, "prefix/bin/pnmkit", "elsewhere/pnmkit", kInstalled},
    {"BesideBeforeInstalled", {kInstalled, "prefix/bin/pnmfilter.so"}, "prefix/bin/pnmkit", "prefix/bin/pnmkit",
     "prefix/bin/pnmfilter.so"},
};

// Instances of this suite are registered as Layouts/ModuleSearch, so the plain tests named
// ModuleSearch further down, which have another fixture class, form a suite of their own.
class ModuleSearch : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ModuleSearch, FindsTheModuleRelativeToThePnmkitFile) {
    const LayoutCase& c = GetParam();
    Layout layout;
    for (const std::string& module : c.modules) layout.moduleAt(module);
    std::string executable = layout.pnmkitAt(c.pnmkit);
    std::string run = layout.place(c.run);
    // The executable's path is absolute, so the link resolves from whatever folder it lies in.
    if (run != executable) {
        fs::create_directories(fs::path(run).parent_path());
        fs::create_symlink(executable, run);
    }
    EXPECT_EQ(moduleLine(runPnmkit(run, {"version"})), layout.place(c.expected));
    // The version command only tells which module would be taken. Running info as well shows that
    // the module found can be loaded and used on the 3 x 2 image.
    RunResult info = runPnmkit(run, {"info", layout.image()});
    EXPECT_EQ(info.exitStatus, 0) << info.err;
    EXPECT_NE(info.out.find("3 x 2"), std::string::npos) << info.out;
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, ModuleSearch, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ModuleSearch, WithoutAModuleSaysWhereItLookedAndHowToNameOne) {
    Layout layout;
    std::string executable = layout.pnmkitAt("prefix/bin/pnmkit");
    // The two places are listed in the order of the search, beside the binary first and then the
    // installed one.
    std::string expected = "pnmkit: no filter module found: looked for " + layout.place("prefix/bin/pnmfilter.so") +
                           " and " + layout.place(kInstalled) +
                           "; name one with --filter PATH or the environment variable PNMKIT_FILTER "
                           "(ERR_FILE_OPEN, -10)\n";
    const std::string empty;  // an empty variable counts as unset
    for (const std::string* filter : std::vector<const std::string*>{nullptr, &empty}) {
        RunResult result = runPnmkit(executable, {"info", layout.image()}, filter);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.err, expected);
        EXPECT_EQ(result.out, "");
    }
    // A missing module is an error for info but not for --version, which reports it in the module
    // line and still exits with 0.
    RunResult version = runPnmkit(executable, {"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_NE(moduleLine(version).find("no filter module found"), std::string::npos) << version.out;
}

TEST(ModuleSearch, TheVariableNamesTheModuleAndTheOptionWins) {
    Layout layout;
    // Nothing lies beside this copy or at its installed place, so whatever module is used below
    // must come from the variable or the option.
    std::string executable = layout.pnmkitAt("alone/pnmkit");
    const std::string plugin = PNMFILTER_PLUGIN_PATH;
    const std::string lacking = FAKE_FILTER_WITHOUT_SAVE_PATH;
    const std::string missing = layout.place("none.so");

    RunResult named = runPnmkit(executable, {"info", layout.image()}, &plugin);
    EXPECT_EQ(named.exitStatus, 0) << named.err;
    EXPECT_EQ(moduleLine(runPnmkit(executable, {"version"}, &plugin)), plugin + " (named by PNMKIT_FILTER)");

    // Option and variable are set against each other in both directions. Here the variable names a
    // good module and the option an unsuitable one, so the failure proves that the option was
    // followed. In the next run the variable names a missing file and the option the good module,
    // so success proves the same. The two runs also place --filter after and before the command
    // word.
    RunResult overruled = runPnmkit(executable, {"info", "--filter", lacking, layout.image()}, &plugin);
    EXPECT_EQ(overruled.exitStatus, 1);
    EXPECT_TRUE(overruled.err.starts_with(lacking + ": not a filter module")) << overruled.err;
    RunResult rescued = runPnmkit(executable, {"--filter", plugin, "info", layout.image()}, &missing);
    EXPECT_EQ(rescued.exitStatus, 0) << rescued.err;

    RunResult broken = runPnmkit(executable, {"info", layout.image()}, &missing);
    EXPECT_EQ(broken.exitStatus, 1);
    EXPECT_TRUE(broken.err.starts_with(missing + ": cannot load the filter module")) << broken.err;
    // The message has to name the variable as the source of the path, since nothing on the command
    // line shows it.
    EXPECT_NE(broken.err.find("the environment variable PNMKIT_FILTER names it"), std::string::npos) << broken.err;
}

}  // namespace
