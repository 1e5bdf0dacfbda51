// The program's PlotSample: the plain plot fed from the windows.

#include "shell/sample_marker_ui.h"

#include "classification/soil_sample.h"
#include "shell/legend_dialog.h"
#include "shell/main_window.h"

void PlotSample()
{
    const MarkerSizeChoice checked { Form1->RadioButton1->Checked(), Form1->RadioButton2->Checked(),
        Form1->RadioButton3->Checked() };
    PlotSample(Form1->Image1->Canvas(), SoilSample, checked, MarkerSize, Form4->Edit1->Text());
}
