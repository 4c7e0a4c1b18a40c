#include "ordering/uploadjobs.h"

#include "core/filehelpers.h"
#include "core/shared/filehelpers.h"
#include "core/shared/xmlfile.h"
#include "core/shared/xmlnode.h"
#include "platform/servicecontrol.h"
#include "service/uploadjob.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <tuple>

namespace fw {

namespace fs = std::filesystem;

namespace {
// The pages wait for this on the user-interface thread.
constexpr int kServiceQueryTimeoutMs = 2000;
// The states a page shows (CUploadJob::GetDisplayStatus).
constexpr int32_t kUploadDisplayWaiting = 0;
constexpr int32_t kUploadDisplayRetry = 2;
constexpr int32_t kUploadDisplayDone = 3;
constexpr int32_t kUploadDisplayFailed = 4;
// Past the service's own "held" (5), which the pages never see: the service
// no longer holds the order, and its state is not known here.
constexpr int32_t kUploadDisplayNotKnown = 6;
// An order the service does not list this long after its hand-over, while
// it answers with all of the user's orders, is no longer held.
constexpr int64_t kGoneAfterSeconds = 60;
} // namespace

CUploadJobObject::CUploadJobObject(const CUploadJob& job)
    : m_nStatus(job.GetDisplayStatus()),
      m_nNumFiles(job.GetFileCount()),
      m_nNumUploadedFiles(job.CountUploadedFiles()),
      m_nLastUpdated(job.GetLastUpdated()),
      m_strCreated(job.GetCreatedText()),
      m_strLastUpdated(job.GetLastUpdatedText()),
      m_strSession(job.GetSession()),
      m_strUrl(job.GetUrl())
{
}

CUploadJobObject::CUploadJobObject(const UploadJobSummary& job)
    : m_nStatus(job.status),
      m_nNumFiles(job.numFiles),
      m_nNumUploadedFiles(job.numUploadedFiles),
      m_nLastUpdated(job.lastUpdated),
      m_strCreated(FormatUploadDisplayTime(job.created)),
      m_strLastUpdated(FormatUploadDisplayTime(job.lastUpdated)),
      m_strSession(job.session),
      m_strUrl(job.url)
{
    // Held by the service: it waits, and the page says why.
    if (job.status == kUploadDisplayHeld) {
        m_nStatus = kUploadDisplayWaiting;
        m_strWhy = "HELD";
    }
    if (job.status == kUploadDisplayRetry && job.nextTry > 0) {
        m_strWhy = "RETRY";
        m_strNextTry = FormatUploadDisplayTime(job.nextTry);
    }
}

bool RecordHandedOverOrder(const fs::path& file, const HandedOverOrder& order)
{
    std::vector<HandedOverOrder> orders = LoadHandedOverOrders(file);
    HandedOverOrder entry = order;
    const auto same = std::find_if(orders.begin(), orders.end(),
                                   [&](const HandedOverOrder& o) { return o.session == order.session; });
    // The same order again: what was seen of it stays, the first hand-over's
    // time with it.
    if (same != orders.end() && !order.numbers.empty() && same->numbers == order.numbers) {
        entry = *same;
        entry.again = true;
        entry.told = order.told;
    }
    std::erase_if(orders, [&](const HandedOverOrder& o) { return o.session == order.session; });
    orders.push_back(std::move(entry));
    if (orders.size() > kHandedOverKept)
        orders.erase(orders.begin(), orders.end() - static_cast<std::ptrdiff_t>(kHandedOverKept));
    return SaveHandedOverOrders(file, orders);
}

bool SaveHandedOverOrders(const fs::path& file, const std::vector<HandedOverOrder>& orders)
{
    CXmlNode root("handedover");
    for (const HandedOverOrder& o : orders) {
        CXmlNode* node = root.AddChild("order");
        node->AddTextChild("session", o.session);
        node->AddTextChildren("ordernumber", o.numbers);
        node->AddTextChild("handedover", std::to_string(o.handedOver));
        node->AddChildInt("files", o.numFiles);
        node->AddChildInt("finished", o.finished ? 1 : 0);
        if (o.status >= 0) {
            node->AddChildInt("status", o.status);
            node->AddChildInt("uploaded", o.numUploadedFiles);
        }
        if (o.status >= 0 || o.gone)
            node->AddTextChild("lastupdated", std::to_string(o.lastUpdated));
        if (o.gone)
            node->AddChildInt("gone", 1);
        if (o.again)
            node->AddChildInt("again", 1);
        if (!o.told)
            node->AddChildInt("untold", 1);
    }
    return SaveXmlFile(file, &root) == 0;
}

std::vector<HandedOverOrder> LoadHandedOverOrders(const fs::path& file)
{
    std::vector<HandedOverOrder> orders;
    std::error_code ec;
    std::unique_ptr<CXmlNode> root;
    if (!fs::exists(file, ec) || LoadXmlFile(file, root) != 0 || !root || root->Name() != "handedover")
        return orders;
    for (const auto& child : root->Children()) {
        if (child->Name() != "order")
            continue;
        HandedOverOrder o;
        o.session = child->GetChildText("session");
        if (o.session.empty())
            continue;
        child->GetChildTexts("ordernumber", o.numbers);
        const std::string handed = child->GetChildText("handedover");
        std::from_chars(handed.data(), handed.data() + handed.size(), o.handedOver);
        o.numFiles = child->GetChildInt("files");
        o.finished = child->GetChildInt("finished") != 0;
        if (!child->GetChildText("status").empty()) {
            o.status = child->GetChildInt("status");
            o.numUploadedFiles = child->GetChildInt("uploaded");
        }
        const std::string updated = child->GetChildText("lastupdated");
        std::from_chars(updated.data(), updated.data() + updated.size(), o.lastUpdated);
        o.gone = child->GetChildInt("gone") != 0;
        o.again = child->GetChildInt("again") != 0;
        o.told = child->GetChildInt("untold") == 0;
        orders.push_back(std::move(o));
    }
    return orders;
}

bool UploadJobListLess(const CUploadJobObject& a, const CUploadJobObject& b)
{
    return std::tie(a.m_strLastUpdated, a.m_nStatus, a.m_strSession) <
           std::tie(b.m_strLastUpdated, b.m_nStatus, b.m_strSession);
}

void CUploadJobs::Insert(std::shared_ptr<CUploadJobObject> object)
{
    // After the equal ones: jobs that agree in all keys are all kept.
    auto at = std::upper_bound(m_Jobs.begin(), m_Jobs.end(), object,
                               [](const auto& x, const auto& y) { return UploadJobListLess(*x, *y); });
    m_Jobs.insert(at, std::move(object));
}

void CUploadJobs::refresh()
{
    m_Jobs.clear();
    if (m_ServiceFolder.empty())
        return;
    // Why an order that is not done waits, when the service cannot say.
    std::string why = "NOANSWER";
    if (!m_ServiceName.empty()) {
        std::string answer;
        std::vector<UploadJobSummary> jobs;
        UploadJobListNotes notes;
        const int error = QueryServiceText(m_ServiceName, SERVICE_QUERY_UPLOAD_JOBS, answer, kServiceQueryTimeoutMs);
        if (error == 0 && ParseUploadJobSummaries(answer, jobs, &notes)) {
            for (const UploadJobSummary& job : jobs)
                Insert(std::make_shared<CUploadJobObject>(job));
            AddRecordedOrders("NOTTAKEN", notes.whole && notes.unreadableFolder.empty());
            return;
        }
        if (error == ENOENT || error == ECONNREFUSED)
            why = "NOSERVICE";
    }
    ReadFolders();
    for (const auto& job : m_Jobs)
        if (job->m_nStatus != kUploadDisplayDone && job->m_nStatus != kUploadDisplayFailed) {
            job->m_strWhy = why;
            job->m_strNextTry.clear();
        }
    AddRecordedOrders(why);
}

void CUploadJobs::AddRecordedOrders(const std::string& why, bool serviceWhole)
{
    if (m_RecordFile.empty())
        return;
    std::vector<HandedOverOrder> orders = LoadHandedOverOrders(m_RecordFile);
    bool changed = false;
    const int64_t now = SystemUploadTime();
    for (HandedOverOrder& order : orders) {
        std::string numbers;
        for (const std::string& number : order.numbers)
            numbers += (numbers.empty() ? "" : ", ") + number;
        const auto ofOrder = [&](const auto& job) { return job->m_strSession == order.session; };
        // Handed over again once delivered: the service files the repeat as
        // failed without sending it, and the lab has the order.
        const bool seenDone = order.finished && order.status == kUploadDisplayDone;
        if (order.again && (seenDone || std::any_of(m_Jobs.begin(), m_Jobs.end(), [&](const auto& job) {
                                return ofOrder(job) && job->m_nStatus == kUploadDisplayDone;
                            })))
            std::erase_if(m_Jobs, [&](const auto& job) { return ofOrder(job) && job->m_nStatus == kUploadDisplayFailed; });
        const auto known = std::find_if(m_Jobs.begin(), m_Jobs.end(), ofOrder);
        if (known != m_Jobs.end()) {
            const CUploadJobObject& job = **known;
            (*known)->m_strOrderNumbers = numbers;
            // What the service tells is kept: should its records go, the
            // list still says how far the order had come. A finished order
            // is not taken back to an unfinished state.
            const bool finished = job.m_nStatus == kUploadDisplayDone || job.m_nStatus == kUploadDisplayFailed;
            if ((finished || !order.finished) &&
                (order.finished != finished || order.status != job.m_nStatus ||
                 order.numUploadedFiles != job.m_nNumUploadedFiles || order.lastUpdated != job.m_nLastUpdated ||
                 order.gone)) {
                order.finished = finished;
                order.gone = false;
                order.status = job.m_nStatus;
                order.numUploadedFiles = job.m_nNumUploadedFiles;
                order.lastUpdated = job.m_nLastUpdated;
                changed = true;
            }
            continue;
        }
        if (order.finished && order.status < 0)
            continue;   // seen finished before its state was kept
        // The service answered with all of the user's orders, this one not
        // among them, well after the hand-over: it no longer holds it.
        if (!order.finished && !order.gone && serviceWhole && now - order.handedOver >= kGoneAfterSeconds)
            order.gone = changed = true;
        const bool seen = order.status >= 0;
        auto job = std::make_shared<CUploadJobObject>();
        job->m_nNumFiles = order.numFiles;
        job->m_nNumUploadedFiles = seen ? order.numUploadedFiles : 0;
        job->m_nLastUpdated = seen ? order.lastUpdated : order.handedOver;
        job->m_strCreated = FormatUploadDisplayTime(order.handedOver);
        job->m_strSession = order.session;
        job->m_strOrderNumbers = numbers;
        if (order.finished) {
            job->m_nStatus = order.status;
        } else if (order.gone) {
            // Its records were deleted: whether it reached the lab before is
            // not known here, only what was last seen of it.
            job->m_nStatus = kUploadDisplayNotKnown;
            job->m_nSeenStatus = order.status;
            job->m_strWhy = seen ? "GONE_SEEN" : "GONE";
        } else {
            job->m_nStatus = kUploadDisplayWaiting;
            job->m_strWhy = why;
        }
        job->m_strLastUpdated = FormatUploadDisplayTime(job->m_nLastUpdated);
        Insert(std::move(job));
    }
    // Not kept: the next look marks it again.
    if (changed)
        SaveHandedOverOrders(m_RecordFile, orders);
}

void CUploadJobs::ReadFolders()
{
    for (const char* stage : {"input", "upload", "done", "failed"}) {
        const fs::path folder = m_ServiceFolder / stage;
        NameSet names;
        ListFolderEntries(folder, "*.*", names, ListMode::Folders);
        for (const std::string& name : names) {
            if (!GetFileExtension(name).empty() || !IsPlainFileName(name))
                continue;
            CUploadJob job;
            if (job.Load(folder / name / kUploadJobFileName) != 1)
                continue;
            auto object = std::make_shared<CUploadJobObject>(job);
            // The service files an order only once it is over: its job file
            // may show an earlier state where a full disk kept it from being
            // written.
            if (std::string_view(stage) == "done")
                object->m_nStatus = kUploadDisplayDone;
            else if (std::string_view(stage) == "failed")
                object->m_nStatus = kUploadDisplayFailed;
            Insert(std::move(object));
        }
    }
}

std::shared_ptr<CUploadJobObject> CUploadJobs::getJob(int32_t pos) const
{
    if (pos < 0 || static_cast<size_t>(pos) >= m_Jobs.size())
        return nullptr;
    return m_Jobs[m_Jobs.size() - 1 - static_cast<size_t>(pos)];
}

namespace {

using enum ScriptType;
constexpr ScriptKind P = ScriptKind::PropertyGet;

constexpr ScriptMember kUploadJobsMembers[] = {
    {"refresh", ScriptKind::Method, {}, Empty},
    {"numJobs", P, {}, Long},
    {"getJob", ScriptKind::Method, {Long}, Object},
};

constexpr ScriptMember kUploadJobMembers[] = {
    {"status", P, {}, Long},
    {"numFiles", P, {}, Long},
    {"numUploadedFiles", P, {}, Long},
    {"created", P, {}, Text},
    {"lastUpdated", P, {}, Text},
    {"session", P, {}, Text},
    {"url", P, {}, Text},
    {"orderNumbers", P, {}, Text},
    {"why", P, {}, Text},
    {"nextTry", P, {}, Text},
    {"seenStatus", P, {}, Long},
};

} // namespace

ScriptMembers CUploadJobs::Members() { return kUploadJobsMembers; }
ScriptMembers CUploadJobObject::Members() { return kUploadJobMembers; }

CScriptValue CUploadJobs::Invoke(size_t slot, std::span<const CScriptValue> args)
{
    switch (slot) {
    case 0: refresh(); return {};
    case 1: return numJobs();
    case 2: return getJob(args.empty() ? 0 : args[0].ToLong());
    default: return {};
    }
}

CScriptValue CUploadJobObject::Invoke(size_t slot, std::span<const CScriptValue>)
{
    switch (slot) {
    case 0: return status();
    case 1: return numFiles();
    case 2: return numUploadedFiles();
    case 3: return created();
    case 4: return lastUpdated();
    case 5: return session();
    case 6: return url();
    case 7: return orderNumbers();
    case 8: return why();
    case 9: return nextTry();
    case 10: return seenStatus();
    default: return {};
    }
}

} // namespace fw
