#pragma once
// The desktop program's application object: its language, configuration,
// in-memory and content text tables, its folders, the skin images and
// button skins, the log and the version stamps. There is one, reached with
// GetFramewrightApp().
//
// Tests and tools that need the texts, colours and skins without the whole
// start-up construct it and call LoadProgramFolder with a folder laid out as
// the program folder (samples/lab/ is one).

#include "core/buttonskin.h"
#include "core/imagefile.h"
#include "core/shared/keyvaluefile.h"

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace fw {

class CFramewrightApp : public QApplication {
    Q_OBJECT

public:
    // argc must outlive the application (QApplication keeps a reference).
    CFramewrightApp(int& argc, char** argv);
    ~CFramewrightApp() override;

    // ---- Set-up without the start-up -------------------------------------

    // Takes folder as the program folder, reads its configuration and
    // language file (ReadConfiguration) and builds the button skins
    // (CreateStandardButtonSkins). 0, or -1 when the folder does not exist.
    int LoadProgramFolder(const std::filesystem::path& folder);
    // From the program folder: "config.ini.crypto" (scrambled) when present,
    // else "config.ini"; then "language.ini", scrambled unless the
    // configuration's ENCRYPT_PROD_XML is "no". Missing files leave empty
    // tables. Earlier contents of both tables are dropped.
    void ReadConfiguration();
    // The thirteen named skins of the program's buttons.
    void CreateStandardButtonSkins();

    // ---- Texts, configuration, named values --------------------------------

    // Language text with "\n" pairs turned into line breaks; "" when missing.
    std::string GetText(std::string_view key) const;
    QString GetQText(std::string_view key) const { return QString::fromStdString(GetText(key)); }
    // Configuration value as stored; "" when missing.
    std::string GetConfigValue(std::string_view key) const;
    // A configuration value of six hex digits RRGGBB; a missing, short or
    // malformed value gives black, a longer one is cut after six characters.
    ColorRef GetConfigColor(std::string_view key) const;
    QColor GetConfigQColor(std::string_view key) const;
    // Content text of the downloaded content package, line breaks expanded.
    std::string GetContentText(std::string_view key) const;
    // Reloads <data folder>/content/text.ini (plain); empty when missing.
    void LoadContentTexts();

    // Named values kept in memory only (also the variables of the pages).
    std::string GetSetting(std::string_view name) const;
    void SetSetting(std::string_view name, std::string_view value);
    void SetSettingInt(std::string_view name, int value);
    void ClearSettings();

    // ---- Skin images --------------------------------------------------------
    // file is a name inside <program folder>/bitmaps; a name that would lead
    // out of that folder (absolute, "..") reads as missing.

    // 32-bit ARGB (premultiplied) copy of the image; null when unreadable.
    QImage LoadSkinBitmap(std::string_view file) const;
    // The image as an opaque bitmap (no alpha; the rounded buttons key out
    // magenta themselves); null when unreadable.
    QImage LoadSkinHBitmap(std::string_view file) const;
    // Null icon when unreadable.
    QIcon LoadSkinIcon(std::string_view file) const;
    bool SkinImageExists(std::string_view file) const;
    // The path of a skin image, empty for a name that leaves the folder.
    std::filesystem::path SkinImagePath(std::string_view file) const;

    // ---- Button skins -------------------------------------------------------

    // Normal state from "button_<stem>_left.png", "_middle", "_right"; the
    // hover state from the "_hover" variants, kept only when all three load.
    std::unique_ptr<CButtonSkin> CreateButtonSkin(std::string_view stem, std::string_view font,
                                                  int size, bool bold, ColorRef textColor,
                                                  bool rounded) const;
    // Stores the skin under the name, freeing a skin stored there before.
    void RegisterButtonSkin(const std::string& name, std::unique_ptr<CButtonSkin> skin);
    // The skin, owned by the application; nullptr when there is none.
    CButtonSkin* GetButtonSkin(const std::string& name) const;
    void FreeButtonSkins();

    // ---- Log and version stamps ---------------------------------------------

    // Appends one entry to m_strLogFile (nothing when it is empty or cannot
    // be opened): a timestamp line, the text and a closing line of asterisks.
    void WriteLog(std::string_view text) const;
    // The stamp (YYYYMMDDhhmmss) in the first 50 bytes of the file, up to the
    // first zero byte, trimmed; "20000101000000" when the file cannot be read.
    static std::string ReadVersionFile(const std::filesystem::path& path);

    // ---- Members (others read and write several directly) -----------------

    bool m_bXmlInitialised = false;
    // The single-instance hand-over is set up (the main window's class).
    int m_atomWindowClass = 0;
    CKeyValueFile m_LanguageTexts;
    CKeyValueFile m_Config;
    CKeyValueFile m_Settings;
    CKeyValueFile m_ContentTexts;
    bool m_bShiftDown = false;
    bool m_bCtrlDown = false;
    bool m_bAltDown = false;
    std::map<std::string, std::unique_ptr<CButtonSkin>> m_ButtonSkins;
    std::string m_strProgramFolder;
    std::string m_strDataFolder;
    std::string m_strUserFolder;
    std::string m_strUploadServiceFolder;
    std::string m_strLogFile;
    // Key presses are forwarded here (the tool panel); null = none.
    QPointer<QWidget> m_hKeyTarget;
    // Open windows that stop key forwarding (skinned dialogs, the slide show,
    // product views).
    int m_nOpenDialogs = 0;
    bool m_bKeyForwarding = false;
    bool m_bOnline = false;
    std::string m_strProgramVersion;
    std::string m_strContentVersion;
    bool m_bShowExtensions = false;
};

// The running application object; nullptr when the Qt application is not one.
CFramewrightApp* GetFramewrightApp();

// Maps the Windows faces the configuration names ("Verdana", "Arial" ...)
// to installed metric-compatible free fonts. The constructor calls it.
void RegisterFontSubstitutes();

// ---- Starting programs ------------------------------------------------------

// Starts the program file (no shell, no arguments) in its own folder; the
// caller's working folder is untouched. Waiting: its exit code; not waiting:
// 0. When it cannot be started the user is told ("Can't launch program")
// and -1 is returned.
int LaunchProgram(const std::filesystem::path& path, bool wait);
// Who tells the user about a failed start; nullptr restores the message box.
using LaunchFailureNotifier = void (*)(const std::string& path, const std::string& error);
void SetLaunchFailureNotifier(LaunchFailureNotifier notifier);

// ---- Operating system version ----------------------------------------------

// The version record the codes are made from.
struct OsVersionRecord {
    enum Platform { Win32s = 0, Windows9x = 1, NT = 2, Other = 3 };
    int platform = NT;
    int major = 0;
    int minor = 0;
    std::string servicePack;
};

// What this system reports: NT 6.0 without service pack, the newest version
// the program knows, whose road (IMAPI2 burning on our disc layer, the
// pictures folder) is the one that works here.
OsVersionRecord CurrentOsVersionRecord();
// 101 Win32s, 102 95, 103 98, 104 Me, 105 NT 3.51, 106 NT 4, 107 2000,
// 108 XP, 109 2003, 110 Vista; 0 for anything else.
int OsVersionCodeFor(const OsVersionRecord& record);
// "Windows " + the name of the code + " " + the service pack when reported.
std::string OsVersionNameFor(const OsVersionRecord& record);
int GetOsVersionCode();
// The running system as the lab sees it in an order: PRETTY_NAME of
// os-release (/etc/os-release, else /usr/lib/os-release), with "(Linux)"
// added when it does not say so; "Linux" when there is none.
std::string GetOsVersionName();
// The same from the text of an os-release file.
std::string OsReleaseName(const std::string& osRelease);

} // namespace fw
