// The companion's own pieces, in-process: its argument reader, its suggestions for mistyped
// words, the wrapping of help texts and the width of progress bars.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/command.hpp"
#include "cli/confirmation.hpp"
#include "cli/failures.hpp"
#include "cli/help_layout.hpp"
#include "cli/progress_bar.hpp"

namespace {

using quillbox::cli::Args;
using quillbox::cli::ProgressBar;
using quillbox::cli::UsageError;

// Returns the message of a UsageError thrown by run, or an empty string when run returns normally.
// Other exceptions pass through, so a failure of the wrong kind still fails the test.
std::string usage_error_of(const std::function<void()>& run) {
    try {
        run();
    } catch (const UsageError& e) {
        return e.what();
    }
    return "";
}

TEST(CliArgs, OptionsStandAnywhereBeforeTheEndOfOptions) {
    struct Case {
        std::vector<std::string> args;
        // Index from which arguments are taken literally; SIZE_MAX means there is no
        // end-of-options marker.
        std::size_t literal_from;
        bool force;
        std::optional<std::string> app;
        std::vector<std::string> positionals;
    };
    // In the fourth case 1 makes everything from index 1 positional, so --app there is no option
    // and app stays empty. In the fifth a lone - is a positional, not an option.
    const Case cases[] = {
        {{"--force", "a", "b"}, SIZE_MAX, true, std::nullopt, {"a", "b"}},
        {{"a", "--app=fido", "b"}, SIZE_MAX, false, "fido", {"a", "b"}},
        {{"a", "--app", "fido", "--force"}, SIZE_MAX, true, "fido", {"a"}},
        // After "--" everything is taken as it is, an option's name too.
        {{"--force", "--app", "x"}, 1, true, std::nullopt, {"--app", "x"}},
        {{"-", "--force"}, SIZE_MAX, true, std::nullopt, {"-"}},
    };
    for (const auto& c : cases) {
        Args args(c.args, c.literal_from);
        EXPECT_EQ(args.flag("force"), c.force);
        EXPECT_EQ(args.option("app"), c.app);
        std::vector<std::string> positionals;
        // Every positional is drained, so finish finds nothing left over.
        while (args.has_positional())
            positionals.push_back(args.positional("X"));
        EXPECT_EQ(positionals, c.positionals);
        // finish throws only on leftovers, and every argument was consumed above.
        EXPECT_NO_THROW(args.finish());
    }
}

TEST(CliArgs, LeftoversNameTheMistakeAndTheClosestOption) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--frce"}, "Unknown option --frce (did you mean --force?)"},
        {{"--yse=1"}, "Unknown option --yse (did you mean --yes?)"},
        {{"--jsn"}, "Unknown option --jsn (did you mean --json?)"},
        {{"--completely-different"}, "Unknown option --completely-different"},
        {{"-x"}, "Unknown option -x (did you mean -q?)"},
        {{"extra"}, "Unexpected argument extra"},
    };
    for (const auto& c : cases) {
        Args args(c.args);
        // Only force and yes are asked for, yet --json and -q are suggested, so suggestions draw
        // on more names than the ones queried here.
        args.flag("force");
        args.flag("yes");
        // For --yse=1 the part before = is what gets reported, and the positional extra is
        // unexpected rather than unknown.
        EXPECT_EQ(usage_error_of([&] { args.finish(); }), c.message);
    }
}

// On a terminal the answer decides; only y or yes (in any case, with blanks around) goes ahead.
TEST(CliConfirmation, OnlyYesGoesAhead) {
    struct Case {
        std::optional<std::string> answer;
        bool goes_ahead;
    };
    const Case cases[] = {
        {"y", true},  {" Yes ", true}, {"YES", true},         {"", false},
        {"n", false}, {"yess", false}, {std::nullopt, false},
    };
    for (const auto& c : cases) {
        std::ostringstream out, err;
        quillbox::cli::Context context{false, std::nullopt, out, err};
        bool went_ahead = true;
        try {
            // The answer comes from the given function; nullopt means end of input and counts as
            // no.
            quillbox::cli::confirm_destructive(context, false, "Delete it?",
                                               [&] { return c.answer; });
        } catch (const quillbox::cli::CliFailure& failure) {
            went_ahead = false;
            // A refusal is a CliFailure of kind Aborted, not a usage error.
            EXPECT_EQ(failure.kind, quillbox::cli::FailureKind::Aborted);
        }
        EXPECT_EQ(went_ahead, c.goes_ahead) << c.answer.value_or("(end of input)");
        // The prompt goes to the error stream with the [y/N] default, so the output stays free for
        // data.
        EXPECT_TRUE(err.str().starts_with("Delete it? [y/N] ")) << err.str();
        EXPECT_EQ(out.str(), "");
    }
    // --yes asks nothing.
    std::ostringstream out, err;
    quillbox::cli::Context context{false, std::nullopt, out, err};
    // With true as the second argument the question is skipped, and the reader must not be called.
    quillbox::cli::confirm_destructive(context, true, "Delete it?", [] {
        ADD_FAILURE() << "asked";
        return std::optional<std::string>("n");
    });
    EXPECT_EQ(err.str(), "");
}

TEST(CliHelp, WrappingKeepsBracketedOptionsWhole) {
    const std::string synopsis =
        "secrets add NAME [--totp|--hotp [-|--secret-file FILE]] [--digits N] "
        "[--algorithm SHA1|SHA256] [--counter N]";
    // The widths range from narrower than some groups to wider than the whole synopsis.
    for (std::size_t width : {20u, 30u, 45u, 80u}) {
        const auto lines = quillbox::cli::wrap(synopsis, width);
        std::string joined;
        for (const auto& line : lines) {
            joined += (joined.empty() ? "" : " ") + line;
            const auto opened = std::count(line.begin(), line.end(), '[');
            const auto closed = std::count(line.begin(), line.end(), ']');
            // Brackets balance on every line, so no group is split across lines.
            EXPECT_EQ(opened, closed) << width << ": " << line;
            // Only a group that is wider than the whole line may overflow it.
            if (line.size() > width)
                EXPECT_EQ(line.find(' ', line.find(']')), std::string::npos) << line;
        }
        // Joined again with single spaces, the lines give back the synopsis, so wrapping breaks
        // only at spaces and drops none.
        EXPECT_EQ(joined, synopsis);
    }
}

TEST(CliProgressBar, FitsEveryWidthOnOneLine) {
    struct Case {
        std::size_t columns;
        std::string line;
    };
    // As columns shrink, the bar narrows first, then the sizes go, then the bar, then the
    // percentage. At 120 columns the bar stops at 30 cells with 15 filled. At 50 the line fills
    // exactly 50 columns with 21 cells, 10 of them filled, the half rounded down.
    const Case cases[] = {
        {120, "Download [###############...............]  50%  1.0/2.0 MiB"},
        {50, "Download [##########...........]  50%  1.0/2.0 MiB"},
        {40, "Download [#####......]  50%  1.0/2.0 MiB"},
        {29, "Download [######.......]  50%"},
        {18, "Download  50%"},
        {8, "Download"},
    };
    for (const auto& c : cases) {
        std::ostringstream stream;
        ProgressBar bar(stream, "Download", ProgressBar::Unit::Bytes, c.columns);
        // 1 MiB of 2 MiB gives 50%, with sizes shown to one decimal.
        bar.update(1024 * 1024, 2 * 1024 * 1024);
        const std::string line = bar.line(c.columns);
        EXPECT_EQ(line, c.line) << c.columns;
        // No case may exceed its width.
        EXPECT_LE(line.size(), c.columns);
    }
    // Drawn on a stream with room for it: the last column stays free, so that no terminal
    // breaks the line.
    std::ostringstream stream;
    {
        ProgressBar bar(stream, "Download", ProgressBar::Unit::Bytes, 30);
        bar.update(1, 2);
    }
    std::istringstream drawn(stream.str());
    // Redraws are separated by carriage returns; each piece must be shorter than 30, leaving the
    // last column empty.
    for (std::string line; std::getline(drawn, line, '\r');)
        EXPECT_LT(line.size(), 30u) << line;
}

}  // namespace
