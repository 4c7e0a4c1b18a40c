// Making sure the content a product needs is on disk before it opens.

#include "productviews/productbaseview.h"

#include "app/framewrightdoc.h"
#include "controls/appaccess.h"
#include "core/filehelpers.h"
#include "core/framewrightapp.h"
#include "delivery/httpdownloaddlg.h"
#include "delivery/updatequeue.h"
#include "productviews/newproduct.h"

#include <cstdio>
#include <system_error>

namespace fs = std::filesystem;

namespace fw {

// Compares the content files this product's type, kind and theme call for with those found in the
// data folder, and downloads the missing ones through a modal dialog before the product opens. The
// comparison runs only when the version record loads and its products version matches the
// document's; otherwise the method returns true without checking. The update queue supplies each
// file's local path and URL. False comes back, with error filled in, only when the download could
// not be prepared or did not finish.
bool CProductBaseView::EnsureProductContent(std::string& error)
{
    CFramewrightDoc* doc = GetFramewrightDoc();
    CFramewrightApp* app = GetFramewrightApp();
    if (!doc || !app)
        return true;
    const fs::path data = app->m_strDataFolder;
    CVersionInfo version;
    if (!version.Load(data / "version.xml") || version.productsversion != doc->GetProductsVersion())
        return true;

    FolderTreeMap present;
    for (const char* folder : {"backgrounds", "constellations", "effects", "predefprods", "producttypes", "symbols"})
        CollectFolderTreeFiles(present, data, folder);
    // The checker holds this list by reference and fills it while the product's files are queued,
    // so empty afterwards means nothing to fetch.
    CUpdateFileList missing;
    CContentFileChecker checker(missing, present, false);
    QueueProductContentFiles(checker, m_ProductType, m_nKind, m_nTheme);
    if (!missing.empty()) {
        CProductsUpdateQueue& queue = doc->GetUpdateQueue();
        // The record may have come after the queue was read (the first start
        // has none until the version check answers): the files' URLs are
        // the record's.
        if (!queue.IsValid() || queue.GetContentBaseUrl() != version.productsbgurl)
            doc->ReloadUpdateQueue();
        // Switched off before the dialog fetches these files itself, and switched on again only if
        // that is aborted; after success it stays off.
        queue.SetBitsAllowed(missing, false);
        CHttpDownloadDlg dialog;
        dialog.m_strTitle = AppText("DOWNLOADING_PRODUCT_CONTENT").toStdString();
        dialog.m_bMultiFile = true;
        bool aborted = false;
        // Three missing files of which one has a thumbnail give four download items.
        for (const CUpdateFileInfo& file : missing) {
            // The queue's own rules name where a file goes and comes from.
            for (bool thumbnail : {false, true}) {
                if (thumbnail && file.thumbnail.empty())
                    continue;
                const fs::path local = queue.GetLocalPath(file, thumbnail);
                const std::string url = queue.GetRemoteUrl(file, thumbnail);
                std::error_code ec;
                fs::create_directories(local.parent_path(), ec);
                // One file without a usable path, URL or folder gives up the whole batch before
                // anything is downloaded, since the dialog runs only after this loop.
                if (local.empty() || url.empty() || ec) {
                    aborted = true;
                    break;
                }
                // Only the main file carries a file time; its thumbnail's is left empty.
                dialog.m_Items.push_back({url, local.string(), thumbnail ? std::string() : file.filetime});
            }
            if (aborted)
                break;
        }
        if (!aborted)
            aborted = dialog.exec() != 1;
        update();
        if (aborted) {
            queue.SetBitsAllowed(missing, true);
            char buf[512];
            // A longer message is cut at 511 characters.
            std::snprintf(buf, sizeof buf,
                          "Aborted or failed downloading product content for product type with classification = %d "
                          ", product code = %s and pre-defined product with id = %d.",
                          m_ProductType.m_classification.m_value, m_ProductType.m_productCode.GetValue().c_str(),
                          m_PredefProd.m_id.m_value);
            error = buf;
            return false;
        }
    }
    return true;
}

} // namespace fw
