#include "classification/soil_sample.h"

TSoilSample SoilSample;
