#pragma once

#include "core/actions/TvnActionTransfer.h"
#include "core/actions/TvnComnAction.h"
#include "platform/Export.h"

#include <memory>

class CTvnDownloadFolders;

// Creates a remote folder (source path, source node) through the manager's service.
// An empty path or the root "/" succeeds without a request.
class VELMORA_CORE_EXPORT CTvnComnActionCreate : public CTvnComnAction {
public:
    CTvnComnActionCreate(const QString& remotePath, const CTvnNode* node);
    TvnCaResult RunMainAction() override;

    // True for a path a create must not send ("" and "/").
    static bool IsNothingToCreate(const QString& path);

protected:
    TvnCaResult RunCreate();
};

// The create, unless the folder already exists (the existence test answers 200).
class VELMORA_CORE_EXPORT CTvnComnActionCreateIfNotExist : public CTvnComnActionCreate {
public:
    CTvnComnActionCreateIfNotExist(const QString& remotePath, const CTvnNode* node);
    ~CTvnComnActionCreateIfNotExist() override;
    TvnCaResult RunMainAction() override;
    platform::LocalFailure LastLocalFailure() const override;

private:
    std::unique_ptr<ITvnActionTransfer> m_transfer;
};

// Creates an empty remote file: an empty file made in the private temporary folder
// under a unique name built from `fileName` (destination path) is uploaded to the
// remote file path (source path, source node) and then deleted.
class VELMORA_CORE_EXPORT CTvnComnActionCreateFile : public CTvnComnAction {
public:
    CTvnComnActionCreateFile(const QString& remotePath, const CTvnNode* node, const QString& fileName);
    ~CTvnComnActionCreateFile() override;
    TvnCaResult RunMainAction() override;
    platform::LocalFailure LastLocalFailure() const override;

    // "<folder>/<name>" when free, else "<folder>/<base> (2)<.ext>", (3) ...; empty
    // when `name` is no plain file name ("", ".", "..", '/' or NUL inside) or no
    // free name was found.
    static QString MakeUniqueName(const QString& folder, const QString& name);

protected:
    TvnCaResult RunCreateFile();
    std::unique_ptr<ITvnActionTransfer> m_transfer;
};

// The create-file, unless the remote file already exists.
class VELMORA_CORE_EXPORT CTvnComnActionCreateFileIfNotExist : public CTvnComnActionCreateFile {
public:
    CTvnComnActionCreateFileIfNotExist(const QString& remotePath, const CTvnNode* node, const QString& fileName);
    TvnCaResult RunMainAction() override;
};

// Creates the local folders of a path (source path): every prefix that ends in '/'
// is made when missing, so the last component of a path without a trailing '/' is
// not. 3 when a folder cannot be made (the ones made before it stay).
class VELMORA_CORE_EXPORT CTvnComnActionCreateLocalDir : public CTvnComnAction {
public:
    explicit CTvnComnActionCreateLocalDir(const QString& localPath);
    // The folder `localPath` (ending in '/') of a download's tree, made in its
    // parent there. A level found to be a link or another folder is refused: the
    // action then succeeds, so that the rest of the batch goes on, and names the
    // level (RefusedFolder) for the person to be told.
    CTvnComnActionCreateLocalDir(std::shared_ptr<CTvnDownloadFolders> folders, const QString& localPath);
    ~CTvnComnActionCreateLocalDir() override;
    TvnCaResult RunMainAction() override;

    // The local path of the level this run refused; empty when none.
    const QString& RefusedFolder() const { return m_refused; }

private:
    std::shared_ptr<CTvnDownloadFolders> m_folders;
    QString m_refused;
};

// Removes an empty local folder (source path); 3 when it cannot.
class VELMORA_CORE_EXPORT CTvnComnActionDelLocalDir : public CTvnComnAction {
public:
    explicit CTvnComnActionDelLocalDir(const QString& localPath);
    TvnCaResult RunMainAction() override;
};
