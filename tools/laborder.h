#pragma once
// The lab's side of an online order on the sample lab server:
//   GET  /register    with "Email" and "Pwd" in the query: the account
//                     answer; without them an HTML login form (GET to itself),
//                     its e-mail filled with the one given
//   POST /import      the order document (no content type), with the
//                     program's "Importid" in the query: an HTML payment page
//                     (the order's number and amount marked "order" and
//                     "amount") whose form posts to /payment
//   GET  /resume      with "Importid" in the query: whether that imported
//                     order is paid. Paid: its order-created answer again
//                     (same session and numbers); not paid: its payment page;
//                     never imported: "ordernotfoundresponse"
//   POST /payment     the order-created answer: order method, upload session
//                     ("LAB<order>-<32 random hex digits>", never guessed),
//                     the server's upload and finalize addresses, one order
//                     number per order line. An order paid already is not
//                     charged again: its answer is the first one's
// With a store folder the lab keeps each imported order there (its document,
// its import id, and once paid its session and payment method), written
// before the answer goes out: a restarted lab answers /resume, /payment and
// /finalize for the orders an earlier run took. An import or payment it
// cannot record is refused (500).
//   POST /finalize    the service's report of a paid order: "deliverycompleted"
//                     is refused (409) until the lab keeps as many pictures of
//                     the session as the order's document names; the report
//                     is kept in the order's record before "OK" (else 500)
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

    // Orders imported so far (the bodies as received, by number; with a
    // store, an earlier run's too), their sessions made (the store's first),
    // and the sessions finalized.
    std::vector<std::string> Orders() const;
    std::vector<std::string> Sessions() const;
    std::vector<std::string> Finalized() const;
    // The folder where the server stores received pictures by session. The
    // desk takes back the orders an earlier run kept there, goes on from the
    // order numbers they and the sessions there carry (a restarted server
    // never hands out a used number again), and keeps each order it takes
    // there ("order-N") and each new session's folder.
    void SetStoreFolder(const std::filesystem::path& folder);

    // Used by the routes.
    bool TakeFault(const std::string& exchange, LabOrderAnswerFault& fault);
    // The order's number (from 1); 0 when it could not be kept in the store.
    int AddOrder(const std::string& body, const std::string& importId = {});
    // The order imported with that id (the last one), 0 when none.
    int OrderOfImport(const std::string& importId) const;
    // The session of a paid order, "" while it is not paid.
    std::string SessionOfOrder(int order) const;
    std::string PaymentMethodOfOrder(int order) const;
    // The order is paid: its new session, kept in the store before it is
    // returned; "" when it could not be kept (nothing is charged then).
    std::string NewSession(int order, const std::string& paymentMethod = {});
    void Finalize(const std::string& session);
    std::string OrderBody(int order) const;
    // The paid order of a session, 0 when none.
    int OrderOfSession(const std::string& session) const;
    // The distinct pictures the order's document names.
    size_t PicturesOfOrder(int order) const;
    // The service's report of the order, kept in its record before it is
    // taken; false when it could not be kept.
    bool KeepFinalize(int order, const std::string& status);
    // A session of this run, or one an earlier run left in the store: an
    // order paid before the server restarted is still finalized.
    bool KnowsSession(const std::string& session) const;

private:
    struct Order {
        std::string body;
        std::string importId;
        std::string session;         // "" while not paid
        std::string paymentMethod;
        std::string finalized;       // the service's report, "" before it
    };
    // Writes the order's record into the store (none: nothing to do).
    bool KeepOrder(int number, const Order& order) const;

    mutable std::mutex m_mutex;
    LabOrderOptions m_options;
    std::vector<std::pair<std::string, LabOrderAnswerFault>> m_faults;
    std::map<int, Order> m_orders;              // by number
    std::vector<std::string> m_keptSessions;    // sessions of orders an earlier run kept
    std::vector<std::string> m_sessions;        // made by this run
    std::vector<std::string> m_finalized;
    std::filesystem::path m_storeFolder;
    int m_ordersBefore = 0;     // orders numbered by an earlier run
};

// One lab a store: a lock (flock on "lab.lock" in the store) held while the
// object lives. Two labs on one store would give one number to two orders.
class CLabStoreLock {
public:
    CLabStoreLock() = default;
    ~CLabStoreLock() { Release(); }
    CLabStoreLock(const CLabStoreLock&) = delete;
    CLabStoreLock& operator=(const CLabStoreLock&) = delete;
    // False with errno set (EWOULDBLOCK: another lab holds it).
    bool Take(const std::filesystem::path& folder);
    void Release();

private:
    int m_fd = -1;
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
