#include "shell/main_window.h"
#include "platform/bundled_fonts.h"
#include "platform/version.h"

#include "chart/chart_background.h"
#include "extras/about_box.h"
#include "extras/chart_printing.h"
#include "shell/legend_dialog.h"
#include "shell/value_entry.h"

#include <QIcon>

TForm1* Form1 = nullptr;

namespace {

QFont panelFont()
{
    // "Times New Roman", height -16, bold.
    QFont font;
    font.setFamilies({ bundledFamily(BundledFace::SerifBold) });
    font.setPixelSize(16);
    font.setBold(true);
    return font;
}

TBitBtn* toolButton(QWidget* parent, int left, const char* glyph, const char* hint)
{
    auto* button = new TBitBtn(parent, left, 8, 33, 33);
    button->SetGlyph(QPixmap(QString::fromLatin1(glyph)));
    button->SetHint(hint);
    return button;
}

} // namespace

TForm1::TForm1()
    : TForm(Kind::MainWindow, 466, 444)
{
    SetCaption(KorvenVersion);
    setWindowIcon(QIcon(QStringLiteral(":/korven/globe.xpm")));

    Image1 = new TImage(this, 0, 70, 466, 374);
    Panel1 = new TPanel(this, 152, 16, 297, 33);
    Panel1->setFont(panelFont());
    QPalette black = Panel1->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    Panel1->setPalette(black);
    BitBtn1 = toolButton(this, 8, ":/korven/glyph_calcular.xpm", "Calcular");
    BitBtn2 = toolButton(this, 40, ":/korven/glyph_legenda.xpm", "Legenda");
    BitBtn3 = toolButton(this, 72, ":/korven/glyph_imprimir.xpm", "Imprimir");
    BitBtn4 = toolButton(this, 104, ":/korven/glyph_sobre.xpm", "Sobre");
    RadioButton1 = new TRadioButton(this, 16, 48, 33, 17, " 1");
    RadioButton2 = new TRadioButton(this, 56, 48, 33, 17, " 5");
    RadioButton3 = new TRadioButton(this, 96, 48, 41, 17, " 10");
    for (TRadioButton* radio : { RadioButton1, RadioButton2, RadioButton3 })
        radio->SetHint("Tamanho do Marcador");

    setTabOrder(BitBtn1, BitBtn2);
    setTabOrder(BitBtn2, BitBtn3);
    setTabOrder(BitBtn3, BitBtn4);
    setTabOrder(BitBtn4, RadioButton1);
    setTabOrder(RadioButton1, RadioButton2);
    setTabOrder(RadioButton2, RadioButton3);

    BitBtn1->OnClick = [this] { BitBtn1Click(); };
    BitBtn2->OnClick = [this] { BitBtn2Click(); };
    BitBtn3->OnClick = [this] { BitBtn3Click(); };
    BitBtn4->OnClick = [this] { BitBtn4Click(); };
    RadioButton1->OnClick = [this] { RadioButton1Click(); };
    RadioButton2->OnClick = [this] { RadioButton2Click(); };
    RadioButton3->OnClick = [this] { RadioButton3Click(); };
    OnCreate = [this] { FormCreate(); };
}

void TForm1::FormCreate()
{
    DrawChartBackground(Image1->Canvas());
    RadioButton1->SetChecked(true);
}

void TForm1::BitBtn1Click() { Form2->ShowModal(); }

void TForm1::BitBtn2Click() { Form4->ShowModal(); }

void TForm1::BitBtn4Click() { Form3->ShowModal(); }

void TForm1::RadioButton1Click()
{
    RadioButton2->SetChecked(false);
    RadioButton3->SetChecked(false);
}

void TForm1::RadioButton2Click()
{
    RadioButton1->SetChecked(false);
    RadioButton3->SetChecked(false);
}

void TForm1::RadioButton3Click()
{
    RadioButton2->SetChecked(false);
    RadioButton1->SetChecked(false);
}

void TForm1::BitBtn3Click()
{
    printChart(Printer(), Image1->Canvas(), Image1->Width(), Image1->Height());
}
