#pragma once

// Uses Qt. The value entry dialog: sand, silt and clay as whole percentages.

#include "classification/texture_rules.h"
#include "platform/controls.h"
#include "platform/forms.h"

class TForm2 : public TForm {
public:
    TForm2();

    TLabel* Label1;
    TLabel* Label2;
    TLabel* Label3;
    TMemo* Memo1;
    TMemo* Memo2;
    TMemo* Memo3;
    TBitBtn* BitBtn1;
    TBitBtn* BitBtn2;

    void FormCreate();
    void FormActivate();
    void FormClose();
    void Memo1Enter();
    void Memo2Enter();
    void Memo3Enter();
    void BitBtn1Click();
    void BitBtn2Click();
};

extern TForm2* Form2;
