#include "config/ConfigStore.h"

#include "config/ConfigJSON.h"
#include "helpers/Capabilities.h"
#include "helpers/CaseName.h"
#include "helpers/TemporaryFolder.h"
#include "support/FileIO.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <pwd.h>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace velloway {
namespace {

namespace fs = std::filesystem;
using test::writeFile;

const std::string logPrefix = "Velloway: couldn't save settings: ";

// A configuration of `sessionCount` sessions, each with as many peers, so that
// configurations of different sizes give files of different lengths.
AppConfig sampleConfig(int sessionCount) {
    AppConfig config;
    for (int s = 0; s < sessionCount; ++s) {
        SessionConfig session{.name = "Session " + std::to_string(s),
                              .port = static_cast<std::uint16_t>(5004 + 2 * s)};
        for (int p = 0; p < sessionCount; ++p) {
            session.peers.push_back(
                PeerConfig{UUID::random(), "Peer " + std::to_string(p),
                           PeerTarget::address("10.0.0." + std::to_string(p), 5004)});
        }
        config.sessions.push_back(session);
    }
    return config;
}

std::string fileContents(const fs::path& path) {
    return readWholeFile(path).value_or("<none>");
}

class ConfigStoreTest : public testing::Test {
protected:
    fs::path settingsFolder() const { return folder.path() / "Velloway"; }
    ConfigStore store() const { return ConfigStore(settingsFolder()); }

    test::TemporaryFolder folder;
};

TEST_F(ConfigStoreTest, NamesTheFileAndItsUnreadableCopyInTheGivenFolder) {
    EXPECT_EQ(store().url(), settingsFolder() / "sessions.json");
    EXPECT_EQ(store().unreadableCopyURL(), settingsFolder() / "sessions.unreadable.json");
}

TEST_F(ConfigStoreTest, FirstLaunchLoadsNothingAndTheFirstSaveCreatesTheFolder) {
    EXPECT_FALSE(store().exists());
    EXPECT_EQ(store().load(), AppConfig{});
    EXPECT_FALSE(fs::exists(settingsFolder()));

    const AppConfig config = sampleConfig(2);
    store().save(config);

    EXPECT_TRUE(store().exists());
    EXPECT_EQ(store().load(), config);
    EXPECT_FALSE(fs::exists(store().unreadableCopyURL()));
}

TEST_F(ConfigStoreTest, AFileNamedWithoutAFolderIsSavedInTheWorkingFolder) {
    const fs::path previous = fs::current_path();
    fs::current_path(folder.path());
    const ConfigStore bare = ConfigStore::atFile("mine.json");
    const AppConfig config = sampleConfig(1);
    bare.save(config);
    const bool saved = fs::exists(folder.path() / "mine.json");
    const AppConfig loaded = bare.load();
    fs::current_path(previous);
    EXPECT_TRUE(saved);
    EXPECT_EQ(loaded, config);
    EXPECT_EQ(bare.unreadableCopyURL(), "mine.unreadable.json");
}

TEST_F(ConfigStoreTest, SaveReplacesTheWholeFile) {
    store().save(sampleConfig(3));
    store().save(sampleConfig(1));
    EXPECT_EQ(store().load().sessions.size(), 1u);
    EXPECT_EQ(std::distance(fs::directory_iterator(settingsFolder()), fs::directory_iterator()), 1);
}

TEST_F(ConfigStoreTest, AFileThatCannotBeReadGivesNothingAndNoCopy) {
    fs::create_directories(store().url() / "inside"); // a folder where the file should be
    EXPECT_TRUE(store().exists());
    EXPECT_EQ(store().load(), AppConfig{});
    EXPECT_FALSE(fs::exists(store().unreadableCopyURL()));
}

// A file the user may not read (mode 0200, read by a thread without root's file rights)
// loads as nothing and goes aside whole before the first save.
TEST_F(ConfigStoreTest, AFileTheUserMayNotReadIsMovedAsideBeforeTheFirstSave) {
    const std::string sessions = ConfigJSON::encode(sampleConfig(2));
    const AppConfig next = sampleConfig(1);
    fs::create_directories(settingsFolder());
    writeFile(store().url(), sessions);
    fs::permissions(store().url(), fs::perms::owner_write);
    {
        const test::WithoutCapabilities ordinaryUser{CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};
        EXPECT_TRUE(store().existsUnreadable());
        EXPECT_EQ(store().load(), AppConfig{});
        store().save(next);
    }
    EXPECT_EQ(fileContents(store().unreadableCopyURL()), sessions);
    EXPECT_EQ(store().load(), next);
    EXPECT_FALSE(store().existsUnreadable());
}

// Saving through a link (a dotfiles folder, say) replaces the file it leads to and leaves
// the link; the file keeps its permissions, and a new one gets what the umask leaves.
TEST_F(ConfigStoreTest, SavingWritesThroughALinkAndKeepsThePermissions) {
    const fs::path dotfiles = folder.path() / "dotfiles";
    fs::create_directories(dotfiles);
    fs::create_directories(settingsFolder());
    writeFile(dotfiles / "sessions.json", "{\"sessions\": []}");
    fs::permissions(dotfiles / "sessions.json", fs::perms(0640));
    fs::create_symlink("../dotfiles/sessions.json", store().url());

    const AppConfig saved = sampleConfig(2);
    store().save(saved);
    EXPECT_TRUE(fs::is_symlink(store().url()));
    EXPECT_EQ(store().load(), saved);
    EXPECT_EQ(fs::status(dotfiles / "sessions.json").permissions(), fs::perms(0640));
    EXPECT_EQ(std::distance(fs::directory_iterator(dotfiles), fs::directory_iterator()), 1)
        << "a temporary file stayed";

    const mode_t before = ::umask(027);
    const ConfigStore fresh(folder.path() / "Fresh");
    fresh.save(sampleConfig(1));
    ::umask(before);
    EXPECT_EQ(fs::status(fresh.url()).permissions(), fs::perms(0640));
}

struct UnreadableCase {
    std::string name;
    std::string contents;
};

class ConfigStoreUnreadable : public ConfigStoreTest,
                              public testing::WithParamInterface<UnreadableCase> {};

TEST_P(ConfigStoreUnreadable, LoadsNothingAndKeepsAByteForByteCopy) {
    fs::create_directories(settingsFolder());
    writeFile(store().url(), GetParam().contents);

    EXPECT_EQ(store().load(), AppConfig{});

    EXPECT_EQ(fileContents(store().unreadableCopyURL()), GetParam().contents);
    EXPECT_EQ(fileContents(store().url()), GetParam().contents);
}

std::string truncatedSettings() {
    const std::string whole = ConfigJSON::encode(sampleConfig(2));
    return whole.substr(0, whole.size() / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConfigStoreUnreadable,
    testing::Values(
        UnreadableCase{"target_with_two_keys",
                       R"({"sessions": [{"peers": [{"id": "7C9E6679-7425-40DE-944B-E07FC1F90AE7",
                           "name": "Pi", "target": {"bonjour": {"name": "Pi"},
                           "address": {"host": "h", "port": 1}}}]}]})"},
        UnreadableCase{"truncated", truncatedSettings()}, UnreadableCase{"empty", ""},
        UnreadableCase{"not_utf8", "{\"sessions\": [{\"name\": \"\xFF\"}]}"},
        UnreadableCase{"without_sessions", R"({"session": []})"},
        UnreadableCase{"binary", std::string("\0\x01\x02\xFF", 4)}),
    test::ByCaseName{});

TEST_F(ConfigStoreTest, EveryUnreadableLoadReplacesTheCopy) {
    fs::create_directories(settingsFolder());
    writeFile(store().url(), "first broken file, longer than the second");
    store().load();
    writeFile(store().url(), "{second}");
    store().load();
    EXPECT_EQ(fileContents(store().unreadableCopyURL()), "{second}");
}

TEST_F(ConfigStoreTest, ASaveAfterAnUnreadableLoadReplacesTheFileAndKeepsTheCopy) {
    fs::create_directories(settingsFolder());
    writeFile(store().url(), "{broken");
    ASSERT_EQ(store().load(), AppConfig{});

    const AppConfig config = sampleConfig(1);
    store().save(config);

    EXPECT_EQ(store().load(), config);
    EXPECT_EQ(fileContents(store().unreadableCopyURL()), "{broken");
}

TEST_F(ConfigStoreTest, AReadableLoadLeavesAnOlderCopyAlone) {
    fs::create_directories(settingsFolder());
    writeFile(store().unreadableCopyURL(), "old copy");
    store().save(sampleConfig(1));
    store().load();
    EXPECT_EQ(fileContents(store().unreadableCopyURL()), "old copy");
}

// Every file and folder below `root` with the content of each file.
std::map<fs::path, std::string> snapshot(const fs::path& root) {
    std::map<fs::path, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        entries[entry.path()] = entry.is_directory() ? "<folder>" : fileContents(entry.path());
    }
    return entries;
}

struct ExitAndOutput {
    int status = 0;
    std::string standardError;
};

// Runs `work` in a child process and collects what it writes to standard error.
ExitAndOutput runInChild(const std::function<void()>& work) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeEnds[1], STDERR_FILENO);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        work();
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    ExitAndOutput result;
    char buffer[4096];
    ssize_t count = 0;
    while ((count = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
        result.standardError.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(pipeEnds[0]);
    ::waitpid(child, &result.status, 0);
    return result;
}

// Makes writes beyond a few bytes fail with EFBIG, even for root.
void limitFileSize() {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

struct SaveFailureCase {
    std::string name;
    // Prepares the folder so that saving fails, and gives the store that will try.
    std::function<ConfigStore(const fs::path& root)> arrange;
    bool limitsFileSize = false;
};

class ConfigStoreSaveFailure : public ConfigStoreTest,
                               public testing::WithParamInterface<SaveFailureCase> {};

TEST_P(ConfigStoreSaveFailure, LeavesEverythingAsItWasSaysWhyAndLogsOneLine) {
    const ConfigStore failing = GetParam().arrange(folder.path());
    const auto before = snapshot(folder.path());

    const auto result = runInChild([&] {
        if (GetParam().limitsFileSize) {
            limitFileSize();
        }
        const auto failure = failing.save(sampleConfig(3));
        ::_exit(failure && !failure->description.empty() ? 0 : 3);
    });

    ASSERT_TRUE(WIFEXITED(result.status)) << result.standardError;
    EXPECT_EQ(WEXITSTATUS(result.status), 0) << "the failure was not reported to the caller";
    EXPECT_EQ(snapshot(folder.path()), before);
    const std::string& log = result.standardError;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_EQ(log.rfind(logPrefix, 0), 0u) << log;
    EXPECT_GT(log.size(), logPrefix.size() + 1) << "no description: " << log;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConfigStoreSaveFailure,
    testing::Values(SaveFailureCase{"parent_is_a_regular_file",
                                    [](const fs::path& root) {
                                        writeFile(root / "plain", "a file, not a folder");
                                        return ConfigStore(root / "plain" / "Velloway");
                                    }},
                    SaveFailureCase{"settings_path_is_a_folder",
                                    [](const fs::path& root) {
                                        fs::create_directories(root / "Velloway" / "sessions.json" /
                                                               "x");
                                        return ConfigStore(root / "Velloway");
                                    }},
                    SaveFailureCase{"disk_refuses_the_bytes",
                                    [](const fs::path& root) {
                                        const ConfigStore existing(root / "Velloway");
                                        existing.save(sampleConfig(1));
                                        return existing;
                                    },
                                    true}),
    test::ByCaseName{});

// A broken settings file whose copy aside can't be written: the disk refuses the bytes, or a
// folder stands where the copy goes. The earlier copy is not lost, and no save replaces the
// broken file while it is not kept.
TEST_F(ConfigStoreTest, ABrokenFileAndItsEarlierCopyStayWhileTheCopyCannotBeWritten) {
    fs::create_directories(settingsFolder());
    const std::string broken = "{broken settings, longer than the file size limit";
    writeFile(store().url(), broken);
    writeFile(store().unreadableCopyURL(), "an earlier copy");

    const auto result = runInChild([&] {
        limitFileSize();
        store().load();
    });
    ASSERT_TRUE(WIFEXITED(result.status)) << result.standardError;
    EXPECT_EQ(fileContents(store().unreadableCopyURL()), "an earlier copy");
    EXPECT_EQ(fileContents(store().url()), broken);

    fs::remove(store().unreadableCopyURL());
    fs::create_directories(store().unreadableCopyURL() / "in the way");
    store().load();
    EXPECT_TRUE(store().save(sampleConfig(1)).has_value());
    EXPECT_EQ(fileContents(store().url()), broken) << "replaced before it was kept";

    fs::remove_all(store().unreadableCopyURL());
    const AppConfig config = sampleConfig(1);
    EXPECT_FALSE(store().save(config).has_value());
    EXPECT_EQ(fileContents(store().unreadableCopyURL()), broken);
    EXPECT_EQ(store().load(), config);
}

// Restores HOME and XDG_CONFIG_HOME after a test that changes them.
class ConfigStoreLocation : public testing::Test {
protected:
    void SetUp() override { saved_ = {variable("HOME"), variable("XDG_CONFIG_HOME")}; }
    void TearDown() override {
        restore("HOME", saved_.first);
        restore("XDG_CONFIG_HOME", saved_.second);
    }

    static void set(const char* name, const std::optional<std::string>& value) {
        restore(name, value);
    }

private:
    static std::optional<std::string> variable(const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

    std::pair<std::optional<std::string>, std::optional<std::string>> saved_;
};

struct LocationCase {
    std::string name;
    std::optional<std::string> configHome;
    std::string expected;
};

class ConfigStoreFolderName : public ConfigStoreLocation,
                              public testing::WithParamInterface<LocationCase> {};

TEST_P(ConfigStoreFolderName, FindsTheUserConfigurationFolder) {
    set("HOME", "/home/ada");
    set("XDG_CONFIG_HOME", GetParam().configHome);
    EXPECT_EQ(ConfigStore::inUserConfigFolder("Velloway").url(), fs::path(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Table, ConfigStoreFolderName,
                         testing::Values(LocationCase{"xdg_config_home", "/srv/config",
                                                      "/srv/config/Velloway/sessions.json"},
                                         LocationCase{"no_xdg_config_home", std::nullopt,
                                                      "/home/ada/.config/Velloway/sessions.json"},
                                         LocationCase{"empty_xdg_config_home", "",
                                                      "/home/ada/.config/Velloway/sessions.json"},
                                         LocationCase{"relative_xdg_config_home_is_ignored",
                                                      "config",
                                                      "/home/ada/.config/Velloway/sessions.json"}),
                         test::ByCaseName{});

TEST_F(ConfigStoreLocation, WithoutHomeUsesTheAccountsHomeFolder) {
    set("HOME", std::nullopt);
    set("XDG_CONFIG_HOME", std::nullopt);
    const passwd* account = ::getpwuid(::getuid());
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(ConfigStore::inUserConfigFolder("Velloway").url(),
              fs::path(account->pw_dir) / ".config" / "Velloway" / "sessions.json");
}

TEST_F(ConfigStoreLocation, CreatesNothingUntilTheFirstSave) {
    const test::TemporaryFolder folder;
    set("XDG_CONFIG_HOME", folder.path().string());
    const ConfigStore store = ConfigStore::inUserConfigFolder("Velloway");
    EXPECT_EQ(store.load(), AppConfig{});
    EXPECT_TRUE(fs::is_empty(folder.path()));

    store.save(sampleConfig(1));
    EXPECT_TRUE(fs::exists(folder.path() / "Velloway" / "sessions.json"));
}

// Saves the configurations one after another, starting at `first`, until killed. Tells
// the parent through `ready` once the first save is done.
[[noreturn]] void saveForever(const ConfigStore& store, const std::vector<AppConfig>& configs,
                              std::size_t first, int ready) {
    store.save(configs[first]);
    const char done = 1;
    (void)!::write(ready, &done, 1);
    for (std::size_t i = first + 1;; ++i) {
        store.save(configs[i % configs.size()]);
    }
}

TEST_F(ConfigStoreTest, AKilledSaveLeavesOneOfTheWrittenConfigurations) {
    std::vector<AppConfig> configs;
    for (int size = 0; size < 6; ++size) {
        configs.push_back(sampleConfig(size));
    }
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pauseMicroseconds(0, 3000);
    constexpr int kills = 150;

    for (int kill = 0; kill < kills; ++kill) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            saveForever(store(), configs, static_cast<std::size_t>(kill) % configs.size(),
                        ready[1]);
        }
        ::close(ready[1]);
        char done = 0;
        ASSERT_EQ(::read(ready[0], &done, 1), 1) << "the child did not save";
        ::close(ready[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(pauseMicroseconds(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);

        const auto contents = readWholeFile(store().url());
        ASSERT_TRUE(contents.has_value()) << "kill " << kill << ", seed " << seed;
        auto decodedConfig = ConfigJSON::decode(*contents);
        const auto* config = std::get_if<AppConfig>(&decodedConfig);
        ASSERT_NE(config, nullptr) << "kill " << kill << ", seed " << seed << ": "
                                   << std::get<ConfigDecodeFailure>(decodedConfig).description();
        ASSERT_NE(std::find(configs.begin(), configs.end(), *config), configs.end())
            << "kill " << kill << ", seed " << seed;
    }
}

} // namespace
} // namespace velloway
