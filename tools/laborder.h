#pragma once
// The lab's side of an online order on the sample lab server:
//   GET  /register    with "Email" and "Pwd" in the query: the account
//                     answer; without them an HTML login form (GET to itself),
//                     its e-mail filled with the one given
//   POST /import      the order document (no content type), with the
//                     program's "Importid" in the query: an HTML payment page
//                     whose form posts to /payment
//   GET  /resume      with "Importid" in the query: whether that imported
//                     order is paid. Paid: its order-created answer again
//                     (same session and numbers); not paid: its payment page;
//                     never imported: "ordernotfoundresponse"
//   POST /payment     the order-created answer: order method, upload session
//                     ("LAB<order>-<32 random hex digits>", never guessed),
//                     the server's upload and finalize addresses, one order
//                     number per order line. An order paid already is not
//                     charged again: its answer is the first one's
//   GET  /cancel      the cancel answer: the way back to the cart from the
//                     login form and the payment page, which link to it
//   GET  /finalize    with "session" in the query: the order-confirmed answer
//                     (the upload service's POST /finalize stays as it is)
//   GET  /content.zip the publish folder's "content" as the content package
// Each answer may carry an error or be a cancel on request; HTTP failures
// come from the server's faults (FailNext).

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fw {

class CLabServer;

// What one exchange answers instead of its normal answer.
struct LabOrderAnswerFault {
    int errorCode = 0;        // "Header/Error" Code
    std::string errorText;    // its text
    bool cancel = false;      // a "canceledresponse"
};

struct LabOrderOptions {
    // "upload", "burnoncd" or "burnonusb".
    std::string orderMethod = "upload";
    // The login the lab knows; empty: any login with both values is taken.
    std::string email;
    std::string password;
    // The amount an order document costs, shown on the payment page; none:
    // the page shows no amount.
    std::function<std::string(const std::string& orderXml)> amount;
};

// The order side's state, shared with the routes.
class CLabOrderDesk {
public:
    void SetOptions(const LabOrderOptions& options);
    LabOrderOptions GetOptions() const;
    // The next answer of that exchange ("register", "payment", "finalize").
    void SetNextFault(const std::string& exchange, const LabOrderAnswerFault& fault);

    // Orders imported so far (the bodies as received), sessions made, and
    // the sessions finalized.
    std::vector<std::string> Orders() const;
    std::vector<std::string> Sessions() const;
    std::vector<std::string> Finalized() const;
    // The folder where the server stores received pictures by session. The
    // desk goes on from the order numbers the sessions there carry (a
    // restarted server never hands out a used number again), and makes each
    // new session's folder there.
    void SetStoreFolder(const std::filesystem::path& folder);

    // Used by the routes.
    bool TakeFault(const std::string& exchange, LabOrderAnswerFault& fault);
    int AddOrder(const std::string& body, const std::string& importId = {});   // the order's number (from 1)
    // The order imported with that id (the last one), 0 when none.
    int OrderOfImport(const std::string& importId) const;
    // The session of a paid order, "" while it is not paid.
    std::string SessionOfOrder(int order) const;
    std::string NewSession(int order);
    void Finalize(const std::string& session);
    std::string OrderBody(int order) const;
    // A session of this run, or one an earlier run left in the store: an
    // order paid before the server restarted is still finalized.
    bool KnowsSession(const std::string& session) const;

private:
    mutable std::mutex m_mutex;
    LabOrderOptions m_options;
    std::vector<std::pair<std::string, LabOrderAnswerFault>> m_faults;
    std::vector<std::string> m_orders;
    std::vector<std::string> m_sessions;
    std::vector<std::string> m_finalized;
    std::vector<std::string> m_importIds;          // by order, as m_orders
    std::map<int, std::string> m_orderSessions;   // paid orders
    std::filesystem::path m_storeFolder;
    int m_ordersBefore = 0;     // orders numbered by an earlier run
};

// Adds the routes; contentFolder is served as /content.zip (none when empty).
std::shared_ptr<CLabOrderDesk> AddOrderRoutes(CLabServer& lab, const std::filesystem::path& contentFolder,
                                              const LabOrderOptions& options = {});

// The answer document of the lab: "Response" with "Header/Error" and "Body"
// holding "Type" and the given body elements.
std::string LabAnswerXml(const std::string& type, const std::string& body, int errorCode = 0,
                         const std::string& errorText = {});
std::string XmlEscape(const std::string& text);

// The zip of a folder's files (stored, names relative, "/" separated); ""
// when the folder cannot be read.
std::string ZipFolder(const std::filesystem::path& folder);

} // namespace fw
