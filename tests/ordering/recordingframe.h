/*
 * Keeps one text entry for each action the page commands take on the main frame, in the order the
 * calls arrive, so a test can compare the whole sequence at once. What the frame reports back,
 * such as settings and delivery kind, comes from public fields that a test can set beforehand.
 */
#pragma once
// A main frame for the page commands that records what they do to it.

#include "ordering/scripthost.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace fw {

// Records what the commands do to the main frame.
class RecordingFrame : public IPageCommandFrame {
public:
    bool HasMainFrame() const override { return hasFrame; }
    // Every view class counts as present unless the test lists its name in missing.
    bool HasViewClass(const std::string& name) const override { return !missing.count(name); }
    int SwitchView(const std::string& name) override
    {
        calls.push_back("switch " + name);
        return 1;
    }
    void ShowPanes(int top, int left, int main) override
    {
        // The numbers run together without a separator: 1, 0 and 1 give "panes 101".
        calls.push_back("panes " + std::to_string(top) + std::to_string(left) + std::to_string(main));
    }
    void DestroyCachedViews() override { calls.push_back("destroy cached"); }
    int NavigatePage(const std::string& page) override
    {
        calls.push_back("page " + page);
        return 1;
    }
    void RunHtmlDialog(const std::string& page) override { calls.push_back("dialog " + page); }
    void RunPricelistDialog() override { calls.push_back("price list"); }
    void RunOptionsDialog() override { calls.push_back("options"); }
    void RunAboutDialog() override { calls.push_back("about"); }
    int GetDeliveryKind() const override { return deliveryKind; }
    int GetOsVersionCode() const override { return osVersion; }
    std::string GetSetting(const std::string& name) const override
    {
        // A const map has no operator[], and an unset name must read as empty text.
        auto it = settings.find(name);
        return it == settings.end() ? std::string() : it->second;
    }
    void Log(const std::string& text) override { log.push_back(text); }

    bool hasFrame = true;
    std::set<std::string> missing;
    int deliveryKind = 0;
    int osVersion = 110;
    std::map<std::string, std::string> settings;
    std::vector<std::string> calls;
    std::vector<std::string> log;
};

} // namespace fw
