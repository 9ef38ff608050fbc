#pragma once

#include "platform/Export.h"
#include "platform/LocalFailure.h"

#include <QString>

// Why the system refused (an errno), in the person's words and language, with what
// to do where the person can do something; the system's own words, in brackets,
// for a rare errno.
VELMORA_CORE_EXPORT QString ReasonInWords(int error);

// What a request's own set-up met, in the person's words, ending its sentence: its
// trust anchors' file that could not be read (naming the file and why), or a server
// certificate those anchors refuse (naming the server and the file). Empty for any
// other failure (a socket, the item's own file, the machine's errno at the file).
VELMORA_CORE_EXPORT QString SetUpFailureInWords(const platform::LocalFailure& failure);
