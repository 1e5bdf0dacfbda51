#include "classification/whole_sample_classes.h"

// WholeSampleUsda and WholeSampleSibcs, as make_label_table wrote them.
#include "standard_class_tables.inc"
