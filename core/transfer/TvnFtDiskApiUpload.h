#pragma once

// The upload state of CTvnFtDiskApi, shared by the chunked upload and the upload
// sessions (private to the back end).

#include "core/transfer/TvnFtDiskApi.h"

// What every request of one upload carries besides its range, check sum and bytes.
struct CTvnFtDiskApi::UploadForm {
    Target target;
    QString login;
    QString password;
    QString opesrc;    // the computer name, plain
    QString devid;     // MD5 hex of "<computer>:<MAC>"
    QString timestamp; // empty: not sent
    QString fileName;
    QString folder;    // with its trailing '/'
    QString boundary;
    quint64 size = 0;
};

// An open upload session: session and connection live in m_session between calls.
struct CTvnFtDiskApi::UploadSession {
    UploadForm form;
    QString contentKey;
    quint32 serverCrc = 0;
    quint64 offset = 0;
};
