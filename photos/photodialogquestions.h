#pragma once

// The photo editor's questions answered by its skinned dialogs: save
// changes, replace the original, JPEG quality, quick fix, brightness, red
// eye and rename; message boxes, the save path and the printer as the
// default answers them.

#include "photos/photoquestions.h"

#include <functional>
#include <string>

namespace fw {

class CPhotoDialogQuestions : public IPhotoQuestions {
public:
    // The profile's integers (section, name, default) and their writer;
    // without them the quality starts at 90 and nothing is stored.
    using ReadInt = std::function<int(const std::string&, const std::string&, int)>;
    using WriteInt = std::function<void(const std::string&, const std::string&, int)>;
    CPhotoDialogQuestions(ReadInt readInt = {}, WriteInt writeInt = {});

    int MessageBox(QWidget* parent, const std::string& text, const std::string& caption, int buttons,
                   bool textIsKey, bool captionIsKey) override;
    int SaveChanged(QWidget* parent, const std::string& fileName) override;
    ReplaceChoice ReplaceOriginal(QWidget* parent, const std::string& path, bool& dontAskAgain) override;
    int JpegQuality(QWidget* parent) override;
    std::string SavePath(QWidget* parent, const std::string& folder, const std::string& name,
                         const std::string& filter) override;
    bool QuickFix(QWidget* parent, const QImage& picture) override;
    bool Brightness(QWidget* parent, const QImage& picture, QImage& result) override;
    bool RedEye(QWidget* parent, const QImage& area, const QRect& circle, QImage& result) override;
    bool Rename(QWidget* parent, const std::string& prompt, const std::string& baseName,
                const std::string& extension, const std::string& folder, std::string& newBaseName) override;
    bool ChoosePrinter(QWidget* parent, QPrinter& printer) override;

private:
    ReadInt m_readInt;
    WriteInt m_writeInt;
};

} // namespace fw
