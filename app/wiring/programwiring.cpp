#include "app/wiring/programwiring.h"

#include "app/appstartup.h"
#include "app/documentdelivery.h"
#include "app/mainframe.h"
#include "ordering/windows/scriptbridge.h"
#include "photos/mainview.h"
#include "photos/photobrowsing.h"
#include "photos/selectphotosview.h"
#include "productviews/dlgasktext.h"
#include "productviews/productbaseview.h"
#include "productviews/registerviews.h"
#include "productviews/toolview.h"
#include "spread/windows/prodpict.h"
#include "spread/windows/prodspreadcontainer.h"

#include <QApplication>
#include <QPointer>

namespace fw {

namespace {

// The designer shown in the main window, for the picture menus that count
// spreads and symbol frames.
class CShownProductView : public IProdPictProductView {
public:
    QPointer<CProductBaseView> view;
    int GetSpreadCount() override { return view ? view->GetSpreadCount() : 0; }
    int CountSymbolFrames() override { return view ? view->CountSymbolFrames() : 0; }
};

IProdPictProductView* ShownProductView(CProdPict&)
{
    static CShownProductView shown;
    const CAppStartup* startup = GetAppStartup();
    const CMainFrame* frame = startup ? startup->GetMainFrame() : nullptr;
    shown.view = frame ? dynamic_cast<CProductBaseView*>(frame->GetMainView()) : nullptr;
    return shown.view ? &shown : nullptr;
}

} // namespace

void WireProgram()
{
    static bool wired = false;
    if (wired)
        return;
    wired = true;

    // The web views, the pages' scheme and the engine's switches must be
    // known before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    PrepareWebEngine();

    // Main views, found by class name by the frame and the page commands.
    RegisterViewClass(&CMainView::staticMetaObject);
    RegisterViewClass(&CSelectPhotosView::staticMetaObject);
    RegisterToolViewClass();
    RegisterProductViews();
    RegisterDeliveryViews();

    // Hooks of the lower floors into the photo editor and the designers.
    InstallEditPhotoPane();
    DlgAskTextMorvane::InstallAsTextDialog();
    CProdSpreadContainer::SetEditPhotoHook([](const std::string& path, int jpegQuality, QSizeF frameShape) {
        return PhotoBrowserSeams().EditPhoto(QApplication::activeWindow(), path, nullptr, jpegQuality, frameShape);
    });
    CProdPict::SetProductViewLookup(&ShownProductView);
}

} // namespace fw
