#pragma once

#include "platform/Export.h"
#include "platform/FileDescriptor.h"
#include "platform/FolderWalk.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

// The folders a download of a remote tree makes and fills below the folder the
// user chose. Every level is opened in the one above it without following a link
// and known by the identity it had when this download made it (or first found it,
// for a folder that was there already): a level that has become a link or another
// folder is refused, never written through, and so is everything below it. What
// was refused, and the folders above it, are kept online by a move. Used by the
// actions of one batch, one at a time.
class VELMORA_CORE_EXPORT CTvnDownloadFolders {
public:
    // `base`: the chosen folder, ending in '/', opened now by its path (it and the
    // folders above it may be links, as a home reached through one is).
    explicit CTvnDownloadFolders(const QString& base);

    const QString& Base() const { return m_base; }
    // `local` relative to the base ("a/b/", "a/b/f.txt"); none when it does not lie
    // below it.
    std::optional<QString> RelativeOf(const QString& local) const;

    // A folder of the tree, held.
    struct Folder {
        enum class Outcome { Held, Refused, Failed };
        Outcome outcome = Outcome::Failed;
        platform::FileDescriptor fd; // Held: the folder
        int error = 0;               // Failed: the system's errno
        // Refused by this call: the local path of the level refused (to be told
        // once); empty when it, or a folder above it, was refused before.
        QString refused;
    };
    // Makes the folder `relative` ("a/b/") in its parent, held only when what
    // stands at its name is the folder just made. A name taken meanwhile, by a
    // folder, a link or anything else, is refused.
    Folder Make(const QString& relative);
    // The folder `relative` ("" the base itself), each level the one made or first
    // found there.
    Folder Open(const QString& relative);

    // Something below the folder `relative` did not arrive: it and the folders
    // above it stay online.
    void KeepOnline(const QString& relative);
    // Everything below the folder `relative` arrived where it was asked: nothing
    // below it was kept, and neither it nor a folder above it was refused.
    bool Arrived(const QString& relative) const;

private:
    Folder Refuse(const QString& relative);
    // Where the walk to `relative` stopped at the level `relative` with `walked`.
    Folder Stopped(const QString& relative, const platform::WalkedFolder& walked);
    bool RefusedAtOrAbove(const QString& relative) const;

    QString m_base;
    platform::FileDescriptor m_baseFd;
    int m_baseError = 0;
    std::map<QString, platform::ItemId> m_ids; // relative folder -> what it is
    QStringList m_refused;
    QSet<QString> m_kept;
};
