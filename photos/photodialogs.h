#pragma once

// The photo editor's dialogs: the JPEG quality question, the question before
// a picture's own file is overwritten, brightness, contrast and gamma with a
// live preview, the quick-fix preview, red-eye removal, the new name of a
// picture, what to do with unsaved changes, and the dialog that hosts the
// editor on one file. Each is used as: construct, set the public members,
// run modally, read the members.

#include "controls/basedlg.h"
#include "controls/skinnedsliderctrl.h"
#include "controls/tooltipcontrols.h"
#include "photos/imagefilters.h"

#include <QImage>
#include <QRect>
#include <QSizeF>

#include <functional>
#include <string>

class QCheckBox;
class QLineEdit;

namespace fw {

class CImageView;
class CSkinnedLabel;
class SimplePictureCtrl;

// A skinned slider with a tooltip of its own.
class CTooltipSliderCtrl : public CTooltipControl<CSkinnedSliderCtrl> {
    Q_OBJECT
public:
    explicit CTooltipSliderCtrl(QWidget* parent = nullptr) : CTooltipControl(parent) {}
};

// A language text used as a format with one value ("%s" or "%1").
QString FormatText(std::string_view key, const QString& value);

// ---- JPEG quality ---------------------------------------------------------------

class DlgAksJPEGQ : public CBaseDlg {
    Q_OBJECT
public:
    explicit DlgAksJPEGQ(QWidget* parent = nullptr);

    // In: the profile's "jpegquality" (outside 10..100 the dialog starts at
    // 90). Out after OK: the chosen quality, and whether to stop asking (the
    // caller stores both: "jpegquality", "askquality").
    int m_nQuality = 90;
    bool m_bDontAsk = false;

    QLineEdit* QualityEdit() const { return m_pEdit; }
    CSkinnedSliderCtrl* Slider() const { return m_pSlider; }
    QCheckBox* DontAskCheck() const { return m_pDontAsk; }
    CTooltipBitmapButton* OkButton() const { return m_pOk; }

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    void ShowQuality();
    CSkinnedLabel* m_pLow;
    CSkinnedLabel* m_pHigh;
    CSkinnedLabel* m_pText;
    QLineEdit* m_pEdit;
    CSkinnedSliderCtrl* m_pSlider;
    QCheckBox* m_pDontAsk;
    CTooltipBitmapButton* m_pOk;
    CTooltipBitmapButton* m_pCancel;
};

// ---- Overwrite the original? -----------------------------------------------------

// OK (Yes, answer 1) overwrites; "Save as a new picture" (the default,
// answer kNewPicture) saves under another name; Cancel, Escape and the
// close box (answer 2) change nothing.
class DlgAskReplaceOrg : public CBaseDlg {
    Q_OBJECT
public:
    enum : int { kNewPicture = 7 };
    explicit DlgAskReplaceOrg(QWidget* parent = nullptr);

    // The picture that would be replaced (its name is shown), or pictures,
    // one a line.
    std::string m_strFileName;
    bool m_bDontAsk = false;
    QCheckBox* DontAskCheck() const { return m_pDontAsk; }
    CTooltipBitmapButton* YesButton() const { return m_pYes; }
    CTooltipBitmapButton* NewPictureButton() const { return m_pNo; }
    CTooltipBitmapButton* CancelButton() const { return m_pCancel; }

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

private:
    void OnNewPicture();
    CSkinnedLabel* m_pBody;
    QCheckBox* m_pDontAsk;
    CTooltipBitmapButton* m_pYes;
    CTooltipBitmapButton* m_pNo;
    CTooltipBitmapButton* m_pCancel;
};

// ---- Brightness ------------------------------------------------------------------

// Brightness b, contrast c and gamma g (slider positions 0..100, 50 neutral)
// as a colour matrix: each channel × k + t, then to the power gamma.
void BrightnessMatrix(int b, int c, int g, ColorMatrix& matrix, float& gamma);

class DlgBrightness : public CBaseDlg {
    Q_OBJECT
public:
    // After OK Result() holds the whole picture changed.
    explicit DlgBrightness(const QImage& picture, QWidget* parent = nullptr);

    const QImage& Result() const { return m_result; }

    CTooltipSliderCtrl* BrightnessSlider() const { return m_pSliders[0]; }
    CTooltipSliderCtrl* ContrastSlider() const { return m_pSliders[1]; }
    CTooltipSliderCtrl* GammaSlider() const { return m_pSliders[2]; }
    SimplePictureCtrl* BeforePane() const { return m_pBefore; }
    SimplePictureCtrl* AfterPane() const { return m_pAfter; }
    const QImage& Preview() const { return m_preview; }
    void OnReset();
    // Recomputes the "after" pane now (sliders schedule it).
    void UpdatePreview();

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    void ScheduleUpdate();
    QImage m_picture;
    QImage m_result;
    QImage m_preview;
    ColorMatrix m_matrix;
    float m_fGamma = 1.0f;
    bool m_bUpdatePending = false;
    SimplePictureCtrl* m_pBefore;
    SimplePictureCtrl* m_pAfter;
    CTooltipSliderCtrl* m_pSliders[3];
    CSkinnedLabel* m_pLabels[3];
    CTooltipBitmapButton* m_pOk;
    CTooltipBitmapButton* m_pCancel;
    CTooltipBitmapButton* m_pReset;
};

// ---- Quick fix -------------------------------------------------------------------

// Shows the automatic fix on a preview; OK means: apply it to the picture.
class DlgQuickfix : public CBaseDlg {
    Q_OBJECT
public:
    explicit DlgQuickfix(const QImage& picture, QWidget* parent = nullptr);

    SimplePictureCtrl* BeforePane() const { return m_pBefore; }
    SimplePictureCtrl* AfterPane() const { return m_pAfter; }
    CTooltipBitmapButton* OkButton() const { return m_pOk; }
    int m_nButtonTop = 0;

protected:
    bool OnInitDialog() override;

private:
    QImage m_picture;
    SimplePictureCtrl* m_pBefore;
    SimplePictureCtrl* m_pAfter;
    CSkinnedLabel* m_pBeforeLabel;
    CSkinnedLabel* m_pAfterLabel;
    CTooltipBitmapButton* m_pOk;
    CTooltipBitmapButton* m_pCancel;
};

// ---- Red eye ---------------------------------------------------------------------

// Removes red eyes inside a circle the user places and sizes on a preview of
// the picture (the piece the user clicked); after OK Result() holds the
// corrected picture. The clipboard is never touched.
class CRedEyeDlg : public CBaseDlg {
    Q_OBJECT
public:
    explicit CRedEyeDlg(const QImage& picture, QWidget* parent = nullptr);
    ~CRedEyeDlg() override;

    const QImage& Result() const { return m_result; }

    // The first circle, in the picture's pixels (the editor's circle over
    // the eye that was clicked); without one, the middle size step in the
    // picture's middle.
    QRect m_rcFirstCircle;
    int m_nCenterX = 0;
    int m_nCenterY = 0;
    int m_nSizeStep = 5;

    CImageView* PreviewControl() const { return m_pPreview; }
    CTooltipSliderCtrl* Slider() const { return m_pSlider; }
    bool PreviewApplied() const { return m_bApplied; }
    // The circle, picture pixels.
    QRect Circle() const { return m_circle; }
    // A circle of that diameter at that centre becomes the selection.
    void SelectCircle(int centerX, int centerY, int diameter);
    void UpdatePreview();
    // The slider's scroll codes as a track bar gives them (page left 2, page
    // right 3, thumb track 5, thumb position 4).
    void OnSliderScroll(int code, int position);

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void timerEvent(QTimerEvent* e) override;

private:
    void OnUserSelection();
    CImageView* m_pPreview;
    CTooltipSliderCtrl* m_pSlider;
    CSkinnedLabel* m_pMessage;
    CTooltipBitmapButton* m_pOk;
    CTooltipBitmapButton* m_pCancel;
    QImage m_original;
    QImage m_result;
    QRect m_circle;
    bool m_bApplied = false;
    int m_nTimer = 0;
};

// ---- Rename ----------------------------------------------------------------------

class CRenameDlg : public CBaseDlg {
    Q_OBJECT
public:
    explicit CRenameDlg(QWidget* parent = nullptr);

    std::string m_strPrompt;
    std::string m_strName;

    QLineEdit* NameEdit() const { return m_pEdit; }
    CTooltipBitmapButton* OkButton() const { return m_pOk; }
    // The language key of the message a name gets, or "" when it may be a
    // file name here: none of : / * \, and not empty, blank, "." or "..".
    static std::string CheckName(const std::string& name);

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    CSkinnedLabel* m_pPrompt;
    QLineEdit* m_pEdit;
    CTooltipBitmapButton* m_pOk;
    CTooltipBitmapButton* m_pCancel;
};

// ---- Save changes? ---------------------------------------------------------------

class CSaveChangedPicDlg : public CBaseDlg {
    Q_OBJECT
public:
    enum Choice { kCancel = -1, kDontSave = 0, kSave = 1, kSaveAs = 2 };
    explicit CSaveChangedPicDlg(QWidget* parent = nullptr);

    int m_nChoice = kSaveAs;
    std::string m_strFileName;

    CSkinnedLabel* Question() const { return m_pQuestion; }
    QAbstractButton* ChoiceButton(int choice) const;
    QAbstractButton* CancelButton() const;

protected:
    bool OnInitDialog() override;
    // Cancel, Escape and the title bar's close keep the picture as it is.
    void OnCancel() override;

private:
    void Choose(int choice);
    CSkinnedLabel* m_pQuestion;
    class CSkinnedRadiobutton* m_pRadios[3];
    CTooltipBitmapButton* m_pOk;
    CTooltipBitmapButton* m_pCancel;
};

// ---- The editor on one file ------------------------------------------------------

class CDlgEditPhoto;

// What the edit dialog needs of the editor it hosts: the editor in its
// dialog mode, whose save-and-close and cancel buttons call the dialog's
// SaveAndClose and CancelEdit.
class IEditPhotoPane {
public:
    virtual ~IEditPhotoPane() = default;
    virtual QWidget* Widget() = 0;
    // 0, or -1 when the file does not exist.
    virtual int LoadPicture(const std::string& path) = 0;
    // The picture the dialog writes.
    virtual CImageView* ImageControl() = 0;
    // After the picture was written.
    virtual void ClearEdited() = 0;
    // Before the dialog is cancelled, the user decides about unsaved edits.
    enum { kCancelGoesOn = 0, kCancelStays = 1, kCancelSavesFirst = 2 };
    virtual int ResolveCancel() { return kCancelGoesOn; }
    // Writes the picture to path (beside it first, then renamed over it, so
    // a failure leaves the file as it was). 0, or -1.
    virtual int WritePicture(const std::string& path, int jpegQuality);
    // Where the edited picture of path goes: path itself only on the
    // customer's yes, else a new picture's file; "" when cancelled.
    virtual std::string ChooseSaveTarget(const std::string& path) { return path; }
};

// Makes the hosted editor as a child of parent; null when it cannot.
using EditPhotoPaneFactory = std::function<IEditPhotoPane*(QWidget* parent, CDlgEditPhoto* host)>;
// The program installs the editor's factory at start.
void SetEditPhotoPaneFactory(EditPhotoPaneFactory factory);
bool HasEditPhotoPaneFactory();

class CDlgEditPhoto : public CBaseDlg {
    Q_OBJECT
public:
    explicit CDlgEditPhoto(QWidget* parent = nullptr);
    ~CDlgEditPhoto() override;

    std::string m_strPath;
    // The profile's "jpegquality"; outside 10..100 the picture is written
    // with 90.
    int m_nJpegQuality = 90;
    // m_strPath is the customer's own picture, not a working copy: it is
    // replaced only on the customer's yes, else the edit becomes a new picture.
    bool m_bOwnPicture = false;
    // After OK: the file the edited picture was written to (m_strPath, or
    // a new picture's).
    std::string m_strSavedPath;
    // The picture fills a product's frame of this shape (its own sides,
    // before its turn): the crop offers it first. Empty for none.
    QSizeF m_szFrameShape;

    IEditPhotoPane* Pane() const { return m_pPane; }
    // The editor's save and close: the picture replaces the file (an own
    // picture only on the customer's yes, else it goes to a new picture's
    // file; written beside it, renamed over); the dialog ends with OK only when that worked,
    // else it tells and stays open with the file as it was. 0, or -1 (also
    // when the customer cancelled the choice). replaceAnswered: the change
    // question's "Save the changes" already chose the file.
    int SaveAndClose(bool replaceAnswered = false);
    void CancelEdit() { OnCancel(); }

protected:
    bool OnInitDialog() override;
    // Cancel, Escape and the close box ask first about unsaved edits.
    void OnCancel() override;

private:
    IEditPhotoPane* m_pPane = nullptr;
};

} // namespace fw
