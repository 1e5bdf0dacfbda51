#pragma once

// Uses Qt. The about box: the program's name, version, makers and how to reach them.

#include "platform/controls.h"
#include "platform/forms.h"

class TForm3 : public TForm {
public:
    TForm3();

    TPanel* Panel1;
    TLabel* Label1;
    TBitBtn* BitBtn1;

    void BitBtn1Click();
};

extern TForm3* Form3;
