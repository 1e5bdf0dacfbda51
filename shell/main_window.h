#pragma once

// Uses Qt. The main window: toolbar, result panel, chart image and the marker-size choice.

#include "platform/controls.h"
#include "platform/forms.h"

class TForm1 : public TForm {
public:
    TForm1();

    // In the order of the stored layout, which is also the creation and tab order.
    TImage* Image1;
    TPanel* Panel1;
    TBitBtn* BitBtn1;
    TBitBtn* BitBtn2;
    TBitBtn* BitBtn3;
    TBitBtn* BitBtn4;
    TRadioButton* RadioButton1;
    TRadioButton* RadioButton2;
    TRadioButton* RadioButton3;

    void FormCreate();
    void BitBtn1Click();
    void BitBtn2Click();
    void BitBtn3Click(); // printing the chart, with the printer code in extras/
    void BitBtn4Click();
    void RadioButton1Click();
    void RadioButton2Click();
    void RadioButton3Click();
};

extern TForm1* Form1;
