/*
 * Checks how GetSpecialFolder picks a path from the environment: a folder's own redirection
 * variable first, then the XDG variables, HOME or TMPDIR, then fixed defaults. Each test changes
 * variables through an EnvGuard, which puts the old values back when the test ends. Variables a
 * desktop session may have set are cleared first, or the results would depend on the machine.
 */
#include "platform/specialfolders.h"

#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

namespace fs = std::filesystem;
using fw::GetSpecialFolder;
using fw::SpecialFolder;

namespace {

// Sets environment variables for one test and restores them afterwards.
class EnvGuard {
public:
    // A null value unsets the variable.
    void Set(const char* name, const char* value)
    {
        // Only the first Set of a name saves its value. XdgDefaults sets TMPDIR twice, and saving
        // again would restore the test's own value.
        if (!m_saved.count(name)) {
            const char* old = getenv(name);
            // nullopt records that the variable was unset, so the destructor removes it instead of
            // leaving it empty.
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvGuard()
    {
        for (auto& [name, value] : m_saved)
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

// Both loops below run over this list, so a folder missing from it is neither redirected nor
// cleared.
const SpecialFolder kAll[] = {SpecialFolder::UserAppData, SpecialFolder::CommonAppData, SpecialFolder::UserPictures,
                              SpecialFolder::Temp,        SpecialFolder::UserConfig,    SpecialFolder::CommonConfig,
                              SpecialFolder::Program};

TEST(SpecialFolders, EveryLocationIsRedirectable)
{
    fwtest::TempDir dir;
    EnvGuard env;
    for (SpecialFolder f : kAll) {
        std::string name = fw::SpecialFolderVariable(f);
        // Each folder gets a target named after its own variable, so an answer taken from the
        // wrong variable cannot match.
        fs::path target = dir / name;
        env.Set(name.c_str(), (target.string() + "/").c_str());   // trailing separator dropped
        EXPECT_EQ(GetSpecialFolder(f), target) << name;
    }
    // A relative redirection is not taken.
    env.Set("FW_TEMP_DIR", "relative/tmp");
    // Cleared so that the fallback is /tmp and not the TMPDIR of whoever runs the test.
    env.Set("TMPDIR", nullptr);
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::Temp), "/tmp");
}

TEST(SpecialFolders, XdgDefaults)
{
    fwtest::TempDir dir;
    EnvGuard env;
    // Redirections win over everything tested here, so they all have to go first.
    for (SpecialFolder f : kAll)
        env.Set(fw::SpecialFolderVariable(f), nullptr);
    const fs::path home = dir / "home";
    env.Set("HOME", home.c_str());
    env.Set("XDG_DATA_HOME", nullptr);
    env.Set("XDG_CONFIG_HOME", nullptr);
    env.Set("XDG_PICTURES_DIR", nullptr);
    env.Set("TMPDIR", nullptr);

    EXPECT_EQ(GetSpecialFolder(SpecialFolder::UserAppData), home / ".local/share");
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::UserConfig), home / ".config");
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::UserPictures), home / "Pictures");
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::Temp), "/tmp");
    // The shared data folder of a user is the user's own, never a folder others can write.
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::CommonAppData), home / ".local/share");
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::CommonConfig), "/etc");

    // The pictures folder named in user-dirs.dirs.
    fs::create_directories(home / ".config");
    // Only the pictures line counts, and $HOME in it is expanded. The file is read again on later
    // calls: the rewrite below changes the answer at once.
    ASSERT_TRUE(fwtest::WriteFileBytes(home / ".config" / "user-dirs.dirs",
                                       "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                       "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"));
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::UserPictures), home / "Bilder");
    ASSERT_TRUE(fwtest::WriteFileBytes(home / ".config" / "user-dirs.dirs", "XDG_PICTURES_DIR=\"/srv/pics\"\n"));
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::UserPictures), "/srv/pics");

    // An XDG variable replaces the default under HOME, which is still set here.
    env.Set("XDG_DATA_HOME", (dir / "data").c_str());
    env.Set("XDG_CONFIG_HOME", (dir / "cfg").c_str());
    env.Set("TMPDIR", (dir / "tmp").c_str());
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::UserAppData), dir / "data");
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::UserConfig), dir / "cfg");
    EXPECT_EQ(GetSpecialFolder(SpecialFolder::Temp), dir / "tmp");

    // Without a home there is no per-user folder.
    env.Set("HOME", nullptr);
    // Has to go as well, since it names the data folder without any help from HOME.
    env.Set("XDG_DATA_HOME", nullptr);
    EXPECT_TRUE(GetSpecialFolder(SpecialFolder::UserAppData).empty());
}

TEST(SpecialFolders, ProgramFolderHoldsThisTest)
{
    EnvGuard env;
    env.Set("FW_PROGRAM_DIR", nullptr);
    fs::path folder = GetSpecialFolder(SpecialFolder::Program);
    // A relative folder would be looked up from the working directory, where the next check could
    // pass by chance.
    ASSERT_TRUE(folder.is_absolute());
    // Ties the test to the name of its executable: renaming the binary means changing this string.
    EXPECT_TRUE(fs::exists(folder / "fw_platform_tests"));
}

} // namespace
