/*
 * Sets up the program's resources and answers questions about them: configuration, language and
 * content texts, named settings, skin pictures and button skins. LoadProgramFolder does the main
 * work in a fixed order, since the folder it stores is the root for the configuration and the skin
 * pictures, and the configuration decides how the language file is read. Texts are then looked up
 * by key, skins by name. The free functions stand apart from this state: they register font
 * substitutes, start programs and name the operating system, the latter once as a fixed Windows
 * version and once from the running Linux system.
 */
#include "core/framewrightapp.h"

#include "core/allocatortuning.h"
#include "core/shared/scramble.h"
#include "core/shared/textutil.h"
#include "platform/asciitext.h"
#include "platform/launch.h"

#include <QFont>
#include <QMessageBox>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string_view>
#include <iostream>

#include <fcntl.h>
#include <unistd.h>

namespace fw {

namespace {

// ReadVersionFile gives this when the file cannot be opened or read; a file that is merely empty
// gives an empty text instead.
constexpr const char* kDefaultVersionStamp = "20000101000000";

// One row of the table below: name is the key passed to GetButtonSkin, stem the part of the
// picture file names that sets this skin apart.
struct StandardSkin {
    const char* name;
    const char* stem;
    ColorRef textColor;
    bool rounded;
};

constexpr ColorRef kSkinGray = MakeColorRef(122, 118, 153);
constexpr ColorRef kSkinWhite = MakeColorRef(255, 255, 255);

// The array size must follow the number of rows. With fewer rows than the size, the rest would
// hold null names and stems, which cannot be made into strings when the skins are created.
constexpr std::array<StandardSkin, 13> kStandardSkins = {{
    {"BUTTON_LIGHTGRAY_RECT", "lightgrayrect", kSkinGray, false},
    {"BUTTON_BLUE_RECT", "bluerect", kSkinWhite, false},
    {"BUTTON_BLUEARROWDOWN_RECT", "bluearrowdownrect", kSkinWhite, false},
    {"BUTTON_BLUEARROWDOWN_ROUNDED", "bluearrowdownrounded", kSkinWhite, true},
    {"BUTTON_LIGHTGRAY_ROUNDED", "lightgrayrounded", kSkinGray, true},
    {"BUTTON_BLUEBACK", "blueback", kSkinWhite, false},
    {"BUTTON_BLUEGRAYBACK", "bluegrayback", kSkinWhite, false},
    {"BUTTON_BLUECONTINUE", "bluecontinue", kSkinWhite, false},
    {"BUTTON_GREENCONTINUE", "greencontinue", kSkinWhite, false},
    {"BUTTON_GREEN", "green", kSkinWhite, false},
    {"BUTTON_BLUEGRAY", "bluegray", kSkinWhite, false},
    {"BUTTON_BLUE", "blue", kSkinWhite, false},
    {"BUTTON_ADDPHOTO", "addphoto", kSkinWhite, false},
}};

// The stem "blueback" with the suffix "_left.png" gives "button_blueback_left.png".
std::string SkinFileName(std::string_view stem, const char* suffix)
{
    return "button_" + std::string(stem) + suffix;
}

void ShowLaunchFailure(const std::string& path, const std::string& error)
{
    // A message box needs a full QApplication. Without one, or with only a QCoreApplication, the
    // cast gives null and the message goes to stderr, which is also the only place where the error
    // text appears.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QMessageBox::warning(nullptr, QStringLiteral("Can't launch program"),
                             QString::fromStdString(path));
        return;
    }
    std::cerr << "Can't launch program: " << path << " (" << error << ")\n";
}

// Null selects ShowLaunchFailure, see LaunchProgram.
LaunchFailureNotifier g_launchFailureNotifier = nullptr;

// A skin picture in the given format; null when it is missing or unreadable.
QImage LoadImageAs(const std::filesystem::path& path, QImage::Format format)
{
    // SkinImagePath answers a refused name with an empty path, which ends here as a null picture.
    if (path.empty())
        return {};
    QImage image(QString::fromStdString(path.string()));
    if (image.isNull())
        return {};
    return image.convertToFormat(format);
}

} // namespace

// ---- Application object ------------------------------------------------------

CFramewrightApp::CFramewrightApp(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Framewright"));
    RegisterFontSubstitutes();
    TuneAllocator();
    // The toolkit blits a tall picture (a scroll bar's groove) in parts on
    // its global pool while the window waits. A pool thread started then
    // maps its stack and waits for the address space's lock, which readers
    // of camera photos hold as they fault their buffers in: the window
    // waited tens of ms. Threads once started are kept.
    QThreadPool::globalInstance()->setExpiryTimeout(-1);
}

CFramewrightApp::~CFramewrightApp()
{
    // This runs before the QApplication base is torn down, so the skins go while the toolkit still
    // exists. Pointers handed out by GetButtonSkin end here too.
    FreeButtonSkins();
}

CFramewrightApp* GetFramewrightApp()
{
    // Null when there is no application object yet or when it is of another class.
    return qobject_cast<CFramewrightApp*>(QCoreApplication::instance());
}

// Returns -1 for an empty path or one that is no folder, and then leaves the earlier folder, texts
// and skins as they were. 0 says only that the folder exists; a missing configuration file is not
// reported.
int CFramewrightApp::LoadProgramFolder(const std::filesystem::path& folder)
{
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec))
        return -1;
    // Stored first, because both calls below build their paths from it.
    m_strProgramFolder = folder.string();
    ReadConfiguration();
    CreateStandardButtonSkins();
    return 0;
}

void CFramewrightApp::ReadConfiguration()
{
    const std::filesystem::path program(m_strProgramFolder);
    std::error_code ec;

    // Emptied before loading, so that a second read does not start from the entries of the first.
    m_Config.Close();
    m_Config.Clear();
    const auto crypto = program / "config.ini.crypto";
    // The ".crypto" file wins: when it exists, config.ini is not read even if it is there as well.
    if (std::filesystem::exists(crypto, ec)) {
        m_Config.SetFirstKeyText(FirstKeyText());
        m_Config.SetSecondKeyText(SecondKeyText());
        m_Config.Load(crypto);
    } else {
        // The same object may still carry the key texts of an earlier read, so they are reset
        // before the plain file is loaded.
        m_Config.SetFirstKeyText({});
        m_Config.SetSecondKeyText({});
        m_Config.Load(program / "config.ini");
    }
    m_Config.Close();

    m_LanguageTexts.Close();
    m_LanguageTexts.Clear();
    // This has to come after the configuration is loaded. Only the exact value "no" turns the key
    // texts off; "No" or a missing entry keeps them.
    const bool scrambled = GetConfigValue("ENCRYPT_PROD_XML") != "no";
    m_LanguageTexts.SetFirstKeyText(scrambled ? FirstKeyText() : std::string());
    m_LanguageTexts.SetSecondKeyText(scrambled ? SecondKeyText() : std::string());
    const auto language = program / "language.ini";
    if (std::filesystem::exists(language, ec))
        m_LanguageTexts.Load(language);
    m_LanguageTexts.Close();
}

void CFramewrightApp::CreateStandardButtonSkins()
{
    // Registering replaces skins of the same name, so after a second LoadProgramFolder the skin
    // pointers fetched earlier are no longer valid.
    for (const StandardSkin& skin : kStandardSkins)
        RegisterButtonSkin(skin.name,
                           CreateButtonSkin(skin.stem, "Verdana", 11, true, skin.textColor, skin.rounded));
}

// ---- Texts, configuration, named values ----------------------------------------

std::string CFramewrightApp::GetText(std::string_view key) const
{
    return ExpandLineBreaks(m_LanguageTexts.GetValue(std::string(key)));
}

std::string CFramewrightApp::GetConfigValue(std::string_view key) const
{
    // Given as stored, while GetText and GetContentText pass their values through
    // ExpandLineBreaks.
    return m_Config.GetValue(std::string(key));
}

ColorRef CFramewrightApp::GetConfigColor(std::string_view key) const
{
    // Six hex digits in the order red, green, blue: "7A7699" gives 7*16+10 = 122, then 118 and
    // 153. Characters after the sixth are ignored. A shorter value or a character that is no hex
    // digit, such as a leading "#", gives 0 for the whole colour.
    const std::string& value = m_Config.GetValue(std::string(key));
    if (value.size() < 6)
        return 0;
    int channels[3] = {};
    for (int i = 0; i < 3; ++i) {
        const int high = HexDigitValue(value[2 * i]);
        const int low = HexDigitValue(value[2 * i + 1]);
        if (high < 0 || low < 0)
            return 0;
        channels[i] = high * 16 + low;
    }
    return MakeColorRef(channels[0], channels[1], channels[2]);
}

QColor CFramewrightApp::GetConfigQColor(std::string_view key) const
{
    // fromRgb ignores the alpha of its argument, so the result is opaque.
    return QColor::fromRgb(ArgbFromColorRef(GetConfigColor(key), 255));
}

std::string CFramewrightApp::GetContentText(std::string_view key) const
{
    return ExpandLineBreaks(m_ContentTexts.GetValue(std::string(key)));
}

void CFramewrightApp::LoadContentTexts()
{
    m_ContentTexts.Close();
    m_ContentTexts.Clear();
    // The data folder must be set before this call. Without it the texts stay empty, since the old
    // ones are already cleared.
    if (m_strDataFolder.empty())
        return;
    const auto file = std::filesystem::path(m_strDataFolder) / "content" / "text.ini";
    std::error_code ec;
    if (std::filesystem::exists(file, ec))
        m_ContentTexts.Load(file);
    m_ContentTexts.Close();
}

std::string CFramewrightApp::GetSetting(std::string_view name) const
{
    return m_Settings.GetValue(std::string(name));
}

void CFramewrightApp::SetSetting(std::string_view name, std::string_view value)
{
    m_Settings.SetValue(std::string(name), std::string(value));
}

void CFramewrightApp::SetSettingInt(std::string_view name, int value)
{
    // Kept as decimal text, so GetSetting returns -5 as "-5".
    SetSetting(name, std::to_string(value));
}

void CFramewrightApp::ClearSettings()
{
    m_Settings.Clear();
}

// ---- Skin images ----------------------------------------------------------------

std::filesystem::path CFramewrightApp::SkinImagePath(std::string_view file) const
{
    const std::filesystem::path name(file);
    // A rooted name must be refused here, because joining a folder with an absolute path drops the
    // folder and keeps only the name.
    if (m_strProgramFolder.empty() || name.empty() || name.has_root_path())
        return {};
    // Whole parts are compared: "a/../b.png" is refused although it would stay inside the folder,
    // while "a..b.png" passes.
    for (const auto& part : name)
        if (part == "..")
            return {};
    return std::filesystem::path(m_strProgramFolder) / "bitmaps" / name;
}

QImage CFramewrightApp::LoadSkinBitmap(std::string_view file) const
{
    return LoadImageAs(SkinImagePath(file), QImage::Format_ARGB32_Premultiplied);
}

QImage CFramewrightApp::LoadSkinHBitmap(std::string_view file) const
{
    // RGB32 carries no alpha channel, so the picture is opaque; LoadSkinBitmap keeps the
    // transparency.
    return LoadImageAs(SkinImagePath(file), QImage::Format_RGB32);
}

QIcon CFramewrightApp::LoadSkinIcon(std::string_view file) const
{
    const QImage image = LoadSkinBitmap(file);
    if (image.isNull())
        return {};
    return QIcon(QPixmap::fromImage(image));
}

bool CFramewrightApp::SkinImageExists(std::string_view file) const
{
    const auto path = SkinImagePath(file);
    std::error_code ec;
    // Tells only that the path exists. The file may still fail to load as a picture, and
    // LoadSkinBitmap then returns a null image.
    return !path.empty() && std::filesystem::exists(path, ec);
}

// ---- Button skins ----------------------------------------------------------------

std::unique_ptr<CButtonSkin> CFramewrightApp::CreateButtonSkin(std::string_view stem, std::string_view font,
                                                               int size, bool bold, ColorRef textColor,
                                                               bool rounded) const
{
    auto skin = std::make_unique<CButtonSkin>();
    // Builds one state of the button from three pictures, left end, middle and right end, with the
    // same font and colour settings for each state.
    auto makePart = [&](const char* left, const char* middle, const char* right) {
        auto part = std::make_unique<CButtonSkinPart>(LoadSkinBitmap(SkinFileName(stem, left)),
                                                      LoadSkinBitmap(SkinFileName(stem, middle)),
                                                      LoadSkinBitmap(SkinFileName(stem, right)), textColor);
        part->SetFontName(std::string(font));
        part->SetFontSize(size);
        part->SetBold(bold);
        part->SetRounded(rounded);
        return part;
    };

    auto normal = makePart("_left.png", "_middle.png", "_right.png");
    // The result is not consulted: the normal part is set in either case, so the skin has one even
    // when its pictures are missing.
    normal->CreateResources();
    skin->SetPart(CButtonSkin::kNormal, std::move(normal));

    auto hover = makePart("_left_hover.png", "_middle_hover.png", "_right_hover.png");
    // Hover pictures are optional. When the resources cannot be made, the part is dropped and the
    // skin has no hover state of its own.
    if (hover->CreateResources())
        skin->SetPart(CButtonSkin::kHover, std::move(hover));
    return skin;
}

void CFramewrightApp::RegisterButtonSkin(const std::string& name, std::unique_ptr<CButtonSkin> skin)
{
    // emplace leaves an existing entry alone, so the old skin has to be erased first. That
    // destroys it, along with the validity of pointers to it.
    m_ButtonSkins.erase(name);
    m_ButtonSkins.emplace(name, std::move(skin));
}

CButtonSkin* CFramewrightApp::GetButtonSkin(const std::string& name) const
{
    auto it = m_ButtonSkins.find(name);
    // The map keeps ownership; callers must not delete the skin. An unknown name gives null.
    return it == m_ButtonSkins.end() ? nullptr : it->second.get();
}

void CFramewrightApp::FreeButtonSkins()
{
    m_ButtonSkins.clear();
}

// ---- Log and version stamps -------------------------------------------------------

void CFramewrightApp::WriteLog(std::string_view text) const
{
    if (m_strLogFile.empty())
        return;
    // Opened for appending and closed again for each entry, so no handle is held between calls.
    // When the file cannot be opened, the entry is dropped silently.
    FILE* file = std::fopen(m_strLogFile.c_str(), "ab");
    if (!file)
        return;
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    std::fprintf(file, "****** %04d-%02d-%02d %02d:%02d:%02d ******\r\n", local.tm_year + 1900,
                 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    // Written by length, because a string_view need not end in a zero byte, and not as a format,
    // so "%" in the text stays as it is.
    std::fwrite(text.data(), 1, text.size(), file);
    std::fputs("\r\n*********************************\r\n\r\n", file);
    std::fclose(file);
}

std::string CFramewrightApp::ReadVersionFile(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return kDefaultVersionStamp;
    // Room for 50 bytes and a final zero, which the zero fill provides however much is read.
    char buffer[51] = {};
    ssize_t got = 0;
    // read may deliver less than asked for, so it is repeated until 50 bytes are there or the file
    // ends. An error on the way discards what was already read.
    while (got < 50) {
        const ssize_t n = ::read(fd, buffer + got, static_cast<size_t>(50 - got));
        if (n < 0) {
            ::close(fd);
            return kDefaultVersionStamp;
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    // The text ends at the first zero byte, even if more was read.
    std::string text(buffer);
    const char* blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    // For " 12\n" the first non-blank is at 1 and the last at 2, so 2 - 1 + 1 = 2 characters
    // remain: "12". Blanks alone have already returned "".
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// ---- Fonts ---------------------------------------------------------------------

void RegisterFontSubstitutes()
{
    // Metric-compatible where one exists (Liberation for the Arial, Times and
    // Courier families), else the closest installed face.
    static const struct {
        const char* face;
        // In order of preference: the second face serves where the first is not installed.
        const char* substitutes[2];
    } kTable[] = {
        {"Arial", {"Liberation Sans", "DejaVu Sans"}},
        {"Helvetica", {"Liberation Sans", "DejaVu Sans"}},
        {"Arial Narrow", {"Liberation Sans Narrow", "Liberation Sans"}},
        {"Microsoft Sans Serif", {"Liberation Sans", "DejaVu Sans"}},
        {"MS Sans Serif", {"Liberation Sans", "DejaVu Sans"}},
        {"MS Shell Dlg", {"Liberation Sans", "DejaVu Sans"}},
        {"MS Shell Dlg 2", {"Liberation Sans", "DejaVu Sans"}},
        {"Segoe UI", {"Liberation Sans", "DejaVu Sans"}},
        {"Times New Roman", {"Liberation Serif", "DejaVu Serif"}},
        {"Times", {"Liberation Serif", "DejaVu Serif"}},
        {"Courier New", {"Liberation Mono", "DejaVu Sans Mono"}},
        {"Courier", {"Liberation Mono", "DejaVu Sans Mono"}},
        {"Verdana", {"DejaVu Sans", "Liberation Sans"}},
        {"Tahoma", {"DejaVu Sans", "Liberation Sans"}},
        {"Trebuchet MS", {"DejaVu Sans", "Liberation Sans"}},
        {"Georgia", {"DejaVu Serif", "Liberation Serif"}},
        {"Lucida Console", {"DejaVu Sans Mono", "Liberation Mono"}},
    };
    for (const auto& entry : kTable) {
        const QString face = QString::fromLatin1(entry.face);
        // A face that already has substitutes keeps them, which also makes a repeated call
        // harmless: insertSubstitutions would otherwise be asked to add to the list again.
        if (!QFont::substitutes(face).isEmpty())
            continue;
        QFont::insertSubstitutions(face, {QString::fromLatin1(entry.substitutes[0]),
                                          QString::fromLatin1(entry.substitutes[1])});
    }
}

// ---- Starting programs -----------------------------------------------------------

void SetLaunchFailureNotifier(LaunchFailureNotifier notifier)
{
    // Passing nullptr brings back the built-in message.
    g_launchFailureNotifier = notifier;
}

int LaunchProgram(const std::filesystem::path& path, bool wait)
{
    const LaunchResult result = LaunchProgram(path, {}, wait ? LaunchWait::Yes : LaunchWait::No);
    if (!result.started) {
        (g_launchFailureNotifier ? g_launchFailureNotifier : ShowLaunchFailure)(path.string(), result.error);
        return -1;
    }
    // Without waiting, 0 means only that the program was started. With waiting, the caller gets
    // the program's own exit code.
    return wait ? result.exitCode : 0;
}

// ---- Operating system version ------------------------------------------------------

OsVersionRecord CurrentOsVersionRecord()
{
    // A fixed answer, not a query of the system: NT 6.0, which OsVersionCodeFor turns into 110 and
    // OsVersionNameFor into "Windows Vista". GetOsVersionName names the real system.
    OsVersionRecord record;
    record.platform = OsVersionRecord::NT;
    record.major = 6;
    record.minor = 0;
    return record;
}

// The codes run from 101 to 110 without gaps because OsVersionNameFor uses them as an index; 0
// stands for an unknown version.
int OsVersionCodeFor(const OsVersionRecord& record)
{
    switch (record.platform) {
    case OsVersionRecord::Win32s:
        return 101;
    case OsVersionRecord::Windows9x:
        if (record.major != 4)
            return 0;
        switch (record.minor) {
        case 0: return 102;
        case 10: return 103;
        case 90: return 104;
        default: return 0;
        }
    case OsVersionRecord::NT: {
        static const struct {
            int major, minor, code;
        } kNt[] = {{3, 51, 105}, {4, 0, 106}, {5, 0, 107}, {5, 1, 108}, {5, 2, 109}, {6, 0, 110}};
        // Both numbers must match exactly, so 5.1 gives 108 but 6.1 gives 0.
        for (const auto& entry : kNt)
            if (entry.major == record.major && entry.minor == record.minor)
                return entry.code;
        return 0;
    }
    default:
        return 0;
    }
}

std::string OsVersionNameFor(const OsVersionRecord& record)
{
    // The order must follow the codes: Windows9x 4.10 has code 103, and 103 - 101 = 2 picks "98".
    static const char* const kNames[] = {"3.1", "95", "98", "Me", "NT 3.51", "NT 4",
                                         "2000", "XP", "2003", "Vista"};
    std::string name = "Windows ";
    const int code = OsVersionCodeFor(record);
    if (code >= 101 && code <= 110)
        name += kNames[code - 101];
    if (!record.servicePack.empty())
        name += " " + record.servicePack;
    return name;
}

int GetOsVersionCode()
{
    return OsVersionCodeFor(CurrentOsVersionRecord());
}

namespace {

// One value of an os-release line: quoted (shell style) or plain.
std::string OsReleaseValue(std::string_view value)
{
    std::string out;
    if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
        const char quote = value.front();
        // Stops at the matching quote and ignores what follows it; if the closing quote is
        // missing, the rest of the line is taken.
        for (size_t i = 1; i < value.size() && value[i] != quote; ++i) {
            // A backslash escapes the next character only within double quotes, as in the shell;
            // within single quotes it is an ordinary character.
            if (quote == '"' && value[i] == '\\' && i + 1 < value.size())
                ++i;
            out += value[i];
        }
    } else {
        // A plain value ends at the first blank. Without a blank, find_first_of gives npos and
        // substr takes everything.
        out = std::string(value.substr(0, value.find_first_of(" \t")));
    }
    // Only printable text reaches the order.
    std::string clean;
    // Control characters are dropped. Bytes from 0x80 up pass, so UTF-8 letters survive; the cast
    // keeps them from counting as negative.
    for (const char c : out)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
            clean += c;
    return clean.size() > 200 ? clean.substr(0, 200) : clean;
}

} // namespace

std::string OsReleaseName(const std::string& osRelease)
{
    // PRETTY_NAME is preferred; NAME and VERSION serve only when it is missing or empty. When a
    // key occurs twice, the later line counts.
    std::string pretty, name, version;
    size_t pos = 0;
    while (pos < osRelease.size()) {
        size_t end = osRelease.find('\n', pos);
        if (end == std::string::npos)
            end = osRelease.size();
        std::string_view line(osRelease.data() + pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Advanced before the line is examined, so that skipping a line without "=" cannot repeat
        // it forever.
        pos = end + 1;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view key = line.substr(0, eq);
        if (key == "PRETTY_NAME")
            pretty = OsReleaseValue(line.substr(eq + 1));
        else if (key == "NAME")
            name = OsReleaseValue(line.substr(eq + 1));
        else if (key == "VERSION")
            version = OsReleaseValue(line.substr(eq + 1));
    }
    // NAME=Example and VERSION=5 give "Example 5", to which the end of the function adds "
    // (Linux)".
    if (pretty.empty())
        pretty = version.empty() ? name : name + " " + version;
    if (pretty.empty())
        return "Linux";
    // The lower-case copy serves only the search for "linux"; the name returned keeps its own
    // spelling.
    std::string lower = pretty;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("linux") == std::string::npos ? pretty + " (Linux)" : pretty;
}

std::string GetOsVersionName()
{
    // The first file that opens decides, even if it holds no usable name; the second is tried only
    // when the first cannot be opened.
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            continue;
        std::string text;
        text.resize(16384);
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        // At most 16384 bytes are used. A shorter file sets the stream's fail state, but gcount
        // still tells how much arrived, and the buffer is cut to that.
        text.resize(static_cast<size_t>(in.gcount()));
        return OsReleaseName(text);
    }
    return "Linux";
}

} // namespace fw
