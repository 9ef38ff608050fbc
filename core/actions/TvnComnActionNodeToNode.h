#pragma once

#include "core/actions/TvnActionTransfer.h"
#include "core/actions/TvnComnProgressAction.h"
#include "platform/Export.h"

#include <memory>

// Copies one remote file from one node to another by streaming it through two
// transfer sessions (a reading one and a writing one, each on its own transfer
// object). Constructed (display text, destination path, destination node, source
// path, source node); the base keeps the destination as its source and the source
// as its destination.
//
// The destination is committed only when exactly the source's length has been
// written; a read or write failure (a source that ends early counts as one)
// abandons both sessions, uncommitted, and reopens them, at most three times over
// the whole copy; the fourth failure gives 3 with nothing committed, and so does the
// first one either transfer meets as final (LocalFailure::IsFinal). Where the
// destination continues an upload at an offset, the source is read from there: the
// online disk opens at the offset, other sources are read from their start and the
// bytes before the offset skipped. Bytes the destination holds that this copy did
// not write itself (an upload stopped earlier, of this or another version) are
// continued only when the CRC-32 of the source's bytes up to the offset equals the
// destination's check sum; otherwise the copy ends with 3, nothing committed. Those
// bytes stay unchecked until a read of the source from its start has covered them,
// however often the check is broken off and reopened. A commit counts only when the
// destination then reports the source's length for the file.
class VELMORA_CORE_EXPORT CTvnComnActionCopyNodeToNode : public CTvnComnProgressAction {
public:
    static constexpr quint32 DISK_BLOCK_SIZE = 524288; // writing to the online disk
    static constexpr quint32 BLOCK_SIZE = 16384;       // writing anywhere else
    static constexpr int MAX_RETRIES = 3;

    CTvnComnActionCopyNodeToNode(const QString& displayText, const QString& destinationPath,
                                 const CTvnNode* destinationNode, const QString& sourcePath,
                                 const CTvnNode* sourceNode);
    ~CTvnComnActionCopyNodeToNode() override;
    TvnCaResult RunMainAction() override;
    // Aborts both transfers, then does what every action does.
    void Abort() override;

    const QString& CopiedFrom() const { return m_destinationPath; }
    const CTvnNode* CopiedFromNode() const { return &m_destinationNode; }
    const QString& CopiedTo() const { return m_sourcePath; }
    const CTvnNode* CopiedToNode() const { return &m_sourceNode; }

    // Block size by the destination node.
    static quint32 BlockSizeFor(const CTvnNode* destination);
    // True for the account's online disk (node type 1, device 9).
    static bool IsOnlineDisk(const CTvnNode* node);
    // True when a download session of `source` opens at a given offset (the online
    // disk's devices and shared folders); other sources start at their first byte.
    static bool OpensAtOffset(const CTvnNode* source);

    // Tests: the transfers the copy reads and writes with (built at construction).
    void SetTransfersForTesting(std::unique_ptr<ITvnActionTransfer> reading,
                                std::unique_ptr<ITvnActionTransfer> writing);

    // Why the last run of `action`, a node-to-node copy or move that ended with 3,
    // failed, where a window tells more than the general text: the core string's
    // number (TEXT_HELD_BY_OTHER_UPLOAD, TEXT_SOURCE_CHANGED) and its text naming the
    // file; 0 and empty otherwise.
    static constexpr int TEXT_HELD_BY_OTHER_UPLOAD = 2112;
    static constexpr int TEXT_SOURCE_CHANGED = 2113;
    static int ErrorTextId(const CTvnComnAction* action);
    static QString ErrorText(const CTvnComnAction* action);

protected:
    TvnCaResult RunCopy(const char* className);
    // The copy of a source whose length is 0.
    TvnCaResult RunEmptyCopy(char* buffer, quint32 blockSize);
    // Commits the upload of `length` bytes and checks that the destination then
    // reports that length (a server may answer OK yet store less).
    TvnCaResult Commit(quint64 length);
    // The length of a remote file as a download session of `transfer` announces it
    // (opened and closed at once: every back end offers one), and the version that
    // session names; false when none opens.
    static bool RemoteLength(ITvnActionTransfer& transfer, const QString& path, const CTvnNode* node,
                             quint64& length, QString* version = nullptr);

    std::unique_ptr<ITvnActionTransfer> m_reading;
    std::unique_ptr<ITvnActionTransfer> m_writing;
    // The source's version as the session whose bytes were committed named it
    // (empty when its server names none), and the length copied: what a move
    // compares the source with before deleting it.
    QString m_copiedVersion;
    quint64 m_copiedLength = 0;
    // The string that tells why the last run failed (0: the general text).
    int m_errorText = 0;
};

// The copy, then the source deleted through the manager's service. A failed delete
// is logged and the result stays 0 (the source stays). The source is never deleted
// unless the copy was committed whole and the source, opened again, is still what
// the copy read: the version its session named, or where its server names none,
// the length copied (else 3, the source kept).
class VELMORA_CORE_EXPORT CTvnComnActionMoveNodeToNode : public CTvnComnActionCopyNodeToNode {
public:
    CTvnComnActionMoveNodeToNode(const QString& displayText, const QString& destinationPath,
                                 const CTvnNode* destinationNode, const QString& sourcePath,
                                 const CTvnNode* sourceNode);
    TvnCaResult RunMainAction() override;

protected:
    TvnCaResult RunMove(const char* className);
};

// The move, then the offline-cache clean-up of the source path under the source
// node's title.
class VELMORA_CORE_EXPORT CTvnComnActionCachedMoveNodeToNode : public CTvnComnActionMoveNodeToNode {
public:
    CTvnComnActionCachedMoveNodeToNode(const QString& displayText, const QString& destinationPath,
                                       const CTvnNode* destinationNode, const QString& sourcePath,
                                       const CTvnNode* sourceNode);
    TvnCaResult RunMainAction() override;
};
