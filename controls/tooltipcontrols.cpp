// Gives the tooltip controls' headers to moc.
#include "controls/tooltipcontrols.h"
