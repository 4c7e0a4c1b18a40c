/*
 * Runs the HTML price list dialog on the sample lab's catalogue and price list, with a real web
 * engine view. The dialog is handed a pointer to the list and the program folder before it is
 * shown. The first test makes its checks inside the load signal while exec is running, because the
 * dialog's folder lasts only until it closes. The second shows a dialog whose list was never
 * loaded. Both end by checking that the folder is gone.
 */
#include "ordering/windows/dlghtmlpricelist.h"

#include <cstdlib>
#include <filesystem>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include "catalogue/proddef.h"
#include "common/qtapp.h"
#include "ordering/pricelist.h"

namespace fw {
namespace {

namespace fs = std::filesystem;

// Turns an asynchronous script call into a synchronous one: a local event loop runs until the
// result arrives or 30 seconds pass, in which case the text stays empty. Other events are
// delivered meanwhile, so a caller must expect signals during the call.
QString RunScript(QWebEngineView* view, const QString& script)
{
    QEventLoop loop;
    QString result;
    view->page()->runJavaScript(script, [&](const QVariant& v) {
        result = v.toString();
        loop.quit();
    });
    // The loop is the timer's context, so a timer still pending when the function returns is
    // dropped with it.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    return result;
}

// The store is declared before the list that points to it, so the list is destroyed first.
struct LabPriceList {
    LabPriceList()
    {
        fwtest::LabApp();
        store.SetLocation(CContentFolders::InDataFolder(fwtest::LabFolder()), false);
        store.LoadFile(fwtest::LabFolder() / "products.ini", false);
        list.SetProdDef(&store);
    }
    CProdDefStore store;
    CPriceList list;
};

TEST(PriceListDialog, ShowsTheSampleListStyledAndCleansUp)
{
    LabPriceList lab;
    ASSERT_TRUE(lab.list.Load(fwtest::LabFolder() / "pricelist.xml"));
    // 25 pages add 3 steps of 0.9 to 24.95, which makes 27.65; 60 prints cost 9.31 for the first
    // 49 and 1.65 for the other 11, which makes 10.96.
    EXPECT_NEAR(lab.list.GetPrice("WEB-ALB-A4", 1, 25), 24.95 + 3 * 0.9, 1e-9);
    EXPECT_NEAR(lab.list.GetPrice("WEB-P10x15", 60, 0), 49 * 0.19 + 11 * 0.15, 1e-9);

    // Copied while the dialog is open, because a closed dialog reports an empty folder name.
    std::string folder;
    {
        CDlgHtmlPricelist dlg;
        dlg.m_pPriceList = &lab.list;
        dlg.m_strProgramFolder = fwtest::LabFolder().string();
        bool loaded = false;
        bool finished = false;
        QObject::connect(dlg.Browser(), &QWebEngineView::loadFinished, &dlg, [&](bool ok) {
            // The script calls and the drawing loop below deliver events, so another load signal
            // could enter this handler again; the flag is set before either of them runs.
            if (finished)
                return;
            finished = true;
            loaded = ok;
            folder = dlg.Folder();
            EXPECT_TRUE(fs::exists(fs::path(folder) / "pricelist_pixsl.xml"));
            EXPECT_TRUE(fs::exists(fs::path(folder) / "pricelist.xsl"));
            EXPECT_TRUE(fs::exists(fs::path(folder) / "pricelist.css"));
            const QString text = RunScript(dlg.Browser(), "document.body ? document.body.innerText : ''");
            EXPECT_TRUE(text.contains("WEB-CARD-A6")) << text.toStdString();
            EXPECT_TRUE(text.contains("Greeting card A6"));
            EXPECT_TRUE(text.contains("All prices in EUR")) << text.toStdString();
            EXPECT_FALSE(text.contains("WEB-POSTER-A1"));   // not in the catalogue
            // Shipping is priced; a shipment the catalogue cannot use is left out.
            EXPECT_TRUE(text.contains("4,95 per order")) << text.toStdString();
            EXPECT_TRUE(text.contains("Letter post (prints 10 x 15)\tWEB-P10x15_POST\t1,95 per order"))
                << text.toStdString();
            EXPECT_FALSE(text.contains("WEB-CARGO"));
            EXPECT_EQ(RunScript(dlg.Browser(), "String(document.querySelectorAll('table').length)"), "4");
            // Styled: the style sheet's heading colour is in force.
            EXPECT_EQ(RunScript(dlg.Browser(), "getComputedStyle(document.querySelector('h2')).backgroundColor"),
                      "rgb(29, 79, 145)");
            // The page is in the picture once a frame is drawn: its heading colour shows.
            QImage picture;
            int heading = 0;
            QElapsedTimer waited;
            waited.start();
            // A finished load does not mean a drawn frame, so the dialog is grabbed again and
            // again until more than 1000 pixels have the heading colour or 30 seconds are over.
            while (heading <= 1000 && waited.elapsed() < 30000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
                // In RGB32 each pixel reads as fully opaque, as qRgb values are, so the two can be
                // compared directly.
                picture = dlg.grab().toImage().convertToFormat(QImage::Format_RGB32);
                heading = 0;
                for (int y = 0; y < picture.height(); ++y)
                    for (int x = 0; x < picture.width(); ++x)
                        heading += picture.pixel(x, y) == qRgb(29, 79, 145);
            }
            EXPECT_GE(picture.width(), 700);
            EXPECT_GT(heading, 1000);
            if (const char* build = std::getenv("FW_BINARY_DIR"))
                picture.save(QString::fromStdString((fs::path(build) / "pricelist_dialog.png").string()));
            dlg.accept();
        });
        // Ends exec if the load signal never comes; loaded is then still false and the check after
        // exec fails.
        QTimer::singleShot(60000, &dlg, [&] { dlg.reject(); });
        dlg.exec();
        EXPECT_TRUE(loaded);
        EXPECT_EQ(dlg.Folder(), "");
    }
    // An empty path never exists, so without this the next check would pass without looking at the
    // folder.
    ASSERT_FALSE(folder.empty());
    EXPECT_FALSE(fs::exists(folder));
}

TEST(PriceListDialog, WithoutAPriceListTheAreaStaysEmpty)
{
    LabPriceList lab;   // never loaded
    CDlgHtmlPricelist dlg;
    dlg.m_pPriceList = &lab.list;
    dlg.m_strProgramFolder = fwtest::LabFolder().string();
    // Shown without exec: no page is loaded here, so no load signal would come to end a modal
    // loop.
    dlg.show();
    const std::string folder = dlg.Folder();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(dlg.PageUrl().isEmpty());
    EXPECT_FALSE(fs::exists(fs::path(folder) / "pricelist_pixsl.xml"));
    dlg.reject();
    EXPECT_FALSE(fs::exists(folder));
}

} // namespace
} // namespace fw
