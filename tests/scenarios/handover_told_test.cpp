// The program stopped dead (as kill -9 leaves it) once the paid order lay in
// the upload service's folder and before the page that says where it went:
// the next start tells the customer where that order is, and the cart it was
// made of is not offered for a second order.

#include "scenario.h"

#include "common/handedover.h"

#include "app/framewrightdoc.h"
#include "controls/dlgmessagebox.h"
#include "ordering/basket.h"
#include "ordering/paidorder.h"
#include "ordering/uploadjobs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <string>
#include <vector>

#include <signal.h>

namespace fs = std::filesystem;

namespace {

using fwtest::Scenario;
using fwtest::WaitUntil;

using StopAtTheHandOver = Scenario;

TEST_F(StopAtTheHandOver, TheNextStartSaysWhereThePaidOrderIs)
{
    ASSERT_TRUE(StartProgram());
    ASSERT_GT(m_servicePid, 0);
    ASSERT_TRUE(OpenTheCart());
    fw::CFramewrightDoc* doc = Frame()->GetDocument();
    const fs::path basket = doc->GetBasket().GetFilePath();
    const fs::path record = fs::path(doc->GetBasket().GetFolder()) / fw::kPaidOrderFile;
    const fs::path handedOver = fs::path(App().m_strUserFolder) / fw::kHandedOverFile;
    const fs::path input = Root() / "service" / "input";

    // The service holds what it is handed and does not answer: the program
    // waits for its word before it shows where the order went.
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume {m_servicePid};
    ASSERT_EQ(0, ::kill(m_servicePid, SIGSTOP));

    std::string session;
    std::vector<std::string> numbers;
    bool reached = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (reached || !m_startup || !Frame())
            return;
        fw::CFramewrightDoc* now = Frame()->GetDocument();
        if (now->HasPaidOrder() && session.empty()) {
            session = now->GetOnlineOrderState().uploadSession;
            numbers = now->GetOnlineOrderState().paidOrderNumbers;
        }
        // Handed over and no longer waiting with the cart; the page of the
        // orders on their way not shown yet.
        if (session.empty() || now->HasPaidOrder() || fwtest::HandedOverFolder(input, session).empty() ||
            PageName() == "upload.htm")
            return;
        reached = true;
        TakeTheDisk();
    });
    watch.start(1);
    ASSERT_TRUE(CheckOut(true)) << PageName();
    ASSERT_TRUE(WaitUntil([&] { return reached; }, 180000)) << PageName();
    watch.stop();
    StopDead();
    ASSERT_EQ(0, ::kill(m_servicePid, SIGCONT));

    // As the stop left it: the order is the service's, the cart still full.
    ASSERT_FALSE(numbers.empty());
    EXPECT_FALSE(fs::exists(record));
    EXPECT_TRUE(fs::exists(basket));
    const std::vector<fw::HandedOverOrder> before = fw::LoadHandedOverOrders(handedOver);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_FALSE(before[0].told);

    ASSERT_TRUE(StartProgram());
    QString expected = Text("ORDER_MSGBOX_HANDED_OVER_AT_START");
    std::string named;
    for (const std::string& number : numbers)
        named += (named.empty() ? "" : ", ") + number;
    expected.replace(QStringLiteral("%s"), QString::fromStdString(named));
    std::vector<std::string> shown;
    QPointer<fw::DlgMessageBox> notice = fwtest::WaitForMessageBox(expected, 30000, &shown);
    ASSERT_TRUE(notice) << ::testing::PrintToString(shown) << " " << ::testing::PrintToString(m_dialogs->boxes);
    fwtest::WindowPicture(notice, "scenario_handover_stop_told.png");
    QAbstractButton* ok = ButtonWithText(notice, Text("BUTTON_OK"));
    ASSERT_NE(ok, nullptr);
    Click(ok);

    // Told once; the cart the order was made of is gone, as after the
    // thank-you; the order goes to the lab once, with no second payment.
    const std::vector<fw::HandedOverOrder> after = fw::LoadHandedOverOrders(handedOver);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_TRUE(after[0].told);
    EXPECT_TRUE(Frame()->GetDocument()->GetBasket().Products().empty());
    EXPECT_FALSE(Frame()->GetDocument()->HasPaidOrder());
    ExpectTheServiceSentTheOrderOnce(session);
    EXPECT_EQ(LabRequests("POST", "/import"), 1u);
    EXPECT_EQ(LabRequests("POST", "/payment"), 1u);
    EXPECT_EQ(m_desk->Sessions().size(), 1u);
    // The orders on their way list it by the customer's numbers.
    ASSERT_TRUE(ClickUntilPage(QStringLiteral("document.getElementById('orders')"), "upload.htm")) << PageName();
    EXPECT_TRUE(WaitUntil(
        [&] {
            return Js(QStringLiteral("document.getElementById('jobs').innerText"))
                .toString()
                .contains(QString::fromStdString(numbers.front()));
        },
        30000));
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

} // namespace
