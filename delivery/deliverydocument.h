#pragma once
// What the delivery views reach of the document. The document (above this
// library) implements it and registers itself while it exists.

#include "ordering/order.h"

#include <deque>
#include <string>

class QObject;

namespace fw {

class IDeliveryDocument {
public:
    virtual ~IDeliveryDocument() = default;
    // A fresh private order folder and the render started into it, reporting
    // to target: the number of pictures, or -1.
    virtual int PrepareOrderFolder(QObject* target) = 0;
    virtual std::string GetOrderFolder() const = 0;
    // The order folder was handed on: the document no longer owns it.
    virtual void ForgetOrderFolder() = 0;
    // The current order's upload session and the lab's addresses.
    virtual std::string GetUploadSession() const = 0;
    virtual std::string GetUploadUrl() const = 0;
    virtual std::string GetFinalizeUrl() const = 0;
    // The upload service's data folder.
    virtual std::string GetUploadServiceFolder() const = 0;
    // A copy of the rendered-page queue, which stays as it is.
    virtual void CopyRenderedPages(std::deque<COrderImage>& out) const = 0;
    virtual int ShowHtmlPage(const std::string& page) = 0;
};

void SetDeliveryDocument(IDeliveryDocument* document);
IDeliveryDocument* GetDeliveryDocument();

} // namespace fw
