#include "shell/legend_dialog.h"

#include "shell/main_window.h"

TForm4* Form4 = nullptr;

TForm4::TForm4()
    : TForm(Kind::Dialog, 348, 114)
{
    SetCaption("Legenda");
    Label1 = new TLabel(this, 16, 24, 110, 16, "Digite a legenda:");
    Edit1 = new TEdit(this, 136, 16, 185, 25);
    Edit1->SetMaxLength(25);
    Edit1->SetText("Edit1");
    // No Cancel button: Esc does nothing here.
    BitBtn1 = new TBitBtn(this, 128, 64, 89, 33, TBitBtnKind::bkOK);
    setTabOrder(Edit1, BitBtn1);

    BitBtn1->OnClick = [this] { BitBtn1Click(); };
    OnCreate = [this] { FormCreate(); };
    OnActivate = [this] { FormActivate(); };
}

void TForm4::FormCreate()
{
    Edit1->SetText("");
    SetActiveControl(Edit1);
}

void TForm4::FormActivate() { Edit1->SetText(""); }

void TForm4::BitBtn1Click()
{
    // Close only marks the modal dialog to close; it stays up until this handler returns.
    Form4->Close();
    const std::string legend = Form4->Edit1->Text();
    Form1->Image1->Canvas().TextOut(10, 30, legend);
}
