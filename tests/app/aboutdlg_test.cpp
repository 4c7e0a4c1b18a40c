/*
 * Checks the about dialog's texts, version lines, close button and drawing on the test application
 * object. The tests overwrite version strings on that shared object, so the fixture saves both
 * before a test and puts them back afterwards. Versions come from stamp files in one test and are
 * set directly in another, and the last test shows the dialog, compares pixels of a grab and
 * closes it by a click.
 */
#include "app/aboutdlg.h"

#include "common/qtapp.h"
#include "common/qtinput.h"
#include "common/tempdir.h"
#include "controls/appaccess.h"
#include "controls/skinnedlabel.h"
#include "controls/tooltipcontrols.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>

namespace {

class AboutDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fw::CFramewrightApp& app = fwtest::LabApp();
        m_program = app.m_strProgramVersion;
        m_content = app.m_strContentVersion;
    }
    void TearDown() override
    {
        fw::CFramewrightApp& app = fwtest::LabApp();
        app.m_strProgramVersion = m_program;
        app.m_strContentVersion = m_content;
    }
    std::string m_program, m_content;
};

TEST_F(AboutDlgTest, TextsAndVersionStamps)
{
    fw::CFramewrightApp& app = fwtest::LabApp();
    fwtest::TempDir dir;
    // Stamps as the version files hold them: the stamp, a zero byte, padding.
    fwtest::WriteFileBytes(dir / "prg_version.dat", std::string("20240607080910\0garbage", 23));
    // Ends in a space and a line break instead of a zero byte; the body expected below shows the
    // stamp without them.
    fwtest::WriteFileBytes(dir / "cub_version.dat", "20231224180000 \r\n");
    app.m_strProgramVersion = fw::CFramewrightApp::ReadVersionFile(dir / "prg_version.dat");
    app.m_strContentVersion = fw::CFramewrightApp::ReadVersionFile(dir / "cub_version.dat");

    fw::CAboutDlg dlg;
    dlg.InitDialog();
    EXPECT_EQ(dlg.HeadStatic()->text(), "About Framewright");
    const QString body = dlg.BodyEdit()->toPlainText();
    EXPECT_EQ(body, "Framewright lets you design photo books, calendars and cards\n"
                    "and order them from your photo lab.\n\n"
                    "Program version 20240607080910\nContent version 20231224180000");
    EXPECT_TRUE(dlg.BodyEdit()->isReadOnly());
    EXPECT_EQ(dlg.OkButton()->text(), app.GetQText("BUTTON_CLOSE"));
    EXPECT_TRUE(dlg.OkButton()->IsDefault());
}

TEST_F(AboutDlgTest, VersionsAreNotReadAsFormats)
{
    fw::CFramewrightApp& app = fwtest::LabApp();
    // The percent signs must come out unchanged; a body built by using this text as a format would
    // replace them or read arguments that are not there.
    app.m_strProgramVersion = "1%s%d";
    app.m_strContentVersion = "2";
    EXPECT_TRUE(fw::AboutBodyText().endsWith("Program version 1%s%d\nContent version 2"));
}

TEST_F(AboutDlgTest, NoVersionLineWithoutItsText)
{
    fw::CFramewrightApp& app = fwtest::LabApp();
    // The fixture restores versions only, so this test keeps the language text itself and puts it
    // back at its end.
    const std::string line = app.m_LanguageTexts.GetValue("ABOUT_DLG_VERSION");
    app.m_LanguageTexts.SetValue("ABOUT_DLG_VERSION", "");
    EXPECT_EQ(fw::AboutBodyText(), app.GetQText("ABOUT_DLG_BODY").replace("\r\n", "\n"));
    app.m_LanguageTexts.SetValue("ABOUT_DLG_VERSION", line);
}

TEST_F(AboutDlgTest, CloseButtonEndsWithOkAndDrawsSkinned)
{
    fw::CFramewrightApp& app = fwtest::LabApp();
    fw::CAboutDlg dlg;
    dlg.show();
    // The comma expression handles the pending show events before visibility is tested.
    ASSERT_TRUE((QCoreApplication::processEvents(), dlg.isVisible()));

    // The button sits in the right row, its skin drawn over the panel.
    fw::CTooltipBitmapButton* ok = dlg.OkButton();
    EXPECT_GT(ok->x(), dlg.GetClient()->width() / 2);
    // Taken once, before the click hides the dialog; both pixel checks read this image.
    const QImage shot = dlg.grab().toImage();
    const QPoint inButton = ok->mapTo(&dlg, ok->rect().center());
    EXPECT_NE(QColor(shot.pixel(inButton)), fw::ToQColor(dlg.m_crBackground));
    // The body's blank lower part is the panel colour.
    QPlainTextEdit* edit = dlg.BodyEdit();
    // Four pixels in from the lower right corner, clear of the edit's edge and below its text.
    const QPoint blank = edit->mapTo(&dlg, QPoint(edit->width() - 4, edit->height() - 4));
    EXPECT_EQ(QColor(shot.pixel(blank)), fw::ToQColor(dlg.m_crBackground));
    EXPECT_EQ(dlg.windowTitle(), app.GetQText("MAIN_WINDOW_TITLE"));

    fwtest::Click(ok);
    EXPECT_FALSE(dlg.isVisible());
    // Being hidden does not tell how the dialog ended; the result 1 does.
    EXPECT_EQ(dlg.result(), 1);
}

} // namespace
