#pragma once
// The sample album's definitions and spread nodes for the worker and the
// view, with the sample libraries installed.

#include "catalogue/effectlib.h"
#include "catalogue/symbollib.h"
#include "common/labcatalogue.h"
#include "common/qtapp.h"
#include "core/shared/xmlnode.h"
#include "spread/prodspreadstate.h"
#include "spread/prodspreadthumb.h"

#include <QCoreApplication>
#include <QImage>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

namespace fwtest {

inline void InstallLabLibrariesOnce()
{
    static const bool done = [] {
        auto symbols = std::make_shared<fw::CSymbolLib>();
        symbols->SetLocation(fw::CContentFolders::InDataFolder(LabFolder()), false);
        symbols->LoadFile(LabFolder() / "symbols.ini", false);
        fw::CProdSpreadState::SetSymbolLibrary(symbols);
        static fw::CEffectLibStore effects;
        effects.SetLocation(fw::CContentFolders::InDataFolder(LabFolder()), false);
        effects.LoadFile(LabFolder() / "effects.ini", false);
        fw::CProdSpreadThumb::SetEffectLibrary(&effects);
        return true;
    }();
    (void)done;
}

struct AlbumDefs {
    AlbumDefs(int predefProd = 1)
    {
        LabApp();
        InstallLabLibrariesOnce();
        LabCatalogue().GetProductTypeByCode("ALB-A4", type);
        type.GetPredefProd(predefProd, predef);
    }
    // A new spread of the predefined product, as the view makes it.
    std::unique_ptr<fw::CXmlNode> NewSpread(int predefSpread, int spreadId)
    {
        fw::CProdSpreadState state;
        fw::CProdSpreadState::PhotoList cover, inner;
        state.InitFromDefinitions(&type, &predef, predefSpread, spreadId, cover, inner);
        return state.WriteNewXml();
    }
    fw::CProdDefType type;
    fw::CProdDefPredefProd predef;
};

// Runs the event loop until done() or the time is up; answers done().
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000)
{
    // done() is asked once a round: it may take what it checks.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace fwtest
