#include "extras/about_box.h"
#include "platform/bundled_fonts.h"
#include "platform/version.h"

TForm3* Form3 = nullptr;

namespace {

constexpr TColor clTeal = 0x00808000;

QFont labelFont()
{
    // "Arial", height -13.
    QFont font;
    font.setFamilies({ bundledFamily(BundledFace::Sans) });
    font.setPixelSize(13);
    return font;
}

struct AboutLine {
    int left;
    int top;
    const char* text;
};

// The nine unnamed labels, positions relative to the panel.
constexpr AboutLine aboutLines[] = {
    { 8, 32, "Classificação Textural de Solos" },
    { 8, 48, "Versão 2.0 Beta" },
    { 8, 64, "© 1997 Laboratório de Física do Solo, Universidade Federal" },
    { 8, 104, "Quaisquer problemas ou sugestões, favor contactar o autor: " },
    { 8, 120, "Equipe KORVEN" },
    { 8, 136, "E-mail: korven@example.org" },
    { 8, 176, "LFS - Laboratório de Física do Solo" },
    { 8, 192, "Departamento de Solos, Universidade Federal" },
    { 8, 208, "Home Page: http://www.example.org/korven" },
};

} // namespace

TForm3::TForm3()
    : TForm(Kind::Dialog, 425, 301)
{
    SetCaption("Sobre");
    QPalette teal = palette();
    teal.setColor(QPalette::Window, qColor(clTeal));
    setPalette(teal);
    setAutoFillBackground(true);

    Panel1 = new TPanel(this, 8, 8, 409, 233);
    Panel1->SetColor(clTeal);
    Panel1->BevelOuter = TBevelCut::bvLowered;
    Panel1->BevelInner = TBevelCut::bvRaised;

    // Stored at 168 with width 72, centred over the panel; sized here to the text as drawn
    // in this font and centred again, so it is never clipped.
    Label1 = new TLabel(Panel1, 168, 8, KorvenVersion, labelFont());
    Label1->move((Panel1->width() - Label1->width()) / 2, 8);
    for (const AboutLine& line : aboutLines)
        new TLabel(Panel1, line.left, line.top, line.text, labelFont());

    // No Cancel button: Esc does nothing here.
    BitBtn1 = new TBitBtn(this, 160, 256, 89, 33, TBitBtnKind::bkOK);
    BitBtn1->OnClick = [this] { BitBtn1Click(); };
}

void TForm3::BitBtn1Click() { Form3->Close(); }
