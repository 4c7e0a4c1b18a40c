// A greeting card filled with the customer's pictures: made "With my
// pictures" and filled by the designer's Fill button. What fits goes in, in
// the order chosen; what was left out is named.

#include "scenario.h"

#include "catalogue/cataloguerecord.h"
#include "controls/dlgmessagebox.h"
#include "core/shared/xmlnode.h"
#include "photos/fileopendlg.h"
#include "photos/selectphotosview.h"
#include "photos/thumbnaillistview.h"
#include "productviews/productbaseview.h"
#include "productviews/store/productfile.h"
#include "productviews/toolview.h"
#include "spread/windows/prodpict.h"
#include "spread/windows/prodspread.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QMouseEvent>
#include <QRadioButton>
#include <QScrollBar>

#include <memory>

namespace fs = std::filesystem;

namespace {

using fwtest::Scenario;
using fwtest::WaitUntil;

class CardFill : public Scenario {
protected:
    fw::CProductBaseView* Designer() const { return qobject_cast<fw::CProductBaseView*>(Frame()->GetMainView()); }

    // The photo frames of the designer's current spread, symbols left out.
    static std::vector<fw::CProdPict*> Frames(fw::CProdSpread* spread)
    {
        std::vector<fw::CProdPict*> frames;
        for (fw::CProdCtrl* c : spread->GetControls())
            if (auto* p = dynamic_cast<fw::CProdPict*>(c); p && p->IsVisible() && !p->IsSymbol())
                frames.push_back(p);
        return frames;
    }

    // The boxes that told what the filling left out.
    std::vector<std::string> LeftOutNotices() const
    {
        std::vector<std::string> notices;
        const std::string text = Text("PRODUCTVIEW_TOO_MANY_PICTURES").toStdString();
        for (const std::string& body : m_dialogs->boxes)
            if (body.rfind(text, 0) == 0)
                notices.push_back(body);
        return notices;
    }

    // The colour of the customer's n-th picture (the scenario paints each its own).
    static QColor PhotoColour(int n) { return QColor::fromHsv((n - 1) * 57 % 360, 200, 220); }
    static bool Near(QColor a, QColor b)
    {
        return std::abs(a.red() - b.red()) < 16 && std::abs(a.green() - b.green()) < 16 &&
               std::abs(a.blue() - b.blue()) < 16;
    }

    // Saved by the designer's Save button; the front's picture as the
    // product keeps it, read from its file.
    QImage SavedFrontPicture(fw::CProductBaseView* view, const QString& name)
    {
        const fs::path folder = SaveWithButton(view, name);
        if (folder.empty())
            return {};
        std::unique_ptr<fw::CXmlNode> product;
        if (fw::LoadProductFile(folder, fw::IsProdXmlScrambled(App().GetConfigValue("ENCRYPT_PROD_XML")), product) != 0)
            return {};
        const fw::CXmlNode* photo = product->FindElement("spread/page/photo");
        if (!photo)
            return {};
        fs::path file = photo->GetChildText("filename");
        if (file.is_relative())
            file = folder / file;
        return QImage(QString::fromStdString(file.string()));
    }
};

TEST_F(CardFill, WithMyPicturesTheFrontTakesTheFirstAndTheRestIsNamed)
{
    ASSERT_TRUE(StartProgram());
    TakeAllInThePictureDialog();
    // The create box: the customer chooses to have the card filled.
    int createDialogs = 0;
    m_dialogs->Add([&](QWidget* w) {
        if (!w->inherits("fw::CDlgCreateProduct"))
            return false;
        ++createDialogs;
        for (QRadioButton* radio : w->findChildren<QRadioButton*>())
            if (radio->text() == Text("DIALOG_CREATE_PRODUCT_LABEL_AUTOFILL"))
                Click(radio);
        if (QAbstractButton* next = ButtonWithText(w, Text("DIALOG_CREATE_PRODUCT_NEXT")))
            Click(next);
        else
            qobject_cast<QDialog*>(w)->accept();
        return true;
    });

    // Add photos: all six of the pictures folder. A card has no cover to
    // choose pictures for: the page shows no cover box, and the front takes
    // the first picture chosen.
    fw::CSelectPhotosView* select = ChooseMyPictures(QStringLiteral("CARD-A6|card"), QStringLiteral("every day"), 6);
    ASSERT_NE(select, nullptr) << PageName();
    EXPECT_EQ(select->List()->GetCoverCount(), 0);
    EXPECT_EQ(select->IntroText(), Text("SELECTPHOTO_INTROTEXT_NOCOVER"));
    EXPECT_TRUE(select->FooterText().contains(QStringLiteral(" 1 "))) << select->FooterText().toStdString();
    Picture("scenario_card_selection.png");
    std::vector<std::string> chosen;
    for (int i = 0; i < 6; ++i)
        chosen.push_back(fs::path(select->List()->GetItemFileName(i)).filename().string());
    ASSERT_EQ(chosen.front(), "photo1.jpg");
    Click(select->Control(fw::CSelectPhotosView::kIdContinue));

    fw::CProductBaseView* view = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (view = Designer()) && view->isVisible() && view->GetSpread(); }, 60000))
        << PageName();
    EXPECT_EQ(createDialogs, 1);
    // The front holds the first picture chosen; the other five are named.
    ASSERT_TRUE(WaitUntil([&] { return !LeftOutNotices().empty(); }, 30000)) << ::testing::PrintToString(m_dialogs->boxes);
    const std::vector<fw::CProdPict*> front = Frames(view->GetSpread());
    ASSERT_EQ(front.size(), 1u);
    ASSERT_FALSE(front[0]->IsEmpty());
    const std::string notice = LeftOutNotices().front();
    for (size_t i = 1; i < chosen.size(); ++i)
        EXPECT_NE(notice.find(chosen[i]), std::string::npos) << chosen[i] << " not named in: " << notice;
    EXPECT_EQ(notice.find(chosen[0]), std::string::npos) << notice;
    EXPECT_EQ(LeftOutNotices().size(), 1u);
    Picture("scenario_card_filled.png");

    const QImage kept = SavedFrontPicture(view, QStringLiteral("Fra Ribe"));
    ASSERT_FALSE(kept.isNull());
    EXPECT_TRUE(Near(kept.pixelColor(kept.width() / 2, kept.height() / 2), PhotoColour(1)))
        << kept.pixelColor(kept.width() / 2, kept.height() / 2).name().toStdString();
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

TEST_F(CardFill, TheDesignersFillPutsTheFirstSelectedOnTheFront)
{
    ASSERT_TRUE(StartProgram());
    AcceptNewProductDialogs();
    fw::CProductBaseView* view = OpenDesign(QStringLiteral("CARD-A6|card"), QStringLiteral("every day"));
    ASSERT_NE(view, nullptr) << PageName();
    fw::CToolView* tools = Tools();
    ASSERT_TRUE(WaitUntil([&] { return tools->IsProductMode() && tools->GetItemCount() == 6; }, 30000));
    ASSERT_TRUE(Frames(view->GetSpread()).at(0)->IsEmpty());

    // The third to the sixth selected: a click, then a click with Shift,
    // each on a thumbnail scrolled into sight.
    fw::CThumnailListView* list = tools->GetThumbnailList();
    const auto clickItem = [&](int index, Qt::KeyboardModifiers keys) {
        if (!list->viewport()->rect().contains(ItemPoint(list, index)))
            list->verticalScrollBar()->setValue(list->GetItem(index)->GetRectInHost().top());
        const QPoint at = ItemPoint(list, index);
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent e(type, QPointF(at), list->viewport()->mapToGlobal(QPointF(at)), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, keys);
            QApplication::sendEvent(list->viewport(), &e);
        }
    };
    clickItem(2, Qt::NoModifier);
    ASSERT_TRUE(WaitUntil([&] {
        std::map<int, std::string> selected;
        tools->CollectFileNames(selected, -1, 1);
        return selected.size() == 1;
    }, 10000));
    clickItem(5, Qt::ShiftModifier);
    ASSERT_TRUE(WaitUntil([&] {
        std::map<int, std::string> selected;
        tools->CollectFileNames(selected, -1, 1);
        return selected.size() == 4;
    }, 10000));
    QAbstractButton* fill = ButtonWithText(view, Text("PRODUCTVIEW_AUTOFILL"));
    ASSERT_NE(fill, nullptr);
    Click(fill);
    ASSERT_TRUE(WaitUntil([&] { return !LeftOutNotices().empty(); }, 30000)) << ::testing::PrintToString(m_dialogs->boxes);
    EXPECT_FALSE(Frames(view->GetSpread()).at(0)->IsEmpty());
    const std::string notice = LeftOutNotices().front();
    for (const char* left : {"photo4.jpg", "photo5.jpg", "photo6.jpg"})
        EXPECT_NE(notice.find(left), std::string::npos) << left << " not named in: " << notice;
    EXPECT_EQ(notice.find("photo3.jpg"), std::string::npos) << notice;

    const QImage kept = SavedFrontPicture(view, QStringLiteral("Fra Skagen"));
    ASSERT_FALSE(kept.isNull());
    EXPECT_TRUE(Near(kept.pixelColor(kept.width() / 2, kept.height() / 2), PhotoColour(3)))
        << kept.pixelColor(kept.width() / 2, kept.height() / 2).name().toStdString();
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

} // namespace
