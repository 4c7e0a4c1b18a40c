#pragma once
// The top web view's page commands on the program's main window: views
// switched by their registered class names, the price list, preferences,
// about and HTML dialogs, the delivery kind of the order.

#include "ordering/scripthost.h"

#include <QPointer>

namespace fw {

class CMainFrame;

class CFramePageCommands : public IPageCommandFrame {
public:
    // Without a frame the program's main window is looked up at each command.
    explicit CFramePageCommands(CMainFrame* frame = nullptr) : m_pFrame(frame) {}

    bool HasMainFrame() const override { return Frame() != nullptr; }
    bool HasViewClass(const std::string& className) const override;
    int SwitchView(const std::string& className) override;
    void ShowPanes(int top, int left, int main) override;
    void DestroyCachedViews() override;
    int NavigatePage(const std::string& page) override;
    void RunHtmlDialog(const std::string& page) override;
    void RunPricelistDialog() override;
    void RunOptionsDialog() override;
    void RunAboutDialog() override;
    int GetDeliveryKind() const override;
    int GetOsVersionCode() const override;
    std::string GetSetting(const std::string& name) const override;
    void Log(const std::string& text) override;

private:
    CMainFrame* Frame() const;

    QPointer<CMainFrame> m_pFrame;
};

// The page commands of the program's main window, whichever it is.
IPageCommandFrame& GetFramePageCommands();

} // namespace fw
