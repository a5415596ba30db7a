// The questions, progress bars, closing lines and exit statuses of quillbox update, with the
// update procedure's doubles: a fake bootloader "installs" and the virtual key comes back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <sstream>

#include "cli/interrupts.hpp"
#include "cli/update_ui.hpp"
#include "update/support/rig.hpp"

namespace {

using namespace quillbox;
using namespace quillbox::cli;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

class TerminalUpdateTest : public update_test::UpdateRig {
  protected:
    TerminalUpdateTest() {
        release("v1.8.3");
        handler.version_after = Version(1, 8, 3);
    }

    // Runs quillbox update on the key "qb3" with `answers` typed at the questions.
    int update(TerminalUpdateOptions options, std::deque<std::optional<std::string>> answers = {},
               UpdateRequest request = {}) {
        // The reader lambda takes its own copy of `answers` and is mutable, so each update call
        // pops from a fresh queue. Each call counts in questions_read, even when the queue is
        // empty and it returns nullopt, which stands for an unanswered question. The tests that
        // expect questions_read to be 0 therefore show that the UI never called the reader.
        TerminalUpdateUi terminal(Model::QB3, err, options, [this, answers]() mutable {
            ++questions_read;
            if (answers.empty())
                return std::optional<std::string>();
            auto answer = answers.front();
            answers.pop_front();
            return answer;
        });
        // Only the closing line of a finished update is expected on `out`; the questions, bars and
        // abort or failure lines all go to `err`, which is what the tests search.
        Context context{false, std::nullopt, out, err};
        auto key = open_key();
        return run_update(*key, request, terminal, handler, context, hooks());
    }

    // These flags differ from the no-terminal case {false, false, false, false} only in the second
    // and third; with them set the reader is asked and progress bars are drawn. The first flag is
    // the --yes answer, as the yes-without-terminal test shows.
    static TerminalUpdateOptions on_terminal() { return {false, true, true, false}; }

    // The Ctrl-C test calls UpdateInterrupts' static interrupt() and critical(); this member
    // exists for each test's lifetime.
    UpdateInterrupts interrupts;
    std::ostringstream out, err;
    int questions_read = 0;
};

TEST_F(TerminalUpdateTest, AnsweredYesTheKeyIsUpdatedWithThreeProgressBars) {
    add_key();
    // The second answer " Yes " has spaces and a capital and still counts as yes, so answers are
    // taken leniently; two answers cover the download and update questions.
    EXPECT_EQ(update(on_terminal(), {"y", " Yes "}), UPDATE_SUCCEEDED) << err.str();
    EXPECT_EQ(out.str(), "Quillbox 3 successfully updated to v1.8.3\n");
    const std::string text = err.str();
    EXPECT_THAT(text, HasSubstr("Do you want to download the firmware version v1.8.3? [y/N] "));
    EXPECT_THAT(text, HasSubstr("Do you want to perform the firmware update now? [y/N] "));
    EXPECT_THAT(text, HasSubstr("Touch your Quillbox 3 to let it restart into its bootloader...\n"
                                "Device is in bootloader mode\n"));
    // Each bar begins with a carriage return, so it redraws over itself on one terminal line.
    for (const char* bar : {"\rDownload [", "\rInstallation [", "\rFinalization ["})
        EXPECT_THAT(text, HasSubstr(bar));
    // A finished bar is 30 '#' at 100% and only then ends its line.
    EXPECT_THAT(text, HasSubstr("\rFinalization [##############################] 100%\n"));
    // Exactly two reads: one per question, and none for the touch prompt.
    EXPECT_EQ(questions_read, 2);
}

TEST_F(TerminalUpdateTest, YesAnswersEveryQuestionAndNoTerminalAnswersNo) {
    add_key();
    EXPECT_EQ(update({true, false, false, false}), UPDATE_SUCCEEDED) << err.str();
    EXPECT_THAT(err.str(), HasSubstr("v1.8.3? [y/N] yes (--yes)\n"));
    EXPECT_THAT(err.str(), Not(HasSubstr("Download [")));  // no bars off a terminal
    EXPECT_EQ(questions_read, 0);

    // The first run updated the key, so the second run starts again from a key on v1.8.2, as the
    // expected versions line shows.
    replace_key();
    // Both streams are cleared because StartsWith, EndsWith and the empty `out` check look at the
    // whole text, not just the new part.
    err.str("");
    out.str("");
    EXPECT_EQ(update({false, false, false, false}), UPDATE_ABORTED);
    EXPECT_THAT(err.str(), ::testing::StartsWith("Quillbox 3 firmware: v1.8.2 -> v1.8.3\n"));
    EXPECT_THAT(
        err.str(),
        EndsWith("Do you want to download the firmware version v1.8.3? [y/N] no (no "
                 "terminal to ask on; --yes answers yes)\n"
                 "Quillbox 3 update aborted: Abort: canceled by user (confirm download)\n"));
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(questions_read, 0);
}

TEST_F(TerminalUpdateTest, AnythingButYesAbortsAtThatQuestion) {
    struct Case {
        std::deque<std::optional<std::string>> answers;
        std::string end;
    };
    // The download question's abort reads "Abort: canceled by user" while the update question's
    // lacks "Abort: ". nullopt (no input) counts as no, and so do an empty answer and "yess"; only
    // a real yes goes on.
    const std::vector<Case> cases{
        {{"n"}, "aborted: Abort: canceled by user (confirm download)\n"},
        {{std::nullopt}, "aborted: Abort: canceled by user (confirm download)\n"},
        {{"y", ""}, "aborted: canceled by user (confirm update)\n"},
        {{"y", "yess"}, "aborted: canceled by user (confirm update)\n"},
    };
    add_key();
    for (const auto& c : cases) {
        err.str("");
        EXPECT_EQ(update(on_terminal(), c.answers), UPDATE_ABORTED);
        EXPECT_THAT(err.str(), EndsWith("Quillbox 3 update " + c.end));
    }
    // None of the four cases got past the update question, so the key was never asked for a touch.
    EXPECT_EQ(simulator.key("qb3").touch_requests(), 0);
}

TEST_F(TerminalUpdateTest, FailuresAndStopsHaveTheirOwnExitStatus) {
    struct Case {
        std::string name;
        std::function<void()> prepare;
        UpdateRequest request;
        int status;
        std::string end;
    };
    // Every case runs with --yes, so each ends at a check rather than a question; the status tells
    // a refusal (UPDATE_ABORTED) from a failure (UPDATE_FAILED).
    const std::vector<Case> cases{
        {"no image for the key",
         [this] {
             // The key reports the nrf52 variant, but the next line's release carries only an
             // LPC55 image.
             add_key([](auto& d) { d.variant = cantrel::AdminAppVariant::NRF52; });
             release("v1.8.4", [](auto& o) { o.variants = {Variant::LPC55}; });
         },
         {std::nullopt, "v1.8.4", {}, false},
         UPDATE_FAILED,
         "failed: The firmware release does not contain an image for the nrf52 hardware "
         "variant\n"},
        {"older release",
         [this] { add_key([](auto& d) { d.firmware = Version(1, 9, 0); }); },
         {std::nullopt, "v1.8.3", {}, false},
         UPDATE_ABORTED,
         "aborted: firmware v1.8.3 is older than the firmware on the device (v1.9.0)\n"},
        {"newer tool",
         [this] {
             add_key();
             // The release demands quilltool v0.5.0, newer than the running tool's v0.4.49 that
             // the message names.
             release("v1.8.5", [](auto& o) { o.quilltool = "v0.5.0"; });
         },
         {std::nullopt, "v1.8.5", {}, false},
         UPDATE_ABORTED,
         "aborted: quilltool v0.4.49 too old, need: v0.5.0 (to update anyway: "
         "--ignore-quilltool-version)\n"},
        {"free space",
         [this] {
             // A key on v1.8.1 going to v1.8.2 with this ifs_blocks value trips the warning
             // ifs-migration-v2; only the message's tail, the flag that overrides it, is checked.
             add_key([](auto& d) {
                 d.firmware = Version(1, 8, 1);
                 d.ifs_blocks = 2;
             });
             release("v1.8.2");
         },
         {std::nullopt, "v1.8.2", {}, false},
         UPDATE_FAILED,
         "(to update anyway: --ignore-warning ifs-migration-v2)\n"},
        {"reformat needed",
         [this] { add_key([](auto& d) { d.init_status = 0x80; }); },
         {std::nullopt, "v1.8.3", {}, false},
         UPDATE_FAILED,
         "failed: External filesystem needs to be reformatted. Please contact "
         "support@quillbox.dev for more information on how to solve this issue.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Keys from earlier cases are removed so that only the key this case's prepare adds is
        // found.
        for (const auto& key : simulator.keys())
            simulator.remove_key(key->id());
        c.prepare();
        err.str("");
        EXPECT_EQ(update({true, false, false, false}, {}, c.request), c.status);
        EXPECT_THAT(err.str(), EndsWith(c.end));
    }
}

// What is installed is told before the questions, with --yes as well: the versions, the
// download's size and the release's notes before the download question, the signature check
// before the update question.
TEST_F(TerminalUpdateTest, TheQuestionsComeWithWhatTheyAreAbout) {
    // The notes are printed with each line indented by two spaces, so the blank notes line becomes
    // "  ".
    release("v1.8.4", [](auto& o) { o.notes = "## v1.8.4\n\n- Faster sign-in\n"; });
    handler.version_after = Version(1, 8, 4);
    add_key();
    EXPECT_EQ(update({true, false, false, false}), UPDATE_SUCCEEDED) << err.str();
    const std::string text = err.str();
    const auto versions = text.find("Quillbox 3 firmware: v1.8.2 -> v1.8.4\nDownload size: ");
    const auto notes = text.find("Release notes:\n  v1.8.4\n  \n  - Faster sign-in\n");
    const auto download = text.find("Do you want to download the firmware version v1.8.4?");
    const auto signature = text.find("Signature: Signed by Quillbox, verified\n");
    const auto update_question = text.find("Do you want to perform the firmware update now?");
    // The found positions are compared in order below, which proves the versions come before the
    // notes, the notes before the download question, and so on.
    ASSERT_NE(versions, std::string::npos) << text;
    ASSERT_NE(notes, std::string::npos) << text;
    ASSERT_NE(signature, std::string::npos) << text;
    EXPECT_LT(versions, notes);
    EXPECT_LT(notes, download);
    EXPECT_LT(download, signature);
    EXPECT_LT(signature, update_question);
}

// A failure after the key was touched says what it left the key in and how to go on.
TEST_F(TerminalUpdateTest, AFailureAfterTheRestartGivesTheNextStep) {
    struct Case {
        std::string name;
        std::function<void()> prepare;
        std::string next_step;
    };
    const std::vector<Case> cases{
        {"no bootloader",
         [this] {
             // The exception is injected at the bootloader step, before anything is written; the
             // transfer case injects it at the install step instead, and each gets its own
             // next-step text.
             handler.bootloader_failure =
                 std::make_exception_ptr(Error("No Quillbox 3 bootloader device found"));
         },
         "The key was restarting into its bootloader; nothing was written to it. Plugged back "
         "in, it starts with its old firmware or in its bootloader. If it shows in its "
         "bootloader, finish the update with: quillbox update --ignore-warning "
         "update-from-bootloader\n"},
        {"transfer cut",
         [this] {
             handler.install_failure =
                 std::make_exception_ptr(IoError("The HID device is gone", 5));
         },
         "The firmware was not completely written: the key is left in its bootloader. Plug it "
         "back in if it was removed, then finish the update with: quillbox update "
         "--ignore-warning update-from-bootloader\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh handler for each case, so a failure injected in the previous case does not carry
        // over.
        handler = update_test::FakeDeviceHandler(simulator);
        handler.version_after = Version(1, 8, 3);
        replace_key();
        c.prepare();
        err.str("");
        EXPECT_EQ(update({true, false, false, false}), UPDATE_FAILED);
        EXPECT_THAT(err.str(), EndsWith(c.next_step));
    }
    // Before the key was touched there is nothing to say about it.
    handler = update_test::FakeDeviceHandler(simulator);
    replace_key();
    err.str("");
    // With neither --yes nor a terminal the run stops at the download question, before the key is
    // touched, so no next-step text follows the abort.
    EXPECT_EQ(update({false, false, false, false}), UPDATE_ABORTED);
    EXPECT_THAT(err.str(), EndsWith("(confirm download)\n"));
}

TEST_F(TerminalUpdateTest, AKeyAlreadyOnTheVersionIsUpToDateUnlessReinstalled) {
    add_key([](auto& d) { d.firmware = Version(1, 8, 3); });
    // A key already on the release's version succeeds with the up-to-date line and no touch
    // request.
    EXPECT_EQ(update({true, false, false, false}), UPDATE_SUCCEEDED) << err.str();
    EXPECT_EQ(
        out.str(),
        "Quillbox 3 is already up to date (v1.8.3); --reinstall installs this version again\n");
    EXPECT_EQ(simulator.key("qb3").touch_requests(), 0);
    out.str("");
    TerminalUpdateOptions reinstall{true, false, false, false};
    // `reinstall` is set by name on top of the --yes flag, so the same-version run goes on through
    // the install.
    reinstall.reinstall = true;
    EXPECT_EQ(update(reinstall), UPDATE_SUCCEEDED) << err.str();
    EXPECT_EQ(out.str(), "Quillbox 3 successfully updated to v1.8.3\n");
}

TEST_F(TerminalUpdateTest, CtrlCAtAQuestionAbortsBeforeTheKeyIsTouched) {
    add_key();
    // The reader raises the interrupt and then returns no answer; the expected abort names the
    // interrupt, not "canceled by user", so the interrupt wins over the empty answer.
    TerminalUpdateUi terminal(Model::QB3, err, on_terminal(), [] {
        UpdateInterrupts::interrupt();  // the user presses Ctrl-C at the prompt
        return std::optional<std::string>();
    });
    Context context{false, std::nullopt, out, err};
    auto key = open_key();
    EXPECT_EQ(run_update(*key, {}, terminal, handler, context, hooks()), UPDATE_ABORTED);
    EXPECT_THAT(err.str(),
                EndsWith("Quillbox 3 update aborted: Interrupted by the user (Ctrl-C)\n"));
    EXPECT_EQ(simulator.key("qb3").touch_requests(), 0);
    // The interrupt came before the key was touched, and critical() is false once the run has
    // returned.
    EXPECT_FALSE(UpdateInterrupts::critical());
}

}  // namespace
