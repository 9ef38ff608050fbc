#pragma once

#include "platform/Export.h"
#include "platform/LocalFailure.h"

#include <QString>

// Why the system refused (an errno), in the person's words and language; the
// system's own words, in brackets, for a rare errno. No next step: each caller adds
// its own (the sync's "goes on by itself", a dialog's setting to check).
VELMORA_CORE_EXPORT QString ReasonInWords(int error);

// Why the trust anchors refused a server's certificate (the verification's
// X509_V_ERR_* result), in the person's words and language; a rare result by its
// number.
VELMORA_CORE_EXPORT QString CertificateReasonInWords(int verifyResult);

// What a request met on this computer before anything reached the server, in the
// person's words, ending its sentence: its trust anchors' file that could not be
// read (naming the file and why), a server certificate those anchors refuse (naming
// the server, the file and why), a socket this computer could not open (why). Empty
// for no failure and for the item's own file (its caller names the item).
VELMORA_CORE_EXPORT QString SetUpFailureInWords(const platform::LocalFailure& failure);
