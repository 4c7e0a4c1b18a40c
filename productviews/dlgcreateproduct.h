#pragma once
// Shown before a new product is made from the chosen photos: how many pages
// it will have, how many photos are chosen, a hint when there are too few or
// too many, and the choice between filling it automatically or by hand.

#include "controls/basedlg.h"

#include <memory>
#include <string>

class QLabel;
class QRadioButton;

namespace Ui {
class DlgCreateProduct;
}

namespace fw {

class CDlgCreateProduct : public CBaseDlg {
    Q_OBJECT

public:
    explicit CDlgCreateProduct(QWidget* parent = nullptr);
    ~CDlgCreateProduct() override;

    // 1 fill automatically, 0 by hand; set before and read after the dialog.
    int m_nFillChoice = 0;
    int m_nSelectedPhotos = 0;

    // The hint for these counts ("" for none). least is the fewest photos
    // the product takes, as the photo selection's bar says: below it the
    // hint asks for the photos missing up to it, above it for those that
    // fill every frame.
    static std::string MakeHint(int coverFrames, int otherFrames, int extraFrames, int least, int selected,
                                bool kindFree);
    // A language text with one number put in at its first "%d"; nothing
    // else of the text is read as a format.
    static std::string PutNumber(const std::string& text, int number);
    // "Number of pages:" with the pages the new product will have.
    static std::string PagesText();

    QLabel* PagesLabel() const;
    QLabel* PhotosLabel() const;
    QLabel* HintLabel() const;
    QLabel* HintIcon() const;
    QRadioButton* AutoFillButton() const;
    QRadioButton* ManualFillButton() const;
    void OnHelp();

protected:
    bool OnInitDialog() override;
    // The help page in the HTML dialog.
    virtual void ShowHelp();

private:
    std::unique_ptr<Ui::DlgCreateProduct> m_ui;
};

} // namespace fw
