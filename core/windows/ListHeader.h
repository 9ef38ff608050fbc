#pragma once

#include "platform/Export.h"

class QHeaderView;

// Column titles a person can read. A title is shortened at its end when its column
// is too narrow (without this a right-aligned title loses its start: "ownload
// Count"), and every column is made at least as wide as its title.
namespace ListHeader {

// Call once the columns have their titles and widths.
VELMORA_CORE_EXPORT void FitTitles(QHeaderView* header);

} // namespace ListHeader
