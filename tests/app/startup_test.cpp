// The real program started as a child process: a fresh application each
// time, with every location in a private folder.

#include "common/qtapp.h"
#include "common/readonlyfolder.h"
#include "common/stubservice.h"
#include "common/tempdir.h"
#include "app/singleinstance.h"
#include "core/shared/keyvaluefile.h"
#include "core/shared/xmlfile.h"
#include "platform/profilestore.h"
#include "tools/labserver.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The sample lab's configuration without its server's addresses (tests name
// their own server), with one line replaced (or dropped when value is null).
std::string LabConfig(const std::string& key = {}, const char* value = nullptr)
{
    const std::string text = ReadFileBytes(fwtest::LabFolder() / "config.ini");
    auto serverKey = [](const std::string& line) {
        for (const char* name : fwtest::kLabServerKeys)
            if (line.rfind(std::string(name) + "=", 0) == 0)
                return true;
        return false;
    };
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        if (serverKey(line)) {
            // left out
        } else if (!key.empty() && line.rfind(key + "=", 0) == 0) {
            if (value)
                out += key + "=" + value + "\n";
        } else {
            out += line + "\n";
        }
        pos = end + 1;
    }
    return out;
}

// The sample lab's language file with the connection check's server replaced
// (with none, there is no check and no offline notice to hold up the end).
std::string LabLanguage(const std::string& checkServer)
{
    std::string text = ReadFileBytes(fwtest::LabFolder() / "language.ini");
    const std::string key = "CHECKNET_SERVER=";
    const size_t at = text.find(key);
    if (at != std::string::npos)
        text.replace(at + key.size(), text.find_first_of("\r\n", at) - at - key.size(), checkServer);
    return text;
}

struct RunResult {
    int exitCode = -1;
    std::string out, err;
};

// Waits until the file holds text; false after timeoutMs.
bool WaitForText(const fs::path& file, const std::string& text, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (ReadFileBytes(file).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

void StopProcess(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
}

// One program installation with its own data, user, profile and service
// folders (nothing of the machine's own is read or written).
class Installation {
public:
    explicit Installation(const std::string& config, const std::string& language = {})
    {
        fs::create_directories(Program());
        WriteFileBytes(Program() / "config.ini", config);
        WriteFileBytes(Program() / "language.ini", language.empty() ? LabLanguage("") : language);
        fs::copy(fwtest::LabFolder() / "bitmaps", Program() / "bitmaps", fs::copy_options::recursive);
        for (const fs::path& p : {Common(), User(), Config(), Etc(), RuntimeFolder(), Home()})
            fs::create_directories(p);
    }

    fs::path Root() const { return m_dir.path(); }
    fs::path Program() const { return m_dir / "program"; }
    fs::path Common() const { return m_dir / "common"; }
    fs::path User() const { return m_dir / "user"; }
    fs::path Config() const { return m_dir / "config"; }
    fs::path Etc() const { return m_dir / "etc"; }
    fs::path RuntimeFolder() const { return m_dir / "run"; }
    fs::path Home() const { return m_dir / "home"; }
    // Where the running copy and a second start meet.
    fs::path Profile() const { return Config() / "Dunmere"; }
    fs::path Data() const { return Common() / "SampleLab" / "Demo"; }

    // Further variables for the next starts (an empty value removes one).
    void SetVariable(const std::string& name, const std::string& value) { m_extra[name] = value; }
    // Makes every folder but the program folder the given user's, and starts
    // the program as that user.
    void RunAs(uid_t uid, gid_t gid)
    {
        m_uid = uid;
        m_gid = gid;
        ::chmod(Root().c_str(), 0755);
        // The build folder may lie where only its owner can enter (a clone in
        // a private home): the user runs a copy of the program.
        fs::create_directories(Root() / "bin");
        fs::copy_file(ProgramFile(), Root() / "bin" / "framewright", fs::copy_options::overwrite_existing);
        ::chmod((Root() / "bin").c_str(), 0755);
        ::chmod((Root() / "bin" / "framewright").c_str(), 0755);
        m_programFile = Root() / "bin" / "framewright";
        for (const fs::path& p : {Common(), User(), Config(), Etc(), RuntimeFolder(), Home()}) {
            for (const auto& e : fs::recursive_directory_iterator(p))
                (void)::lchown(e.path().c_str(), uid, gid);
            (void)::chown(p.c_str(), uid, gid);
        }
        m_switch = true;
    }

    QProcessEnvironment Environment(bool quitWhenShown) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("FW_PROGRAM_DIR", QString::fromStdString(Program().string()));
        env.insert("FW_COMMON_APPDATA_DIR", QString::fromStdString(Common().string()));
        env.insert("FW_APPDATA_DIR", QString::fromStdString(User().string()));
        env.insert("FW_CONFIG_DIR", QString::fromStdString(Config().string()));
        env.insert("FW_COMMON_CONFIG_DIR", QString::fromStdString(Etc().string()));
        env.insert("FW_SERVICE_RUNTIME_DIR", QString::fromStdString(RuntimeFolder().string()));
        env.insert("FW_TEMP_DIR", QString::fromStdString(Home().string()));
        env.insert("HOME", QString::fromStdString(Home().string()));
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
            env.remove(name);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        if (quitWhenShown)
            env.insert("FW_QUIT_AFTER_START", "1");
        else
            env.remove("FW_QUIT_AFTER_START");
        for (const auto& [name, value] : m_extra) {
            if (value.empty())
                env.remove(QString::fromStdString(name));
            else
                env.insert(QString::fromStdString(name), QString::fromStdString(value));
        }
        return env;
    }

    void Start(QProcess& process, const QStringList& args, bool quitWhenShown) const
    {
        process.setProcessEnvironment(Environment(quitWhenShown));
        if (m_switch) {
            const uid_t uid = m_uid;
            const gid_t gid = m_gid;
            process.setChildProcessModifier([uid, gid] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                    ::_exit(126);
            });
        }
        process.start(QString::fromStdString((m_programFile.empty() ? ProgramFile() : m_programFile).string()), args);
    }

    RunResult Run(const QStringList& args = {}) const
    {
        QProcess process;
        Start(process, args, true);
        RunResult r;
        if (!process.waitForFinished(240000)) {
            process.kill();
            process.waitForFinished();
        }
        r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        r.out = process.readAllStandardOutput().toStdString();
        r.err = process.readAllStandardError().toStdString();
        return r;
    }

    // Starts a first copy that stays, and waits until it listens.
    bool StartFirst(QProcess& first, const QStringList& args = {}) const
    {
        Start(first, args, false);
        if (!first.waitForStarted(10000))
            return false;
        const fs::path socket = Profile() / "Framewright.socket";
        for (int i = 0; i < 2400 && !fs::exists(socket) && first.state() == QProcess::Running; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return fs::exists(socket);
    }

private:
    TempDir m_dir;
    std::map<std::string, std::string> m_extra;
    bool m_switch = false;
    fs::path m_programFile;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};

TEST(Startup, PlainConfigurationMakesTheFoldersAndShowsTheMainWindow)
{
    Installation inst(LabConfig("LOG_FILE", "framewright.log"));
    // The camera agent's pictures are still to be read: the start keeps them
    // (on a slow start the first tick may already have asked for them).
    fs::create_directories(inst.Profile());
    WriteFileBytes(inst.Profile() / "agent.txt", "twaincameramanufacturer=Acme\n");
    const fs::path data = inst.Common() / "SampleLab" / "Demo";
    fs::create_directories(data / "content");
    // As earlier versions left it.
    fs::permissions(data, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    WriteFileBytes(data / "content" / "default.htm", "<p>start</p>");

    const RunResult r = inst.Run();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(kShown), std::string::npos) << r.err;

    EXPECT_TRUE(fs::is_directory(data));
    EXPECT_TRUE(fs::is_directory(inst.Common() / "SampleLab" / "Dockferry"));
    EXPECT_TRUE(fs::is_directory(inst.User() / "SampleLab" / "Demo" / "Products" / "Album"));
    // The customer's folders are the customer's alone.
    for (const fs::path& folder : {inst.User() / "SampleLab", inst.User() / "SampleLab" / "Demo",
                                   inst.Common() / "SampleLab", data})
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
    const std::string log = ReadFileBytes(inst.User() / "SampleLab" / "Demo" / "framewright.log");
    EXPECT_TRUE(fs::exists(inst.Profile() / "agent.txt") ||
                log.find("CPictureImport: camera agent's pictures from ") != std::string::npos)
        << log;

    const fw::ProfileStore profile(inst.Config() / "Dunmere" / "Framewright.profile");
    EXPECT_EQ(profile.GetString("Settings", "PathToProg"), inst.Program().string());
    EXPECT_EQ(profile.GetString("Customer", "com-e-mail"), "yes");
}

// A new user's first start: the data folder is empty, and the program folder
// carries the lab's catalogue and pages in "lab", as the package lays them.
TEST(Startup, NewUsersFirstStartFillsTheDataFolderFromTheProgramFolderAndKeepsDownloads)
{
    Installation inst(LabConfig());
    const fs::path lab = inst.Program() / "lab";
    fs::create_directories(lab);
    for (const char* name : {"products.ini", "effects.ini", "symbols.ini", "backgrounds", "constellations", "effects",
                             "predefprods", "producttypes", "symbols", "content"})
        fs::copy(fwtest::LabFolder() / name, lab / name, fs::copy_options::recursive);
    // Already downloaded: a newer symbol library. Left over by a crash: a staging copy.
    const std::string downloaded = ReadFileBytes(lab / "symbols.ini") + "<!-- downloaded -->\n";
    fs::create_directories(inst.Data() / ".seed-x1y2z3" / "content");
    WriteFileBytes(inst.Data() / "symbols.ini", downloaded);

    RunResult r = inst.Run();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The lab's start page, listing the catalogue's products (the page's own
    // list without the program has no Design buttons).
    const std::string page = "framewright: start page file://" + (inst.Data() / "content" / "default.htm").string();
    EXPECT_NE(r.out.find(page + " loaded"), std::string::npos) << r.out << r.err;
    const size_t text = r.out.find("framewright: start page text:");
    ASSERT_NE(text, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Design", text), std::string::npos) << r.out;
    EXPECT_EQ(ReadFileBytes(inst.Data() / "products.ini"), ReadFileBytes(lab / "products.ini"));
    EXPECT_TRUE(fs::exists(inst.Data() / "producttypes"));
    EXPECT_EQ(ReadFileBytes(inst.Data() / "symbols.ini"), downloaded);
    EXPECT_FALSE(fs::exists(inst.Data() / ".seed-x1y2z3"));

    // The next start copies nothing again over what the lab sent since.
    WriteFileBytes(inst.Data() / "content" / "default.htm", "<p>The lab's newer start page</p>");
    r = inst.Run();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFileBytes(inst.Data() / "content" / "default.htm"), "<p>The lab's newer start page</p>");
    EXPECT_NE(r.out.find("The lab's newer start page"), std::string::npos) << r.out;
}

// The lab's server out of reach: the offline notice, a window of its own,
// shows while the program starts; the quit-after-start switch still ends it.
TEST(Startup, QuitAfterStartEndsWithTheOfflineNoticeOpen)
{
    Installation inst(LabConfig(), LabLanguage("http://127.0.0.1:1/"));
    fs::create_directories(inst.Data() / "content");
    WriteFileBytes(inst.Data() / "content" / "default.htm", "<p>start</p>");
    const RunResult r = inst.Run();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(kShown), std::string::npos) << r.err;
}

TEST(Startup, ScrambledConfigurationWinsOverThePlainOne)
{
    Installation inst(LabConfig("CONFIGID", "Plain"));
    WriteFileBytes(inst.Program() / "config.ini.crypto", fw::ScrambleText(LabConfig("CONFIGID", "Scrambled")));
    // A left-over hand-over of an earlier start goes.
    fs::create_directories(inst.Profile());
    WriteFileBytes(inst.Profile() / "agent.txt", "file=/old/a.jpg\npath=/old\n");

    const RunResult r = inst.Run();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::is_directory(inst.Common() / "SampleLab" / "Scrambled"));
    EXPECT_FALSE(fs::exists(inst.Common() / "SampleLab" / "Plain"));
    EXPECT_FALSE(fs::exists(inst.Profile() / "agent.txt"));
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
        EXPECT_TRUE(fs::is_empty(inst.Common())) << c.key;
        EXPECT_TRUE(fs::is_empty(inst.User())) << c.key;
    }
}

TEST(Startup, SecondStartHandsItsPictureToTheFirstThroughAReadOnlyProgramFolder)
{
    // A bare log name goes to the user's folder, not the program folder.
    Installation inst(LabConfig("LOG_FILE", "framewright.log"));
    const fs::path log = inst.User() / "SampleLab" / "Demo" / "framewright.log";
    fwtest::ReadOnlyFolder readOnly(inst.Program());
    if (!readOnly.Ok())
        GTEST_SKIP() << readOnly.Why();

    QProcess first;
    ASSERT_TRUE(inst.StartFirst(first)) << first.readAllStandardError().toStdString();

    const std::string picture = "/home/someone/My Pictures/a.jpg";
    const RunResult second = inst.Run({QString::fromStdString(picture)});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.out.find(kShown), std::string::npos);

    // The running copy took the picture and its folder, and the file is gone.
    EXPECT_TRUE(WaitForText(log, "CPictureImport: picture handed over: " + picture, 30000)) << ReadFileBytes(log);
    EXPECT_FALSE(fs::exists(inst.Profile() / "agent.txt"));
    EXPECT_EQ(first.state(), QProcess::Running);
    StopProcess(first);
    EXPECT_FALSE(fs::exists(inst.Program() / "agent.txt"));
    EXPECT_FALSE(fs::exists(inst.Program() / "framewright.log"));
}

TEST(Startup, SecondStartsPictureShowsInTheFirstsListAndEditor)
{
    Installation inst(LabConfig("LOG_FILE", "framewright.log"));
    const fs::path log = inst.User() / "SampleLab" / "Demo" / "framewright.log";
    const fs::path sample = fwtest::LabFolder() / "Products" / "Album" / "000002" / "000001.jpg";
    const fs::path opened = inst.Home() / "first" / "a.jpg";
    const fs::path folder = inst.Home() / "from the second";
    for (const fs::path& picture : {opened, folder / "b.jpg", folder / "c.jpg"}) {
        fs::create_directories(picture.parent_path());
        fs::copy_file(sample, picture);
    }

    // The first copy shows its own picture in the editor.
    QProcess first;
    ASSERT_TRUE(inst.StartFirst(first, {QString::fromStdString(opened.string())}))
        << first.readAllStandardError().toStdString();
    ASSERT_TRUE(WaitForText(log, "CMainView: showing " + opened.string(), 60000)) << ReadFileBytes(log);

    const fs::path handed = folder / "c.jpg";
    const RunResult second = inst.Run({QString::fromStdString(handed.string())});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.out.find(kShown), std::string::npos);

    // The tool panel's list shows the second start's folder, and the editor
    // its picture.
    EXPECT_TRUE(WaitForText(
        log, "CPictureImport: picture handed over: " + handed.string() + "; the list reads " + folder.string(), 30000))
        << ReadFileBytes(log);
    EXPECT_TRUE(
        WaitForText(log, "CThumnailListView: the list shows " + folder.string() + " with 2 pictures", 30000))
        << ReadFileBytes(log);
    EXPECT_TRUE(WaitForText(log, "CMainView: showing " + handed.string(), 30000)) << ReadFileBytes(log);
    EXPECT_FALSE(fs::exists(inst.Profile() / "agent.txt"));
    EXPECT_EQ(first.state(), QProcess::Running);
    StopProcess(first);
}

TEST(Startup, HandOverFileKeepsItsFormat)
{
    fwtest::TempDir dir;
    WriteFileBytes(fw::HandOverFilePath(dir.path()), "path=/older\r\n");
    ASSERT_TRUE(fw::WriteHandOverFile(dir.path(), "/home/someone/My Pictures/a.jpg"));
    EXPECT_EQ(ReadFileBytes(fw::HandOverFilePath(dir.path())),
              "file=/home/someone/My Pictures/a.jpg\r\npath=/home/someone/My Pictures\r\n");
    // Written beside and renamed: nothing else is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    std::string file, path;
    ASSERT_TRUE(fw::TakeHandOverFile(dir.path(), file, path));
    EXPECT_EQ(file, "/home/someone/My Pictures/a.jpg");
    EXPECT_EQ(path, "/home/someone/My Pictures");
    EXPECT_FALSE(fs::exists(fw::HandOverFilePath(dir.path())));

    // The camera agent's form is not a second start's: it stays.
    WriteFileBytes(fw::HandOverFilePath(dir.path()), "twaincameramanufacturer=Acme\r\n");
    EXPECT_FALSE(fw::TakeHandOverFile(dir.path(), file, path));
    EXPECT_TRUE(fs::exists(fw::HandOverFilePath(dir.path())));
}

TEST(Startup, SecondStartWhoseHandOverCannotBeWrittenSaysSoAndFails)
{
    Installation inst(LabConfig("LOG_FILE", "framewright.log"));
    const fs::path log = inst.User() / "SampleLab" / "Demo" / "framewright.log";
    QProcess first;
    ASSERT_TRUE(inst.StartFirst(first)) << first.readAllStandardError().toStdString();
    // A folder in the hand-over file's place that cannot be removed.
    fs::create_directories(inst.Profile() / "agent.txt" / "busy");

    const RunResult second = inst.Run({"/pictures/b.jpg"});
    EXPECT_EQ(second.exitCode, 1) << second.err;
    EXPECT_NE(second.err.find("The picture /pictures/b.jpg could not be handed to the running copy"),
              std::string::npos)
        << second.err;
    EXPECT_NE(ReadFileBytes(log).find("could not be handed to the running copy"), std::string::npos);
    StopProcess(first);
}

// A first copy too busy to answer for seconds (a loaded machine): later
// starts wait for it and hand over, or say they could not; none goes on
// as a copy of its own or drops its picture.
TEST(Startup, SecondStartsWaitForABusyFirstCopy)
{
    Installation inst(LabConfig());
    fw::CSingleInstance running(inst.Profile());
    ASSERT_EQ(running.Claim(0), 0);
    ASSERT_TRUE(running.StartListening());
    int activated = 0, notified = 0;
    bool pictureArrived = false;
    QObject::connect(&running, &fw::CSingleInstance::activateRequested, [&] { ++activated; });
    // The starts share one hand-over file: a later one may replace an
    // earlier one's before it is read, so the notices are counted.
    QObject::connect(&running, &fw::CSingleInstance::handOverWritten, [&] {
        ++notified;
        std::string file, path;
        if (fw::TakeHandOverFile(running.Folder(), file, path))
            pictureArrived = pictureArrived || file == "/pictures/b.jpg";
    });

    constexpr int kStarts = 8;
    std::vector<std::unique_ptr<QProcess>> starts;
    for (int i = 0; i < kStarts; ++i) {
        starts.push_back(std::make_unique<QProcess>());
        inst.Start(*starts.back(), {"/pictures/b.jpg"}, true);
    }
    // Busy: nothing is answered until the starts have long been asking.
    std::this_thread::sleep_for(std::chrono::seconds(8));
    QElapsedTimer clock;
    clock.start();
    auto running_ = [&] {
        return std::any_of(starts.begin(), starts.end(),
                           [](const auto& p) { return p->state() != QProcess::NotRunning; });
    };
    while (running_() && clock.elapsed() < 240000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        for (auto& p : starts)
            p->waitForFinished(0);
    }
    int told = 0;
    for (auto& p : starts) {
        ASSERT_EQ(p->state(), QProcess::NotRunning);
        const std::string out = p->readAllStandardOutput().toStdString();
        const std::string err = p->readAllStandardError().toStdString();
        EXPECT_EQ(out.find(kShown), std::string::npos) << "a second main window: " << out;
        if (p->exitCode() != 0) {
            EXPECT_EQ(p->exitCode(), 1) << err;
            EXPECT_NE(err.find("could not be handed to the running copy"), std::string::npos) << err;
            ++told;
        }
    }
    // Those that ended well were answered and left their picture.
    QCoreApplication::processEvents();
    EXPECT_EQ(activated, kStarts - told);
    EXPECT_EQ(notified, kStarts - told) << "a start ended well without handing its picture over";
    EXPECT_TRUE(pictureArrived || told == kStarts);
}

TEST(Startup, DataFolderThatCannotBeMadeEndsTheStartWithItsName)
{
    Installation inst(LabConfig());
    // A file where the shared data folder's parent should be.
    WriteFileBytes(inst.Root() / "blocked", "x");
    inst.SetVariable("FW_COMMON_APPDATA_DIR", (inst.Root() / "blocked").string());
    const RunResult r = inst.Run();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.find(kShown), std::string::npos);
    EXPECT_NE(r.err.find("The folder " + (inst.Root() / "blocked" / "SampleLab" / "Demo").string() +
                         " cannot be created"),
              std::string::npos)
        << r.err;
}

// The desktop user's road on the sample lab: not root, the upload service
// running (its control socket answers code 200 from any local user, as the
// installed service does), the lab server answering the connection check,
// and a products file of the wrong version.
TEST(Startup, UnprivilegedUserOnTheSampleLabGoesOnlineAndSeesTheCatalogueError)
{
    fw::CLabServer lab;
    ASSERT_TRUE(lab.Start());
    lab.AddRoute("GET", "/", [](const fw::LabRequest&, fw::LabAnswer& a) { a.body = "OK"; });

    // The sample lab's language file, its connection check pointed at this server.
    const std::string language = LabLanguage(lab.Url("/"));
    ASSERT_NE(language.find("CHECKNET_SERVER=" + lab.Url("/")), std::string::npos);
    lab.AddFile("/pricelist.xml", "<?xml version=\"1.0\"?><PriceList><PriceListCategoryData><Products/>"
                                  "</PriceListCategoryData></PriceList>");
    const std::string config =
        LabConfig("LOG_FILE", "framewright.log") + "UPDATE_PRICE_URL=" + lab.Url("/pricelist.xml") + "\n";
    Installation inst(config, language);
    const fs::path log = inst.User() / "SampleLab" / "Demo" / "framewright.log";

    // The sample catalogue with a products file of another version.
    fs::create_directories(inst.Data());
    std::string products = ReadFileBytes(fwtest::LabFolder() / "products.ini");
    const size_t version = products.find("<version>3</version>");
    ASSERT_NE(version, std::string::npos);
    products.replace(version, 20, "<version>2</version>");
    WriteFileBytes(inst.Data() / "products.ini", products);

    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody)
            GTEST_SKIP() << "no user \"nobody\" to run the program as";
        inst.RunAs(nobody->pw_uid, nobody->pw_gid);
    }
    // The service, as the installed one runs: another user's, answering anyone.
    fwtest::StubService service(fw::SERVICE_RUNNING, inst.RuntimeFolder());
    ASSERT_TRUE(service.ok());

    QProcess program;
    inst.Start(program, {}, false);
    if (!program.waitForStarted(10000)) {
        if (::geteuid() == 0)
            GTEST_SKIP() << "the program cannot be started as user nobody: " << program.errorString().toStdString();
        FAIL() << program.errorString().toStdString();
    }
    auto requested = [&lab](const std::string& path) {
        for (const fw::LabRequest& r : lab.Requests())
            if (r.path == path)
                return true;
        return false;
    };
    // Online: the check reaches the lab, then the price list (older than a
    // day, as it is missing) is fetched from it.
    for (int i = 0; i < 600 && !requested("/pricelist.xml") && program.state() == QProcess::Running; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    WaitForText(log, "Catalogue: Format version of products definition must be 3", 30000);
    if (program.state() == QProcess::NotRunning && program.exitCode() == 126)
        GTEST_SKIP() << "the program could not be started as another user";
    EXPECT_EQ(program.state(), QProcess::Running) << program.readAllStandardError().toStdString();
    StopProcess(program);

    EXPECT_TRUE(requested("/")) << "the connection check never asked the lab";
    EXPECT_TRUE(requested("/pricelist.xml")) << "the program did not go online";

    // The probe woke the service, as the user, and no "not running" box came up.
    const auto controls = service.Controls();
    ASSERT_FALSE(controls.empty());
    EXPECT_EQ(controls.front(), fw::SERVICE_CONTROL_SCAN_JOBS);
    if (::geteuid() == 0) {
        EXPECT_NE(service.PeerUids().front(), 0u);
    }
    const std::string text = ReadFileBytes(log);
    EXPECT_EQ(text.find("Upload service not running."), std::string::npos) << text;
    // The catalogue's error reached the user's box and the log.
    EXPECT_NE(text.find("Catalogue: Format version of products definition must be 3"), std::string::npos) << text;
}

} // namespace
