// Stands in for chart_printing.cpp while that is not in the tree; removed with it.
#include "shell/main_window.h"

void TForm1::BitBtn3Click() { }
