// Storage of the option record.
// Its start values are those of a run without options.
#include "base/settings.h"

Settings settings;
