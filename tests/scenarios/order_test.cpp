// The customer's cart becomes an order at the lab: priced, checked out with
// the lab's sign-in and payment pages, rendered, handed to the upload service
// and uploaded; the lab holds every page as rendered, the cart is empty and
// the customer is shown the order numbers.

#include "scenario.h"

#include "app/framewrightdoc.h"
#include "delivery/renderpagesview.h"
#include "ordering/windows/onlineview.h"
#include "ordering/basket.h"
#include "service/uploadjob.h"

#include <QWebEngineView>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

namespace fs = std::filesystem;

namespace {

using fwtest::Scenario;
using fwtest::WaitUntil;

std::string ReadBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(Scenario, TheCartIsPricedCheckedOutRenderedAndUploaded)
{
    ASSERT_TRUE(StartProgram());

    // The cart holds the sample album and card; the lab prices it.
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('cart')")));
    ASSERT_TRUE(WaitForPage("shoppingcart.htm"));
    ASSERT_TRUE(WaitUntil([&] { return Js("document.querySelectorAll('#lines tr').length").toInt() >= 2; }, 30000));
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('calculate')")));
    ASSERT_TRUE(WaitUntil([&] { return !Js("document.getElementById('totals').innerText").toString().trimmed().isEmpty(); },
                          60000));
    Picture("scenario_cart.png");
    // The lab's answers are the program's to read: each is read under the
    // picture of the page before, never shown.
    auto* online = qobject_cast<fw::COnlineView*>(Web());
    ASSERT_NE(online, nullptr);
    std::vector<bool> coveredAtAnswer;
    QObject::connect(online, &fw::COnlineView::answerHandled, online,
                     [&] { coveredAtAnswer.push_back(online->IsAnswerCovered()); });

    // Check-out: the lab asks the customer to sign in, then to pay.
    ASSERT_TRUE(CheckOut(true)) << PageName();

    // The order is rendered and handed over; the service uploads it.
    std::vector<std::string> sessions;
    ASSERT_TRUE(WaitUntil([&] { return (sessions = LabSessions()).size() == 1; }, 180000)) << PageName();
    const std::string session = sessions[0];
    fw::CFramewrightDoc* doc = Frame()->GetDocument();
    std::vector<std::string> numbers;
    ASSERT_TRUE(WaitUntil(
        [&] {
            doc->GetOrder().GetOrderNumbers(numbers);
            return !numbers.empty();
        },
        60000));
    const fs::path done = Root() / "service" / "done" / session;
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(done / "upload.dat"); }, 180000)) << PageName();
    // The program told the service the session as soon as the lab issued
    // it, so it was this user's before the order was handed over.
    EXPECT_NE(std::string::npos, ReadBytes(Root() / "service" / "ledger" / "sessions")
                                     .find(" program " + session + "\n"))
        << ReadBytes(Root() / "service" / "ledger" / "sessions");

    // Every file the service was handed reached the lab once, byte for byte.
    fw::CUploadJob job;
    ASSERT_EQ(1, job.Load(done / "upload.dat"));
    const std::map<std::string, std::string> received = LabReceived(session);
    ASSERT_EQ(static_cast<size_t>(job.GetFileCount()), received.size());
    for (const fw::CUploadJobFile& file : job.GetFiles()) {
        ASSERT_TRUE(received.count(file.filename)) << file.filename;
        EXPECT_EQ(ReadBytes(done / file.filename), received.at(file.filename)) << file.filename;
    }
    ASSERT_FALSE(doc->GetOrder().Images().empty());
    for (const auto& [key, image] : doc->GetOrder().Images())
        EXPECT_TRUE(received.count(image.m_strTargetFile)) << key;

    // The road ends as every road does: the cart is empty and the customer
    // reads the order's number.
    const auto shown = [&] { return Js("document.getElementById('numbers') ? document.getElementById('numbers').innerText : ''").toString(); };
    EXPECT_TRUE(WaitUntil([&] { return !shown().trimmed().isEmpty(); }, 120000)) << PageName();
    for (const std::string& number : numbers)
        EXPECT_TRUE(shown().contains(QString::fromStdString(number))) << number << " not in: " << shown().toStdString();
    EXPECT_TRUE(WaitUntil([&] { return doc->GetBasket().Products().empty(); }, 30000))
        << doc->GetBasket().Products().size() << " products still in the cart";
    Picture("scenario_orderdone.png");
    EXPECT_FALSE(online->IsAnswerCovered());
    ASSERT_FALSE(coveredAtAnswer.empty());
    EXPECT_EQ(std::count(coveredAtAnswer.begin(), coveredAtAnswer.end(), false), 0);
}

} // namespace
