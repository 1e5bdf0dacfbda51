#include "shell/value_entry.h"

#include "classification/soil_sample.h"
#include "classification/texture_rules.h"
#include "platform/str_to_int.h"
#include "shell/main_window.h"
#include "shell/sample_marker_ui.h"

TForm2* Form2 = nullptr;

TForm2::TForm2()
    : TForm(Kind::Dialog, 234, 151)
{
    SetCaption("Lê valores");
    Label1 = new TLabel(this, 40, 16, 41, 16, "Areia: ");
    Label2 = new TLabel(this, 96, 16, 37, 16, "Silte: ");
    Label3 = new TLabel(this, 152, 16, 45, 16, "Argila: ");
    Memo1 = new TMemo(this, 40, 40, 41, 25);
    Memo2 = new TMemo(this, 96, 40, 41, 25);
    Memo3 = new TMemo(this, 152, 40, 41, 25);
    BitBtn1 = new TBitBtn(this, 16, 88, 89, 33, TBitBtnKind::bkOK);
    BitBtn2 = new TBitBtn(this, 128, 88, 89, 33, TBitBtnKind::bkCancel);
    // The layout stores texts in the fields; FormCreate empties them.
    Memo1->SetText("Memo1");
    Memo2->SetText("Memo2");
    Memo3->SetText("Memo3");
    for (TMemo* memo : { Memo1, Memo2, Memo3 })
        memo->WantReturns = false;
    setTabOrder(Memo1, Memo2);
    setTabOrder(Memo2, Memo3);
    setTabOrder(Memo3, BitBtn1);
    setTabOrder(BitBtn1, BitBtn2);

    Memo1->OnEnter = [this] { Memo1Enter(); };
    Memo2->OnEnter = [this] { Memo2Enter(); };
    Memo3->OnEnter = [this] { Memo3Enter(); };
    BitBtn1->OnClick = [this] { BitBtn1Click(); };
    BitBtn2->OnClick = [this] { BitBtn2Click(); };
    OnCreate = [this] { FormCreate(); };
    OnActivate = [this] { FormActivate(); };
    OnClose = [this] { FormClose(); };
}

void TForm2::FormCreate()
{
    Memo1->SetText("");
    Memo2->SetText("");
    Memo3->SetText("");
    MarkerSize = 2;
}

void TForm2::FormActivate()
{
    Memo1->SetText("");
    Memo2->SetText("");
    Memo3->SetText("");
}

void TForm2::FormClose() { SetActiveControl(Memo1); }

void TForm2::Memo1Enter() { Memo1->SelectAll(); }

void TForm2::Memo2Enter() { Memo2->SelectAll(); }

void TForm2::Memo3Enter() { Memo3->SelectAll(); }

void TForm2::BitBtn1Click()
{
    // Only a text without any character counts as empty; spaces do not.
    if (Memo1->Text().empty() || Memo2->Text().empty() || Memo3->Text().empty()) {
        // The legacy handler closes twice, through Form2 and through itself: one dialog.
        Form2->Close();
        Close();
        return;
    }
    // Each value is stored as soon as it converts; a failure leaves the later ones as they were.
    SoilSample.Sand = StrToInt(Memo1->Text());
    SoilSample.Silt = StrToInt(Memo2->Text());
    SoilSample.Clay = StrToInt(Memo3->Text());
    if (SoilSample.sum() == 100)
        // Empty when no rule matches, so the previous sample's class does not stay shown.
        Form1->Panel1->SetCaption(std::string(ClassifyTexture(SoilSample)));
    else
        Form1->Panel1->SetCaption(SumMessage);
    PlotSample();
    Close();
}

void TForm2::BitBtn2Click()
{
    Memo1->SetText("");
    Memo2->SetText("");
    Memo3->SetText("");
    Close();
}
