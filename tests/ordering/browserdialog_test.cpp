/*
 * Opens the page dialog and the error text dialog in the running application and checks their
 * content, the ways they close and the result they leave. A page test first makes a data folder
 * with its own page, fills the dialog's fields, connects to the page's load signal and then opens
 * the dialog. What the engine does arrives through the event loop, so the tests wait for a
 * condition instead of reading it at once. Result 1 stands for the page's own close command or the
 * OK button, 2 for Escape.
 */
#include "ordering/windows/browserdialog.h"

#include "ordering/windows/custompage.h"
#include "ordering/windows/scriptbridge.h"

#include <QImage>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>

#include <cstdlib>

#include <gtest/gtest.h>

#include "bridgefixture.h"
#include "common/qtapp.h"
#include "common/qtinput.h"
#include "common/tempdir.h"

namespace fw {
namespace {

namespace fs = std::filesystem;

// Takes the folder from the environment when it is set, else the working directory; the dialogs'
// pictures are saved there.
fs::path BuildFolder()
{
    const char* dir = std::getenv("FW_BINARY_DIR");
    return dir ? fs::path(dir) : fs::current_path();
}

// A data folder of its own with the dialog's page in "content".
struct DialogData {
    // The application object outlives a test, so its old data folder is kept and put back by the
    // destructor. Declared before the dialog in each test, this object is destroyed after it.
    DialogData()
    {
        CFramewrightApp& app = fwtest::LabApp();
        saved = app.m_strDataFolder;
        app.m_strDataFolder = dir.path().string();
        fs::create_directories(dir / "content");
        fwtest::WriteFileBytes(dir / "content" / "dialog.htm",
                               "<html><head><title>Help</title></head>"
                               "<body style='font-family:sans-serif;background:#eef'>"
                               "<h2>Creating a product</h2><p>Pick a product type, then add photos.</p>"
                               "<button onclick='window.external.closeHTMLDialog()'>Close</button></body></html>");
    }
    // The body runs before the members are destroyed, so the application has its old folder back
    // before the temporary one ends.
    ~DialogData() { fwtest::LabApp().m_strDataFolder = saved; }
    fwtest::TempDir dir;
    std::string saved;
};

TEST(BrowserDialog, MayCancelZeroIgnoresEscapeAndThePageClosesIt)
{
    DialogData data;
    BrowserDialog dlg;
    dlg.m_strPage = "dialog.htm";
    dlg.m_nMayCancel = 0;
    dlg.m_nPageWidth = 480;
    dlg.m_nPageHeight = 260;
    bool loaded = false;
    // Connected before open(), so that even a quick load can't finish unnoticed.
    QObject::connect(dlg.Page(), &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
    dlg.open();
    ASSERT_TRUE(fwtest::WaitFor([&] { return loaded; }));
    EXPECT_EQ(dlg.Browser()->size(), QSize(480, 260));
    ASSERT_TRUE(fwtest::WaitFor([&] { return dlg.windowTitle() == "Help"; }));

    // Tries the key and reject() itself; the events are then processed so that a close still
    // pending would show.
    fwtest::KeyPress(&dlg, Qt::Key_Escape);
    dlg.reject();   // the close box
    QCoreApplication::processEvents();
    EXPECT_TRUE(dlg.isVisible());

    // The dialog's picture, for a look at it.
    // Once the engine has painted the page: the heading's text is there.
    QImage picture;
    // Looks at every third pixel both ways for a gray below 60, which the pale background never
    // gives, so a hit means drawn text. The wait's outcome isn't checked: the picture is only for
    // looking at.
    fwtest::WaitFor([&] {
        picture = dlg.Browser()->grab().toImage();
        for (int y = 0; y < picture.height(); y += 3)
            for (int x = 0; x < picture.width(); x += 3)
                if (qGray(picture.pixel(x, y)) < 60)
                    return true;
        return false;
    });
    dlg.grab().save(QString::fromStdString((BuildFolder() / "browserdialog.png").string()));

    // The page's command is queued and runs from the dialog's message.
    fwtest::RunJs(*dlg.Page(), "window.external.closeHTMLDialog(); 'queued'");
    // The script only queues the command, so the dialog is still to close when the script has
    // answered.
    ASSERT_TRUE(fwtest::WaitFor([&] { return !dlg.isVisible(); }));
    EXPECT_EQ(dlg.result(), 1);
}

// Leaves m_nMayCancel at its default, with which Escape closes the dialog.
TEST(BrowserDialog, OtherCommandsDoNothingAndEscapeClosesWhenAllowed)
{
    DialogData data;
    BrowserDialog dlg;
    dlg.m_strPage = "dialog.htm";
    dlg.m_nPageWidth = 720;   // without a height the template size stays
    bool loaded = false;
    QObject::connect(dlg.Page(), &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
    dlg.open();
    ASSERT_TRUE(fwtest::WaitFor([&] { return loaded; }));
    EXPECT_NE(dlg.Browser()->width(), 720);
    fwtest::RunJs(*dlg.Page(), "window.external.openAboutDialog(); window.external.openHTMLPage('x.htm'); 1");
    CScriptCommand left;
    ASSERT_TRUE(fwtest::WaitFor([&] { return !dlg.Host().PopCommand(left); }));
    EXPECT_TRUE(dlg.isVisible());
    fwtest::KeyPress(&dlg, Qt::Key_Escape);
    ASSERT_TRUE(fwtest::WaitFor([&] { return !dlg.isVisible(); }));
    EXPECT_EQ(dlg.result(), 2);
}

// A name that climbs out of the folder or starts at the root gives an empty address; a plain name
// gives the file under "content".
TEST(BrowserDialog, PageNamesStayInTheContentFolder)
{
    DialogData data;
    BrowserDialog dlg;
    dlg.m_strPage = "../outside.htm";
    EXPECT_TRUE(dlg.PageUrl().isEmpty());
    dlg.m_strPage = "/etc/passwd";
    EXPECT_TRUE(dlg.PageUrl().isEmpty());
    dlg.m_strPage = "dialog.htm";
    EXPECT_EQ(dlg.PageUrl().toLocalFile().toStdString(), (data.dir / "content" / "dialog.htm").string());
}

// Thirty lines are more than the edit field can show, so its scroll bar must get a range above
// zero.
TEST(ErrorMessageDialog, ShowsTheWholeTextScrollable)
{
    fwtest::LabApp();
    CDlgErrorMsg dlg;
    std::string text;
    for (int i = 1; i <= 30; ++i)
        text += "Line " + std::to_string(i) + " of the server's error text\n";
    dlg.m_strMessage = text;
    dlg.open();
    // open() returns at once; the events lay out the dialog before the text and the scroll range
    // are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg.MessageEdit()->toPlainText().toStdString(), text);
    EXPECT_TRUE(dlg.MessageEdit()->isReadOnly());
    EXPECT_GT(dlg.MessageEdit()->verticalScrollBar()->maximum(), 0);
    dlg.grab().save(QString::fromStdString((BuildFolder() / "errordialog.png").string()));
    fwtest::Click(reinterpret_cast<QWidget*>(dlg.OkButton()));
    ASSERT_TRUE(fwtest::WaitFor([&] { return !dlg.isVisible(); }));
    EXPECT_EQ(dlg.result(), 1);
}

} // namespace
} // namespace fw
