#pragma once
// The photo list reads a folder's names away from the window and makes
// its items step by step: tests wait for it as a person watches it fill.

#include "photos/thumbnaillistview.h"

#include <QTest>

namespace fwtest {

inline bool ListFilled(const fw::CThumnailListView& list)
{
    return QTest::qWaitFor([&] { return !list.IsFilling(); }, 20000);
}

} // namespace fwtest
