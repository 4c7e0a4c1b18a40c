// The lab's order answers (register, import, finalize), as the server hands
// them to the top web view: the first byte picks the state, the rest is the
// answer. Any answer is handled without harm, and what it leaves behind is
// safe to use: an upload's session is a plain name and its addresses are web
// addresses, the finalize request goes to a web address or nowhere, the
// login's password never reaches the log or the customer's values, and the
// USB road makes its folder on the stick only.

#include "core/shared/xmlfile.h"
#include "core/shared/xmlnode.h"
#include "fuzz/fuzzcommon.h"
#include "ordering/recordingorderdocument.h"
#include "ordering/onlineorder.h"
#include "service/uploadjob.h"

#include <cctype>
#include <cstring>
#include <deque>
#include <map>

namespace fs = std::filesystem;

namespace {

bool StartsWithNoCase(const std::string& text, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

bool IsWebAddress(const std::string& url)
{
    return StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://");
}

struct Harness : fw::IOnlineOrderView, fwtest::RecordingOrderDocument, fw::IOnlineRequestSource {
    // IOnlineOrderView
    int32_t GetOnlineState() const override { return viewState; }
    void Navigate(const std::string&, int32_t s) override { viewState = s; }
    void NavigateLater(const std::string&, int32_t s) override { viewState = s; }
    void RepeatRequest() override {}
    void PostToView(uint32_t message, int32_t wParam) override { posted.emplace_back(message, wParam); }
    void NavigateBlank() override {}
    void LogState(const std::string& text) override { log += text; }
    void ShowErrorText(const std::string&) override {}
    void ShowPlainMessage(const std::string&) override {}
    int AskMessageBox(const std::string&, const std::string&, uint32_t) override { return 7; }
    int RunPrepareUsbDialog() override { return 1; }
    int RunSelectUsbDialog(std::string& d) override
    {
        d = drive;
        return 1;
    }
    // IOnlineOrderDocument beyond what the recorder keeps
    std::string GetConfigValue(std::string_view key) const override
    {
        return key == "USB_OUT_PATH" ? "Order" : std::string();
    }
    bool FolderExists(const std::string& f) const override
    {
        std::error_code ec;
        return fs::exists(f, ec);
    }
    bool CreateFolder(const std::string& f) override
    {
        // The order folder goes onto the chosen stick.
        const fs::path rel = fs::path(f).lexically_normal().lexically_relative(drive);
        FUZZ_CHECK(!rel.empty() && *rel.begin() != "..");
        created.push_back(f);
        return true;
    }
    // IOnlineRequestSource
    std::string GetLoginUser() const override { return user; }
    std::string GetLoginPassword() const override { return password; }
    bool HasCdWriter() override { return false; }
    void SetHasCdWriter(const std::string&) override {}
    std::string GetOrderXmlText() const override { return "<XmlZivOrder/>"; }
    std::string GetFinalizeUrl() const override { return state.finalizeUrl; }

    int32_t viewState = fw::STATE_NONE;
    std::string drive;
    std::deque<std::pair<uint32_t, int32_t>> posted;
    std::string log;
    std::vector<std::string> created;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fw::XmlPlatformScope xml;
    static const fs::path stick = fwfuzz::CleanFolder("stick");
    if (size == 0)
        return 0;
    const std::string_view answer(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::unique_ptr<fw::CXmlNode> root;
    if (fw::LoadXmlBuffer(answer, root) != 0)
        root.reset();

    Harness h;
    h.drive = stick.string();
    h.viewState = 1 + data[0] % 3;
    fw::COnlineOrder order(h, h);
    order.OnResponse(root.get());
    // The messages the answer posted, as the view runs them (a few rounds).
    for (int round = 0; round < 8 && !h.posted.empty(); ++round) {
        const auto [message, wParam] = h.posted.front();
        h.posted.pop_front();
        if (message == fw::kMsgOrderMethod) {
            if (wParam == fw::kOrderMethodUpload) {
                FUZZ_CHECK(fw::IsPlainFileName(h.state.uploadSession));
                FUZZ_CHECK(h.state.uploadSession.find('.') == std::string::npos);
                FUZZ_CHECK(IsWebAddress(h.state.uploadUrl) && IsWebAddress(h.state.finalizeUrl));
            }
            order.OnOrderMethod(wParam);
        } else if (message == fw::kMsgOrderError) {
            order.OnErrorQuestion();
        }
    }

    // The next request of the road.
    const fw::COnlineRequest finalize = fw::MakeOnlineRequest(fw::STATE_FINALIZE, h);
    FUZZ_CHECK(finalize.url.empty() || IsWebAddress(finalize.url));
    if (!h.password.empty())
        h.log += fw::MakeOnlineRequest(fw::STATE_REGISTER, h).logText;

    // A password the answer gave only once (so it is nowhere else in it)
    // shows neither in the log nor among the customer's values.
    const std::string& pw = h.password;
    if (pw.size() >= 6 && answer.find(pw) != std::string_view::npos &&
        answer.find(pw, answer.find(pw) + 1) == std::string_view::npos) {
        FUZZ_CHECK(h.log.find(pw) == std::string::npos);
        for (const auto& [name, value] : h.customer)
            FUZZ_CHECK(value.find(pw) == std::string::npos);
    }
    std::error_code ec;
    fs::remove_all(stick / "Order", ec);
    return 0;
}
