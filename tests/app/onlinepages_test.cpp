// The sample content pages in the main window's top web view, with the
// document's own external object behind them.

#include "app/framewrightdoc.h"
#include "app/mainframe.h"
#include "core/shared/xmlfile.h"

#include <QEventLoop>
#include <QImage>
#include <QTimer>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

#include "common/qtapp.h"
#include "common/tempdir.h"
#include "common/webwait.h"

namespace {

namespace fs = std::filesystem;

using fwtest::RunJs;
using fwtest::WaitFor;

// The test points the shared application at a scratch data folder, opens a document with its
// frame, loads shoppingcart.htm in the top view and then asks the page questions through RunJs.
// The answers cross from the page's window.external to the document and back.
TEST(OnlinePages, TheSampleCartPageRunsOnTheDocumentsObjects)
{
    fw::XmlPlatformScope xml;
    fwtest::TempDir dir;
    fw::CFramewrightApp& app = fwtest::LabApp();
    // LabApp returns a reference to an application that outlives this test, so its folders are
    // noted here and put back at the end.
    const std::string savedData = app.m_strDataFolder, savedUser = app.m_strUserFolder;
    for (const char* name : {"FW_APPDATA_DIR", "FW_CONFIG_DIR", "FW_SERVICE_RUNTIME_DIR"}) {
        fs::create_directories(dir / name);
        setenv(name, (dir / name).c_str(), 1);
    }
    const fs::path data = dir / "data";
    fs::create_directories(dir / "user");
    fs::create_directories(data);
    // Without the recursive option fs::copy would take only the files directly in the folder and
    // leave its subfolders out.
    fs::copy(fwtest::LabFolder() / "content", data / "content", fs::copy_options::recursive);
    for (const char* name : {"products.ini", "effects.ini", "symbols.ini"})
        fs::copy_file(fwtest::LabFolder() / name, data / name);
    app.m_strDataFolder = data.string();
    app.m_strUserFolder = (dir / "user").string();
    // The texts are loaded again whenever the data folder changes, here and after the restore, so
    // that GetContentText matches the folder in force.
    app.LoadContentTexts();
    {
        auto doc = std::make_unique<fw::CFramewrightDoc>(app);
        ASSERT_TRUE(doc->OnNewDocument());
        auto frame = std::make_unique<fw::CMainFrame>(doc.get());
        ASSERT_TRUE(frame->OnCreateClient());
        frame->resize(1000, 700);
        frame->show();
        fw::COnlineView* view = frame->GetOnlineView();
        ASSERT_NE(view, nullptr);
        QStringList console;
        view->Page()->m_fnConsole = [&console](const QString& m) { console << m; };
        ASSERT_TRUE(WaitFor([&] { return view->url().fileName() == "default.htm"; }));
        // Loaded, not only addressed: the address changes before the document.
        QString loaded;
        // A late finish of default.htm does no harm: it stores that name, and the wait below goes
        // on until the name is shoppingcart.htm.
        QObject::connect(view->Page(), &QWebEnginePage::loadFinished, [&](bool ok) {
            if (ok)
                loaded = view->Page()->url().fileName();
        });
        ASSERT_EQ(frame->ShowHtmlPage("shoppingcart.htm"), 1);
        ASSERT_TRUE(WaitFor([&] { return loaded == "shoppingcart.htm"; }));

        // The type is asked first because a missing result would also turn into 0 in the toInt
        // check that follows.
        EXPECT_EQ(RunJs(*view->Page(), "typeof window.external.shoppingCart.getNumItems()").toString(), "number");
        EXPECT_EQ(RunJs(*view->Page(), "window.external.shoppingCart.getNumItems()").toInt(), 0);
        EXPECT_EQ(RunJs(*view->Page(), "lab.ext() !== null").toBool(), true);
        EXPECT_EQ(RunJs(*view->Page(), "document.getElementById('empty').hidden").toBool(), false);
        // The property hands out the document's one cart, and texts come
        // from the content package.
        EXPECT_EQ(RunJs(*view->Page(), "window.external.shoppingCart.__handle === window.external.shoppingCart.__handle")
                      .toBool(),
                  true);
        EXPECT_EQ(RunJs(*view->Page(), "window.external.getText('CART_TITLE')").toString().toStdString(),
                  app.GetContentText("CART_TITLE"));
        // Two empty strings would satisfy the comparison above, so the text itself has to be
        // there.
        EXPECT_FALSE(app.GetContentText("CART_TITLE").empty());
        // Check-out with an empty cart answers false and sends nothing.
        EXPECT_EQ(RunJs(*view->Page(), "window.external.gotoCheckOut()").toBool(), false);
        EXPECT_EQ(view->GetOnlineState(), fw::STATE_NONE);
        for (const QString& m : console)
            EXPECT_FALSE(m.contains("Error")) << m.toStdString();

        // The picture once the engine has painted the page (not one colour).
        QImage picture;
        // Every seventh pixel in both directions is compared with the top left one; a 700 by 70
        // picture takes at most 1,000 looks instead of 49,000. The wait only picks the moment for
        // the picture and decides nothing about the test's result.
        WaitFor([&] {
            picture = view->grab().toImage();
            const QRgb first = picture.pixel(0, 0);
            for (int y = 0; y < picture.height(); y += 7)
                for (int x = 0; x < picture.width(); x += 7)
                    if (picture.pixel(x, y) != first)
                        return true;
            return false;
        });
        const char* binary = std::getenv("FW_BINARY_DIR");
        picture.save(QString::fromStdString(((binary ? fs::path(binary) : fs::current_path()) /
                                                  "cartpage.png").string()));
        // The frame goes before the document it points to. Both go while console and loaded still
        // exist, because the page's handlers write to them by reference and they were declared
        // after the frame.
        frame.reset();
        doc.reset();
    }
    app.m_strDataFolder = savedData;
    app.m_strUserFolder = savedUser;
    app.LoadContentTexts();
    for (const char* name : {"FW_APPDATA_DIR", "FW_CONFIG_DIR", "FW_SERVICE_RUNTIME_DIR"})
        unsetenv(name);
}

} // namespace
