/*
 * Notifications are appended by name to one list in call order, while questions are answered from
 * public flags that a test can set beforehand. BuildFile stands apart and turns an environment
 * variable into an output path.
 */
#pragma once
// A product view that records what the spread editor asks of it.

#include "spread/windows/productviewlink.h"

#include <string>
#include <utility>
#include <vector>

namespace fwtest {

class FakeProductView : public fw::IProductViewLink {
public:
    std::vector<std::string> calls;
    bool showButtons = true;
    bool canAddPage = true;
    bool canDeletePage = false;
    bool canApplyBackground = true;
    // Background id and page of each question, in the order asked; the other yes-or-no questions
    // leave no trace.
    std::vector<std::pair<int, int>> backgroundQuestions;

    void RefreshCurrentSpread() override { calls.push_back("RefreshCurrentSpread"); }
    void OnSpreadZoomChanged() override { calls.push_back("OnSpreadZoomChanged"); }
    void SelectPrevSpread() override { calls.push_back("SelectPrevSpread"); }
    void SelectNextSpread() override { calls.push_back("SelectNextSpread"); }
    bool ShowsSpreadButtons() const override { return showButtons; }
    bool CanAddPage() override { return canAddPage; }
    bool CanDeletePage() override { return canDeletePage; }
    bool CanApplyBackground(int backgroundId, int page) override
    {
        backgroundQuestions.emplace_back(backgroundId, page);
        return canApplyBackground;
    }
};

// Where the tests leave their pictures: the build folder.
inline std::string BuildFile(const char* name)
{
    // An unset variable gives an empty string, which a caller can test to skip writing the
    // picture.
    const char* build = std::getenv("FW_BINARY_DIR");
    return build ? std::string(build) + "/" + name : std::string();
}

} // namespace fwtest
