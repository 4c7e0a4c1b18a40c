#pragma once

// Every question the photo editor asks the user goes through one hook: the
// message boxes, the file save dialog, the printer choice and the editor's
// own dialogs. The program installs the skinned dialogs; tests install
// scripted answers. Arguments and results are plain values: a dialog gets a
// copy of the pixels it shows and hands back new pixels, never the view.

#include <QImage>
#include <QPoint>

#include <string>
#include <vector>

class QPrinter;
class QWidget;

namespace fw {

// The answers to the question before a picture's own file is replaced.
enum class ReplaceChoice { Replace, NewPicture, Cancel };

class IPhotoQuestions {
public:
    virtual ~IPhotoQuestions() = default;

    // A message box. text and caption are language keys when the flags say
    // so, else shown as they are; an empty caption is none. buttons is a
    // MessageBoxSet (MB_OK, MB_YESNO ...); the answer is a MessageBoxAnswer
    // (IDOK 1, IDCANCEL 2, IDYES 6, IDNO 7).
    virtual int MessageBox(QWidget* parent, const std::string& text, const std::string& caption, int buttons,
                           bool textIsKey, bool captionIsKey) = 0;

    // What to do with the unsaved edits of the picture (its file name without
    // extension): 0 do not save, 1 save, 2 save as, -1 cancel (keep editing).
    virtual int SaveChanged(QWidget* parent, const std::string& fileName) = 0;

    // May the picture's own file (path; or several, one a line) be
    // overwritten, or does the change go to a new picture (the default
    // answer)? Cancel (Escape, the close box) changes nothing.
    // dontAskAgain gets the state of the "do not ask" box.
    virtual ReplaceChoice ReplaceOriginal(QWidget* parent, const std::string& path, bool& dontAskAgain) = 0;

    // The JPEG quality, 10..100, or -1 when cancelled. The answer has been
    // stored as the profile's "jpegquality" ("askquality" from the box).
    virtual int JpegQuality(QWidget* parent) = 0;

    // The file to save the picture as, or "" when cancelled. folder is the
    // start folder, name the proposed name, filter e.g. "JPEG|*.jpg;".
    virtual std::string SavePath(QWidget* parent, const std::string& folder, const std::string& name,
                                 const std::string& filter) = 0;

    // The automatic fix previewed on the picture; true: apply it.
    virtual bool QuickFix(QWidget* parent, const QImage& picture) = 0;

    // Brightness, contrast and gamma on the picture. True: result holds the
    // whole picture changed (same size); false changes nothing.
    virtual bool Brightness(QWidget* parent, const QImage& picture, QImage& result) = 0;

    // Red eye inside the area the user clicked (a piece of the picture).
    // circle is the first circle, in the area's pixels. True: result holds the
    // corrected area (same size), to be put back where the area came from.
    virtual bool RedEye(QWidget* parent, const QImage& area, const QRect& circle, QImage& result) = 0;

    // A new name for the picture: prompt is the shown text, baseName the
    // current name without extension, extension without the dot (may be
    // empty), folder the picture's folder. True: newBaseName holds the name.
    virtual bool Rename(QWidget* parent, const std::string& prompt, const std::string& baseName,
                        const std::string& extension, const std::string& folder, std::string& newBaseName) = 0;

    // The printer to print on, set up in printer; false when cancelled.
    virtual bool ChoosePrinter(QWidget* parent, QPrinter& printer) = 0;
};

// The hook in use: the one installed, else the program's default.
IPhotoQuestions& PhotoQuestions();
// Installs a hook (not owned); nullptr goes back to the default.
void SetPhotoQuestions(IPhotoQuestions* questions);

// Whether the customer's own picture file(s) (names, one a line) may be
// replaced by the changed picture: a yes to the question that names them,
// or an earlier yes given with "do not ask again"; else the change goes to
// a new picture, or nowhere when the customer cancelled. Asked through
// PhotoQuestions(); the profile's "askbeforesave" keeps the box.
ReplaceChoice MayReplaceOriginal(QWidget* parent, const std::string& names);

// The delete question's text, naming the pictures (a few, one a line).
std::string DeletePictureQuestion(const std::vector<std::string>& paths);

// A free name beside path for a new picture made from it ("Beach (2).jpg",
// "Beach (3).jpg" …), reserved as an empty file; "" when none can be made.
// A name taken in another letter case counts as taken.
std::string ReserveNewPictureName(const std::string& path);

// The same, only proposed, not reserved ("" when none is free).
std::string ProposeNewPictureName(const std::string& path);

// The file in path's folder whose name is path's name in any letter case
// (the exact one first); "" when there is none. A new picture takes that
// name rather than one a case-blind stick would merge with it.
std::string ExistingNameIgnoringCase(const std::string& path);

} // namespace fw
