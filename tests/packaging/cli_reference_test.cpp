/*
 * Checks the generated command-line reference against the command registry and against the real
 * tools that read it. `parse_synopsis` must split a synopsis into bracketed options, with any
 * value word, and positionals. The man page is rendered by groff, read by lexgrog, and searched in
 * its roff source for every command, summary, global option, exit status, environment variable and
 * example. The bash completion script is sourced in a real bash next to a fake `quillbox` on the
 * search path, and the candidates left in COMPREPLY are compared as sets. Every external tool is
 * called by a fixed absolute path.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "cli/command.hpp"
#include "cli/environment.hpp"
#include "cli/failures.hpp"
#include "cli/reference/bash_completion.hpp"
#include "cli/reference/help_text.hpp"
#include "cli/reference/man_page.hpp"
#include "cli/run_process.hpp"
#include "temp_folder.hpp"

namespace {

using quillbox::cli::reference::parse_synopsis;
using quillbox::cli::reference::SynopsisOption;

// Turns text into roff source so that searches match the page's own text rather than its rendered
// output: each '-' becomes "\-", each backslash becomes "\e", and every other character is copied
// unchanged, so "set-pin" becomes "set\-pin".
std::string roff_escaped(std::string text) {
    std::string out;
    for (char c : text)
        out += c == '-' ? std::string("\\-") : c == '\\' ? std::string("\\e") : std::string(1, c);
    return out;
}

// A value word stays with the option whose brackets hold it, even when it contains '|'. So
// "[--model qb3|qbpk]" gives --model with the value "qb3|qbpk". In "[--totp|--hotp
// [-|--secret-file FILE]]", --totp and --hotp are flags, the bare "-" alternative yields no
// option, and --secret-file takes FILE.
TEST(CliReference, SynopsisOptionsTakeTheWordInTheirOwnBrackets) {
    struct Case {
        std::string arguments;
        std::vector<std::pair<std::string, std::string>> options;  // name, value ("" for a flag)
        std::vector<std::string> positionals;
    };
    const Case cases[] = {
        {"[--force] KEY VALUE", {{"--force", ""}}, {"KEY", "VALUE"}},
        {"[--model qb3|qbpk]", {{"--model", "qb3|qbpk"}}, {}},
        {"[--model M] FILE", {{"--model", "M"}}, {"FILE"}},
        {"NAME [--totp|--hotp [-|--secret-file FILE]] [--digits N] [--touch]",
         {{"--totp", ""},
          {"--hotp", ""},
          {"--secret-file", "FILE"},
          {"--digits", "N"},
          {"--touch", ""}},
         {"NAME"}},
        {"", {}, {}},
    };
    // Options are compared as ordered (name, value) pairs, with "" for a missing value, so both
    // the order and the flag/value distinction are checked. The synopsis text is streamed with
    // each failure to identify the case.
    for (const auto& c : cases) {
        const auto synopsis = parse_synopsis(c.arguments);
        std::vector<std::pair<std::string, std::string>> options;
        for (const SynopsisOption& option : synopsis.options)
            options.emplace_back(option.name, option.value.value_or(""));
        EXPECT_EQ(options, c.options) << c.arguments;
        EXPECT_EQ(synopsis.positionals, c.positionals) << c.arguments;
    }
}

// The page renders without a warning, and documents every command with the summary its own
// --help prints, and every global option.
TEST(CliReference, ManPageDocumentsEveryCommandAndOption) {
    test_support::TempFolder folder;
    const std::string page = quillbox::cli::reference::man_page();
    const std::string file = folder.write("quillbox.1", page);
    // -ww turns on all groff warnings and -z discards the formatted output, so any problem in the
    // page shows up only as text on stderr or as a non-zero status.
    const auto rendered =
        cli_test::run_process("/usr/bin/groff", {"-man", "-Tutf8", "-ww", "-z", file});
    EXPECT_EQ(rendered.status, 0);
    EXPECT_EQ(rendered.err, "");
    // lexgrog reads the NAME section the way the whatis database does. Its output must quote a
    // description that begins with "quillbox - ".
    const auto name = cli_test::run_process("/usr/bin/lexgrog", {file});
    EXPECT_NE(name.out.find("\"quillbox - "), std::string::npos) << name.out << name.err;

    const auto commands = quillbox::cli::registry().all();
    // Stops the test here if the registry is empty, so the per-command loops below cannot pass
    // without checking anything.
    ASSERT_FALSE(commands.empty());
    for (const auto* command : commands) {
        // Each command's words must open a .TP tagged paragraph, and its summary must appear
        // somewhere in the page.
        EXPECT_NE(page.find(".TP\n" + roff_escaped(command->words)), std::string::npos)
            << command->words;
        EXPECT_NE(page.find(roff_escaped(command->summary)), std::string::npos) << command->words;
    }
    for (const char* option :
         {"\\fB\\-\\-json\\fR", "\\fB\\-\\-path\\fR \\fIPATH\\fR",
          "\\fB\\-\\-device\\fR \\fIUUID\\fR", "\\fB\\-h\\fR, \\fB\\-\\-help\\fR",
          "\\fB\\-q\\fR, \\fB\\-\\-quiet\\fR", "\\fB\\-\\-version\\fR"})
        EXPECT_NE(page.find(option), std::string::npos) << option;

    // The sections a reader looks for, each with what belongs in it.
    for (const char* section :
         {".SH EXIT STATUS\n", ".SH ENVIRONMENT\n", ".SH EXAMPLES\n", ".SH SEE ALSO\n"})
        EXPECT_NE(page.find(section), std::string::npos) << section;
    // Every failure class must have its numeric status on a ".B" line of its own.
    for (const auto& entry : quillbox::cli::failure_classes())
        EXPECT_NE(page.find(".B " + std::to_string(entry.status) + "\n"), std::string::npos)
            << entry.code;
    for (const auto& variable : quillbox::cli::environment_variables())
        EXPECT_NE(page.find(".B " + roff_escaped(std::string(variable.name))), std::string::npos)
            << variable.name;
    for (const auto* command : commands) {
        // Each example must be a bare ".B" line followed by the escaped command on the next line.
        for (const auto& example : command->examples)
            EXPECT_NE(page.find(".B\n" + roff_escaped(example.command) + "\n"), std::string::npos)
                << example.command;
    }
    // The variables a user of the simulator or the source tree sets.
    const auto environment = page.find(".SH ENVIRONMENT\n");
    // The later searches start from this position, so these variables must appear in or after the
    // ENVIRONMENT section and not only earlier in the page.
    ASSERT_NE(environment, std::string::npos);
    for (const char* variable : {"QUILLBOX_SETTINGS", "QUILLBOX_SIMULATOR", "QUILLBOX_REAL"})
        EXPECT_NE(page.find(std::string(".B ") + variable, environment), std::string::npos)
            << variable;
}

// Completions as bash offers them for the words before the cursor (the last word is the one being
// completed), in a folder with a file and a subfolder.
TEST(CliReference, BashCompletesCommandsOptionsAndTheirValues) {
    test_support::TempFolder folder;
    const std::string script =
        folder.write("quillbox.bash", quillbox::cli::reference::bash_completion());
    // An empty file and a subfolder give known names for the path completion cases. `here` ends in
    // '/' so that here + "f" is a partial path.
    folder.write("firmware.zip", "");
    std::filesystem::create_directory(folder.path() / "downloads");
    const std::string here = folder.path().string() + "/";
    // A stand-in for the program on the search path, listing two keys and one that is busy.
    std::filesystem::create_directory(folder.path() / "bin");
    // Mode 0755 makes the script executable. It exits with 1 unless its first two arguments are
    // "--json list", and otherwise prints three keys. Key "b" has a null uuid, so --device
    // completion can offer only the other two.
    folder.write("bin/quillbox",
                 "#!/bin/sh\n"
                 "[ \"$1 $2\" = \"--json list\" ] || exit 1\n"
                 "cat <<'EOF'\n"
                 "{\n  \"keys\": [\n"
                 "    {\n      \"path\": \"a\",\n      \"uuid\": "
                 "\"51423300000000000000000000000001\"\n    },\n"
                 "    {\n      \"path\": \"b\",\n      \"uuid\": null\n    },\n"
                 "    {\n      \"path\": \"c\",\n      \"uuid\": "
                 "\"5142504B000000000000000000000002\"\n    }\n"
                 "  ]\n}\nEOF\n",
                 0755);

    struct Case {
        std::vector<std::string> words;
        std::set<std::string> expected;
    };
    // The last word is the one being completed. "5142504b" matches the upper-case UUID, so the
    // match ignores letter case, and the UUID is offered as listed. After --dir only folders are
    // offered: bin and downloads, but not firmware.zip or quillbox.bash.
    const Case cases[] = {
        {{"se"}, {"secrets"}},
        {{"fido2", ""}, {"change-pin", "credentials", "info", "reset", "set-pin"}},
        {{"fido2", "credentials", ""}, {"delete", "info", "list"}},
        {{"--json", "--path", "/dev/hidraw3", "fido2", "i"}, {"info"}},
        {{"--path", ""}, {}},
        {{"firmware", "latest", "--model", ""}, {"qb3", "qbpk"}},
        {{"secrets", "add", "mail", "--algorithm", "SHA"}, {"SHA1", "SHA256"}},
        {{"secrets", "add", "mail", "--digits", "6", "--to"}, {"--totp", "--touch"}},
        {{"config", "set", "--"},
         {"--force", "--help", "--json", "--path", "--device", "--quiet", "--verbose",
          "--version"}},
        {{"factory-reset", "--app", ""}, {"fido", "secrets"}},
        // The UUIDs of the keys, from the program's own listing, in the letter case it lists.
        {{"--device", ""},
         {"51423300000000000000000000000001", "5142504B000000000000000000000002"}},
        {{"--json", "--device", "5142504b"}, {"5142504B000000000000000000000002"}},
        // Its own --version once, not the global one beside it.
        {{"firmware", "download", "--v"}, {"--verbose", "--version"}},
        {{"firmware", "inspect", here + "f"}, {here + "firmware.zip"}},
        {{"firmware", "inspect", "--model", "qb3", here + "d"}, {here + "downloads"}},
        {{"firmware", "download", "--dir", here}, {here + "bin", here + "downloads"}},
        {{"secrets", "code", "mail", ""}, {}},
        // File names after update --file and secrets import --qr, warning ids after
        // --ignore-warning.
        {{"update", "--file", here + "f"}, {here + "firmware.zip"}},
        {{"secrets", "import", "--qr", here + "f"}, {here + "firmware.zip"}},
        {{"update", "--ignore-warning", "u"}, {"update-from-bootloader"}},
        {{"update", "--ignore-warning", ""},
         {"ifs-migration-v2", "missing-status", "sdk-version", "update-from-bootloader"}},
    };
    for (const auto& c : cases) {
        std::string words = "quillbox";
        // Each word is quoted so that an empty word still takes its own place in COMP_WORDS.
        for (const auto& word : c.words)
            words += " '" + word + "'";
        // COMP_WORDS holds "quillbox" at index 0, so words.size() is the index of the last word.
        // For {"fido2", ""} this gives COMP_WORDS=(quillbox 'fido2' '') and COMP_CWORD=2. The bin
        // folder goes first on PATH so the completion function's own calls reach the fake program.
        const std::string program = "PATH='" + here + "bin':$PATH\nsource '" + script +
                                    "'\nCOMP_WORDS=(" + words +
                                    ")\nCOMP_CWORD=" + std::to_string(c.words.size()) +
                                    "\n_quillbox\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
        const auto result = cli_test::run_process("/bin/bash", {"-c", program});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "") << words;
        std::set<std::string> offered;
        std::istringstream lines(result.out);
        // With an empty COMPREPLY, printf still prints its format once, producing a single blank
        // line. Blank lines are dropped so that case gives an empty set, and the set makes the
        // order of candidates irrelevant.
        for (std::string line; std::getline(lines, line);)
            if (!line.empty())
                offered.insert(line);
        EXPECT_EQ(offered, c.expected) << words;
    }
}

}  // namespace
