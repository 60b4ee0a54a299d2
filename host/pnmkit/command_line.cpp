/*
 * Turns pnmkit's arguments into a CommandLine and renders the help texts, both from one set of
 * CLI11 definitions. A Definitions object registers the commands and options and binds them to its
 * own members; its parse runs CLI11, rewords what CLI11 throws as UsageError, and copies the
 * string options that were given into the optionals of the result. Help takes another path:
 * HelpFormatter joins the texts of the COMMANDS table, found by the subcommand's name, with the
 * options registered in CLI11. A command therefore needs both a table entry and a definition under
 * the same name. Each entry point that needs definitions builds fresh ones, so no parse leaves
 * state for the next.
 */
#include "command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <memory>
#include <sstream>
#include <string_view>

namespace pnmkit {

namespace {

constexpr size_t HELP_WIDTH = 78;
constexpr size_t OPTION_COLUMN = 18;   // where an option's description starts
constexpr size_t COMMAND_COLUMN = 34;  // where a command's summary starts in pnmkit's help

// What the help tells of a command, beside its options. Paragraphs are
// wrapped to the help's width; a paragraph whose lines start with two
// spaces is kept as written.
struct CommandText {
    const char* name;
    std::vector<const char*> synopses;  // after "pnmkit "
    std::vector<const char*> summaries; // one per synopsis, for pnmkit's own help
    const char* description;
    // An empty string leaves the footer out of the help; null is not allowed, since make_help
    // reads its first character.
    const char* footer;
};

// The order here is the order of the command list in pnmkit's help, and it also decides ties in
// nearestCommand. Each entry needs as many summaries as synopses, because commandList uses one
// index for both; the first summary is also the description given to CLI11.
const CommandText COMMANDS[] = {
    {"info",
     {"info [--json] FILE..."},
     {"what each file holds, from its header"},
     "Reads the header of each FILE through the filter module's fltInfo (FILE - is standard input) and prints one "
     "line per file: form, format code, width x height, bits per pixel, maximum sample value (PGM and PPM), image "
     "size and file size in bytes, row order, colour order (colour images only), page of pages. A header with no "
     "pixels (width or height 0) is reported and says so.",
     "Every file that fails also gets one line on stderr. Exit status: 0 when every file was read, 1 when any "
     "failed, 2 for a usage error."},
    {"check",
     {"check [--quiet] FILE..."},
     {"load each file whole: ok, or why not"},
     "Loads each FILE whole through the filter module's fltInfo and fltLoad, as convert does (FILE - is standard "
     "input), and prints one line per file on standard output:\n\n"
     "  a.ppm: ok, P6 640 x 480\n"
     "  b.ppm: cut short: a 640 x 480 P6 needs 921600 bytes of pixel data, the file holds 17 (ERR_FILE_FORMAT, -9)",
     "Exit status: 0 when every file loads, 1 when any fails, 2 for a usage error."},
    {"convert",
     {"convert [--format FORM] [--plain] [--scale] IN OUT",
      "convert [--format FORM] [--plain] [--scale] [--jobs N] --out-dir DIR IN..."},
     {"convert IN to OUT; FORM is p1 to p6 or pbm, pgm, ppm (default: the type that OUT's extension names, else "
      "IN's form)",
      "convert every IN into DIR, N at once"},
     "Loads IN through the filter module's fltLoad and saves it as OUT through fltSave. IN - is standard input, "
     "OUT - standard output.\n\n"
     "The form written is the one --format names; without it, an OUT ending in .pbm, .pgm or .ppm (in any case) "
     "gets that type in the encoding of IN, and any other OUT the form of IN; --plain then makes it the ASCII form "
     "of that type.\n\n"
     "When the form holds another depth, the image is converted first: to colour through its palette, to grey as "
     "the luma of each pixel, to black and white by a threshold at half the maximum sample value. Samples keep "
     "their levels and the file's maximum sample value unless --scale is given.\n\n"
     "OUT is replaced only when the whole save succeeded; after a failure it is left as it was. On a terminal a "
     "progress bar shows for long conversions.\n\n"
     "A batch (--out-dir) converts every IN into DIR (made when missing), each named after its input with the "
     "extension of its form: photo.ppm in P5 becomes DIR/photo.pgm. Without --format each keeps its own form. Two "
     "inputs that would write one target, or a target that is one of the inputs, stop the batch before it starts. "
     "On a terminal one progress line shows files and bytes done, the rate and the time left. Each failure is one "
     "line on stderr; the files that converted stay; a summary follows.",
     "Exit status: 0 success, 1 a conversion failed, 2 usage error."},
    {"demo",
     {"demo [--out DIR]"},
     {"save a test image in all six forms and check each by reading it back"},
     "Makes a small colour test image in memory, saves it through the filter module in all six forms (P1 to P6, "
     "converting its depth where the form needs it), reads each file back with fltInfo and fltLoad, checks what it "
     "finds against what was saved, and prints a table.",
     "Exit status: 0 when all six forms were written and checked, 1 otherwise."},
    {"version",
     {"version"},
     {"the version, the filter module that would be loaded, the compiler"},
     "Prints pnmkit's version, the filter module that it would load (named with --filter or PNMKIT_FILTER, or else "
     "found beside pnmkit or in the installed layout), and the compiler of the build. 'pnmkit --version' does the "
     "same.",
     ""},
    {"help",
     {"help [COMMAND]"},
     {"this help, or the help of a command"},
     "Prints the help of pnmkit, or of COMMAND; 'pnmkit COMMAND --help' does the same.",
     ""},
};

const char* const TOOL_SYNOPSIS = "[--filter PATH] COMMAND [ARGUMENTS]";

const char* const TOOL_DESCRIPTION =
    "Inspects and converts PBM, PGM and PPM files (P1 to P6) through the pnmfilter module, as an imaging kernel "
    "would. A file named - is standard input (standard output as the target of convert); ./- names a file \"-\".";

const char* const TOOL_FOOTER = "Exit status: 0 success, 1 a filter or file operation failed, 2 usage error.";

// The result points into the static table and stays valid for the whole run. It is null for an
// unknown name, which parse and make_help check for; the definitions use it unchecked, so their
// names must be in the table.
const CommandText* commandText(std::string_view name) {
    for (const auto& command : COMMANDS)
        if (name == command.name) return &command;
    return nullptr;
}

// Words of `text` in lines of at most `width` columns, the first starting at
// column `first` (the caller has filled it), the others indented to `indent`.
std::string wrapped(std::string_view text, size_t first, size_t indent, size_t width = HELP_WIDTH) {
    std::string out;
    size_t column = first;
    // True at the start, so the first word stays on the caller's line even if it is too long for
    // it.
    bool lineEmpty = true;
    // Extraction splits at any white space, so runs of spaces and single line breaks in the text
    // become one space.
    std::istringstream words{std::string(text)};
    for (std::string word; words >> word;) {
        // The 1 is the space before the word. With width 78 and column 70, a word of 7 letters
        // still fits (70 + 1 + 7 = 78) and one of 8 starts a new line. A word longer than a whole
        // line is never split.
        if (!lineEmpty && column + 1 + word.size() > width) {
            out += '\n' + std::string(indent, ' ');
            column = indent;
            lineEmpty = true;
        }
        if (!lineEmpty) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineEmpty = false;
    }
    return out;
}

// Paragraphs separated by blank lines, each wrapped unless it is indented.
std::string paragraphs(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        size_t end = text.find("\n\n");
        // Without a further blank line, end is npos and substr takes all the rest.
        std::string_view paragraph = text.substr(0, end);
        // Only the start of the paragraph is looked at: two spaces there keep all its lines, which
        // is how the sample output in check's help survives.
        out += paragraph.starts_with("  ") ? std::string(paragraph) : wrapped(paragraph, 0, 0);
        out += "\n";
        // The last paragraph must leave the loop here: npos + 2 would wrap round to 1, and the
        // loop would go on with the text less its first character.
        if (end == std::string_view::npos) break;
        out += "\n";
        text.remove_prefix(end + 2);
    }
    return out;
}

// "  -q, --quiet      print only ..." for each option of the group.
std::string optionLines(const std::vector<const CLI::Option*>& options) {
    std::string out;
    for (const CLI::Option* option : options) {
        std::string names;
        // Names come out without their dashes, so they are put back here, short names before long
        // ones.
        for (const auto& name : option->get_snames()) names += (names.empty() ? "-" : ", -") + name;
        for (const auto& name : option->get_lnames()) names += (names.empty() ? "--" : ", --") + name;
        if (!option->get_option_text().empty()) names += " " + option->get_option_text();
        std::string line = "  " + names;
        // The 2 keeps at least two spaces between names and description. "  -q, --quiet" has 13
        // characters and is padded with 5 to column 18; from 17 characters on, the description
        // starts on a line of its own, at the same column.
        if (line.size() + 2 > OPTION_COLUMN)
            line += "\n" + std::string(OPTION_COLUMN, ' ');
        else
            line += std::string(OPTION_COLUMN - line.size(), ' ');
        out += line + wrapped(option->get_description(), OPTION_COLUMN, OPTION_COLUMN) + "\n";
    }
    return out;
}

// The options of an app, group by group in the order the groups first appear.
std::string optionGroups(const CLI::App& app) {
    std::string out;
    for (const std::string& group : app.get_groups()) {
        // Positionals such as operands are filtered out, since the synopses already show them.
        auto options = app.get_options(
            [&](const CLI::Option* option) { return option->get_group() == group && option->nonpositional(); });
        // A group that held nothing but positionals is empty by now and would leave a bare
        // heading; a group without a name is CLI11's way to hide options.
        if (group.empty() || options.empty()) continue;
        out += "\n" + group + ":\n" + optionLines(options);
    }
    return out;
}

std::string commandList() {
    std::string out = "\nCommands:\n";
    for (const auto& command : COMMANDS) {
        // A command with two synopses, as convert has, gets two entries, each with its own
        // summary.
        for (size_t i = 0; i < command.synopses.size(); ++i) {
            std::string line = std::string("  ") + command.synopses[i];
            // Same rule as in optionLines, with the wider column: "  check [--quiet] FILE..." has
            // 25 characters and gets 9 spaces, while both of convert's synopses are too long and
            // push their summary to the next line.
            if (line.size() + 2 > COMMAND_COLUMN)
                line += "\n" + std::string(COMMAND_COLUMN, ' ');
            else
                line += std::string(COMMAND_COLUMN - line.size(), ' ');
            out += line + wrapped(command.summaries[i], COMMAND_COLUMN, COMMAND_COLUMN) + "\n";
        }
    }
    return out;
}

// Help made from the definitions: usage lines, the description, the
// options by group, the commands (for pnmkit itself), the footer.
class HelpFormatter final : public CLI::Formatter {
public:
    std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
        // The top-level app has no parent and so gets the tool's help; a subcommand without a
        // table entry would get it too.
        const CommandText* command = app->get_parent() == nullptr ? nullptr : commandText(app->get_name());
        std::string out;
        if (command == nullptr) {
            out = std::string("usage: pnmkit ") + TOOL_SYNOPSIS + "\n\n" + paragraphs(TOOL_DESCRIPTION) +
                  commandList() + optionGroups(*app) + "\n" + paragraphs(TOOL_FOOTER);
            return out;
        }
        // Later usage lines begin with seven spaces, the length of "usage: ", so that the synopses
        // line up.
        for (size_t i = 0; i < command->synopses.size(); ++i)
            out += std::string(i == 0 ? "usage: " : "       ") + "pnmkit " + command->synopses[i] + "\n";
        out += "\n" + paragraphs(command->description) + optionGroups(*app);
        if (*command->footer != '\0') out += "\n" + paragraphs(command->footer);
        return out;
    }
};

// Counts the insertions, deletions and replacements that turn a into b, keeping one row of the
// usual table. After round i, row[j] is the distance between the first i letters of a and the
// first j of b. Case matters, and two swapped letters count as two edits: "chekc" is 2 away from
// "check".
size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // Holds the previous round's row[j - 1], which the inner loop has overwritten by the time
        // it is needed; hence the save in above before row[j] changes.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Options that take a value take the last one given, as they always did.
CLI::Option* valued(CLI::Option* option, const char* valueName) {
    // The value name becomes the option text, which optionLines prints after the names, as in
    // "--format FORM". The same option is returned, so a group can be chained on.
    return option->option_text(valueName)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

constexpr const char* COMMON = "Common options";

// Every command, defined on `app`, writing what it finds into `line`.
struct Definitions {
    CLI::App app{"", "pnmkit"};
    // CLI11 keeps references to line and the strings below and writes through them while it
    // parses, so they have to live in the same object as app.
    CommandLine line;
    std::string filter;
    std::vector<CLI::Option*> filters;  // pnmkit's and each command's: one value, the last given counts
    // Raw values as CLI11 stores them. An empty string does not tell whether the option was given,
    // so parse asks the option's count instead.
    std::string format, outDir, jobs, out, topic;
    bool version = false;
    // These pointers belong to app, or to the subcommand that holds the option, and are not to be
    // deleted.
    CLI::Option* formatOption = nullptr;
    CLI::Option* outDirOption = nullptr;
    CLI::Option* jobsOption = nullptr;
    CLI::Option* outOption = nullptr;
    CLI::Option* versionOption = nullptr;

    Definitions() {
        // Must come before the subcommands are added: CLI11 hands the parent's formatter to a
        // subcommand when it is created, and later changes do not reach it.
        app.formatter(std::make_shared<HelpFormatter>());
        // One command at most, so that an operand named like a command is an operand.
        app.require_subcommand(0, 1);
        // Removes the help flag that CLI11 defines by itself. It is defined again below, after
        // --filter and --version, because options are listed in the order they were added.
        app.set_help_flag();
        filters.push_back(valued(app.add_option("--filter", filter,
                                                "the filter module to load (default: $PNMKIT_FILTER, else "
                                                "pnmfilter.so beside pnmkit, else the installed module, "
                                                "LIBDIR/pnmfilter/pnmfilter.so of pnmkit's prefix); also "
                                                "accepted after the command"),
                                 "PATH"));
        versionOption = app.add_flag("--version", version, "as the command version");
        filters[0]->group("Options");
        versionOption->group("Options");
        app.set_help_flag("-h,--help", "this help; 'pnmkit COMMAND --help' for a command's")->group("Options");

        CLI::App* info = command("info");
        info->add_flag("--json", line.json,
                       "one JSON object per line instead, with the keys file, ok, status, magic, fileFormat, width, "
                       "height, bitsPerPixel, maxval, imageSize, fileSize, orientation, colorOrder, pageNumber, "
                       "pageCount, hasPixels; for a file that fails: file, ok (false), status, error (the status "
                       "constant) and message")
            ->group("Output");
        common(info);

        CLI::App* check = command("check");
        check->add_flag("-q,--quiet", line.quiet, "print only the files that fail")->group("Output");
        common(check);

        CLI::App* convert = command("convert");
        const char* form = "The form written";
        formatOption = valued(convert->add_option("--format", format,
                                                  "p1, p2, p3 (PBM, PGM, PPM as ASCII text), p4, p5, p6 or pbm, "
                                                  "pgm, ppm (binary), in any case; it always wins"),
                              "FORM")
                           ->group(form);
        convert->add_flag("--plain", line.plain, "the ASCII form of the type chosen")->group(form);
        convert->add_flag("--scale", line.scale,
                          "samples scaled to 0..255 and a maximum sample value of 255, whatever IN's maximum (as "
                          "most image programs read a file); default: IN's samples and maximum as they are; not "
                          "for a batch")
            ->group(form);
        const char* batch = "A batch";
        outDirOption = valued(convert->add_option("--out-dir", outDir, "convert every IN into DIR"), "DIR")->group(batch);
        jobsOption = valued(convert->add_option("--jobs", jobs,
                                                "convert N files at once, on threads of one process (default: the "
                                                "cores this process may use); at most N images are in memory at once"),
                            "N")
                         ->group(batch);
        common(convert);

        CLI::App* demo = command("demo");
        outOption = valued(demo->add_option("--out", out,
                                            "write the six files into DIR (made when missing); default: a new "
                                            "temporary directory, which is kept"),
                           "DIR")
                        ->group("Where the files go");
        common(demo);

        common(command("version"));

        // Defined without command() and common(): its one word goes to topic, not to the operands,
        // and it has no --filter.
        CLI::App* help = app.add_subcommand("help", commandText("help")->summaries[0]);
        help->add_option("COMMAND", topic);
        help->set_help_flag("-h,--help", "this help")->group(COMMON);
    }

    // The name must be in COMMANDS. All these commands collect their operands in the same vector,
    // which works because at most one of them is parsed. A command that takes none has to refuse
    // them itself, as runDemo does.
    CLI::App* command(const char* name) {
        CLI::App* sub = app.add_subcommand(name, commandText(name)->summaries[0]);
        sub->add_option("operands", line.operands);
        return sub;
    }

    // --filter and --help, last in every command's help.
    void common(CLI::App* sub) {
        // Every one of these options writes to the same string as pnmkit's own --filter; the list
        // lets parse find out whether any was given.
        filters.push_back(
            valued(sub->add_option("--filter", filter, "the filter module to load (see pnmkit --help)"), "PATH")
                ->group(COMMON));
        sub->set_help_flag("-h,--help", "this help")->group(COMMON);
    }

    // The command an error arose in: the one given, if any.
    std::string commandName() const {
        // CLI11 notes a subcommand as soon as it meets it, so this also works after a parse that
        // threw.
        auto given = app.get_subcommands();
        return given.empty() ? "" : given.front()->get_name();
    }

    // CLI11's words for what went wrong, in pnmkit's.
    UsageError usageError(const CLI::Error& error) const {
        std::string command = commandName();
        const CLI::App* where = command.empty() ? &app : app.get_subcommand(command);
        if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
            // What neither pnmkit nor the command took: outside a command, a
            // word that is no option is a command that does not exist.
            std::vector<std::string> extras = app.remaining();
            // Words left over at the top level take precedence over the command's own. "pnmkit
            // foo" leaves foo here and is reported as an unknown command, without a command in the
            // error; for "pnmkit check --bogus" this list is empty and check's holds the option.
            if (extras.empty()) {
                extras = where->remaining();
            } else {
                where = &app;
                command.clear();
            }
            // An unknown option is named before any plain word. The size test keeps a lone "-",
            // the name for standard input, from counting as an option.
            for (const auto& extra : extras)
                if (extra.size() > 1 && extra[0] == '-') return UsageError(command, "unknown option " + extra);
            if (where == &app && !extras.empty()) return unknownCommand("", extras.front());
            return UsageError(command, "takes one command at most");
        }
        // The option's name stands before the colon in CLI11's text, so "--format: ... missing"
        // becomes "--format needs a value".
        std::string words = error.what();
        if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && words.find(" missing") != std::string::npos)
            return UsageError(command, words.substr(0, words.find(':')) + " needs a value");
        // Flags are the only options that are converted: "Could not convert: --json = maybe".
        const std::string notConverted = "Could not convert: ";
        if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr && words.starts_with(notConverted)) {
            std::string option = words.substr(notConverted.size());
            // After the prefix is cut, "--json = maybe" splits at " = " into "--json takes no
            // value, not maybe". Without that separator, CLI11's own words are used below.
            size_t equals = option.find(" = ");
            if (equals != std::string::npos)
                return UsageError(command, option.substr(0, equals) + " takes no value, not " + option.substr(equals + 3));
        }
        // The text continues a line that starts with "pnmkit COMMAND:", hence the small first
        // letter. The cast is needed because tolower is undefined for negative char values.
        if (!words.empty()) words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
        return UsageError(command, words);
    }

    // Takes the arguments without the program's name, which would be read as a command. The string
    // options are bound to plain strings and moved to the optionals only after a parse that
    // succeeded.
    CommandLine parse(const std::vector<std::string>& arguments) {
        // This overload of CLI11's parse takes words from the back of the vector, so they go in
        // last to first: info a.ppm becomes a.ppm, info.
        std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
        try {
            app.parse(reversed);
        } catch (const CLI::CallForHelp&) {
            // CallForHelp is itself a ParseError, so it has to be caught first. CLI11 gives the
            // help of the subcommand it had reached, if any; line.command stays empty.
            line.help = app.help();
            return line;
        } catch (const CLI::ParseError& error) {
            throw usageError(error);
        }
        // One option with a count is enough, as all share the string filter.
        for (CLI::Option* option : filters)
            if (option->count() > 0) {
                line.filter = filter;
                break;
            }
        if (formatOption->count() > 0) line.format = format;
        if (outDirOption->count() > 0) line.outDir = outDir;
        if (jobsOption->count() > 0) line.jobs = jobs;
        if (outOption->count() > 0) line.out = out;
        line.command = commandName();
        // --version answers whatever follows it, as the command version.
        if (versionOption->count() > 0) {
            // Decided before the test for a missing command, so that "pnmkit --version" alone is
            // enough. Operands of a command given beside it are dropped.
            line.command = "version";
            line.operands.clear();
            return line;
        }
        if (line.command.empty()) throw UsageError("", "no command given");
        if (line.command == "help") {
            if (topic.empty()) {
                // Fresh definitions are needed: app has already parsed the help command and would
                // print that command's help instead of pnmkit's.
                line.help = toolHelp();
            } else {
                // Has to be checked first, since commandHelp would fail with an exception of CLI11
                // that is no UsageError.
                if (commandText(topic) == nullptr) throw unknownCommand("help", topic);
                line.help = commandHelp(topic);
            }
        }
        return line;
    }

    // An empty command makes it an error of pnmkit itself. For chekc the message is "unknown
    // command chekc; did you mean check?".
    static UsageError unknownCommand(const std::string& command, const std::string& name) {
        std::string nearest = nearestCommand(name);
        return UsageError(command, "unknown command " + name + (nearest.empty() ? "" : "; did you mean " + nearest + "?"));
    }
};

}  // namespace

// The result is a copy, so it stays valid when the definitions end here.
CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    Definitions definitions;
    return definitions.parse(arguments);
}

std::string toolHelp() {
    Definitions definitions;
    return definitions.app.help();
}

// The name must be that of a defined command; for any other, CLI11's get_subcommand throws.
std::string commandHelp(const std::string& command) {
    Definitions definitions;
    return definitions.app.get_subcommand(command)->help();
}

std::string nearestCommand(const std::string& name) {
    std::string nearest;
    // At most two edits away (one for names shorter than four letters), or no suggestion.
    size_t best = name.size() < 4 ? 2 : 3;
    // best is a bound that must be beaten: "inof" is 2 from "info", below 3, and gets the
    // suggestion, while "in" is also 2 away but starts from 2 and gets none. Among equals the
    // earlier command wins.
    for (const auto& command : COMMANDS) {
        size_t distance = editDistance(name, command.name);
        if (distance < best) {
            best = distance;
            nearest = command.name;
        }
    }
    return nearest;
}

}  // namespace pnmkit
