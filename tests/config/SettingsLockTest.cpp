// The lock on a settings file. flock() locks taken through separate open() calls conflict even
// within one process, so a second acquire here meets the first as another program would.

#include "config/SettingsLock.h"

#include "helpers/BackgroundProcess.h"
#include "helpers/CaseName.h"
#include "helpers/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

namespace velloway {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// What acquire() gave, as one comparable text.
std::string outcome(const SettingsLock::Result& result) {
    if (std::holds_alternative<SettingsLock>(result)) {
        return "locked";
    }
    if (const auto* holder = std::get_if<SettingsLock::Holder>(&result)) {
        return "held by " + holder->program + " " + std::to_string(holder->pid);
    }
    return "failed: " + std::get<SettingsLock::Failure>(result).text;
}

// The lock out of `result`, which is moved away and destroyed; none, failing the test, when
// the lock was not granted.
std::optional<SettingsLock> granted(SettingsLock::Result result) {
    if (auto* lock = std::get_if<SettingsLock>(&result)) {
        return std::move(*lock);
    }
    ADD_FAILURE() << "not granted: " << outcome(result);
    return std::nullopt;
}

class SettingsLockTest : public testing::Test {
protected:
    test::TemporaryFolder folder;
    const fs::path settings = folder.path() / "sessions.json";
    const std::string pid = std::to_string(::getpid());
};

TEST_F(SettingsLockTest, IsRefusedWhileHeldAndNamesTheHolder) {
    const auto first = SettingsLock::acquire(settings, "vellowayd");
    ASSERT_EQ(outcome(first), "locked");

    const auto second = SettingsLock::acquire(settings, "velloway");
    ASSERT_EQ(outcome(second), "held by vellowayd " + pid);
    EXPECT_EQ(describeHolder(std::get<SettingsLock::Holder>(second), settings),
              "Velloway's settings (" + settings.string() + ") are in use by vellowayd (process " +
                  pid + "). Stop it first, for example with: kill " + pid);
}

TEST_F(SettingsLockTest, IsReleasedWhenDestroyedAndTheNextProgramTakesItOver) {
    // Moved out of its result, whose moved-from copy is gone by now: still held.
    auto lock = granted(SettingsLock::acquire(settings, "vellowayd"));
    ASSERT_TRUE(lock);
    EXPECT_EQ(outcome(SettingsLock::acquire(settings, "velloway")), "held by vellowayd " + pid);

    lock.reset();
    const auto next = SettingsLock::acquire(settings, "velloway");
    ASSERT_EQ(outcome(next), "locked");
    EXPECT_EQ(outcome(SettingsLock::acquire(settings, "vellowayd")), "held by velloway " + pid);
}

TEST_F(SettingsLockTest, IsNotKeptByAProgramStartedWhileHeld) {
    auto lock = granted(SettingsLock::acquire(settings, "velloway"));
    ASSERT_TRUE(lock);
    test::BackgroundProcess child({"sh", "-c", "echo running; exec sleep 600"});
    ASSERT_TRUE(child.waitForOutput("running")) << child.output();

    lock.reset();
    EXPECT_EQ(outcome(SettingsLock::acquire(settings, "vellowayd")), "locked");
}

TEST_F(SettingsLockTest, LocksEachSettingsFileApartInAFolderMadeForTheUserAlone) {
    const fs::path configFolder = folder.path() / "config";
    const fs::path appFolder = configFolder / "Velloway";
    const auto alpha = granted(SettingsLock::acquire(appFolder / "alpha.json", "vellowayd"));
    const auto beta = granted(SettingsLock::acquire(appFolder / "beta.json", "vellowayd"));
    EXPECT_TRUE(alpha && beta);
    for (const fs::path& made : {configFolder, appFolder}) {
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
    }
}

TEST_F(SettingsLockTest, FailsWhenTheFolderCannotBeMade) {
    const fs::path plainFile = folder.path() / "plain";
    test::writeFile(plainFile, "");
    const auto result = SettingsLock::acquire(plainFile / "Velloway" / "sessions.json", "velloway");
    const std::string expected = "failed: couldn't create the folder " + plainFile.string() + ": ";
    EXPECT_EQ(outcome(result).substr(0, expected.size()), expected) << outcome(result);
}

// A lock file whose holder cannot be read, as when the holder has not named itself yet.
struct UnnamedHolderCase {
    std::string name;
    std::string contents;
};

class SettingsLockUnnamedHolder : public testing::TestWithParam<UnnamedHolderCase> {
protected:
    test::TemporaryFolder folder;
    const fs::path settings = folder.path() / "sessions.json";
};

TEST_P(SettingsLockUnnamedHolder, IsDescribedWithoutAProcess) {
    const auto lock = granted(SettingsLock::acquire(settings, "vellowayd"));
    ASSERT_TRUE(lock);
    test::writeFile(folder.path() / "sessions.json.lock", GetParam().contents);

    const auto refused = SettingsLock::acquire(settings, "velloway");
    ASSERT_EQ(outcome(refused), "held by another program 0");
    EXPECT_EQ(describeHolder(std::get<SettingsLock::Holder>(refused), settings),
              "Velloway's settings (" + settings.string() +
                  ") are in use by another program. Quit the other Velloway or vellowayd first.");
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsLockUnnamedHolder,
    testing::Values(UnnamedHolderCase{"empty", ""}, UnnamedHolderCase{"binary", "\x01\xff\0 42\n"s},
                    UnnamedHolderCase{"program_alone", "vellowayd\n"},
                    UnnamedHolderCase{"no_program", " 42\n"},
                    UnnamedHolderCase{"word_for_a_process", "vellowayd many\n"},
                    UnnamedHolderCase{"process_zero", "vellowayd 0\n"},
                    UnnamedHolderCase{"negative_process", "vellowayd -42\n"},
                    UnnamedHolderCase{"process_too_large", "vellowayd 123456789012345678901234\n"},
                    UnnamedHolderCase{"more_after_the_process", "vellowayd 42 43\n"}),
    test::ByCaseName{});

} // namespace
} // namespace velloway
