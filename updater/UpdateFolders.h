#pragma once

#include "platform/FileDescriptor.h"
#include "platform/HeldFolder.h"

#include <QString>

// The folders an update uses, each held once before the update's first step,
// walked from "/" through descriptors and judged as OpenSSH's StrictModes judges
// the folders above a key (platform::HoldFolder): the private temporary folder
// and the data folder (the product's own, made when missing, made private when
// the person's and open to others, whether or not they can be written), and the
// installation folder (the product's own, closed to others' writes; not made:
// the setup makes it). The main program holds them before it downloads an
// update and again before it starts the updater; the updater before it takes a
// step. One rule for both: a folder on the way another user could change, or
// one that cannot be held, is refused, and nothing is read from it.
struct UpdateFolders {
    // Each folder held, and why the update may not use it (empty when it may; the
    // descriptor is then invalid). The installation folder is also invalid, and
    // no refusal, while it is not there.
    platform::FileDescriptor temp;
    QString tempPath;
    QString tempRefusal;
    platform::FileDescriptor data;
    QString dataPath;
    QString dataRefusal;
    platform::FileDescriptor install;
    QString installPath;
    QString installRefusal;

    // Holds the folders at these paths; an empty path takes the user's own (the
    // temporary and data folders of platform::Paths, $HOME/.local/opt/Velmora).
    static UpdateFolders Hold(const QString& tempFolder, const QString& dataFolder, const QString& installRoot);

    // The installation folder at `installRoot` held as Hold holds it (one made
    // meanwhile by the setup); invalid when it is not there or may not be used.
    static platform::FileDescriptor HoldInstallation(const QString& installRoot);

    // The first refusal: the data folder's, the temporary folder's, the
    // installation folder's; empty when the update may use them all.
    QString Refusal() const;
};
