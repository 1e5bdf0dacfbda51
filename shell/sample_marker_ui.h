#pragma once

// Uses Qt (the windows). The program's PlotSample, fed from the windows' controls.

#include "chart/sample_marker.h"

// SoilSample on Form1.Image1's canvas, the size from Form1's radio buttons, the legend from
// Form4.Edit1.
void PlotSample();
