// Every spread of every sample product as the order renders it: each page
// at its own template's print size (a cover is not an inner page), each
// frame's photo where the designer's drawing has it.

#include "common/labcatalogue.h"
#include "common/tempdir.h"
#include "core/shared/xmlfile.h"
#include "delivery/orderrender.h"
#include "spread/prodspreadthumb.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace fw;
namespace fs = std::filesystem;

struct Frame {
    int page = 0;                  // 0 left, 1 right
    double cx = 0, cy = 0;         // centre, as a fraction of the page
    QRgb colour = 0;
};

QRgb FrameColour(int n)
{
    static const QRgb colours[] = {qRgb(220, 30, 30), qRgb(30, 200, 40), qRgb(30, 40, 220), qRgb(230, 200, 20),
                                   qRgb(200, 30, 200), qRgb(20, 200, 200)};
    return colours[n % 6];
}

bool Near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) < 40 && std::abs(qGreen(a) - qGreen(b)) < 40
           && std::abs(qBlue(a) - qBlue(b)) < 40;
}

// The frames of a template a customer fills, with the centres that no
// higher frame covers.
void AddFrames(const CProdDefType& type, const CProdDefTemplate& tmpl, int page, std::vector<Frame>& frames,
               std::string& xml, int& n)
{
    const double w = type.GetPageWidth(&tmpl, nullptr);
    const double h = type.GetPageHeight(&tmpl, nullptr);
    for (const CProdDefCtrl& item : tmpl.m_imageItems) {
        if (item.m_readOnly.m_value != 0 || item.m_symbolId.m_value != 0)
            continue;
        const double cx = item.m_left.m_value + item.m_width.m_value / 2;
        const double cy = item.m_top.m_value + item.m_height.m_value / 2;
        bool covered = false;
        for (const CProdDefCtrl& other : tmpl.m_imageItems)
            covered = covered
                      || (other.m_zIndex.m_value > item.m_zIndex.m_value && cx > other.m_left.m_value
                          && cx < other.m_left.m_value + other.m_width.m_value && cy > other.m_top.m_value
                          && cy < other.m_top.m_value + other.m_height.m_value);
        const std::string file = "frame" + std::to_string(n) + ".jpg";
        xml += "<photo><id>" + std::to_string(item.m_id.m_value) + "</id><orgid>" + std::to_string(item.m_id.m_value)
               + "</orgid><orgtype>image</orgtype><filename>" + file
               + "</filename><width>300</width><height>300</height><viewleft>0</viewleft><viewtop>0</viewtop>"
                 "<viewright>300</viewright><viewbottom>300</viewbottom></photo>";
        if (!covered)
            frames.push_back({page, cx / w, cy / h, FrameColour(n)});
        ++n;
    }
}

TEST(PrintPages, EveryPageOfEverySampleProductHasItsTemplatesSizeAndItsPhotosInPlace)
{
    const CProdDef& catalogue = fwtest::LabCatalogue();
    fwtest::TempDir dir;
    for (int i = 0; i < 6; ++i) {
        QImage photo(300, 300, QImage::Format_RGB32);
        photo.fill(FrameColour(i));
        ASSERT_TRUE(photo.save(QString::fromStdString((dir / ("frame" + std::to_string(i) + ".jpg")).string()),
                               "JPEG", 95));
    }
    // Later frames reuse the six pictures.
    for (int i = 6; i < 24; ++i)
        fs::copy_file(dir / ("frame" + std::to_string(i % 6) + ".jpg"), dir / ("frame" + std::to_string(i) + ".jpg"));

    int checked = 0;
    for (const CProdDefType& type : catalogue.m_productTypes) {
        for (const CProdDefSpread& def : type.m_spreads) {
            SCOPED_TRACE(type.m_productCode.m_value + " spread " + std::to_string(def.m_id.m_value));
            const int pages = type.GetPagesPerSpread(&def) == 2 ? 2 : 1;
            const int ids[2] = {def.m_templateLeft.m_value, def.m_templateRight.m_value};
            const CProdDefTemplate* tmpl = nullptr;
            std::string xml = "<spread><spreadid>" + std::to_string(def.m_id.m_value) + "</spreadid>";
            std::vector<Frame> frames;
            int n = 0;
            for (int page = 0; page < pages; ++page) {
                const CProdDefTemplate* t = nullptr;
                xml += "<page>";
                if (ids[page] > 0 && type.FindTemplate(ids[page], t) == 0) {
                    xml += "<templateid>" + std::to_string(ids[page]) + "</templateid>";
                    AddFrames(type, *t, page, frames, xml, n);
                    tmpl = tmpl ? tmpl : t;
                }
                xml += "</page>";
            }
            xml += "</spread>";
            if (!tmpl)
                continue;   // nothing the lab would receive
            std::unique_ptr<CXmlNode> spread;
            ASSERT_EQ(LoadXmlBuffer(xml, spread), 0);

            // The order's page: its template's pixel size, else its size at "highdpi".
            QSize page(type.GetPageWidthPx(tmpl, &def), type.GetPageHeightPx(tmpl, &def));
            if (page.width() < 1 || page.height() < 1)
                page = QSize(type.GetPageWidth(tmpl, &def) * type.m_highDpi.m_value / 15,
                             type.GetPageHeight(tmpl, &def) * type.m_highDpi.m_value / 15);
            CProdSpreadThumb printer;
            printer.SetContentFolders(catalogue.Folders());
            ASSERT_EQ(RenderSpreadPage(dir.path().string(), spread.get(), printer, type, 0), 0);
            std::vector<CProdSpreadThumb::PageFiles> files;
            for (int k = 1; k <= pages; ++k)
                files.push_back({k, (dir / ("page" + std::to_string(k) + ".jpg")).string(), std::string()});
            std::vector<int> results;
            printer.SavePagesToFiles(files, 90, pages, &results);
            std::vector<QImage> printed;
            for (int k = 0; k < pages; ++k) {
                ASSERT_EQ(results[k], 0);
                printed.emplace_back(QString::fromStdString(files[k].jpeg));
                EXPECT_EQ(printed.back().size(), page) << "page " << k + 1;
            }

            // The designer draws the spread at its page size in millimetres.
            CProdSpreadThumb editor;
            ASSERT_EQ(editor.SetProductType(type), 0);
            editor.SetContentFolders(catalogue.Folders());
            const QSize mm(type.GetPageWidth(tmpl, &def) * 2, type.GetPageHeight(tmpl, &def) * 2);
            editor.PrepareBitmap(mm.width() * pages, mm.height());
            ASSERT_EQ(editor.RenderSpread(dir.path().string(), spread.get(), 0), 0);
            const QImage drawn = editor.GetBitmapCopy();
            for (const Frame& f : frames) {
                const QImage& out = printed[f.page];
                const QRgb inPrint = out.pixel(static_cast<int>(f.cx * out.width()), static_cast<int>(f.cy * out.height()));
                const QRgb inEditor = drawn.pixel(static_cast<int>((f.page + f.cx) * mm.width()),
                                                  static_cast<int>(f.cy * mm.height()));
                EXPECT_TRUE(Near(inPrint, f.colour)) << "print, page " << f.page + 1 << " at " << f.cx << "," << f.cy
                                                     << ": " << QColor(inPrint).name().toStdString();
                EXPECT_TRUE(Near(inEditor, f.colour)) << "designer, page " << f.page + 1 << " at " << f.cx << ","
                                                      << f.cy << ": " << QColor(inEditor).name().toStdString();
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 10);
}

} // namespace
