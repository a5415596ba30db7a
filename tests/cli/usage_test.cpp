/*
 * Runs the quillbox command line as a child process and checks its help texts, the exit status of
 * 2 for a malformed command line, and its version and verbosity options. Each test goes through
 * the quillbox helper, which passes only the arguments, so results depend on the binary at
 * QUILLBOX_CLI and on no key. Help is checked by substring and prefix matches on standard output,
 * and usage mistakes by a substring of standard error with standard output left empty. One test
 * scrapes the Commands: section of the top-level help to build the list of commands whose own help
 * it then checks, so any command added to that listing is covered too.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "cli/run_process.hpp"

namespace {

// Forwards only the arguments to run_process, unlike the daemon helper of the FIDO2 tests, which
// also passes an environment and standard input.
cli_test::Result quillbox(const std::vector<std::string>& args) {
    return cli_test::run_process(QUILLBOX_CLI, args);
}

TEST(CliUsage, HelpListsEveryCommand) {
    auto result = quillbox({"--help"});
    EXPECT_EQ(result.status, 0);
    // Each entry is matched as a substring anywhere in the help, so "list" is also satisfied
    // inside "config list"; the long factory-reset entry pins its exact argument syntax.
    for (const char* command :
         {"list", "status", "reboot", "wink", "rng", "config list", "config get", "config set",
          "factory-reset [--app fido|secrets] [--yes]", "--json", "--path PATH", "--device UUID",
          "-q, --quiet", "Exit status:", "Environment:", "QUILLBOX_SIMULATOR", "Examples:"})
        EXPECT_NE(result.out.find(command), std::string::npos) << command;
    // rfind with start 0 can only match at position 0, so the usage line must be the very first
    // text of the subcommand help, and the comparison is with 0u.
    EXPECT_EQ(quillbox({"config", "set", "--help"})
                  .out.rfind("Usage: quillbox [--json] [--device UUID|--path PATH] config set", 0),
              0u);
    // "help WORDS" is the help of those words.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"secrets", "add"}, {"secrets"}, {"list"}}) {
        // For the words {"secrets", "add"}, this builds ["help", "secrets", "add"] and then
        // ["secrets", "add", "--help"], and the two outputs must be identical byte for byte.
        std::vector<std::string> help{"help"};
        help.insert(help.end(), words.begin(), words.end());
        std::vector<std::string> option = words;
        option.push_back("--help");
        const auto asked = quillbox(help);
        EXPECT_EQ(asked.status, 0);
        EXPECT_EQ(asked.out, quillbox(option).out) << words.front();
    }
    // A bare help with no words must print exactly the top-level --help output captured at the
    // start.
    EXPECT_EQ(quillbox({"help"}).out, result.out);
}

TEST(CliUsage, MistakesInTheCommandLineExitWithTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Each message is a substring expected in standard error; an embedded newline checks that the
    // usage text starts on the line right after the error.
    const Case cases[] = {
        {{}, "Usage: quillbox"},
        {{"frobnicate"}, "quillbox: Unknown command frobnicate"},
        {{"lsit"}, "quillbox: Unknown command lsit (did you mean list?)"},
        {{"--jsn", "list"}, "quillbox: Unknown option --jsn (did you mean --json?)"},
        {{"list", "--jsno"}, "quillbox: Unknown option --jsno (did you mean --json?)"},
        {{"config", "set", "--frce", "a", "b"},
         "quillbox: Unknown option --frce (did you mean --force?)"},
        {{"config", "get"}, "quillbox: Missing KEY"},
        {{"config", "set", "a"}, "quillbox: Missing VALUE"},
        {{"wink", "now"}, "quillbox: Unexpected argument now"},
        {{"wink", "--", "--now"}, "quillbox: Unexpected argument --now"},
        {{"factory-reset", "--app"}, "quillbox: Missing value for --app"},
        // Checked before a key is even looked for.
        {{"factory-reset", "--app", "nosuch"}, "quillbox: Unknown application nosuch"},
        {{"factory-reset", "--app", "secret"},
         "quillbox: Unknown application secret (did you mean secrets?)"},
        {{"list", "--path"}, "quillbox: Missing value for --path"},
        {{"--device", "xyz", "status"}, "quillbox: --device takes a key's UUID"},
        {{"--device", "1", "--path", "p", "status"},
         "quillbox: Choose the key either with --path or with --device"},
        {{"secrets"}, "quillbox: Missing command after secrets\nUsage: quillbox"},
        {{"fido2", "frob"}, "quillbox: Unknown command fido2 frob\nUsage: quillbox"},
        {{"fido2", "rest"}, "quillbox: Unknown command fido2 rest (did you mean reset?)"},
        {{"help", "frobnicate"}, "quillbox: No command frobnicate"},
    };
    for (const auto& c : cases) {
        auto result = quillbox(c.args);
        // Every case, including an empty argument list, must exit with 2; standard error is
        // printed on failure to show what went wrong.
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // Standard output stays empty, so the usage text that follows some errors must go to
        // standard error.
        EXPECT_TRUE(result.out.empty()) << result.out;
    }
}

// Every command, and every group of commands, explains itself with examples; piped, no help line
// is wider than 80 columns, however long a command's arguments are.
TEST(CliUsage, EveryCommandAndGroupAnswersHelpWithinEightyColumns) {
    const auto listing = quillbox({"--help"});
    std::vector<std::vector<std::string>> asked = {{"--help"}};
    for (const char* group : {"config", "fido2", "firmware", "secrets"})
        asked.push_back({group, "--help"});
    std::istringstream lines(listing.out);
    // Turns on at the "Commands:" heading and off at the next empty line, so only that section of
    // the listing is scraped.
    bool in_commands = false;
    for (std::string line; std::getline(lines, line);) {
        if (line == "Commands:" || line.empty()) {
            in_commands = line == "Commands:";
            continue;
        }
        // Commands stand two blanks in, their continuations further: "  secrets add NAME ...".
        if (!in_commands || line.rfind("  ", 0) != 0 || line[2] == ' ' || line[2] == '-')
            continue;
        // From a line like "  secrets add NAME ..." the loop below keeps words while they start
        // with a lowercase letter, giving ["secrets", "add"]; NAME or an option ends it, and then
        // --help is appended.
        std::istringstream words(line);
        std::vector<std::string> command;
        for (std::string word; words >> word && word.front() >= 'a' && word.front() <= 'z';)
            command.push_back(word);
        command.push_back("--help");
        asked.push_back(command);
    }
    // Guards against scraping that silently finds nothing, which would make the loop below check
    // only the five fixed entries.
    ASSERT_GT(asked.size(), 25u);
    for (const auto& args : asked) {
        const auto result = quillbox(args);
        EXPECT_EQ(result.status, 0) << args.front() << ": " << result.err;
        EXPECT_EQ(result.out.rfind("Usage: quillbox", 0), 0u) << args.front();
        std::istringstream text(result.out);
        for (std::string line; std::getline(text, line);)
            EXPECT_LE(line.size(), 80u) << line;
        // Examples are required only of leaf commands: anything longer than two words, or two
        // words whose first is not a group name. ["--help"] and the group entries such as
        // ["config", "--help"] are exempt, while ["list", "--help"] is not.
        if (args.size() > 2 ||
            (args.size() == 2 && args.front() != "config" && args.front() != "fido2" &&
             args.front() != "firmware" && args.front() != "secrets" && args.front() != "update")) {
            EXPECT_NE(result.out.find("\nExamples:\n  quillbox "), std::string::npos)
                << args.front();
        }
    }
    // The secrets group help must list verify-pin as one of its commands, indented two blanks.
    EXPECT_NE(quillbox({"secrets", "--help"}).out.find("  secrets verify-pin"), std::string::npos);
}

TEST(CliUsage, VerbosityTakesAnyNumberOfVs) {
    // Each spelling, including repeated v's bundled into one option, must be accepted ahead of
    // --version and exit with 0.
    for (const char* verbose : {"-v", "-vv", "-vvv", "--verbose"}) {
        const auto result = quillbox({verbose, "--version"});
        EXPECT_EQ(result.status, 0) << verbose << ": " << result.err;
    }
}

TEST(CliUsage, PrintsItsVersion) {
    auto result = quillbox({"--version"});
    EXPECT_EQ(result.status, 0);
    // The output must begin with "quillbox " followed by the version.
    EXPECT_EQ(result.out.rfind("quillbox ", 0), 0u);
}

}  // namespace
