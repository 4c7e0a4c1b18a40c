#pragma once
// The document as the delivery views see it (IDeliveryDocument), and the
// registration of those views with the main frame.

#include "delivery/deliverydocument.h"

#include <memory>

namespace fw {

class CFramewrightDoc;

std::unique_ptr<IDeliveryDocument> MakeDeliveryDocument(CFramewrightDoc& document);
// The render pages, USB, disc and upload views by their class names.
void RegisterDeliveryViews();
// The order's writer flag: the recorder checks of the system version, or
// the check dialog.
bool CheckForCdWriter();

} // namespace fw
