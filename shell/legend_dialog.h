#pragma once

// Uses Qt. The legend dialog: one line of text written onto the chart.

#include "platform/controls.h"
#include "platform/forms.h"

class TForm4 : public TForm {
public:
    TForm4();

    TLabel* Label1;
    TEdit* Edit1;
    TBitBtn* BitBtn1;

    void FormCreate();
    void FormActivate();
    void BitBtn1Click();
};

extern TForm4* Form4;
