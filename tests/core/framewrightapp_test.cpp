/*
 * Checks the application object in two ways: against the sample lab that it normally runs with,
 * and against small program folders written for a single test. The sample lab tests read the
 * shared application as it stands and change nothing in it. The folder tests write configuration,
 * language, skin or log files into a temporary folder, point the same object at it through
 * LoadProgramFolder or its path members, and compare what the lookups return. Since there is one
 * application for the whole test program, each folder test must end with the lab loaded again.
 * Free functions for launching programs and naming the operating system are tested at the end.
 */
#include "core/framewrightapp.h"
#include "core/shared/xmlfile.h"

#include "common/labappenv.h"
#include "common/qtapp.h"
#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>

#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using fw::CButtonSkin;
using fw::CFramewrightApp;

// Encodes with the program's own routine, so a test can write a file the loader has to decode
// without keeping scrambled bytes in the source.
std::string Scrambled(const std::string& plain)
{
    return fw::ScrambleText(plain);
}

// The program's application object must be the one Qt application of this
// test program: made before any other test file's environment runs.
const auto* const kLabAppEnvironment = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

// Points the shared application at a temporary program folder and puts the
// sample lab back afterwards, so other tests see the lab unchanged.
class AppFolderTest : public ::testing::Test {
protected:
    CFramewrightApp& app = fwtest::LabApp();
    // Google Test builds a new fixture for each test, so each one starts with its own folder. The
    // folder outlives TearDown, because members are destroyed after it.
    fwtest::TempDir dir;

    void TearDown() override
    {
        // The paths are cleared before anything is reloaded. With m_strDataFolder still set,
        // LoadContentTexts would read the test's texts again, as the temporary folder still exists
        // at this point.
        app.m_strLogFile.clear();
        app.m_strDataFolder.clear();
        app.LoadContentTexts();
        app.ClearSettings();
        // Comes last and reloads configuration, texts and skins together, which also makes up for
        // a test that freed or replaced button skins.
        fwtest::LoadLabProgramFolder(app);
    }

    // Writes one file below the temporary folder and creates the folders in its name first, so
    // "data/content/text.ini" works in an empty directory. A failed ASSERT here leaves only this
    // helper; the calling test is marked as failed but runs on.
    void Write(const std::string& name, const std::string& bytes)
    {
        fs::create_directories((dir / name).parent_path());
        ASSERT_TRUE(fwtest::WriteFileBytes(dir / name, bytes));
    }
};

// ---- The sample lab ----------------------------------------------------------

TEST(SampleLab, ConfigurationHoldsEveryColourAndFontTheControlsRead)
{
    CFramewrightApp& app = fwtest::LabApp();
    const char* colours[] = {
        "VIEW_BGCOLOR", "VIEW_BGFRAMECOLOR", "VIEW_FLAPCOLOR", "VIEW_HDCOLOR", "VIEW_TXCOLOR",
        "VIEW_BUTTON_TEXT_COLOR", "DIALOG_BGCOLOR", "DIALOG_BGFRMCOLOR", "DIALOG_HEADCOLOR",
        "DIALOG_TEXTCOLOR", "DIALOG_BUTTON_TEXT_COLOR", "DIALOG_BUTTON_BGCOLOR",
        "BUTTON_GRAY_NORMAL_COLOR", "BUTTON_GRAY_PRESSED_COLOR", "BUTTON_GRAY_HOVER_COLOR",
        "BUTTON_WHITE_NORMAL_COLOR", "BUTTON_WHITE_PRESSED_COLOR", "BUTTON_WHITE_HOVER_COLOR",
        "BUTTON_HOVER_TEXT_COLOR", "BUTTON_NORMAL_TEXT_COLOR", "BUTTON_PRESSED_TEXT_COLOR",
        "BUTTON_DISABLED_TEXT_COLOR"};
    for (const char* key : colours) {
        const std::string value = app.GetConfigValue(key);
        // regex_match has to cover the whole value, so exactly six hex digits pass. This matters
        // because GetConfigColor turns a short or malformed value into 0, which would show up as
        // black rather than as an error.
        EXPECT_TRUE(std::regex_match(value, std::regex("[0-9A-Fa-f]{6}"))) << key << "=" << value;
    }
    for (const char* face : {"NORM_FONT", "HEAD_FONT", "BUTTON_FONT"}) {
        const std::string prefix = std::string(face);
        EXPECT_FALSE(app.GetConfigValue(prefix).empty()) << face;
        // std::stoi throws on an empty or non-numeric size, so a missing _SIZE entry fails the
        // test as well as one that is too small.
        EXPECT_GE(std::stoi(app.GetConfigValue(prefix + "_SIZE")), 4) << face;
        EXPECT_FALSE(app.GetConfigValue(prefix + "_WEIGHT").empty()) << face;
    }
    EXPECT_EQ(app.GetConfigValue("FIRMID"), "SampleLab");
    EXPECT_EQ(app.GetConfigValue("CONFIGID"), "Demo");
    EXPECT_EQ(app.GetConfigValue("ENCRYPT_PROD_XML"), "no");
    // GetConfigValue returns "" both for a missing key and for an empty value. HasKey tells them
    // apart: the entry must be present but blank, which leaves logging off.
    EXPECT_TRUE(app.m_Config.HasKey("LOG_FILE"));
    EXPECT_EQ(app.GetConfigValue("LOG_FILE"), "");
    // Red sits in the lowest byte of a ColorRef, so the configured digits 3465A4 must come back as
    // 0xA46534.
    EXPECT_EQ(app.GetConfigColor("DIALOG_BGFRMCOLOR"), fw::MakeColorRef(0x34, 0x65, 0xA4));
}

TEST(SampleLab, LanguageHoldsTheTextsOfDialogsAndMessageBoxes)
{
    CFramewrightApp& app = fwtest::LabApp();
    for (const char* key : {"MAIN_WINDOW_TITLE", "CHECKNET_SERVER", "ABOUT_DLG_HEAD", "ABOUT_DLG_BODY",
                            "BUTTON_CLOSE", "BUTTON_OK", "BUTTON_CANCEL", "BUTTON_YES", "BUTTON_NO",
                            "BUTTON_RETRY", "BUTTON_IGNORE", "DLG_ALL_MSGBOX_DEFAULT_HEAD",
                            "DLG_ALL_MSGBOX_ERROR_HEAD", "FILE_ALREADY_EXISTS", "UPLOAD_ABORT",
                            "MENU_THUMBNAIL_EDIT", "MENU_PHOTO_BACKGROUND_APPLY_ALL_STRETCH",
                            "MENU_THUMBNAIL_SP_EDIT"})
        EXPECT_FALSE(app.GetText(key).empty()) << key;
    EXPECT_EQ(app.GetText("BUTTON_YES"), "Yes");
    // Two things are checked at once: the line break written in the language file arrives as CR
    // LF, and the %s placeholder is still there for the caller to fill in.
    EXPECT_NE(app.GetText("FILE_ALREADY_EXISTS").find("%s already exists.\r\nDo you"), std::string::npos);
}

TEST(SampleLab, EveryStartUpSkinImageLoads)
{
    CFramewrightApp& app = fwtest::LabApp();
    std::vector<std::string> images = {"close.png", "checked.png", "unchecked.png", "good.png", "medium.png",
                                       "bad.png", "dropshadow.png", "marked.png", "mainframegradient.png",
                                       "splash.png", "effectbackground.jpg"};
    // Builds the fifteen names of the rounded button pieces, side letter first: "l" and "nr" give
    // "lnr.bmp".
    for (const char* set : {"nr", "np", "dr", "dp", "gr"})
        for (const char* side : {"l", "m", "r"})
            images.push_back(std::string(side) + set + ".bmp");
    for (const auto& name : images) {
        const QImage image = app.LoadSkinBitmap(name);
        // An ASSERT rather than an EXPECT, so the test stops at the first image that can't be
        // loaded and names it.
        ASSERT_FALSE(image.isNull()) << name;
        EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied) << name;
    }
    // The rounded buttons key out magenta: the corner of a left end is magenta.
    const QImage left = app.LoadSkinHBitmap("lnr.bmp");
    // Unlike LoadSkinBitmap, this loader returns an image without alpha. The key colour therefore
    // stays in the pixels as plain magenta, and the drawing code has to leave it out.
    ASSERT_FALSE(left.isNull());
    EXPECT_EQ(left.format(), QImage::Format_RGB32);
    EXPECT_EQ(left.pixel(0, 0), qRgb(255, 0, 255));
    // The middle piece is drawn next to the ends, so its height has to equal theirs.
    EXPECT_EQ(app.LoadSkinHBitmap("mnr.bmp").height(), left.height());
    // The effect backdrop is a checkerboard of 8-pixel cells.
    const QImage backdrop = app.LoadSkinBitmap("effectbackground.jpg");
    // Both points lie well inside a cell: x = 3 is in cell 0 and x = 11 in cell 1 (11 / 8 = 1), so
    // neighbouring cells must show the two different grays.
    EXPECT_EQ(qGray(backdrop.pixel(3, 3)), 255);
    EXPECT_EQ(qGray(backdrop.pixel(11, 3)), 204);
    EXPECT_FALSE(app.LoadSkinIcon("close.png").isNull());
}

TEST(SampleLab, ThirteenButtonSkinsWithTheirStates)
{
    CFramewrightApp& app = fwtest::LabApp();
    const char* names[] = {"BUTTON_LIGHTGRAY_RECT", "BUTTON_BLUE_RECT", "BUTTON_BLUEARROWDOWN_RECT",
                           "BUTTON_BLUEARROWDOWN_ROUNDED", "BUTTON_LIGHTGRAY_ROUNDED", "BUTTON_BLUEBACK",
                           "BUTTON_BLUEGRAYBACK", "BUTTON_BLUECONTINUE", "BUTTON_GREENCONTINUE",
                           "BUTTON_GREEN", "BUTTON_BLUEGRAY", "BUTTON_BLUE", "BUTTON_ADDPHOTO"};
    // The count together with the lookups below proves that the registered set is exactly this
    // list. A skin added to the program has to be added here too.
    EXPECT_EQ(app.m_ButtonSkins.size(), std::size(names));
    for (const char* name : names) {
        CButtonSkin* skin = app.GetButtonSkin(name);
        ASSERT_NE(skin, nullptr) << name;
        auto* normal = skin->GetPart(CButtonSkin::kNormal);
        ASSERT_NE(normal, nullptr) << name;
        EXPECT_TRUE(normal->HasResources());
        EXPECT_FALSE(normal->Left().isNull() || normal->Middle().isNull() || normal->Right().isNull()) << name;
        EXPECT_EQ(normal->FontName(), "Verdana");
        EXPECT_EQ(normal->Font().pixelSize(), 11);
        EXPECT_TRUE(normal->Font().bold());
        // The sample draws no hover look for the add-photo button.
        EXPECT_EQ(skin->GetPart(CButtonSkin::kHover) != nullptr, std::string(name) != "BUTTON_ADDPHOTO") << name;
    }
    auto* gray = app.GetButtonSkin("BUTTON_LIGHTGRAY_ROUNDED")->GetPart(CButtonSkin::kNormal);
    EXPECT_EQ(gray->TextColor(), fw::MakeColorRef(122, 118, 153));
    EXPECT_TRUE(gray->IsRounded());
    EXPECT_FALSE(app.GetButtonSkin("BUTTON_GREEN")->GetPart(0)->IsRounded());
    EXPECT_EQ(app.GetButtonSkin("BUTTON_GREEN")->GetPart(0)->TextBrush().color(), QColor(Qt::white));
    // An unknown name gives a null pointer, not a default skin, so callers have to check the
    // result.
    EXPECT_EQ(app.GetButtonSkin("NO_SUCH_SKIN"), nullptr);
}

TEST(SampleLab, WindowsFacesMapToMetricCompatibleFonts)
{
    // The return value isn't needed, but Qt can only resolve fonts while an application object
    // exists.
    fwtest::LabApp();
    struct Case {
        const char* face;
        const char* installed;
    } cases[] = {{"Arial", "Liberation Sans"},
                 {"Times New Roman", "Liberation Serif"},
                 {"Courier New", "Liberation Mono"},
                 {"Verdana", "DejaVu Sans"},
                 {"Tahoma", "DejaVu Sans"}};
    for (const auto& c : cases) {
        QFont asked(QString::fromLatin1(c.face));
        asked.setPixelSize(12);
        // QFontInfo reports the family that Qt really matched, whereas QFont::family would just
        // repeat the name asked for.
        EXPECT_EQ(QFontInfo(asked).family().toStdString(), c.installed) << c.face;
        QFont installed(QString::fromLatin1(c.installed));
        installed.setPixelSize(12);
        const QString text = QStringLiteral("The quick brown fox jumps over the lazy dog 0123456789");
        // Equal widths for the same text at the same pixel size show that a layout measured with
        // the Windows name also fits the installed font.
        EXPECT_EQ(QFontMetrics(asked).horizontalAdvance(text), QFontMetrics(installed).horizontalAdvance(text))
            << c.face;
    }
}

// ---- Configuration and language files -------------------------------------------

TEST_F(AppFolderTest, ScrambledConfigurationWinsAndDecidesTheLanguageFile)
{
    Write("config.ini", "FIRMID=plain\nENCRYPT_PROD_XML=no\n");
    // Both configuration files exist with different FIRMID values, so the value that comes back
    // shows which one was read. The "no" inside the scrambled file also lets the plain language
    // file be read.
    Write("config.ini.crypto", Scrambled("FIRMID=scrambled\r\nENCRYPT_PROD_XML=no\r\n"));
    Write("language.ini", "HELLO=plain hello\n");
    ASSERT_EQ(app.LoadProgramFolder(dir.path()), 0);
    EXPECT_EQ(app.GetConfigValue("FIRMID"), "scrambled");
    EXPECT_EQ(app.GetText("HELLO"), "plain hello");
    EXPECT_EQ(app.m_strProgramFolder, dir.path().string());

    // Without "no" the language file is read scrambled.
    struct Case {
        const char* setting;
        // Only the exact lower-case "no" selects the plain file. A missing setting, "yes" and even
        // "No" all mean scrambled.
        bool scrambled;
    } cases[] = {{"", true}, {"ENCRYPT_PROD_XML=yes\n", true}, {"ENCRYPT_PROD_XML=No\n", true},
                 {"ENCRYPT_PROD_XML=no\n", false}};
    for (const auto& c : cases) {
        // The scrambled file would win over the config.ini written next. On later passes it is
        // already gone, and fs::remove then just returns false.
        fs::remove(dir / "config.ini.crypto");
        Write("config.ini", std::string("FIRMID=plain\n") + c.setting);
        const std::string text = "HELLO=hello there\r\n";
        Write("language.ini", c.scrambled ? Scrambled(text) : text);
        // Reads from the folder set by the earlier LoadProgramFolder. It must refresh the language
        // table as well as the configuration, since HELLO changes from "plain hello" to "hello
        // there" without another folder load.
        app.ReadConfiguration();
        EXPECT_EQ(app.GetConfigValue("FIRMID"), "plain") << c.setting;
        EXPECT_EQ(app.GetText("HELLO"), "hello there") << c.setting;
    }
}

// An existing but empty folder still counts as loaded and returns 0; only a folder that doesn't
// exist gives -1. The tables must end up empty, with nothing left over from the sample lab that
// was loaded before.
TEST_F(AppFolderTest, MissingFilesLeaveEmptyTablesAndEveryLookupEmpty)
{
    ASSERT_EQ(app.LoadProgramFolder(dir.path()), 0);
    EXPECT_TRUE(app.m_Config.Entries().empty());
    EXPECT_TRUE(app.m_LanguageTexts.Entries().empty());
    EXPECT_EQ(app.GetText("MAIN_WINDOW_TITLE"), "");
    EXPECT_EQ(app.GetConfigValue("VIEW_BGCOLOR"), "");
    // A missing colour reads as 0, the same value as black, so the result alone can't tell the two
    // apart.
    EXPECT_EQ(app.GetConfigColor("VIEW_BGCOLOR"), 0u);
    // Skins exist but have no images to draw.
    CButtonSkin* skin = app.GetButtonSkin("BUTTON_BLUEGRAY");
    ASSERT_NE(skin, nullptr);
    ASSERT_NE(skin->GetPart(CButtonSkin::kNormal), nullptr);
    EXPECT_TRUE(skin->GetPart(CButtonSkin::kNormal)->Left().isNull());
    // The normal part is created even without its images, while the hover part is left out
    // altogether. Code that draws a skin must cope with both null images and a null part.
    EXPECT_EQ(skin->GetPart(CButtonSkin::kHover), nullptr);

    EXPECT_EQ(app.LoadProgramFolder(dir / "missing"), -1);
}

// The two tables treat backslashes differently. Language texts are unescaped, but configuration
// values may hold Windows paths, where the "\t" and "\n" in C:\temp\new must stay as they are.
TEST_F(AppFolderTest, TextsExpandLineBreaksConfigurationKeepsBackslashes)
{
    Write("config.ini", "PATH_VALUE=C:\\temp\\new\\log.txt\nENCRYPT_PROD_XML=no\n");
    Write("language.ini", "TWO_LINES=first\\nsecond\nESCAPED=a\\b\\\\c\\\nKey=lower\n");
    ASSERT_EQ(app.LoadProgramFolder(dir.path()), 0);
    EXPECT_EQ(app.GetText("TWO_LINES"), "first\r\nsecond");
    EXPECT_EQ(app.GetText("ESCAPED"), "ab\\c");
    EXPECT_EQ(app.GetText("KEY"), "");  // exact, case-sensitive keys
    EXPECT_EQ(app.GetText("Key"), "lower");
    EXPECT_EQ(app.GetConfigValue("PATH_VALUE"), "C:\\temp\\new\\log.txt");
}

// The text is in red, green, blue order while the number has red in its lowest byte, so "FF8000"
// becomes 0x0080FF. Digits after the sixth are ignored: "12345678" is read as 12, 34, 56 and gives
// 0x563412. Too few digits, a non-hex digit or a leading "#" gives 0.
TEST_F(AppFolderTest, ConfigColourReadsRedGreenBlue)
{
    std::string config = "ENCRYPT_PROD_XML=no\n";
    struct Case {
        const char* value;
        fw::ColorRef expected;
    } cases[] = {
        {"000000", 0x000000},   {"FFFFFF", 0xFFFFFF},   {"0000FF", 0xFF0000},  {"FF8000", 0x0080FF},
        {"ff8000", 0x0080FF},   {"12345678", 0x563412}, {"FFF", 0},            {"GG0000", 0},
        {"#FF8000", 0},         {"", 0},
    };
    // Each case gets its index as its key, C0 to C9, so one file and one load cover the whole
    // table.
    for (size_t i = 0; i < std::size(cases); ++i)
        config += "C" + std::to_string(i) + "=" + cases[i].value + "\n";
    Write("config.ini", config);
    ASSERT_EQ(app.LoadProgramFolder(dir.path()), 0);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(app.GetConfigColor("C" + std::to_string(i)), cases[i].expected) << cases[i].value;
    EXPECT_EQ(app.GetConfigColor("NOT_THERE"), 0u);
    // C3 is the "FF8000" case. The QColor form must give the channels back in their written order:
    // 255, 128, 0.
    EXPECT_EQ(app.GetConfigQColor("C3"), QColor(255, 128, 0));
}

// ---- Named values and content texts -----------------------------------------------

TEST_F(AppFolderTest, NamedValuesReplaceAndClear)
{
    EXPECT_EQ(app.GetSetting("never_set"), "");
    // Numbers are kept as decimal text in the same table, so a value set as an int is read back as
    // a string.
    app.SetSettingInt("product_classification", -1);
    EXPECT_EQ(app.GetSetting("product_classification"), "-1");
    app.SetSetting("product_folder", "/a");
    app.SetSetting("product_folder", "/b");
    EXPECT_EQ(app.GetSetting("product_folder"), "/b");
    EXPECT_EQ(app.m_Settings.Entries().count("product_folder"), 1u);
    app.ClearSettings();
    EXPECT_EQ(app.GetSetting("product_folder"), "");
}

// Setting m_strDataFolder loads nothing by itself; LoadContentTexts has to follow. It looks for
// content/text.ini below that folder and expands line breaks as the language file does.
TEST_F(AppFolderTest, ContentTextsComeFromTheDataFolderAndReloadEmpties)
{
    Write("data/content/text.ini", "WELCOME=Hello\\nthere\n");
    app.m_strDataFolder = (dir / "data").string();
    app.LoadContentTexts();
    EXPECT_EQ(app.GetContentText("WELCOME"), "Hello\r\nthere");
    fs::remove(dir / "data/content/text.ini");
    // With the file gone, a reload must empty the table instead of keeping the old texts. TearDown
    // depends on this too.
    app.LoadContentTexts();
    EXPECT_EQ(app.GetContentText("WELCOME"), "");
}

// ---- Skins -------------------------------------------------------------------------

TEST_F(AppFolderTest, SkinNamesCannotLeaveTheBitmapsFolder)
{
    QImage red(4, 4, QImage::Format_ARGB32);
    red.fill(Qt::red);
    fs::create_directories(dir / "program/bitmaps");
    // A real, loadable picture is placed outside the bitmaps folder. The names below that lead to
    // it must therefore be refused because of where they point, not because the file is missing.
    ASSERT_TRUE(red.save(QString::fromStdString((dir / "outside.png").string())));
    ASSERT_TRUE(red.save(QString::fromStdString((dir / "program/bitmaps/inside.png").string())));
    ASSERT_EQ(app.LoadProgramFolder(dir / "program"), 0);

    EXPECT_TRUE(app.SkinImageExists("inside.png"));
    EXPECT_FALSE(app.LoadSkinBitmap("inside.png").isNull());
    // Seen from program/bitmaps, "../../outside.png" and "sub/../../../outside.png" both end at
    // the picture saved above, and the absolute path names it directly. The empty name must be
    // refused as well.
    for (const std::string& name : std::vector<std::string>{"../../outside.png", (dir / "outside.png").string(), "",
                                   "sub/../../../outside.png"}) {
        EXPECT_FALSE(app.SkinImageExists(name)) << name;
        EXPECT_TRUE(app.LoadSkinBitmap(name).isNull()) << name;
        EXPECT_TRUE(app.SkinImagePath(name).empty()) << name;
    }
    EXPECT_TRUE(app.LoadSkinBitmap("missing.png").isNull());
    EXPECT_TRUE(app.LoadSkinIcon("missing.png").isNull());
    // A file that is not a picture reads as missing.
    Write("program/bitmaps/broken.png", "not a picture");
    // SkinImageExists looks only at the file, not at its content. A true result therefore doesn't
    // promise that loading works, and callers still have to test the image for null.
    EXPECT_TRUE(app.SkinImageExists("broken.png"));
    EXPECT_TRUE(app.LoadSkinBitmap("broken.png").isNull());
    EXPECT_TRUE(app.LoadSkinHBitmap("broken.png").isNull());
}

// Image files are named button_<skin>_<side>.png, with _hover before the extension for the hover
// look. "full" gets all six files, while "part" lacks the right hover piece and must therefore
// have no hover part at all.
TEST_F(AppFolderTest, HoverStateNeedsAllThreeImages)
{
    QImage piece(6, 20, QImage::Format_ARGB32);
    piece.fill(Qt::blue);
    fs::create_directories(dir / "bitmaps");
    auto save = [&](const std::string& name) {
        ASSERT_TRUE(piece.save(QString::fromStdString((dir / "bitmaps" / name).string())));
    };
    for (const char* side : {"left", "middle", "right"}) {
        save(std::string("button_full_") + side + ".png");
        save(std::string("button_full_") + side + "_hover.png");
        save(std::string("button_part_") + side + ".png");
    }
    save("button_part_left_hover.png");
    save("button_part_middle_hover.png");
    // Has to run before CreateButtonSkin, which looks for the pieces in the bitmaps folder of the
    // current program folder.
    ASSERT_EQ(app.LoadProgramFolder(dir.path()), 0);

    // The checks below show what the arguments after the name stand for: font face, pixel size,
    // bold, text colour and rounded. They apply to the hover part as well as the normal one.
    auto full = app.CreateButtonSkin("full", "Arial", 14, false, fw::MakeColorRef(1, 2, 3), true);
    ASSERT_NE(full->GetPart(CButtonSkin::kHover), nullptr);
    EXPECT_EQ(full->GetPart(CButtonSkin::kHover)->Font().pixelSize(), 14);
    EXPECT_FALSE(full->GetPart(CButtonSkin::kHover)->Font().bold());
    // This is the family requested, not the installed font that Qt substitutes for it.
    EXPECT_EQ(full->GetPart(CButtonSkin::kNormal)->Font().family(), QStringLiteral("Arial"));
    EXPECT_TRUE(full->GetPart(CButtonSkin::kNormal)->IsRounded());
    EXPECT_EQ(full->GetPart(CButtonSkin::kNormal)->TextBrush().color(), QColor(1, 2, 3));

    auto part = app.CreateButtonSkin("part", "Arial", 14, false, 0, false);
    EXPECT_NE(part->GetPart(CButtonSkin::kNormal), nullptr);
    EXPECT_EQ(part->GetPart(CButtonSkin::kHover), nullptr);
    EXPECT_EQ(part->PartCount(), 1u);

    // Registering under a taken name replaces the skin.
    CButtonSkin* newer = full.get();
    app.RegisterButtonSkin("BUTTON_BLUE", std::move(full));
    EXPECT_EQ(app.GetButtonSkin("BUTTON_BLUE"), newer);
    app.FreeButtonSkins();
    EXPECT_EQ(app.GetButtonSkin("BUTTON_BLUE"), nullptr);
}

// ---- Log and version stamps ------------------------------------------------------------

TEST_F(AppFolderTest, LogEntriesCarryTimestampAndClosingLine)
{
    app.m_strLogFile.clear();
    app.WriteLog("nothing");
    // An empty log path turns logging off: WriteLog must not create a file.
    EXPECT_TRUE(fs::is_empty(dir.path()));

    app.m_strLogFile = (dir / "fw.log").string();
    app.WriteLog("CMainFrame: first");
    app.WriteLog("second");
    // The header is 6 stars, a blank, a 19-character timestamp, a blank and 6 stars, 33 characters
    // in all. That is why the closing line has 33 stars.
    const std::string entry = R"(\*{6} \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \*{6}\r\n)";
    const std::string tail = R"(\r\n\*{33}\r\n\r\n)";
    // The pattern has to match the whole file, so it proves that the second entry is appended
    // after the first and that nothing else is written.
    EXPECT_TRUE(std::regex_match(fwtest::ReadFileBytes(dir / "fw.log"),
                                 std::regex(entry + "CMainFrame: first" + tail + entry + "second" + tail)));

    // WriteLog doesn't create missing folders; an entry that can't be written is dropped and the
    // program carries on.
    app.m_strLogFile = (dir / "no/such/folder/fw.log").string();
    app.WriteLog("lost");  // silently
    EXPECT_FALSE(fs::exists(dir / "no"));
}

// Blanks and line ends around the stamp are trimmed, and a zero byte ends the text. Reading is cut
// off at 50 characters before trimming: 48 blanks leave room for two digits, so "123456" becomes
// "12".
TEST_F(AppFolderTest, VersionFileStamps)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"line", "20090615120000\r\n", "20090615120000"},
        {"blanks", "  \t20090615120000 \n\n", "20090615120000"},
        {"empty", "", ""},
        {"zero", std::string("20100101000000\0garbage", 22), "20100101000000"},
        {"long", std::string(48, ' ') + "123456", "12"},
    };
    for (const auto& c : cases) {
        Write(c.name, c.bytes);
        EXPECT_EQ(CFramewrightApp::ReadVersionFile(dir / c.name), c.expected) << c.name;
    }
    // A file that can't be read gives this fixed early stamp, and so does a folder. A file that
    // exists but is empty gives "" instead, so callers must expect both.
    EXPECT_EQ(CFramewrightApp::ReadVersionFile(dir / "missing"), "20000101000000");
    EXPECT_EQ(CFramewrightApp::ReadVersionFile(dir.path()), "20000101000000");
}

// ---- Starting programs ----------------------------------------------------------------

std::string g_failedPath;
// The notifier receives nothing but its two strings, so the path is kept in a global where the
// test can read it afterwards.
void RecordFailure(const std::string& path, const std::string&)
{
    g_failedPath = path;
}

// The second argument decides whether to wait. With true the call returns the program's exit code,
// here 3; with false it returns 0 as soon as the program has started. In both cases the caller's
// working directory has to be the same afterwards.
TEST_F(AppFolderTest, LaunchRunsInTheProgramsFolderAndKeepsOurs)
{
    fs::create_directories(dir / "bin");
    // The script writes to a relative path, so the place where ran.txt appears and the text in it
    // both show the directory it ran in.
    Write("bin/tool", "#!/bin/sh\npwd > ran.txt\nexit 3\n");
    // The file is written as plain data, so it needs execute permission before it can be started.
    fs::permissions(dir / "bin/tool", fs::perms::owner_all);
    const fs::path before = fs::current_path();

    EXPECT_EQ(fw::LaunchProgram(dir / "bin/tool", true), 3);
    // The expected path is resolved first, so a temporary folder reached through a symbolic link
    // is compared by its real name.
    EXPECT_EQ(fwtest::ReadFileBytes(dir / "bin/ran.txt"), fs::canonical(dir / "bin").string() + "\n");
    EXPECT_EQ(fs::current_path(), before);

    fs::remove(dir / "bin/ran.txt");
    EXPECT_EQ(fw::LaunchProgram(dir / "bin/tool", false), 0);
    EXPECT_EQ(fs::current_path(), before);

    fw::SetLaunchFailureNotifier(RecordFailure);
    // Cleared so that a path left from an earlier failure can't satisfy the check below.
    g_failedPath.clear();
    EXPECT_EQ(fw::LaunchProgram(dir / "bin/missing", true), -1);
    EXPECT_EQ(g_failedPath, (dir / "bin/missing").string());
    // The notifier is shared by the whole program, so it is removed to keep later launches from
    // calling back into this test.
    fw::SetLaunchFailureNotifier(nullptr);
}

// ---- Operating system version -------------------------------------------------------

TEST(OsVersion, CodesAndNamesFromTheVersionRecord)
{
    using R = fw::OsVersionRecord;
    // Platform and version must both match: 6.0 gives 110 on NT but 0 on Other. A pair the program
    // doesn't know, such as NT 6.1, gives code 0 and the bare prefix "Windows " with its trailing
    // blank.
    struct Case {
        int platform, major, minor;
        int code;
        const char* name;
    } cases[] = {
        {R::Win32s, 3, 10, 101, "Windows 3.1"}, {R::Windows9x, 4, 0, 102, "Windows 95"},
        {R::Windows9x, 4, 10, 103, "Windows 98"}, {R::Windows9x, 4, 90, 104, "Windows Me"},
        {R::NT, 3, 51, 105, "Windows NT 3.51"},  {R::NT, 4, 0, 106, "Windows NT 4"},
        {R::NT, 5, 0, 107, "Windows 2000"},      {R::NT, 5, 1, 108, "Windows XP"},
        {R::NT, 5, 2, 109, "Windows 2003"},      {R::NT, 6, 0, 110, "Windows Vista"},
        {R::NT, 6, 1, 0, "Windows "},            {R::Windows9x, 5, 0, 0, "Windows "},
        {R::Other, 6, 0, 0, "Windows "},
    };
    for (const auto& c : cases) {
        R record;
        record.platform = c.platform;
        record.major = c.major;
        record.minor = c.minor;
        EXPECT_EQ(fw::OsVersionCodeFor(record), c.code) << c.name;
        EXPECT_EQ(fw::OsVersionNameFor(record), c.name);
    }
    // The service pack text is added after a blank. The records above leave it unset, and their
    // names end without an extra one.
    R xp{R::NT, 5, 1, "Service Pack 2"};
    EXPECT_EQ(fw::OsVersionNameFor(xp), "Windows XP Service Pack 2");
    // The disc road still takes the newest road the program knows.
    EXPECT_EQ(fw::GetOsVersionCode(), 110);
}

// The order names the running system by its os-release name, never Windows.
TEST(OsVersion, OrdersNameTheRunningSystemFromOsRelease)
{
    // PRETTY_NAME wins wherever it stands; without it NAME and VERSION are joined. Quotes of
    // either kind are removed, escaped quotes restored and control characters dropped. " (Linux)"
    // is added only if the name lacks the word. An unquoted value ends at its first blank, so
    // "Arch Linux" becomes "Arch" and then "Arch (Linux)". Lines that can't be parsed are skipped,
    // and an unclosed quote runs to the end of the text.
    const struct {
        const char* text;
        const char* name;
    } cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Ubuntu 24.04 LTS'\r\nNAME=Ubuntu\r\n", "Ubuntu 24.04 LTS (Linux)"},
        {"NAME=Fedora\nVERSION=\"40 (Workstation)\"\n", "Fedora 40 (Workstation) (Linux)"},
        {"PRETTY_NAME=\"A \\\"quoted\\\" name\u0007 of Linux\"\n", "A \"quoted\" name of Linux"},
        {"PRETTY_NAME=Arch Linux\n", "Arch (Linux)"},
        {"", "Linux"},
        {"garbage without equals\n=\nPRETTY_NAME=\"unclosed", "unclosed (Linux)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fw::OsReleaseName(c.text), c.name) << c.text;
    // Reads the machine the test runs on, so no exact name can be expected. The word "Linux" must
    // be there whatever the system's own file says.
    const std::string running = fw::GetOsVersionName();
    EXPECT_EQ(running.find("Windows"), std::string::npos) << running;
    EXPECT_NE(running.find("Linux"), std::string::npos) << running;
}

} // namespace
