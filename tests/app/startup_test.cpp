// The real program started as a child process: a fresh application each
// time, with every location in a private folder.

#include "common/qtapp.h"
#include "common/tempdir.h"
#include "core/shared/keyvaluefile.h"
#include "core/shared/xmlfile.h"
#include "platform/profilestore.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using fwtest::ReadFileBytes;
using fwtest::TempDir;
using fwtest::WriteFileBytes;

constexpr const char* kShown = "framewright: main window shown";

fs::path ProgramFile()
{
    const char* binary = std::getenv("FW_BINARY_DIR");
    return fs::path(binary ? binary : ".") / "app" / "framewright";
}

// The sample lab's configuration with one line replaced (or dropped when
// value is null).
std::string LabConfig(const std::string& key = {}, const char* value = nullptr)
{
    const std::string text = ReadFileBytes(fwtest::LabFolder() / "config.ini");
    if (key.empty())
        return text;
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        if (line.rfind(key + "=", 0) == 0) {
            if (value)
                out += key + "=" + value + "\n";
        } else {
            out += line + "\n";
        }
        pos = end + 1;
    }
    return out;
}

struct RunResult {
    int exitCode = -1;
    std::string out, err;
};

// One program installation with its own data, user and profile folders.
class Installation {
public:
    explicit Installation(const std::string& config)
    {
        fs::create_directories(Program());
        WriteFileBytes(Program() / "config.ini", config);
        fs::copy_file(fwtest::LabFolder() / "language.ini", Program() / "language.ini");
        fs::copy(fwtest::LabFolder() / "bitmaps", Program() / "bitmaps", fs::copy_options::recursive);
    }

    fs::path Program() const { return m_dir / "program"; }
    fs::path Common() const { return m_dir / "common"; }
    fs::path User() const { return m_dir / "user"; }
    fs::path Config() const { return m_dir / "config"; }

    QProcessEnvironment Environment(bool quitWhenShown) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("FW_PROGRAM_DIR", QString::fromStdString(Program().string()));
        env.insert("FW_COMMON_APPDATA_DIR", QString::fromStdString(Common().string()));
        env.insert("FW_APPDATA_DIR", QString::fromStdString(User().string()));
        env.insert("FW_CONFIG_DIR", QString::fromStdString(Config().string()));
        env.insert("FW_TEMP_DIR", QString::fromStdString(m_dir.path().string()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        if (quitWhenShown)
            env.insert("FW_QUIT_AFTER_START", "1");
        else
            env.remove("FW_QUIT_AFTER_START");
        return env;
    }

    void Start(QProcess& process, const QStringList& args, bool quitWhenShown) const
    {
        process.setProcessEnvironment(Environment(quitWhenShown));
        process.start(QString::fromStdString(ProgramFile().string()), args);
    }

    RunResult Run(const QStringList& args = {}) const
    {
        QProcess process;
        Start(process, args, true);
        RunResult r;
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
        }
        r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        r.out = process.readAllStandardOutput().toStdString();
        r.err = process.readAllStandardError().toStdString();
        return r;
    }

private:
    TempDir m_dir;
};

TEST(Startup, PlainConfigurationMakesTheFoldersAndShowsTheMainWindow)
{
    Installation inst(LabConfig());
    // The camera agent's pictures are still to be read: they stay.
    WriteFileBytes(inst.Program() / "agent.txt", "twaincameramanufacturer=Acme\n");
    const fs::path data = inst.Common() / "SampleLab" / "Demo";
    fs::create_directories(data / "content");
    WriteFileBytes(data / "content" / "default.htm", "<p>start</p>");

    const RunResult r = inst.Run();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(kShown), std::string::npos) << r.err;

    EXPECT_TRUE(fs::is_directory(data));
    EXPECT_TRUE(fs::is_directory(inst.Common() / "SampleLab" / "Dockferry"));
    EXPECT_TRUE(fs::is_directory(inst.User() / "SampleLab" / "Demo" / "Products" / "Album"));
    EXPECT_TRUE(fs::exists(inst.Program() / "agent.txt"));

    const fw::ProfileStore profile(inst.Config() / "Dunmere" / "Framewright.profile");
    EXPECT_EQ(profile.GetString("Settings", "PathToProg"), inst.Program().string());
    EXPECT_EQ(profile.GetString("Customer", "com-e-mail"), "yes");
}

TEST(Startup, ScrambledConfigurationWinsOverThePlainOne)
{
    Installation inst(LabConfig("CONFIGID", "Plain"));
    WriteFileBytes(inst.Program() / "config.ini.crypto", fw::ScrambleText(LabConfig("CONFIGID", "Scrambled")));
    // A left-over hand-over of an earlier start goes.
    WriteFileBytes(inst.Program() / "agent.txt", "file=/old/a.jpg\npath=/old\n");

    const RunResult r = inst.Run();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::is_directory(inst.Common() / "SampleLab" / "Scrambled"));
    EXPECT_FALSE(fs::exists(inst.Common() / "SampleLab" / "Plain"));
    EXPECT_FALSE(fs::exists(inst.Program() / "agent.txt"));
}

TEST(Startup, MissingOrBadFirmOrConfigurationIdEndsTheProgram)
{
    struct Case {
        const char* key;
        const char* value;
        const char* message;
    };
    for (const Case& c : {Case{"FIRMID", "", "Missing FIRMID or CONFIGID in config.ini."},
                          Case{"CONFIGID", nullptr, "Missing FIRMID or CONFIGID in config.ini."},
                          Case{"FIRMID", "..", "Invalid FIRMID or CONFIGID in config.ini."},
                          Case{"CONFIGID", "a/../../b", "Invalid FIRMID or CONFIGID in config.ini."}}) {
        Installation inst(LabConfig(c.key, c.value));
        const RunResult r = inst.Run();
        EXPECT_EQ(r.exitCode, 1) << c.key;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find(kShown), std::string::npos);
        EXPECT_FALSE(fs::exists(inst.Common())) << c.key;
        EXPECT_FALSE(fs::exists(inst.User())) << c.key;
    }
}

TEST(Startup, SecondStartHandsItsArgumentToTheRunningCopyAndEnds)
{
    Installation inst(LabConfig());
    QProcess first;
    inst.Start(first, {}, false);
    ASSERT_TRUE(first.waitForStarted(10000));
    // The first copy listens once its start-up has taken the lock.
    const fs::path socket = inst.Config() / "Dunmere" / "Framewright.socket";
    for (int i = 0; i < 300 && !fs::exists(socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(fs::exists(socket)) << first.readAllStandardError().toStdString();

    const std::string picture = "/home/someone/My Pictures/a.jpg";
    const RunResult second = inst.Run({QString::fromStdString(picture)});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.out.find(kShown), std::string::npos);

    fw::CKeyValueFile handOver;
    ASSERT_GT(handOver.Load(inst.Program() / "agent.txt"), 0);
    EXPECT_EQ(handOver.GetValue("file"), picture);
    EXPECT_EQ(handOver.GetValue("path"), "/home/someone/My Pictures");
    EXPECT_EQ(ReadFileBytes(inst.Program() / "agent.txt"),
              "file=/home/someone/My Pictures/a.jpg\r\npath=/home/someone/My Pictures\r\n");
    EXPECT_EQ(first.state(), QProcess::Running);

    first.terminate();
    if (!first.waitForFinished(10000)) {
        first.kill();
        first.waitForFinished();
    }
}

} // namespace
