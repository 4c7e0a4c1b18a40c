// A lab that takes the check-out's request and never answers: the program
// gives the page up after its own time, tells the customer and leads back to
// the cart, from where check-out works again.

#include "scenario.h"

#include "controls/dlgmessagebox.h"
#include "ordering/onlineorder.h"
#include "ordering/windows/onlineview.h"

#include <QApplication>
#include <QElapsedTimer>

namespace {

using fwtest::Scenario;
using fwtest::WaitUntil;

TEST_F(Scenario, ALabPageThatNeverLoadsIsGivenUpAndTheCustomerIsBackInTheCart)
{
    ASSERT_TRUE(StartProgram());
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('cart')")));
    ASSERT_TRUE(WaitForPage("shoppingcart.htm"));
    ASSERT_TRUE(WaitUntil([&] { return Js("document.querySelectorAll('#lines tr').length").toInt() > 0; }, 30000));
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('calculate')")));
    ASSERT_TRUE(WaitUntil([&] { return !Js("document.getElementById('totals').innerText").toString().trimmed().isEmpty(); },
                          60000));

    // The lab holds the sign-in request longer than the program waits.
    fw::LabFault hang;
    hang.delayMs = 10 * 60 * 1000;
    m_lab.FailNext(1, hang, "/register");
    const size_t started = m_lab.StartedCount();
    ASSERT_TRUE(Js("window.leftForTheLab = true").toBool());
    QElapsedTimer sinceCheckOut;
    sinceCheckOut.start();
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('checkout')")));
    ASSERT_TRUE(WaitUntil([&] { return m_lab.StartedCount() > started; }, 60000)) << PageName();
    // The customer sees that the program waits for the lab.
    const auto busy = [] { return QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::BusyCursor; };
    EXPECT_TRUE(WaitUntil(busy, 30000));
    m_dialogs->boxAnswer = fw::IDOK;
    const size_t boxes = m_dialogs->boxes.size();
    ASSERT_TRUE(WaitUntil([&] { return m_dialogs->boxes.size() > boxes; },
                          fw::COnlineView::kDefaultLoadTimeoutMs + 60000));
    EXPECT_EQ(m_dialogs->boxes.back(), Text("ONLINE_PAGE_TIMEOUT").toStdString());
    // The cart again, a page loaded anew (the lab's never showed).
    ASSERT_TRUE(WaitUntil([&] { return PageName() == "shoppingcart.htm" &&
                                       Js("!window.leftForTheLab && document.querySelectorAll('#lines tr').length")
                                               .toInt() > 0; },
                          60000))
        << PageName();
    EXPECT_EQ(Frame()->GetOnlineView()->GetOnlineState(), fw::STATE_NONE);
    EXPECT_TRUE(WaitUntil([&] { return !busy(); }, 30000));
    Picture("scenario_lab_timeout.png");
    // Given up no sooner than the program's own time for a page.
    EXPECT_GE(sinceCheckOut.elapsed(), fw::COnlineView::kDefaultLoadTimeoutMs);

    // The next check-out reaches the lab's pages.
    EXPECT_TRUE(CheckOut(false));
}

} // namespace
