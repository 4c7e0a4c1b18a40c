// The program stopped dead (as kill -9 leaves it) after the lab's
// order-created answer, during the render or during the hand-over, on each
// road, then started again: one check-out delivers the paid order once, the
// lab charged and finalized once, and nothing of the cut try stays behind.
// Stopped after the delivery and before the thank-you, the next start
// offers nothing of the delivered order for payment again.

#include "scenario.h"

#include "common/handedover.h"

#include "app/framewrightdoc.h"
#include "controls/dlgmessagebox.h"
#include "controls/tooltipcontrols.h"
#include "delivery/usbdialogs.h"
#include "ordering/basket.h"
#include "ordering/order.h"
#include "ordering/paidorder.h"

#include <QAbstractButton>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <signal.h>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

using fwtest::Scenario;
using fwtest::WaitUntil;

enum class Instant { AfterTheAnswer, DuringTheRender, DuringTheHandOver };
enum class Road { Upload, Stick, Disc };

// Every regular file under folder, by its path there, with its bytes; a
// folder by its path and a slash.
std::map<std::string, std::string> FilesOf(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().lexically_relative(folder).string();
        if (it->is_directory())
            files[name + "/"];
        else if (it->is_regular_file())
            files[name] = fwtest::ReadFileBytes(it->path());
    }
    return files;
}

size_t RegularFiles(const std::map<std::string, std::string>& files)
{
    return static_cast<size_t>(
        std::count_if(files.begin(), files.end(), [](const auto& file) { return file.first.back() != '/'; }));
}

// What was taken comes back into folder; with clear, in place of what
// the folder holds now.
void PutFiles(const fs::path& folder, const std::map<std::string, std::string>& files, bool clear)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (clear)
        for (const auto& entry : fs::directory_iterator(folder, ec))
            fs::remove_all(entry.path());
    for (const auto& [name, bytes] : files) {
        if (name.back() == '/') {
            fs::create_directories(folder / name);
            continue;
        }
        fs::create_directories((folder / name).parent_path());
        std::ofstream(folder / name, std::ios::binary) << bytes;
    }
}

// The program on a road to the lab, with the stick's and the disc's
// questions answered.
class DeliveryScenario : public Scenario {
protected:
    fs::path Temp() const { return Root() / "tmp"; }
    fs::path Stick() const { return Root() / "stick"; }
    fs::path Disc() const { return Root() / "disc.iso"; }
    fs::path Input() const { return Root() / "service" / "input"; }

    // The order folders of renders in the temporary folder.
    std::vector<fs::path> OrderFolders() const
    {
        std::vector<fs::path> folders;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(Temp(), ec))
            if (entry.path().filename().string().rfind("MVCD-", 0) == 0)
                folders.push_back(entry.path());
        return folders;
    }
    static bool HoldsAPage(const fs::path& folder)
    {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (entry.path().extension() == ".jpg")
                return true;
        return false;
    }

    static std::string NotEmpty() { return Text("BURN_MSGBOX_USB_NOT_EMPTY_ORDER").toStdString(); }

    // The stick's and the disc's questions, answered as a customer does:
    // go on, the first stick listed, and for a disc that is not blank a
    // blank one put in.
    void AnswerTheMedia()
    {
        m_dialogs->Add([this](QWidget* w) {
            if (auto* prepare = qobject_cast<fw::DlgPrepareUSB*>(w)) {
                QAbstractButton* goOn = ButtonWithText(prepare, Text("BUTTON_GOON"));
                if (goOn)
                    Click(goOn);
                return goOn != nullptr;
            }
            // A stick refused once is not offered again: the check-out ends
            // and the refusal shows below.
            auto* select = qobject_cast<fw::DlgSelectUSB*>(w);
            if (select && std::count(m_dialogs->boxes.begin(), m_dialogs->boxes.end(), NotEmpty()) > 0) {
                Click(select->CancelButton());
                return true;
            }
            if (AnswerFirstStick(w))
                return true;
            auto* box = qobject_cast<fw::DlgMessageBox*>(w);
            if (!box || box->m_strBody != Text("BURN_MSGBOX_IMPORT_FAIL"))
                return false;
            m_dialogs->boxes.push_back(box->m_strBody.toStdString());
            std::error_code ec;
            fs::remove(Disc(), ec);
            for (int id : {1013, 1032, 1035})
                if (box->AnswerOf(id) == fw::IDOK && box->Button(id) && box->Button(id)->isVisible()) {
                    Click(box->Button(id));
                    return true;
                }
            return false;
        });
    }

    std::string m_session;
};

class StopDuringDelivery : public DeliveryScenario, public ::testing::WithParamInterface<std::tuple<Instant, Road>> {
protected:
    Instant At() const { return std::get<0>(GetParam()); }
    Road On() const { return std::get<1>(GetParam()); }

    // What the delivery left on disk at the instant, beside the user's
    // folder that TakeTheDisk keeps.
    struct Delivery {
        std::map<std::string, std::string> temp, stick, input;
        std::string disc;
    };

    // The instant's state as kill -9 leaves it: a file being written is cut
    // at half its bytes. The hand-over to the service runs in one go on the
    // window's thread: its middle is made from its end, half of the order's
    // files still in the order folder, the rest in the service's ".tmp".
    void CutAtTheInstant(Delivery& taken)
    {
        if (At() != Instant::DuringTheHandOver)
            return;
        switch (On()) {
        case Road::Upload: {
            std::map<std::string, std::string> moved;
            size_t n = 0;
            for (const auto& [name, bytes] : taken.input) {
                if (name.back() == '/')
                    continue;
                const std::string folder = fs::path(name).begin()->string();
                const std::string file = fs::path(name).filename().string();
                if (n++ % 2 == 0)
                    moved[folder + ".tmp/" + file] = bytes;
                else
                    taken.temp[m_cutRender + "/" + file] = bytes;
            }
            taken.input = moved;
            break;
        }
        case Road::Stick: {
            // The copy runs on a thread of its own and is often whole before
            // the watch looks: its middle is made from what it copies, in its
            // order (the folder's files by name) after the mark made first.
            // Half of them stand whole; the next is cut in its temporary file,
            // as each file is written to one and renamed into place.
            const fs::path order = App().GetConfigValue("USB_OUT_PATH");
            std::vector<std::pair<std::string, std::string>> files;
            for (const auto& [name, bytes] : taken.temp)
                if (fs::path(name).parent_path() == m_copied && name.back() != '/')
                    files.emplace_back(fs::path(name).filename().string(), bytes);
            ASSERT_GT(files.size(), 1u) << "no rendered order was copied from " << m_copied;
            taken.stick.clear();
            taken.stick[order.string() + "/"];
            taken.stick[(order / fw::kPaidOrderMarkFile).string()] = m_mark;
            const size_t whole = files.size() / 2;
            for (size_t i = 0; i < whole; ++i)
                taken.stick[(order / files[i].first).string()] = files[i].second;
            const auto& [cutName, cutBytes] = files[whole];
            taken.stick[(order / ("." + cutName + ".Qx7mT2pa.tmp")).string()] = cutBytes.substr(0, cutBytes.size() / 2);
            break;
        }
        case Road::Disc: taken.disc.resize(std::max<size_t>(1, taken.disc.size() / 2)); break;
        }
    }

    void PutBack(const Delivery& taken)
    {
        for (const fs::path& folder : OrderFolders())
            fs::remove_all(folder);
        fs::remove(Disc());
        PutFiles(Temp(), taken.temp, false);
        PutFiles(Stick(), taken.stick, true);
        PutFiles(Input(), taken.input, true);
        if (!taken.disc.empty())
            std::ofstream(Disc(), std::ios::binary) << taken.disc;
    }

    std::string m_cutRender = "MVCD-cut000";
    // The render the stick's copy reads, and the mark it made first.
    std::string m_copied;
    std::string m_mark;
};

// One parameterised road: pay, stop dead at the instant, start again, check out.
TEST_P(StopDuringDelivery, EndsInOnePaymentAndOneDelivery)
{
    static const char* const methods[] = {"upload", "burnonusb", "burnoncd"};
    fw::LabOrderOptions options = m_desk->GetOptions();
    options.orderMethod = methods[static_cast<int>(On())];
    m_desk->SetOptions(options);
    ASSERT_TRUE(StartProgram());
    AnswerTheMedia();
    ASSERT_TRUE(OpenTheCart());
    const fs::path record = fs::path(Frame()->GetDocument()->GetBasket().GetFolder()) / fw::kPaidOrderFile;
    const std::string stickOrder = App().GetConfigValue("USB_OUT_PATH");

    // Nothing of the order moves on past the instant: the service holds
    // what it is handed, the lab takes no finalize.
    struct Resume {
        pid_t pid;
        ~Resume()
        {
            if (pid > 0)
                ::kill(pid, SIGCONT);
        }
    } resume {On() == Road::Upload ? m_servicePid : -1};
    if (On() == Road::Upload) {
        ASSERT_EQ(0, ::kill(m_servicePid, SIGSTOP));
    }
    fw::LabFault refuse;
    refuse.status = 503;
    m_lab.SetFault("/finalize", refuse);

    // The user's folder as it stands at the instant, or, past the
    // hand-over, as the record last said paid; the rest as it stands at the
    // instant.
    bool paid = false, reached = false;
    Delivery taken;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (reached || !m_startup || !Frame())
            return;
        fw::CFramewrightDoc* doc = Frame()->GetDocument();
        if (!paid) {
            if (!doc->HasPaidOrder())
                return;
            paid = true;
            m_session = doc->GetOnlineOrderState().uploadSession;
            TakeTheDisk();
        }
        for (const fs::path& folder : OrderFolders())
            if (HoldsAPage(folder))
                m_cutRender = folder.filename().string();
        switch (At()) {
        case Instant::AfterTheAnswer: reached = true; break;
        case Instant::DuringTheRender: {
            const std::vector<fs::path> folders = OrderFolders();
            reached = std::any_of(folders.begin(), folders.end(), HoldsAPage);
            break;
        }
        case Instant::DuringTheHandOver:
            switch (On()) {
            case Road::Upload: reached = !fwtest::HandedOverFolder(Input(), m_session).empty(); break;
            case Road::Stick: {
                // A file of the order on the stick, beside the mark made first
                // (which names the paid order by its import id, and is gone
                // once the copy is whole).
                const auto files = FilesOf(Stick() / stickOrder);
                reached = std::any_of(files.begin(), files.end(),
                                      [](const auto& file) { return file.first != fw::kPaidOrderMarkFile; });
                if (reached) {
                    m_copied = fs::path(doc->m_strOrderTempFolder).filename().string();
                    const auto mark = files.find(fw::kPaidOrderMarkFile);
                    m_mark = mark != files.end() ? mark->second : doc->GetOnlineOrderState().importId + "\n";
                }
                break;
            }
            case Road::Disc: {
                std::error_code ec;
                const auto size = fs::file_size(Disc(), ec);
                reached = !ec && size > 0;
                break;
            }
            }
            break;
        }
        if (!reached)
            return;
        // What the record says once the stick is chosen is taken too; the
        // hand-over's record of a delivered order is not.
        if (doc->HasPaidOrder())
            TakeTheDisk();
        for (const fs::path& folder : OrderFolders()) {
            taken.temp[folder.filename().string() + "/"];
            for (const auto& [name, bytes] : FilesOf(folder))
                taken.temp[(folder.filename() / name).string()] = bytes;
        }
        taken.stick = FilesOf(Stick());
        taken.input = FilesOf(Input());
        taken.disc = fs::exists(Disc()) ? fwtest::ReadFileBytes(Disc()) : std::string();
    });
    watch.start(1);
    ASSERT_TRUE(CheckOut(true)) << PageName();
    ASSERT_TRUE(WaitUntil([&] { return reached; }, 180000))
        << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
    watch.stop();
    ASSERT_FALSE(m_session.empty());

    StopDead();
    ASSERT_NO_FATAL_FAILURE(CutAtTheInstant(taken));
    PutBack(taken);
    m_lab.ClearFaults();
    if (On() == Road::Upload) {
        ASSERT_EQ(0, ::kill(m_servicePid, SIGCONT));
    }
    const bool cutRenderLeft = fs::exists(Temp() / m_cutRender);
    ASSERT_TRUE(fs::exists(record));
    EXPECT_EQ(m_desk->Sessions().size(), 1u);

    // The start and one check-out: the paid order goes without a new
    // import, payment or sign-in.
    m_dialogs->boxes.clear();
    ASSERT_TRUE(StartProgram());
    App().m_strLogFile = (Root() / "program.log").string();
    // The start page says at once that the paid order waits, by its numbers.
    const std::vector<std::string> numbers = Frame()->GetDocument()->GetOnlineOrderState().paidOrderNumbers;
    ASSERT_FALSE(numbers.empty());
    const QString shown = QStringLiteral("(function () { var p = document.getElementById('paid');"
                                         " return p && !p.hidden ? p.textContent : ''; })()");
    EXPECT_TRUE(WaitUntil([&] { return Js(shown).toString().contains(QString::fromStdString(numbers.front())); },
                          30000))
        << Js(shown).toString().toStdString();
    ASSERT_TRUE(OpenTheCart());
    ASSERT_TRUE(CheckOut(false, [&] { return PageName() != "shoppingcart.htm"; })) << PageName();
    fw::CFramewrightDoc* doc = Frame()->GetDocument();
    if (On() == Road::Upload) {
        ExpectTheServiceSentTheOrderOnce(m_session);
        EXPECT_TRUE(WaitUntil([&] { return PageName() == "upload.htm" || PageName() == "orderdone.htm"; }, 60000))
            << PageName();
        // A hand-over cut in its middle leaves its ".tmp" under a name of
        // its own, which the service clears a day later; none other is left.
        if (At() != Instant::DuringTheHandOver) {
            EXPECT_FALSE(fwtest::HasHandOverUnderWay(Input()));
        }
    } else {
        ASSERT_TRUE(WaitUntil([&] { return PageName() == "orderdone.htm" && doc->GetBasket().Products().empty(); },
                              180000))
            << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes) << "\n"
            << fwtest::ReadFileBytes(Root() / "program.log");
        // The stick's order is finalized by the program; a disc's is not.
        EXPECT_EQ(m_desk->Finalized(), On() == Road::Stick ? m_desk->Sessions() : std::vector<std::string>());
    }
    EXPECT_EQ(LabRequests("POST", "/import"), 1u);
    EXPECT_EQ(LabRequests("POST", "/payment"), 1u);
    EXPECT_EQ(m_desk->Sessions().size(), 1u);
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(record); }, 30000));
    // The cut render's pages are gone; only the order folder of this
    // delivery may stand.
    if (cutRenderLeft) {
        EXPECT_FALSE(fs::exists(Temp() / m_cutRender)) << m_cutRender;
    }
    for (const fs::path& folder : OrderFolders())
        EXPECT_EQ(folder.string(), doc->m_strOrderTempFolder);

    if (On() == Road::Stick) {
        // The order once on the stick, each file whole: the stick holds
        // what was rendered for it, nothing beside it.
        std::vector<std::string> onStick;
        for (const auto& entry : fs::directory_iterator(Stick()))
            onStick.push_back(entry.path().filename().string());
        EXPECT_EQ(onStick, std::vector<std::string> {stickOrder});
        // Delivered whole, the render's folder is gone from the disk.
        EXPECT_TRUE(doc->m_strOrderTempFolder.empty());
        EXPECT_TRUE(OrderFolders().empty());
        const std::map<std::string, std::string> copied = FilesOf(Stick() / stickOrder);
        EXPECT_GT(RegularFiles(copied), 1u);
        EXPECT_EQ(copied.count(fw::kPaidOrderMarkFile), 0u) << "the copy was not finished";
        for (const auto& [name, bytes] : copied)
            if (fs::path(name).extension() == ".jpg") {
                EXPECT_TRUE(bytes.size() > 4 && bytes.substr(bytes.size() - 2) == "\xFF\xD9") << name << " cut short";
            }
        EXPECT_EQ(std::count(m_dialogs->boxes.begin(), m_dialogs->boxes.end(), NotEmpty()), 0)
            << "the stick's own cut copy was taken for another order";
    }
    if (On() == Road::Disc) {
        // A blank disc was asked for only where the cut write spoilt one.
        const std::string disc = fwtest::ReadFileBytes(Disc());
        ASSERT_GT(disc.size(), 0x8006u);
        EXPECT_EQ(disc.substr(0x8001, 5), "CD001");
        EXPECT_EQ(std::count(m_dialogs->boxes.begin(), m_dialogs->boxes.end(),
                             Text("BURN_MSGBOX_IMPORT_FAIL").toStdString()),
                  At() == Instant::DuringTheHandOver ? 1 : 0);
    }
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

std::string StopName(const ::testing::TestParamInfo<std::tuple<Instant, Road>>& info)
{
    static const char* const instants[] = {"AfterTheAnswer", "DuringTheRender", "DuringTheHandOver"};
    static const char* const roads[] = {"Upload", "Stick", "Disc"};
    return std::string(instants[static_cast<int>(std::get<0>(info.param))]) +
           roads[static_cast<int>(std::get<1>(info.param))];
}

// Stopped dead once the order is delivered and before the page that thanks
// for it: as the delivery left the disk, or halfway through its last step
// (its record marked delivered, the cart not yet written without it). The
// next start offers nothing of it for payment again: the cart no longer
// holds it, and where the stop cut that step, the start says the order was
// delivered.
enum class Left { AsDelivered, HalfwayThrough };

class StopAfterTheDelivery : public DeliveryScenario, public ::testing::WithParamInterface<std::tuple<Left, Road>> {
protected:
    Road On() const { return std::get<1>(GetParam()); }
};

TEST_P(StopAfterTheDelivery, TheDeliveredOrderIsNotOfferedAgain)
{
    static const char* const methods[] = {"upload", "burnonusb", "burnoncd"};
    const Left left = std::get<0>(GetParam());
    fw::LabOrderOptions options = m_desk->GetOptions();
    options.orderMethod = methods[static_cast<int>(On())];
    m_desk->SetOptions(options);
    ASSERT_TRUE(StartProgram());
    AnswerTheMedia();
    ASSERT_TRUE(OpenTheCart());
    const fs::path products = Frame()->GetDocument()->GetBasket().GetFolder();
    const fs::path record = products / fw::kPaidOrderFile;
    const fs::path delivered = products / fw::kDeliveredPaidOrderFile;
    const fs::path basket = Frame()->GetDocument()->GetBasket().GetFilePath();

    // The upload service holds the order it is handed and does not answer:
    // the page that says where the order went waits for its word.
    struct Resume {
        pid_t pid;
        ~Resume()
        {
            if (pid > 0)
                ::kill(pid, SIGCONT);
        }
    } resume {On() == Road::Upload ? m_servicePid : -1};
    if (On() == Road::Upload) {
        ASSERT_EQ(0, ::kill(m_servicePid, SIGSTOP));
    }

    // The record and the cart as they stood while the order was paid, and
    // the disk once it is delivered.
    bool paid = false, reached = false;
    std::string paidRecord, paidBasket;
    std::vector<std::string> numbers;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (reached || !m_startup || !Frame())
            return;
        fw::CFramewrightDoc* doc = Frame()->GetDocument();
        if (doc->HasPaidOrder()) {
            paid = true;
            m_session = doc->GetOnlineOrderState().uploadSession;
            numbers = doc->GetOnlineOrderState().paidOrderNumbers;
            paidRecord = fwtest::ReadFileBytes(record);
            paidBasket = fwtest::ReadFileBytes(basket);
            return;
        }
        if (!paid)
            return;
        reached = true;
        TakeTheDisk();
    });
    watch.start(1);
    ASSERT_TRUE(CheckOut(true)) << PageName();
    ASSERT_TRUE(WaitUntil([&] { return reached; }, 180000))
        << PageName() << " " << ::testing::PrintToString(m_dialogs->boxes);
    watch.stop();
    StopDead();
    if (On() == Road::Upload) {
        ASSERT_EQ(0, ::kill(m_servicePid, SIGCONT));
    }
    ASSERT_FALSE(numbers.empty());
    ASSERT_FALSE(paidRecord.empty());
    ASSERT_FALSE(paidBasket.empty());
    if (left == Left::AsDelivered) {
        // The record went in the same step as the cart's lines.
        EXPECT_FALSE(fs::exists(record));
        EXPECT_FALSE(fs::exists(delivered));
    } else {
        fs::remove(record);
        std::ofstream(delivered, std::ios::binary) << paidRecord;
        std::ofstream(basket, std::ios::binary | std::ios::trunc) << paidBasket;
    }

    m_dialogs->boxes.clear();
    ASSERT_TRUE(StartProgram());
    App().m_strLogFile = (Root() / "program.log").string();
    // The upload road's start tells of the order handed over; the others'
    // of the delivery the stop cut short.
    std::string named;
    for (const std::string& number : numbers)
        named += (named.empty() ? "" : ", ") + number;
    if (On() == Road::Upload || left == Left::HalfwayThrough) {
        QString expected =
            Text(On() == Road::Upload ? "ORDER_MSGBOX_HANDED_OVER_AT_START" : "ORDER_MSGBOX_DELIVERED_AT_START");
        expected.replace(QStringLiteral("%s"), QString::fromStdString(named));
        std::vector<std::string> shown;
        QPointer<fw::DlgMessageBox> notice = fwtest::WaitForMessageBox(expected, 30000, &shown);
        ASSERT_TRUE(notice) << ::testing::PrintToString(shown);
        QAbstractButton* ok = ButtonWithText(notice, Text("BUTTON_OK"));
        ASSERT_NE(ok, nullptr);
        Click(ok);
    }
    fw::CFramewrightDoc* doc = Frame()->GetDocument();
    EXPECT_TRUE(doc->GetBasket().Products().empty());
    EXPECT_FALSE(doc->HasPaidOrder());
    EXPECT_FALSE(doc->HasImportedOrder());
    EXPECT_FALSE(fs::exists(record));
    EXPECT_FALSE(fs::exists(delivered));
    // The cart shows nothing to check out and no paid order waiting.
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('cart')")) && WaitForPage("shoppingcart.htm"));
    EXPECT_TRUE(WaitUntil([&] { return !Js(QStringLiteral("document.getElementById('empty').hidden")).toBool(); },
                          30000));
    EXPECT_EQ(Js(QStringLiteral("document.querySelectorAll('#lines tr').length")).toInt(), 0);
    EXPECT_TRUE(Js(QStringLiteral("document.getElementById('paid').hidden")).toBool());

    // One import, one payment, one delivery.
    if (On() == Road::Upload)
        ExpectTheServiceSentTheOrderOnce(m_session);
    EXPECT_EQ(LabRequests("POST", "/import"), 1u);
    EXPECT_EQ(LabRequests("POST", "/payment"), 1u);
    EXPECT_EQ(m_desk->Sessions().size(), 1u);
    EXPECT_EQ(m_desk->Finalized(), On() == Road::Stick ? m_desk->Sessions() : std::vector<std::string>());
    if (On() == Road::Disc) {
        const std::string disc = fwtest::ReadFileBytes(Disc());
        ASSERT_GT(disc.size(), 0x8006u);
        EXPECT_EQ(disc.substr(0x8001, 5), "CD001");
    }
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

std::string DeliveredName(const ::testing::TestParamInfo<std::tuple<Left, Road>>& info)
{
    static const char* const roads[] = {"Upload", "Stick", "Disc"};
    return std::string(std::get<0>(info.param) == Left::AsDelivered ? "AsDelivered" : "HalfwayThrough") +
           roads[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Stops, StopAfterTheDelivery,
                         ::testing::Combine(::testing::Values(Left::AsDelivered, Left::HalfwayThrough),
                                            ::testing::Values(Road::Upload, Road::Stick, Road::Disc)),
                         DeliveredName);

INSTANTIATE_TEST_SUITE_P(Stops, StopDuringDelivery,
                         ::testing::Combine(::testing::Values(Instant::AfterTheAnswer, Instant::DuringTheRender,
                                                              Instant::DuringTheHandOver),
                                            ::testing::Values(Road::Upload, Road::Stick, Road::Disc)),
                         StopName);

} // namespace
