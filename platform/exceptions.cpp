#include "platform/exceptions.h"
// Anchors nothing but keeps the plain core library non-empty before other sources join it.
