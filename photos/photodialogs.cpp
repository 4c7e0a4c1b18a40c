/*
 * Runs the photo editor's modal dialogs. The small ones create and connect their controls in the
 * constructor, then set texts, colours and positions in OnInitDialog from the members the caller
 * filled before exec, and leave their answers in members that the caller reads afterwards. The
 * correction dialogs show their effect on a copy of the picture, so the one handed in stays
 * unchanged. The edit dialog instead hosts an editor pane made by a factory that must be installed
 * beforehand, and routes saving and cancelling through that pane.
 */
#include "photos/photodialogs.h"

#include "controls/appaccess.h"
#include "controls/dlgmessagebox.h"
#include "controls/dunmerectrl.h"
#include "controls/skinnedlabel.h"
#include "controls/skinnedradiobutton.h"
#include "photos/imageview.h"
#include "photos/photoquestions.h"
#include "photos/redeye.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMetaObject>
#include <QPainter>
#include <QScreen>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>

namespace fw {

namespace {

// Used in place of a quality outside 10 to 100, and after a refused entry in the quality dialog.
constexpr int kDefaultQuality = 90;
constexpr int kPreviewBox = 300;

CTooltipBitmapButton* MakeButton(QWidget* parent, const char* name)
{
    auto* button = new CTooltipBitmapButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

CSkinnedLabel* MakeLabel(QWidget* parent, const char* name)
{
    auto* label = new CSkinnedLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

void StyleCheck(QCheckBox* box, const QFont& font, ColorRef text, ColorRef background)
{
    box->setFont(font);
    QPalette palette = box->palette();
    palette.setColor(QPalette::WindowText, ToQColor(text));
    palette.setColor(QPalette::Window, ToQColor(background));
    box->setPalette(palette);
}

void StyleLabel(CSkinnedLabel* label, const QFont& font, ColorRef text, ColorRef background)
{
    label->setFont(font);
    label->SetTextColor(text);
    label->SetBkColor(background);
}

// The picture scaled to fit the preview box (small ones enlarged too).
QImage MakePreview(const QImage& picture)
{
    // A null picture gives a null preview; the dialogs then fall back to a fixed pane size and
    // leave the panes empty.
    if (picture.isNull())
        return {};
    double w = picture.width();
    double h = picture.height();
    // Changes w and h in place: 6000 by 4000 becomes 300 by 200, and 150 by 100 grows to the same
    // size.
    ScaleSizeToFit(w, h, kPreviewBox, kPreviewBox, true);
    // The aspect ratio can be ignored here because w and h already carry it.
    return picture.convertToFormat(QImage::Format_ARGB32)
        .scaled(static_cast<int>(w), static_cast<int>(h), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

int ValidQuality(int quality)
{
    // A value out of range is replaced, not clamped: 5 and 101 both give 90, while 10 and 100 are
    // kept.
    return quality < 10 || quality > 100 ? kDefaultQuality : quality;
}

// An error box through the editor's question hook, so scripted answers
// reach the dialogs too.
void TellError(QWidget* parent, const std::string& key)
{
    PhotoQuestions().MessageBox(parent, key, "DLG_ALL_MSGBOX_ERROR_HEAD", MB_OK, true, true);
}

// The window takes the client size; the client itself at once, so that the
// button rows are laid out against it before the window is first shown.
void SizeClient(CBaseDlg& dlg, int width, int height)
{
    dlg.SetClientSize(width, height);
    dlg.SetContentSize(width, height);
    dlg.GetClient()->resize(width, height);
}

// Returns a reference so that the setter can assign through it. As a local static the factory
// exists from the first call on, whichever code asks first.
EditPhotoPaneFactory& PaneFactory()
{
    static EditPhotoPaneFactory factory;
    return factory;
}

} // namespace

// Puts value into a translated text. Only the first "%s" is replaced: "Save %s?" with "a.jpg"
// gives "Save a.jpg?". A text with "%1" instead goes through arg, and one with neither is returned
// as it is, without the value.
QString FormatText(std::string_view key, const QString& value)
{
    QString text = AppText(key);
    if (const qsizetype at = text.indexOf(QLatin1String("%s")); at >= 0)
        return text.replace(at, 2, value);
    if (text.contains(QLatin1String("%1")))
        return text.arg(value);
    return text;
}

// ---- JPEG quality ---------------------------------------------------------------

DlgAksJPEGQ::DlgAksJPEGQ(QWidget* parent) : CBaseDlg(parent)
{
    QWidget* client = GetClient();
    m_pText = MakeLabel(client, "static1068");
    m_pLow = MakeLabel(client, "static1153");
    m_pHigh = MakeLabel(client, "static1155");
    m_pSlider = new CSkinnedSliderCtrl(client);
    m_pSlider->setObjectName(QStringLiteral("slider1081"));
    m_pSlider->setOrientation(Qt::Horizontal);
    m_pEdit = new QLineEdit(client);
    m_pEdit->setObjectName(QStringLiteral("edit1152"));
    m_pDontAsk = new QCheckBox(client);
    m_pDontAsk->setObjectName(QStringLiteral("check1126"));
    m_pOk = MakeButton(client, "buttonOK");
    m_pCancel = MakeButton(client, "buttonCancel");
    connect(m_pOk, &QAbstractButton::clicked, this, [this] { OnOK(); });
    connect(m_pCancel, &QAbstractButton::clicked, this, [this] { OnCancel(); });
    // The comparison with m_nQuality ends the exchange between slider and field: a position that
    // is already the current quality does not rewrite the text.
    connect(m_pSlider, &QSlider::valueChanged, this, [this](int position) {
        if (position >= 10 && position <= 100 && position != m_nQuality) {
            m_nQuality = position;
            ShowQuality();
        }
    });
    // textEdited comes only from the user's typing, so the setText in ShowQuality does not lead
    // back here. Half-typed values are passed over: on the way to 85 the 8 changes nothing and the
    // 85 moves the slider.
    connect(m_pEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
        bool ok = false;
        const int value = text.trimmed().toInt(&ok);
        if (ok && value >= 10 && value <= 100) {
            m_nQuality = value;
            // The slider follows silently, so the text under the user's cursor is not rewritten
            // while they type.
            const QSignalBlocker block(m_pSlider);
            m_pSlider->setValue(value);
        }
    });
}

void DlgAksJPEGQ::ShowQuality()
{
    m_pEdit->setText(QString::number(m_nQuality));
}

bool DlgAksJPEGQ::OnInitDialog()
{
    CBaseDlg::OnInitDialog();
    // Corrected before the slider and the field show it, so both start from the same valid number.
    m_nQuality = ValidQuality(m_nQuality);

    m_pText->setText(AppText("DIALOG_ASK_JPEGQ_TEXT"));
    m_pLow->setText(AppText("DIALOG_ASK_JPEGQ_LOW"));
    m_pHigh->setText(AppText("DIALOG_ASK_JPEGQ_HIGH"));
    m_pDontAsk->setText(AppText("DIALOG_ASK_JPEGQ_DONTASK"));
    for (CSkinnedLabel* label : {m_pText, m_pLow, m_pHigh})
        StyleLabel(label, m_fontNormal, m_crBodyText, m_crBackground);
    StyleCheck(m_pDontAsk, m_fontNormal, m_crBodyText, m_crBackground);
    m_pEdit->setFont(m_fontNormal);

    const int width = 380;
    m_pText->setWordWrap(true);
    m_pText->setGeometry(25, 20, width - 50, 20);
    SizeControlToText(m_pText, true, 0);
    int y = m_pText->y() + std::max(20, m_pText->height()) + 15;
    m_pLow->setGeometry(25, y, 60, 20);
    SizeControlToText(m_pLow, false, 0);
    // Placed at the left edge only to measure its width; it moves to its real place once the
    // slider's width is known.
    m_pHigh->setGeometry(0, y, 60, 20);
    SizeControlToText(m_pHigh, false, 0);
    const int sliderLeft = m_pLow->x() + m_pLow->width() + 8;
    // The slider takes what the two labels and the field leave over. With labels 40 wide it starts
    // at 73 and gets 380 - 25 - 60 - 10 - 73 - 40 - 8 = 164 pixels; the right label then stands at
    // 245 and the field at 305.
    const int sliderWidth = width - 25 - 60 - 10 - sliderLeft - m_pHigh->width() - 8;
    m_pSlider->setGeometry(sliderLeft, y - 2, sliderWidth, 24);
    m_pHigh->move(sliderLeft + sliderWidth + 8, y);
    m_pEdit->setGeometry(width - 25 - 50, y - 2, 50, 24);
    y += 35;
    m_pDontAsk->setGeometry(25, y, width - 50, 22);
    y += 35;

    m_pSlider->SetThumbImage(AppSkinBitmap("slider_blue_knob.png"));
    m_pSlider->SetChannelColor(ArgbFromColorRef(AppConfigColor("PRODUCTVIEW_SLIDER_CHANNEL_COLOR"), 255));
    {
        // Setting the range moves the knob; the quality stays.
        const QSignalBlocker block(m_pSlider);
        m_pSlider->setRange(10, 100);
        m_pSlider->setValue(m_nQuality);
    }
    ShowQuality();

    SetupButton(m_pOk, "BUTTON_OK", "DIALOG_ASK_JPEGQ_TOOLTIP_OK", true, false, false, kRowRight);
    SetupButton(m_pCancel, "BUTTON_CANCEL", "DIALOG_ASK_JPEGQ_TOOLTIP_CANCEL", false, false, false, kRowRight);
    m_nButtonRowTop = y;
    SizeClient(*this, width, y + m_pOk->height() + 20);
    EqualizeButtonWidths();
    LayoutButtonRows();
    m_pEdit->setFocus();
    return true;
}

// Reads the field again instead of relying on m_nQuality, because the typing handler skips invalid
// text and the two can differ. With 5 in the field the user gets the error, the quality goes back
// to 90 in slider and field, and the dialog stays open.
void DlgAksJPEGQ::OnOK()
{
    bool ok = false;
    const int value = m_pEdit->text().trimmed().toInt(&ok);
    if (!ok || value < 10 || value > 100) {
        TellError(this, "DIALOG_ASK_JPEGQ_RANGE");
        m_nQuality = kDefaultQuality;
        {
            const QSignalBlocker block(m_pSlider);
            m_pSlider->setValue(m_nQuality);
        }
        ShowQuality();
        m_pEdit->setFocus();
        return;
    }
    m_nQuality = value;
    // Taken over only on a valid OK, so a cancelled dialog leaves the caller's value alone.
    m_bDontAsk = m_pDontAsk->isChecked();
    CBaseDlg::OnOK();
}

// ---- Overwrite the original? -----------------------------------------------------

DlgAskReplaceOrg::DlgAskReplaceOrg(QWidget* parent) : CBaseDlg(parent)
{
    QWidget* client = GetClient();
    m_pBody = MakeLabel(client, "static1119");
    m_pDontAsk = new QCheckBox(client);
    m_pDontAsk->setObjectName(QStringLiteral("check1199"));
    m_pYes = MakeButton(client, "buttonOK");
    m_pNo = MakeButton(client, "buttonNewPicture");
    m_pCancel = MakeButton(client, "buttonCancel");
    // Three ways out: the base's OK for replacing, a result code of its own for a new picture, and
    // cancel. The caller tells them apart by what exec returns.
    connect(m_pYes, &QAbstractButton::clicked, this, [this] { OnOK(); });
    connect(m_pNo, &QAbstractButton::clicked, this, [this] { OnNewPicture(); });
    connect(m_pCancel, &QAbstractButton::clicked, this, [this] { OnCancel(); });
}

bool DlgAskReplaceOrg::OnInitDialog()
{
    CBaseDlg::OnInitDialog();
    const int width = 400;
    // The customer sees which of the pictures would be gone.
    QString body = AppText("DLG_ASKBEFORESAVE_BODY");
    // The path goes above the question with an empty line between; without a path the question
    // stands alone.
    if (!m_strFileName.empty())
        body = QString::fromStdString(m_strFileName) + QStringLiteral("\n\n") + body;
    m_pBody->setText(body);
    m_pBody->setWordWrap(true);
    StyleLabel(m_pBody, m_fontButton, m_crBodyText, m_crBackground);
    m_pBody->setGeometry(25, 20, width - 50, 20);
    SizeControlToText(m_pBody, true, 0);
    int y = m_pBody->y() + m_pBody->height() + 15;
    m_pDontAsk->setText(AppText("DLG_ASKBEFORESAVE_DONTSHOW"));
    StyleCheck(m_pDontAsk, m_fontNormal, m_crBodyText, m_crBackground);
    m_pDontAsk->setGeometry(25, y, width - 50, 22);
    y += 35;
    // Keeping the original is what Return does; Escape changes nothing.
    SetupButton(m_pYes, "BUTTON_YES", "", false, false, false, kRowRight);
    SetupButton(m_pNo, "DLG_SAVECHANGED_SAVEAS", "", true, false, false, kRowRight);
    SetupButton(m_pCancel, "BUTTON_CANCEL", "", false, false, false, kRowRight);
    m_nButtonRowTop = y;
    const int height = y + m_pYes->height() + 20;
    SizeClient(*this, width, height);
    EqualizeButtonWidths();
    LayoutButtonRows();
    // The three answers side by side may need more room than the text.
    const int left = std::min({m_pYes->x(), m_pNo->x(), m_pCancel->x()});
    if (left < 25) {
        // Widened by exactly what is lacking: a leftmost button at -15 makes the client 400 + 25 +
        // 15 = 440 wide. The rows must be laid out again because they were placed against the
        // narrower client.
        SizeClient(*this, width + 25 - left, height);
        LayoutButtonRows();
    }
    return true;
}

void DlgAskReplaceOrg::OnOK()
{
    m_bDontAsk = m_pDontAsk->isChecked();
    CBaseDlg::OnOK();
}

// Ends the dialog with kNewPicture rather than through OnOK, whose result would mean replacing the
// original. The box is read here because this path does not pass through OnOK.
void DlgAskReplaceOrg::OnNewPicture()
{
    m_bDontAsk = m_pDontAsk->isChecked();
    done(kNewPicture);
}

void DlgAskReplaceOrg::OnCancel()
{
    // Nothing was chosen: the box's state is not kept either.
    m_bDontAsk = false;
    CBaseDlg::OnCancel();
}

// ---- Brightness ------------------------------------------------------------------

void BrightnessMatrix(int b, int c, int g, ColorMatrix& matrix, float& gamma)
{
    // All three settings run from 0 to 100 with 50 as neutral. Brightness becomes a shift of -0.5
    // to 0.5, so 75 gives 0.25.
    float t = static_cast<float>(b - 50) * 0.01f;
    // A zero shift would leave the matrix an identity the drawing skips.
    if (t > -0.001f && t < 0.001f)
        t = 0.001f;
    // Contrast becomes a factor around 1: 0 gives 0.5, 50 gives 1 and 100 gives 1.5.
    const float k = static_cast<float>(c - 50) * 0.01f + 1.0f;
    // Gamma runs the other way: a higher setting gives a smaller exponent, so 0 yields 1.5 and 100
    // yields 0.5.
    gamma = 1.0f - static_cast<float>(g - 50) * 0.01f;
    matrix.SetIdentity();
    // Only the three colours are scaled and shifted; factor 1 and shift 0 leave alpha as it is.
    matrix.Scale(k, k, k, 1.0f, 0);
    matrix.Translate(t, t, t, 0.0f, 1);
}

DlgBrightness::DlgBrightness(const QImage& picture, QWidget* parent) : CBaseDlg(parent), m_picture(picture)
{
    m_strTitleKey = "DIALOG_BRIGHTNESS";
    QWidget* client = GetClient();
    m_pBefore = new SimplePictureCtrl(client);
    m_pBefore->setObjectName(QStringLiteral("before"));
    m_pAfter = new SimplePictureCtrl(client);
    m_pAfter->setObjectName(QStringLiteral("after"));
    const char* sliderNames[3] = {"slider1352", "slider1353", "slider1357"};
    const char* labelNames[3] = {"static1351", "static1355", "static1359"};
    for (int i = 0; i < 3; ++i) {
        m_pSliders[i] = new CTooltipSliderCtrl(client);
        m_pSliders[i]->setObjectName(QString::fromLatin1(sliderNames[i]));
        m_pSliders[i]->setOrientation(Qt::Horizontal);
        // One handler serves all three sliders, since an update reads all their positions anyway.
        connect(m_pSliders[i], &QSlider::valueChanged, this, [this] { ScheduleUpdate(); });
        m_pLabels[i] = MakeLabel(client, labelNames[i]);
    }
    m_pOk = MakeButton(client, "buttonOK");
    m_pCancel = MakeButton(client, "buttonCancel");
    m_pReset = MakeButton(client, "button1013");
    connect(m_pOk, &QAbstractButton::clicked, this, [this] { OnOK(); });
    connect(m_pCancel, &QAbstractButton::clicked, this, [this] { OnCancel(); });
    connect(m_pReset, &QAbstractButton::clicked, this, [this] { OnReset(); });
}

bool DlgBrightness::OnInitDialog()
{
    CBaseDlg::OnInitDialog();
    m_preview = MakePreview(m_picture);
    // Without a picture the panes still get a size, 300 by 200, so the layout below holds.
    const QSize pane = m_preview.isNull() ? QSize(kPreviewBox, kPreviewBox * 2 / 3) : m_preview.size();
    const int pairWidth = 2 * pane.width() + 10;
    // Two panes of 300 make a pair of 610 and a dialog 670 wide. Narrow panes of 200 make 410, and
    // the minimum of 480 applies so that sliders and buttons keep their room.
    const int width = std::max(pairWidth + 60, 480);
    const int height = pane.height() + 220;
    SizeClient(*this, width, height);
    // The pair is centred across the dialog.
    const int left = (width - pairWidth) / 2;
    m_pBefore->setGeometry(left, 30, pane.width(), pane.height());
    m_pAfter->setGeometry(left + pane.width() + 10, 30, pane.width(), pane.height());
    for (SimplePictureCtrl* p : {m_pBefore, m_pAfter})
        p->SetBkColor(m_crBackground, false);
    if (!m_preview.isNull())
        m_pBefore->SetImage(m_preview.copy());

    const char* labelKeys[3] = {"DIALOG_BRIGHTNESS_BRIGHTNESS", "DIALOG_BRIGHTNESS_CONTRAST",
                                "DIALOG_BRIGHTNESS_GAMMA"};
    const QImage knob = AppSkinBitmap("slider_blue_knob.png");
    const QRgb channel = ArgbFromColorRef(AppConfigColor("PRODUCTVIEW_SLIDER_CHANNEL_COLOR"), 255);
    for (int i = 0; i < 3; ++i) {
        const int y = pane.height() + 70 + 30 * i;
        m_pLabels[i]->setText(AppText(labelKeys[i]));
        StyleLabel(m_pLabels[i], m_fontNormal, m_crBodyText, m_crBackground);
        m_pLabels[i]->setGeometry(25, y, 85, 22);
        // Setting range and position must not count as slider moves, or opening the dialog would
        // already queue an update.
        const QSignalBlocker block(m_pSliders[i]);
        m_pSliders[i]->setRange(0, 100);
        m_pSliders[i]->SetThumbImage(knob);
        m_pSliders[i]->SetChannelColor(channel);
        m_pSliders[i]->setGeometry(25 + 90, y - 2, width - 25 - 90 - 25, 24);
    }

    SetupButton(m_pOk, "DIALOG_BRIGHTNESS_OK", "DIALOG_BRIGHTNESS_TOOLTIP_OK", true, false, false, kRowRight);
    SetupButton(m_pCancel, "DIALOG_BRIGHTNESS_CANCEL", "DIALOG_BRIGHTNESS_TOOLTIP_CANCEL", false, false, false,
                kRowRight);
    SetupButton(m_pReset, "DIALOG_BRIGHTNESS_RESET", "DIALOG_BRIGHTNESS_TOOLTIP_RESET", false, false, false,
                kRowLeft);
    m_nButtonRowTop = pane.height() + 170;
    EqualizeButtonWidths();
    LayoutButtonRows();
    // Comes last because it needs the slider ranges and the pane sizes; it puts the sliders at 50
    // and fills the right pane.
    OnReset();
    return true;
}

// Goes back to neutral without a recomputation. The sliders move with their signals blocked, so
// they queue no update, and the right pane gets an exact copy of the preview instead of one with
// the tiny shift that BrightnessMatrix uses at 50.
void DlgBrightness::OnReset()
{
    for (CTooltipSliderCtrl* slider : m_pSliders) {
        const QSignalBlocker block(slider);
        slider->setValue(50);
    }
    m_matrix.SetIdentity();
    m_fGamma = 1.0f;
    if (!m_preview.isNull())
        m_pAfter->SetImage(m_preview.copy());
}

void DlgBrightness::ScheduleUpdate()
{
    // One recomputation for a burst of slider moves.
    if (m_bUpdatePending)
        return;
    m_bUpdatePending = true;
    // Queued, so it runs after the current event is handled and reads the newest slider positions.
    // Moves arriving before then find the flag set and add nothing.
    QMetaObject::invokeMethod(this, [this] { UpdatePreview(); }, Qt::QueuedConnection);
}

void DlgBrightness::UpdatePreview()
{
    // Cleared before the early return below; otherwise one call without a preview would keep later
    // slider moves from queuing an update.
    m_bUpdatePending = false;
    BrightnessMatrix(m_pSliders[0]->value(), m_pSliders[1]->value(), m_pSliders[2]->value(), m_matrix, m_fGamma);
    if (m_preview.isNull())
        return;
    // Starts from the untouched preview each time, so corrections do not pile up from one slider
    // move to the next.
    QImage after = m_preview.copy();
    ApplyColorMatrix(after, m_matrix, m_fGamma);
    m_pAfter->SetImage(after);
}

// Computes the matrix once more, because a queued preview update may not have run yet when OK is
// pressed. Only here is the correction applied at full size, on a copy of the picture.
void DlgBrightness::OnOK()
{
    BrightnessMatrix(m_pSliders[0]->value(), m_pSliders[1]->value(), m_pSliders[2]->value(), m_matrix, m_fGamma);
    QImage full = m_picture.copy();
    // A return of 1 is taken as success. Otherwise the result is a null picture; the dialog still
    // closes with OK, and the caller recognises the failure by the null.
    m_result = !full.isNull() && ApplyColorMatrix(full, m_matrix, m_fGamma) == 1 ? full : QImage();
    CBaseDlg::OnOK();
}

// ---- Quick fix -------------------------------------------------------------------

DlgQuickfix::DlgQuickfix(const QImage& picture, QWidget* parent) : CBaseDlg(parent), m_picture(picture)
{
    // This dialog only shows what the fix would do to a small preview. It yields no picture, just
    // yes or no, so applying the fix to the full picture is left to whoever asked.
    m_strTitleKey = "DIALOG_AUTOFIX";
    QWidget* client = GetClient();
    m_pBefore = new SimplePictureCtrl(client);
    m_pBefore->setObjectName(QStringLiteral("before"));
    m_pAfter = new SimplePictureCtrl(client);
    m_pAfter->setObjectName(QStringLiteral("after"));
    m_pBeforeLabel = MakeLabel(client, "static1371");
    m_pAfterLabel = MakeLabel(client, "static1372");
    m_pOk = MakeButton(client, "buttonOK");
    m_pCancel = MakeButton(client, "buttonCancel");
    connect(m_pOk, &QAbstractButton::clicked, this, [this] { OnOK(); });
    connect(m_pCancel, &QAbstractButton::clicked, this, [this] { OnCancel(); });
}

bool DlgQuickfix::OnInitDialog()
{
    m_strTitleKey = "DIALOG_AUTOFIX_TITLE";
    CBaseDlg::OnInitDialog();
    QImage preview = MakePreview(m_picture);
    const QSize pane = preview.isNull() ? QSize(kPreviewBox, kPreviewBox) : preview.size();
    m_pBefore->setGeometry(30, 40, pane.width(), pane.height());
    m_pAfter->setGeometry(pane.width() + 40, 40, pane.width(), pane.height());
    m_pBeforeLabel->setText(AppText("DIALOG_AUTOFIX_BEFORE"));
    m_pAfterLabel->setText(AppText("DIALOG_AUTOFIX_AFTER"));
    for (CSkinnedLabel* label : {m_pBeforeLabel, m_pAfterLabel})
        StyleLabel(label, m_fontNormal, m_crBodyText, m_crBackground);
    m_pBeforeLabel->setGeometry(30, 25, pane.width(), 15);
    m_pAfterLabel->setGeometry(pane.width() + 40, 25, pane.width(), 15);
    for (SimplePictureCtrl* p : {m_pBefore, m_pAfter})
        p->SetBkColor(m_crBackground, false);
    if (!preview.isNull()) {
        // The left pane gets its own copy before the fix, because AutoFixImage works on preview in
        // place.
        m_pBefore->SetImage(preview.copy());
        AutoFixImage(preview);
        m_pAfter->SetImage(preview);
    }

    SetupButton(m_pOk, "DIALOG_AUTOFIX_OK", "DIALOG_AUTOFIX_TOOLTIP_OK", true, false, false, kRowRight);
    SetupButton(m_pCancel, "DIALOG_AUTOFIX_CANCEL", "DIALOG_AUTOFIX_TOOLTIP_CANCEL", false, false, false,
                kRowRight);
    // The template's size fits a square preview; a wide one makes the
    // dialog lower, a tall one narrower.
    int clientWidth = 2 * kPreviewBox + 70;
    // Worked through: a 300 by 200 preview gives a client of 670 by 300 with the buttons at 260; a
    // 200 by 300 one gives 470 by 400 with the buttons at 360. A square preview passes through the
    // else branch and keeps the full 670.
    int clientHeight = kPreviewBox + 100;
    m_nButtonTop = kPreviewBox + 60;
    if (pane.width() > pane.height()) {
        clientHeight = pane.height() + 100;
        m_nButtonTop = pane.height() + 60;
    } else {
        clientWidth = 2 * pane.width() + 70;
    }
    SizeClient(*this, clientWidth, clientHeight);
    m_nButtonRowTop = m_nButtonTop;
    EqualizeButtonWidths();
    LayoutButtonRows();
    return true;
}

// ---- Red eye ---------------------------------------------------------------------

CRedEyeDlg::CRedEyeDlg(const QImage& picture, QWidget* parent)
    : CBaseDlg(parent), m_original(picture.convertToFormat(QImage::Format_ARGB32))
{
    m_strTitleKey = "REDEYE_DIALOG";
    QWidget* client = GetClient();
    m_pPreview = new CImageView(client);
    m_pPreview->setObjectName(QStringLiteral("preview1045"));
    m_pSlider = new CTooltipSliderCtrl(client);
    m_pSlider->setObjectName(QStringLiteral("slider1081"));
    m_pSlider->setOrientation(Qt::Horizontal);
    m_pMessage = MakeLabel(client, "static1119");
    m_pOk = MakeButton(client, "buttonOK");
    m_pCancel = MakeButton(client, "buttonCancel");
    connect(m_pOk, &QAbstractButton::clicked, this, [this] { OnOK(); });
    connect(m_pCancel, &QAbstractButton::clicked, this, [this] { OnCancel(); });
    // sliderMoved comes only from dragging the knob, so setting the start value in OnInitDialog
    // does not trigger it. Code 5 passes the position on; codes 2 and 3 for the page steps carry
    // none.
    connect(m_pSlider, &QSlider::sliderMoved, this, [this](int position) { OnSliderScroll(5, position); });
    connect(m_pSlider, &QSlider::actionTriggered, this, [this](int action) {
        if (action == QAbstractSlider::SliderPageStepSub)
            OnSliderScroll(2, 0);
        else if (action == QAbstractSlider::SliderPageStepAdd)
            OnSliderScroll(3, 0);
    });
    // The user's own rectangle becomes a circle of about its outline.
    connect(m_pPreview, &CImageView::selectionFinished, this, [this] { OnUserSelection(); });
}

CRedEyeDlg::~CRedEyeDlg() = default;

bool CRedEyeDlg::OnInitDialog()
{
    CBaseDlg::OnInitDialog();
    const int width = 520;
    const int previewHeight = 340;
    m_pPreview->setGeometry(20, 20, width - 40, previewHeight);
    m_pPreview->SetBackgroundColor(ToQColor(m_crBackground));
    m_pPreview->SetFit(true);
    m_pPreview->SetOption("SELECTRECT", "1");
    m_pPreview->SetCursorCode(CImageView::kCursorArrow);
    if (!m_original.isNull()) {
        m_pPreview->Model().SetImage(m_original);
        m_pPreview->PictureChanged();
    }

    int y = 20 + previewHeight + 12;
    m_pSlider->setGeometry(20, y, width - 40, 24);
    m_pSlider->SetThumbImage(AppSkinBitmap("slider_blue_knob.png"));
    m_pSlider->SetChannelColor(ArgbFromColorRef(AppConfigColor("PRODUCTVIEW_SLIDER_CHANNEL_COLOR"), 255));
    {
        const QSignalBlocker block(m_pSlider);
        m_pSlider->setRange(1, 9);
        m_pSlider->setPageStep(1);
        // The same middle step that m_nSizeStep gets below; the two must agree, or the first page
        // step would start from another size than the knob shows.
        m_pSlider->setValue(5);
    }
    y += 32;
    m_pMessage->setText(AppText("DLG_REDEYE_MESSAGE"));
    m_pMessage->setWordWrap(true);
    StyleLabel(m_pMessage, m_fontNormal, m_crBodyText, m_crBackground);
    m_pMessage->setGeometry(20, y, width - 40, 20);
    SizeControlToText(m_pMessage, true, 0);
    y += std::max(20, m_pMessage->height()) + 12;

    SetupButton(m_pOk, "BUTTON_OK", "REDEYE_TOOLTIP_OK", true, false, false, kRowRight);
    SetupButton(m_pCancel, "BUTTON_CANCEL", "REDEYE_TOOLTIP_CANCEL", false, false, false, kRowRight);
    m_nButtonRowTop = y;
    SizeClient(*this, width, y + m_pOk->height() + 20);
    EqualizeButtonWidths();
    LayoutButtonRows();

    m_nSizeStep = 5;
    if (!m_original.isNull()) {
        // A circle handed in by the caller is used only if it touches the picture. One at (100,
        // 80) with sides of 40 gives the centre (120, 100) and the diameter 40.
        if (m_rcFirstCircle.isValid() && m_rcFirstCircle.intersects(m_original.rect())) {
            const int diameter = std::max(m_rcFirstCircle.width(), m_rcFirstCircle.height());
            SelectCircle(m_rcFirstCircle.left() + diameter / 2, m_rcFirstCircle.top() + diameter / 2, diameter);
        } else {
            // Otherwise the circle starts in the middle of the picture, at the size step 5 gives
            // for the picture's width.
            SelectCircle(m_original.width() / 2, m_original.height() / 2,
                         RedEyeDiameter(m_nSizeStep, m_original.width()));
        }
    }
    // The first result shows a moment after opening.
    m_nTimer = startTimer(1000);
    return true;
}

void CRedEyeDlg::timerEvent(QTimerEvent* e)
{
    // Timers other than the dialog's own go to the base class.
    if (e->timerId() != m_nTimer) {
        CBaseDlg::timerEvent(e);
        return;
    }
    // startTimer repeats until killed, and this one is needed just once.
    killTimer(m_nTimer);
    m_nTimer = 0;
    UpdatePreview();
}

void CRedEyeDlg::SelectCircle(int centerX, int centerY, int diameter)
{
    // The centre is kept apart from the rectangle because the slider changes only the size and
    // needs a point to grow or shrink around.
    m_nCenterX = centerX;
    m_nCenterY = centerY;
    // The corner lies half a diameter from the centre, rounded down: diameter 41 around 100 covers
    // 80 to 120, diameter 40 covers 80 to 119.
    m_circle = QRect(centerX - diameter / 2, centerY - diameter / 2, diameter, diameter);
    m_pPreview->Model().SetSelection(m_circle, CPictureModel::kSelectEllipse);
    m_pPreview->viewport()->update();
}

// Turns a scroll code into a size step from 1 to 9: code 2 goes one down, 3 one up, 4 and 5 take
// the position given. Other codes change nothing. The new circle keeps its centre and the preview
// is redone at once.
void CRedEyeDlg::OnSliderScroll(int code, int position)
{
    switch (code) {
    case 2:
        m_nSizeStep = std::max(1, m_nSizeStep - 1);
        break;
    case 3:
        m_nSizeStep = std::min(9, m_nSizeStep + 1);
        break;
    case 4:
    case 5:
        m_nSizeStep = std::clamp(position, 1, 9);
        break;
    default:
        return;
    }
    // Without a picture the step is still remembered, but there is no width to derive a diameter
    // from.
    if (m_original.isNull())
        return;
    SelectCircle(m_nCenterX, m_nCenterY, RedEyeDiameter(m_nSizeStep, m_original.width()));
    UpdatePreview();
}

void CRedEyeDlg::OnUserSelection()
{
    const CPictureModel& model = m_pPreview->Model();
    if (!model.HasSelection())
        return;
    // Taken before SelectCircle, which replaces the selection with the circle.
    const QRect drawn = model.Selection();
    const QPoint centre = drawn.center();
    const int diameter = RedEyeDiameterOfRect(drawn.width(), drawn.height());
    // A drawn rectangle that yields no diameter leaves m_circle alone; UpdatePreview then puts the
    // previous circle back as the selection.
    if (diameter > 0)
        SelectCircle(centre.x(), centre.y(), diameter);
    UpdatePreview();
}

void CRedEyeDlg::UpdatePreview()
{
    if (m_original.isNull())
        return;
    // Always from the untouched picture: the last result is undone first.
    QImage work = m_original.copy();
    m_bApplied = false;
    // Asked before the image is replaced, and the selection is set again afterwards, so the circle
    // stays visible whatever ReplaceImage does with it. Without a selection the preview shows the
    // plain original.
    const bool selected = m_pPreview->Model().HasSelection();
    if (selected)
        RemoveRedEye(work, m_circle);
    m_pPreview->Model().ReplaceImage(work);
    if (selected)
        m_pPreview->Model().SetSelection(m_circle, CPictureModel::kSelectEllipse);
    m_pPreview->viewport()->update();
    m_bApplied = true;
}

// Builds the result from the preview, which already works at the picture's full size. It is redone
// here because OK may come before the one-second timer has produced the first correction. With a
// null picture m_result stays null, which the caller takes as no answer.
void CRedEyeDlg::OnOK()
{
    if (!m_original.isNull()) {
        // If the selection was dropped, the circle returns at its last centre with the slider's
        // size, so that the correction has a place to work on.
        if (!m_pPreview->Model().HasSelection())
            SelectCircle(m_nCenterX, m_nCenterY, RedEyeDiameter(m_nSizeStep, m_original.width()));
        UpdatePreview();
        m_result = m_pPreview->Model().Image().convertToFormat(m_original.format());
    }
    CBaseDlg::OnOK();
}

// ---- Rename ----------------------------------------------------------------------

CRenameDlg::CRenameDlg(QWidget* parent) : CBaseDlg(parent)
{
    m_strTitleKey = "RENAME_DIALOG";
    QWidget* client = GetClient();
    m_pPrompt = MakeLabel(client, "static1069");
    m_pEdit = new QLineEdit(client);
    m_pEdit->setObjectName(QStringLiteral("edit1068"));
    m_pOk = MakeButton(client, "buttonOK");
    m_pCancel = MakeButton(client, "buttonCancel");
    connect(m_pOk, &QAbstractButton::clicked, this, [this] { OnOK(); });
    connect(m_pCancel, &QAbstractButton::clicked, this, [this] { OnCancel(); });
}

// Returns the key of the error message, or an empty string for an acceptable name. "a/b" is
// refused for its character, "   " and ".." as empty, and "holiday 1" passes. Forbidden characters
// are looked for first, so a name with both problems reports those.
std::string CRenameDlg::CheckName(const std::string& name)
{
    if (name.find_first_of(":/*\\") != std::string::npos)
        return "PICTURE_RENAME_ILLEGAL_CHARACTERS";
    // Nothing to name a file with, or a name that is a folder's.
    const bool blank = name.find_first_not_of(" \t\r\n") == std::string::npos;
    if (blank || name == "." || name == "..")
        return "PICTURE_RENAME_EMPTY";
    return {};
}

bool CRenameDlg::OnInitDialog()
{
    CBaseDlg::OnInitDialog();
    const int width = 400;
    m_pPrompt->setText(QString::fromStdString(m_strPrompt));
    m_pPrompt->setWordWrap(true);
    StyleLabel(m_pPrompt, m_fontNormal, m_crBodyText, m_crBackground);
    m_pPrompt->setGeometry(25, 20, width - 50, 20);
    SizeControlToText(m_pPrompt, true, 0);
    const int editTop = m_pPrompt->y() + std::max(20, m_pPrompt->height()) + 10;
    m_pEdit->setFont(m_fontNormal);
    m_pEdit->setGeometry(25, editTop, width - 50, 26);
    m_pEdit->setText(QString::fromStdString(m_strName));
    // The old name is selected, so typing replaces it while the arrow keys still allow a small
    // change.
    m_pEdit->selectAll();
    SetupButton(m_pOk, "BUTTON_OK", "RENAME_TOOLTIP_OK", true, false, false, kRowRight);
    SetupButton(m_pCancel, "BUTTON_CANCEL", "RENAME_TOOLTIP_CANCEL", false, false, false, kRowRight);
    m_nButtonRowTop = editTop + 26 + 20;
    SizeClient(*this, width, m_nButtonRowTop + m_pOk->height() + 20);
    EqualizeButtonWidths();
    LayoutButtonRows();
    m_pEdit->setFocus();
    return true;
}

void CRenameDlg::OnOK()
{
    const std::string name = m_pEdit->text().toStdString();
    // A refused name stays in the field to be corrected, and the dialog stays open with m_strName
    // unchanged.
    if (const std::string refused = CheckName(name); !refused.empty()) {
        TellError(this, refused);
        m_pEdit->setFocus();
        return;
    }
    // Stored exactly as typed: spaces at either end are kept, as CheckName refuses only a name
    // made of nothing else.
    m_strName = name;
    CBaseDlg::OnOK();
}

// ---- Save changes? ---------------------------------------------------------------

CSaveChangedPicDlg::CSaveChangedPicDlg(QWidget* parent) : CBaseDlg(parent)
{
    QWidget* client = GetClient();
    m_pQuestion = MakeLabel(client, "static1068");
    const char* names[3] = {"radio1186", "radio1245", "radio1522"};   // by choice
    // The array index is the choice itself: a click passes it to Choose, and OnInitDialog finds
    // the buttons by kSave, kDontSave and kSaveAs. Those constants must therefore stay within 0 to
    // 2 and in the order of the names above.
    for (int choice = 0; choice < 3; ++choice) {
        m_pRadios[choice] = new CSkinnedRadiobutton(client);
        m_pRadios[choice]->setObjectName(QString::fromLatin1(names[choice]));
        connect(m_pRadios[choice], &QAbstractButton::clicked, this, [this, choice] { Choose(choice); });
    }
    m_pOk = MakeButton(client, "buttonOK");
    connect(m_pOk, &QAbstractButton::clicked, this, [this] { OnOK(); });
    m_pCancel = MakeButton(client, "buttonCancel");
    connect(m_pCancel, &QAbstractButton::clicked, this, [this] { OnCancel(); });
}

QAbstractButton* CSaveChangedPicDlg::ChoiceButton(int choice) const
{
    // A number outside the three choices, such as one that stands for cancel, gives null instead
    // of reading past the array.
    return choice >= 0 && choice < 3 ? m_pRadios[choice] : nullptr;
}

QAbstractButton* CSaveChangedPicDlg::CancelButton() const
{
    return m_pCancel;
}

void CSaveChangedPicDlg::OnCancel()
{
    // Needed because a choice is preselected on opening; without this a cancelled dialog would
    // still hold it.
    m_nChoice = kCancel;
    CBaseDlg::OnCancel();
}

void CSaveChangedPicDlg::Choose(int choice)
{
    m_nChoice = choice;
    // Sets all three buttons, so exactly the chosen one is marked whatever state the click left
    // them in.
    for (int i = 0; i < 3; ++i)
        m_pRadios[i]->SetCheck(i == choice ? 1 : 0);
}

bool CSaveChangedPicDlg::OnInitDialog()
{
    CBaseDlg::OnInitDialog();
    const int width = 420;
    m_pQuestion->setText(FormatText("FILE_CHANGED_SAVE_YESNOCANCEL", QString::fromStdString(m_strFileName)));
    m_pQuestion->setWordWrap(true);
    StyleLabel(m_pQuestion, m_fontNormal, m_crBodyText, m_crBackground);
    m_pQuestion->setGeometry(25, 20, width - 50, 20);
    SizeControlToText(m_pQuestion, true, 0);
    int y = m_pQuestion->y() + std::max(20, m_pQuestion->height()) + 12;
    // Top to bottom: save, don't save, save as.
    const struct {
        int choice;
        const char* key;
    } rows[] = {{kSave, "DLG_SAVECHANGED_SAVE"}, {kDontSave, "DLG_SAVECHANGED_DONT"},
                {kSaveAs, "DLG_SAVECHANGED_SAVEAS"}};
    // The rows decide only the order on screen; each button is picked by its choice, so reordering
    // them does not change what an answer means.
    for (const auto& row : rows) {
        CSkinnedRadiobutton* radio = m_pRadios[row.choice];
        radio->SetText(AppText(row.key));
        radio->setFont(m_fontNormal);
        radio->SetFontName(m_fontNormal.family().toStdString());
        radio->SetTextColor(m_crBodyText);
        radio->SetBkColor(m_crBackground);
        radio->setGeometry(35, y, width - 70, 22);
        y += 28;
    }
    // Preselected, so that OK without a click answers save as rather than overwriting the file or
    // dropping the changes.
    Choose(kSaveAs);
    SetupButton(m_pOk, "BUTTON_OK", "", true, false, false, kRowRight);
    SetupButton(m_pCancel, "BUTTON_CANCEL", "", false, false, false, kRowRight);
    m_nButtonRowTop = y + 10;
    SizeClient(*this, width, m_nButtonRowTop + m_pOk->height() + 20);
    EqualizeButtonWidths();
    LayoutButtonRows();
    return true;
}

// ---- The editor on one file ------------------------------------------------------

void SetEditPhotoPaneFactory(EditPhotoPaneFactory factory)
{
    // Replaces the earlier factory. An empty one is allowed: HasEditPhotoPaneFactory then reports
    // false and the edit dialog opens without an editor.
    PaneFactory() = std::move(factory);
}

bool HasEditPhotoPaneFactory()
{
    return static_cast<bool>(PaneFactory());
}

// Writes through the picture model of the pane's image control. Returns -1 when the pane has no
// such control, otherwise what Save returns, where SaveAndClose takes 0 as success.
int IEditPhotoPane::WritePicture(const std::string& path, int jpegQuality)
{
    CImageView* control = ImageControl();
    if (!control)
        return -1;
    CPictureModel& model = control->Model();
    // Must come before Save, which is not handed the quality itself.
    model.SetJpegQuality(jpegQuality);
    return model.Save(path);
}

CDlgEditPhoto::CDlgEditPhoto(QWidget* parent) : CBaseDlg(parent) {}

CDlgEditPhoto::~CDlgEditPhoto()
{
    // The editor goes before the dialog's own clean-up.
    if (m_pPane)
        delete m_pPane->Widget();
    // Cleared together with the widget, so that nothing in the remaining clean-up can reach the
    // deleted editor.
    m_pPane = nullptr;
}

bool CDlgEditPhoto::OnInitDialog()
{
    CBaseDlg::OnInitDialog();
    constexpr int kWidth = 970;
    constexpr int kHeight = 720;
    SetContentSize(kWidth, kHeight);
    // The whole editor when the screen has room, else the screen and scroll.
    const QSize extra = FrameExtra();
    // The window is the content plus the frame around it, since resize below sets the whole
    // window.
    QSize window(kWidth + extra.width(), kHeight + extra.height());
    // If no screen is reported, the window's own size stands in for it; the centring then gives 0,
    // 0 and nothing is cut.
    QRect screen(0, 0, window.width(), window.height());
    if (const QScreen* s = QGuiApplication::primaryScreen())
        screen = s->availableGeometry();
    // Centred on the usable area: on 1920 by 1080 and with no extra frame, a window of 970 by 720
    // goes to 475, 180.
    int x = screen.x() + (screen.width() - window.width()) / 2;
    int y = screen.y() + (screen.height() - window.height()) / 2;
    // A window too wide starts at the screen's left edge and is cut to its width; centring alone
    // would put it at -35 on a screen 900 wide. Height is treated the same way on its own, so a
    // low but wide screen cuts only the height.
    if (window.width() > screen.width()) {
        x = screen.x();
        window.setWidth(screen.width());
    }
    if (window.height() > screen.height()) {
        y = screen.y();
        window.setHeight(screen.height());
    }
    resize(window);
    move(x, y);

    if (PaneFactory())
        m_pPane = PaneFactory()(GetClient(), this);
    // Without a factory, or when it makes no pane, the dialog still opens, only empty. The later
    // methods therefore check m_pPane before using it.
    if (!m_pPane)
        return true;
    QWidget* editor = m_pPane->Widget();
    editor->setGeometry(10, 10, 940, 690);
    editor->show();
    // Loads from m_strPath, which the caller must have set before exec.
    m_pPane->LoadPicture(m_strPath);
    return true;
}

void CDlgEditPhoto::OnCancel()
{
    // The pane decides what cancelling means. It can keep the dialog open, have the picture saved
    // first, or let the cancel through. After saving first the dialog ends with OK, not cancel; if
    // that save fails it stays open, because the return skips the base's OnCancel.
    if (m_pPane) {
        switch (m_pPane->ResolveCancel()) {
        case IEditPhotoPane::kCancelStays: return;
        case IEditPhotoPane::kCancelSavesFirst: SaveAndClose(true); return;
        default: break;
        }
    }
    CBaseDlg::OnCancel();
}

// Returns 0 once the picture is written and the dialog closed, or -1 with the dialog still open.
// With replaceAnswered true the question about the original has been answered already, so the pane
// is not asked for a target again and m_strPath is written.
int CDlgEditPhoto::SaveAndClose(bool replaceAnswered)
{
    // Written beside the file and renamed over it: a failed write leaves
    // the picture's file as it was, and the dialog open.
    if (!m_pPane || m_strPath.empty()) {
        TellError(this, "TOOLVIEW_CANT_SAVE");
        return -1;
    }
    // The customer's own picture is replaced only on a clear yes.
    const std::string target =
        m_bOwnPicture && !replaceAnswered ? m_pPane->ChooseSaveTarget(m_strPath) : m_strPath;
    // An empty target is the user's withdrawal from the question, not a failure, so no error box
    // appears.
    if (target.empty())
        return -1;
    // The quality may come straight from the caller or the profile, so it passes through
    // ValidQuality: a stored 0 is written as 90.
    if (m_pPane->WritePicture(target, ValidQuality(m_nJpegQuality)) != 0) {
        TellError(this, "TOOLVIEW_CANT_SAVE");
        return -1;
    }
    // Set only after a successful write and before OnOK, so whoever reads it after exec finds the
    // place the picture really went to, which may differ from m_strPath.
    m_strSavedPath = target;
    m_pPane->ClearEdited();
    OnOK();
    return 0;
}

} // namespace fw
