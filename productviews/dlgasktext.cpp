#include "productviews/dlgasktext.h"

#include "controls/appaccess.h"
#include "controls/dlgmessagebox.h"
#include "controls/skinnedlabel.h"
#include "controls/tooltipcontrols.h"

#include "ui_dlgasktext.h"

#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace fw {

DlgAskTextMorvane::DlgAskTextMorvane(QWidget* parent) : CBaseDlg(parent), m_ui(std::make_unique<Ui::DlgAskText>())
{
    m_ui->setupUi(GetClient());
    connect(m_ui->buttonOK, &QAbstractButton::clicked, this, [this] { OnOK(); });
    connect(m_ui->buttonCancel, &QAbstractButton::clicked, this, [this] { OnCancel(); });
    connect(m_ui->buttonFont, &QAbstractButton::clicked, this, [this] { OnChangeFont(); });
    connect(m_ui->edit1068, &QPlainTextEdit::textChanged, this, [this] { ApplyPreview(); });
    connect(m_ui->combo1331, &QComboBox::activated, this, [this] { OnAlignment(); });
    connect(m_ui->combo1330, &QComboBox::activated, this, [this] { OnAlignment(); });
}

DlgAskTextMorvane::~DlgAskTextMorvane() = default;

QPlainTextEdit* DlgAskTextMorvane::Edit() const { return m_ui->edit1068; }
QComboBox* DlgAskTextMorvane::HAlignCombo() const { return m_ui->combo1331; }
QComboBox* DlgAskTextMorvane::VAlignCombo() const { return m_ui->combo1330; }

void DlgAskTextMorvane::InstallAsTextDialog()
{
    CProdText::SetTextDialogHook(&DlgAskTextMorvane::Run);
}

int DlgAskTextMorvane::Run(CProdText& control, CProdTextFormat& format, std::string& text)
{
    DlgAskTextMorvane dialog;
    dialog.m_pText = &control;
    dialog.m_Format = format;
    dialog.m_StartFormat = format;
    dialog.m_strText = text;
    if (dialog.exec() != 1)
        return 0;
    format = dialog.m_Format;
    text = dialog.m_strText;
    return 1;
}

QPoint DlgAskTextMorvane::PlaceBeside(const QSize& d, const QRect& e, const QSize& screen, int caption)
{
    const int W = d.width(), H = d.height();
    const int right = e.left() + e.width(), bottom = e.top() + e.height();
    if (caption + e.top() - H >= 1)
        return QPoint(std::max(0, right - W), e.top() - H - 1 + caption);
    if (caption + H + bottom < screen.height())
        return QPoint(std::max(0, right - W), bottom + caption + 1);
    const int y = (screen.height() - H) / 2;
    if (e.left() - W >= 1)
        return QPoint(e.left() - W - 1, y);
    if (right + W < screen.width())
        return QPoint(right + 1, y);
    return QPoint((screen.width() - W) / 2, y);
}

bool DlgAskTextMorvane::OnInitDialog()
{
    CBaseDlg::OnInitDialog();
    if (m_pText) {
        const QRect element = m_pText->ClientToScreen(m_pText->GetRect());
        QScreen* screen = QGuiApplication::primaryScreen();
        const QSize size = screen ? screen->size() : QSize(1024, 768);
        const int caption = style()->pixelMetric(QStyle::PM_TitleBarHeight);
        move(PlaceBeside(frameSize(), element, size, caption));
    }
    SetupButton(m_ui->buttonOK, "BUTTON_OK", "", true, false, false, kRowRight);
    SetupButton(m_ui->buttonCancel, "BUTTON_CANCEL", "", false, false, false, kRowRight);
    SetupButton(m_ui->buttonFont, "DIALOG_ASKPRODTEXT_CHANGEFONT", "DIALOG_ASKPRODTEXT_TOOLTIP_CHANGEFONT", false, false,
                false, kRowLeft);
    EqualizeButtonWidths();
    LayoutButtonRows();
    SetupLabel(m_ui->static1332, "DIALOG_ASKPRODTEXT_LABEL_HALIGN", false, false);
    SetupLabel(m_ui->static1333, "DIALOG_ASKPRODTEXT_LABEL_VALIGN", false, false);
    const QSignalBlocker b1(m_ui->combo1331), b2(m_ui->combo1330), b3(m_ui->edit1068);
    m_ui->combo1331->clear();
    for (const char* key : {"DIALOG_ASKPRODTEXT_LEFT", "DIALOG_ASKPRODTEXT_CENTER", "DIALOG_ASKPRODTEXT_RIGHT"})
        m_ui->combo1331->addItem(AppText(key), m_ui->combo1331->count());
    m_ui->combo1330->clear();
    for (const char* key : {"DIALOG_ASKPRODTEXT_TOP", "DIALOG_ASKPRODTEXT_MIDDLE", "DIALOG_ASKPRODTEXT_BOTTOM"})
        m_ui->combo1330->addItem(AppText(key), m_ui->combo1330->count());
    m_ui->combo1331->setCurrentIndex(std::clamp(m_Format.hAlign, 0, 2));
    m_ui->combo1330->setCurrentIndex(std::clamp(m_Format.vAlign, 0, 2));
    ApplyEditFont();
    m_ui->edit1068->setPlainText(QString::fromStdString(m_strText));
    m_ui->edit1068->document()->clearUndoRedoStacks();
    m_ui->edit1068->setFocus();
    return false;
}

void DlgAskTextMorvane::OnOK()
{
    m_strText = m_ui->edit1068->toPlainText().toStdString();
    done(1);
}

QColor DlgAskTextMorvane::EditTextColor() const
{
    const QColor c = ToQColor(m_Format.color);
    // A white text would vanish in the white field.
    if (c.red() > 240 && c.green() > 240 && c.blue() > 240)
        return ToQColor(m_crBodyText);
    return c;
}

void DlgAskTextMorvane::ApplyEditFont()
{
    QFont font(QString::fromStdString(m_Format.fontFamily));
    font.setPointSizeF(m_Format.size);
    font.setBold(m_Format.bold != 0);
    font.setItalic(m_Format.italic != 0);
    font.setUnderline(m_Format.underline != 0);
    font.setStrikeOut(m_Format.strikeout != 0);
    font.setStyleStrategy(QFont::PreferAntialias);
    m_ui->edit1068->setFont(font);
    QPalette p = m_ui->edit1068->palette();
    p.setColor(QPalette::Text, EditTextColor());
    m_ui->edit1068->setPalette(p);
    m_ui->edit1068->update();
}

void DlgAskTextMorvane::WarnFull()
{
    QApplication::beep();
    ShowMessageBox("DIALOG_ASKPRODTEXT_FULL_BODY", "DIALOG_ASKPRODTEXT_FULL_HEAD", MB_OK);
}

void DlgAskTextMorvane::ApplyPreview()
{
    // Changes that arrive while one is applied (also under the warning) wait.
    if (m_bBusy)
        return;
    m_bBusy = true;
    const std::string text = m_ui->edit1068->toPlainText().toStdString();
    if (m_pText) {
        if (!m_pText->TextFits(text, m_Format)) {
            ++m_nWarnings;
            WarnFull();
        }
        m_pText->SetFormat(m_Format);
        m_pText->SetText(text);
    }
    m_bBusy = false;
}

void DlgAskTextMorvane::OnAlignment()
{
    auto pick = [](int index) { return index == 1 ? 1 : index == 2 ? 2 : 0; };
    if (m_ui->combo1331->currentIndex() != -1)
        m_Format.hAlign = pick(m_ui->combo1331->currentIndex());
    if (m_ui->combo1330->currentIndex() != -1)
        m_Format.vAlign = pick(m_ui->combo1330->currentIndex());
    ApplyEditFont();
    ApplyPreview();
}

void DlgAskTextMorvane::ApplyChosenFont(const QFont& font, const QColor& color)
{
    m_Format.size = font.pointSizeF() > 0 ? font.pointSizeF() : m_Format.size;
    m_Format.underline = font.underline();
    m_Format.strikeout = font.strikeOut();
    m_Format.italic = font.italic();
    m_Format.bold = font.weight() >= QFont::Bold;
    m_Format.fontFamily = font.family().toStdString();
    if (color.isValid())
        m_Format.color = MakeColorRef(color.red(), color.green(), color.blue());
    ApplyEditFont();
    ApplyPreview();
}

CFontColorDialog::CFontColorDialog(const QFont& font, const QColor& color, QWidget* parent)
    : QDialog(parent), m_color(color)
{
    setObjectName(QStringLiteral("fontColorDialog"));
    setWindowTitle(AppText("DIALOG_ASKPRODTEXT_CHANGEFONT"));
    // The font chooser sits inside this dialog; its own buttons would end
    // only itself.
    m_pFonts = new QFontDialog(font, this);
    m_pFonts->setObjectName(QStringLiteral("fontChooser"));
    m_pFonts->setWindowFlags(Qt::Widget);
    m_pFonts->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog);
    connect(m_pFonts, &QDialog::accepted, this, &QDialog::accept);
    connect(m_pFonts, &QDialog::rejected, this, &QDialog::reject);
    // The colour is chosen here too, when the customer asks for it.
    auto* colorLabel = new QLabel(AppText("DIALOG_ASKPRODTEXT_COLOR"), this);
    m_pColorButton = new QPushButton(this);
    m_pColorButton->setObjectName(QStringLiteral("colorButton"));
    m_pColorButton->setAutoDefault(false);
    m_pColorButton->setFixedSize(48, 24);
    colorLabel->setBuddy(m_pColorButton);
    connect(m_pColorButton, &QPushButton::clicked, this, [this] {
        const QColor chosen = QColorDialog::getColor(m_color, this);
        if (chosen.isValid())
            SetColor(chosen);
    });
    SetColor(color);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(AppText("BUTTON_OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(AppText("BUTTON_CANCEL"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* colorRow = new QHBoxLayout;
    colorRow->addWidget(colorLabel);
    colorRow->addWidget(m_pColorButton);
    colorRow->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pFonts);
    layout->addLayout(colorRow);
    layout->addWidget(buttons);
    m_pFonts->show();
}

QFont CFontColorDialog::SelectedFont() const
{
    return m_pFonts->currentFont();
}

void CFontColorDialog::SetColor(const QColor& color)
{
    m_color = color;
    m_pColorButton->setStyleSheet(QStringLiteral("background-color: %1; border: 1px solid #808080;").arg(color.name()));
    m_pColorButton->setToolTip(color.name());
}

void DlgAskTextMorvane::OnChangeFont()
{
    CFontColorDialog dialog(m_ui->edit1068->font(), ToQColor(m_Format.color), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    ApplyChosenFont(dialog.SelectedFont(), dialog.SelectedColor());
}

} // namespace fw
