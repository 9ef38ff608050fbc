#pragma once

#include "core/foundation/TvnBaseInterface.h"
#include "platform/Export.h"

#include <QString>

#include <utility>
#include <vector>

// The Disk service's client options: which account functions to offer and which
// extra links to show. The whole reply is kept as JSON text (stored in the local
// database and parsed again at every start). Copies are deep.
struct VELMORA_CORE_EXPORT CTvnDiskOemInfo : public CTvnBaseInfo {
    using Link = std::pair<QString, QString>; // (title, URL)

    ~CTvnDiskOemInfo() override = default;

    QString m_strOemInfo;                    // the reply's JSON text
    bool m_bEnableAccountNameChange = false; // "changeAccountName"
    bool m_bEnablePasswordChange = false;    // "changePass"
    bool m_bEnablePlanChange = false;        // "changePlan"
    bool m_bEnablePasswordReset = false;     // "showResetPassLink"
    QString m_strPasswordResetLink;          // "urlResetPass"
    std::vector<Link> m_additionalLinks;     // "extensions": (title, url)
};

// Parses `info->m_strOemInfo` into the record's switches and links (the links are
// appended). 200 on success; -1 for a text that is not JSON (the record is left as it
// was). A top level or "uielements" that is not an object has no members to read.
// This is the body of CTvnDiskApiBase::_PROPERTY_PARSE.
VELMORA_CORE_EXPORT int TvnDiskOemInfoParse(CTvnDiskOemInfo* info);
