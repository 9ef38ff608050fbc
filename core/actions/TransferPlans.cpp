/*
 * Plans copies and moves between remote folders, nodes and the local disk without carrying them
 * out: each Plan function turns a listing into ordered steps. Except within one node, a first pass
 * looks up the targets and settles the overwrite question before a later one makes the steps; a
 * cancelled plan holds none. Folders are created in the listing's order, before the files in them,
 * and on a move the source folders are removed after their files, in reverse order. This needs
 * listings that name a folder before its sub-folders. Lookups, the question and progress come in
 * as callbacks.
 */
#include "core/actions/TransferPlans.h"

#include "core/actions/TvnComnActionTransfer.h"

#include <QSet>

namespace TransferPlans {

namespace {

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

const char* opName(Op op)
{
    switch (op) {
    case Op::Create: return "Create";
    case Op::CreateIfNotExist: return "CreateIfNotExist";
    case Op::Upload: return "Upload";
    case Op::DelLocalDir: return "DelLocalDir";
    case Op::CreateLocalDir: return "CreateLocalDir";
    case Op::Download: return "Download";
    case Op::CachedDelete: return "CachedDelete";
    case Op::DeleteIfArrived: return "DeleteIfArrived";
    case Op::CachedDeleteProg: return "CachedDeleteProg";
    case Op::CopyWithinNode: return "CopyWithinNode";
    case Op::MoveWithinNode: return "MoveWithinNode";
    case Op::CopyNodeToNode: return "CopyNodeToNode";
    case Op::MoveNodeToNode: return "MoveNodeToNode";
    }
    return "?";
}

// Percent of entry `index` among `count` (files counted after all folders).
void report(const ProgressFn& progress, qsizetype index, qsizetype count)
{
    // With 4 entries, index 1 reports 25. The index is that of the entry about to be checked, so
    // 100 is not reached here.
    if (progress && count > 0)
        progress(int(index * 100 / count));
}

bool belowAny(const QString& path, const QStringList& folders)
{
    for (const QString& folder : folders)
        if (IsAtOrBelow(path, folder))
            return true;
    return false;
}

// The folder itself and every folder above it inside the tree ("a/b/" -> "a/b/", "a/").
void keepWithAncestors(QSet<QString>& kept, QString folder)
{
    while (!folder.isEmpty()) {
        kept.insert(folder);
        const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'), folder.size() - 2);
        folder = slash < 0 ? QString() : folder.left(slash + 1);
    }
}

QString parentOf(const QString& relative)
{
    // "a/b/c.txt" and "a/b/c/" both give "a/b/"; a top-level entry gives an empty text, for which
    // keepWithAncestors() keeps nothing.
    const QString trimmed = relative.endsWith(QLatin1Char('/')) ? relative.chopped(1) : relative;
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : trimmed.left(slash + 1);
}

bool validSegment(const QString& segment)
{
    // Empty segments come from a leading or doubled '/', and ".." would climb out of the folder
    // the path is joined to.
    if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
        return false;
    for (const QChar c : segment)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    return true;
}

} // namespace

// A copy reads like this: CopyWithinNode "a.txt" /y/a.txt <- /x/a.txt. An empty display or source
// is left out, and `other` is written in decimal, so 0x10 gives [16].
QString Describe(const Step& step)
{
    QString out = QString::fromLatin1(opName(step.op));
    if (!step.display.isEmpty())
        out += QLatin1Char(' ') + step.display;
    out += QLatin1Char(' ') + step.target;
    if (!step.source.isEmpty())
        out += QLatin1String(" <- ") + step.source;
    if (step.other)
        out += QStringLiteral(" [%1]").arg(step.other);
    return out;
}

QStringList Describe(const std::vector<Step>& steps)
{
    QStringList out;
    for (const Step& step : steps)
        out << Describe(step);
    return out;
}

// Asks at most once: the first answer is kept for later calls, so one question covers a whole
// plan. Without a callback the answer is Cancel, and nothing is overwritten unasked.
Answer OverwriteQuestion::answer()
{
    if (!m_answer)
        m_answer = m_ask ? m_ask() : Answer::Cancel;
    return *m_answer;
}

QString CopyName(const QString& folder, const QString& name, const ExistsFn& exists)
{
    QString stem = name;
    QString extension;
    // A folder's dots belong to its name, so it has no extension. For a file the last dot splits:
    // "b.tar.gz" becomes "b.tar - copy.gz".
    if (stem.endsWith(QLatin1Char('/'))) {
        stem.chop(1);
    } else {
        const qsizetype dot = stem.lastIndexOf(QLatin1Char('.'));
        if (dot >= 0) {
            extension = stem.mid(dot);
            stem.truncate(dot);
        }
    }
    const QString copy = QStringLiteral(" - copy");
    QString candidate = folder + stem + copy + extension;
    // The plain " - copy" counts as the first, so numbering goes on with " - copy (2)" until a
    // name is free. Without `exists` the first candidate is taken.
    for (int k = 2; exists && exists(candidate); ++k)
        candidate = folder + stem + copy + QStringLiteral(" (%1)").arg(k) + extension;
    return candidate;
}

bool IsFolderIntoItself(const QString& sourcePath, const QString& targetPath)
{
    // A prefix test, so the source has to end in '/': moving "/x/a/" into "/x/a/b/" gives
    // "/x/a/b/a/" and is caught, while "/x/ab/a/" is not. Equal paths are let through, as
    // PlanInnerTvn() handles them on its own.
    return targetPath != sourcePath && targetPath.startsWith(sourcePath) && targetPath.size() > sourcePath.size();
}

bool IsAtOrBelow(const QString& path, const QString& folder)
{
    // The '/' at the end of `folder` keeps "a/" from matching "ab/c". Without the emptiness and
    // '/' checks, an empty folder would match every path.
    return !folder.isEmpty() && folder.endsWith(QLatin1Char('/')) && path.startsWith(folder);
}

Plan PlanInnerTvn(const QStringList& names, const QString& sourceFolder, const QString& targetFolder, int effect,
                  const ExistsFn& exists, const AskFn& ask)
{
    Plan plan;
    OverwriteQuestion question(ask);
    // Kept apart from the plan until the loop is through, so Cancel at a later name returns a plan
    // without steps.
    std::vector<Step> steps;
    for (const QString& name : names) {
        const QString source = sourceFolder + name;
        QString target = targetFolder + name;
        if (name.endsWith(QLatin1Char('/')) && IsFolderIntoItself(source, target)) {
            // What came before stays queued; nothing after it is walked.
            plan.notices.push_back(MSG_FOLDER_INTO_ITSELF);
            break;
        }
        if (target == source) {
            if (effect == EFFECT_MOVE)
                continue; // a move onto itself changes nothing
            target = CopyName(targetFolder, name, exists);
        } else if (exists && exists(target)) {
            // Asked when the first existing target turns up; the answer holds for later ones. With
            // No, just the names already there are left out.
            const Answer answer = question.answer();
            if (answer == Answer::Cancel) {
                plan.cancelled = true;
                return plan;
            }
            if (answer == Answer::No)
                continue;
        }
        steps.push_back({effect == EFFECT_MOVE ? Op::MoveWithinNode : Op::CopyWithinNode, quoted(name), target, source});
    }
    plan.steps = std::move(steps);
    return plan;
}

Plan PlanNodeToNode(const RemoteTree& tree, const QString& sourceFolder, const QString& targetFolder, int effect,
                    const ExistsFn& exists, const AskFn& ask, const ProgressFn& progress)
{
    Plan plan;
    OverwriteQuestion question(ask);
    const qsizetype count = tree.folders.size() + tree.files.size();
    QSet<QString> existing;
    QStringList existingFolders;
    qsizetype index = 0;
    // The targets are looked up before a step is made, as the one answer applies to the whole
    // tree. The list's address tells folders from files.
    for (const QStringList* list : {&tree.folders, &tree.files}) {
        for (const QString& relative : *list) {
            report(progress, index++, count);
            if (!exists || !exists(targetFolder + relative))
                continue;
            existing.insert(relative);
            if (list == &tree.folders)
                existingFolders << relative;
            if (question.answer() == Answer::Cancel) {
                plan.cancelled = true;
                return plan;
            }
        }
    }
    const bool skip = question.skipExisting();
    for (const QString& folder : tree.folders) {
        // An existing folder needs no Create whatever the answer. When existing items are skipped,
        // so is the subtree: with "a/" there, a new "a/b/" is left out as well.
        if (existing.contains(folder) || (skip && belowAny(folder, existingFolders)))
            continue;
        plan.steps.push_back({Op::Create, {}, targetFolder + folder, {}});
    }
    const bool move = effect == EFFECT_MOVE;
    for (const QString& file : tree.files) {
        if (skip && (existing.contains(file) || belowAny(file, existingFolders)))
            continue;
        plan.steps.push_back({move ? Op::MoveNodeToNode : Op::CopyNodeToNode, quoted(file), targetFolder + file,
                              sourceFolder + file});
    }
    if (move) {
        // Backwards, so that "a/", "a/b/" is deleted as "a/b/", then "a/". A folder skipped above
        // was not copied, so its source stays.
        for (qsizetype i = tree.folders.size() - 1; i >= 0; --i) {
            const QString& folder = tree.folders.at(i);
            if (skip && belowAny(folder, existingFolders))
                continue;
            plan.steps.push_back({Op::CachedDelete, {}, sourceFolder + folder, {}});
        }
    }
    return plan;
}

Plan PlanUpload(const std::vector<LocalItem>& items, const QString& targetFolder, bool plainCreate, int effect,
                const ExistsFn& exists, const AskFn& ask, const ProgressFn& progress)
{
    Plan plan;
    OverwriteQuestion question(ask);
    // Just the top-level items are looked up, not what a folder holds. The result is kept by index
    // because the second loop applies the answer.
    std::vector<bool> existed(items.size(), false);
    for (size_t i = 0; i < items.size(); ++i) {
        report(progress, qsizetype(i), qsizetype(items.size()));
        const LocalItem& item = items[i];
        const QString remote = targetFolder + item.leaf + (item.folder ? QStringLiteral("/") : QString());
        if (!exists || !exists(remote))
            continue;
        existed[i] = true;
        if (question.answer() == Answer::Cancel) {
            plan.cancelled = true;
            return plan;
        }
    }
    for (size_t i = 0; i < items.size(); ++i) {
        const LocalItem& item = items[i];
        if (existed[i] && question.skipExisting())
            continue;
        // A dropped link is copied: moving it would delete the data it points to.
        const bool move = effect == EFFECT_MOVE && !item.resolvedLink;
        const quint32 other = move ? 0x08 : 0;
        if (!item.folder) {
            plan.steps.push_back({Op::Upload, quoted(item.leaf), targetFolder + item.leaf, item.path, other});
            continue;
        }
        // An existing remote folder may already hold some of the sub-folders, and these were not
        // looked up, hence CreateIfNotExist for the whole item unless plainCreate is set.
        const Op create = plainCreate || !existed[i] ? Op::Create : Op::CreateIfNotExist;
        for (const QString& folder : item.folders)
            plan.steps.push_back({create, {}, targetFolder + folder, {}});
        for (qsizetype f = 0; f < item.files.size(); ++f) {
            const QString& file = item.files.at(f);
            // A file reached through a link gets 0 even on a move, the same as on a copy.
            plan.steps.push_back({Op::Upload, quoted(file), targetFolder + file, item.localFiles.at(f),
                                  item.linkFiles.contains(file) ? 0u : other});
        }
        if (!move)
            continue;
        // Goes backwards over walk()'s order, deepest folders first. A folder in keptFolders still
        // holds something that was not uploaded; walk() marked those above it too.
        for (qsizetype f = item.folders.size() - 1; f >= 0; --f) {
            if (item.keptFolders.contains(item.folders.at(f)))
                continue;
            plan.steps.push_back({Op::DelLocalDir, {}, item.localFolders.at(f), {}});
        }
    }
    return plan;
}

bool ExceedsLimit(const QString& localPath, const LengthLimit& limit)
{
    QString path = localPath;
    if (path.endsWith(QLatin1Char('/')) && path.size() > 1)
        path.chop(1);
    // Lengths are in UTF-8 bytes, not characters ("é" takes 2), without the '/' at the end. A
    // length equal to the limit passes.
    if (path.toUtf8().size() > limit.path)
        return true;
    for (const QString& component : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (component.toUtf8().size() > limit.component)
            return true;
    return false;
}

std::optional<QString> JoinLocal(const QString& base, const QString& relative)
{
    if (!base.endsWith(QLatin1Char('/')) || relative.isEmpty())
        return std::nullopt;
    // "a/b/" splits into "a", "b" and an empty last part, which is dropped so that validSegment()
    // does not refuse every folder.
    QStringList segments = relative.split(QLatin1Char('/'));
    const bool folder = relative.endsWith(QLatin1Char('/'));
    if (folder)
        segments.removeLast();
    if (segments.isEmpty())
        return std::nullopt;
    // One bad segment refuses the whole path; nothing is normalised, so "a/../b" gives no result
    // instead of "b".
    for (const QString& segment : segments)
        if (!validSegment(segment))
            return std::nullopt;
    return base + segments.join(QLatin1Char('/')) + (folder ? QStringLiteral("/") : QString());
}

std::optional<QString> LocalFilePath(const QString& base, const QString& relative)
{
    std::optional<QString> local = JoinLocal(base, relative);
    if (!local || local->endsWith(QLatin1Char('/')))
        return local;
    const qsizetype slash = local->lastIndexOf(QLatin1Char('/'));
    // Only a file's last component is converted, and PlanDownload() then looks up and downloads to
    // this same name. Folder parts stay as they are.
    const QString name = CTvnComnActionDownload::LocalFileName(local->mid(slash + 1));
    if (name.isEmpty())
        return std::nullopt;
    return local->left(slash + 1) + name;
}

Plan PlanDownload(const RemoteTree& tree, const QString& sourceFolder, const QString& localFolder, int effect,
                  const ExistsFn& exists, const AskFn& ask, const ProgressFn& progress, const LengthLimit& limit)
{
    Plan plan;
    OverwriteQuestion question(ask);
    // Remote folders that must stay on a move: something below them is not downloaded.
    QSet<QString> kept;

    // Entries whose relative path could name a place outside the target are left out.
    struct Entry {
        QString relative;
        QString local;
        bool exists = false;
    };
    std::vector<Entry> folders, files;
    QStringList refusedFolders;
    for (const QStringList* list : {&tree.folders, &tree.files}) {
        for (const QString& relative : *list) {
            if (belowAny(relative, refusedFolders))
                continue;
            const std::optional<QString> local = LocalFilePath(localFolder, relative);
            if (!local) {
                plan.leftOut << relative;
                // With "a/b/x" refused, "a/b/" and "a/" stay on a move, since deleting either
                // would lose a file that was not downloaded.
                keepWithAncestors(kept, parentOf(relative));
                if (list == &tree.folders)
                    refusedFolders << relative;
                continue;
            }
            (list == &tree.folders ? folders : files).push_back({relative, *local});
        }
    }

    const qsizetype count = qsizetype(folders.size() + files.size());
    QStringList existingFolders;
    qsizetype index = 0;
    for (std::vector<Entry>* list : {&folders, &files}) {
        for (Entry& entry : *list) {
            report(progress, index++, count);
            if (!exists || !exists(entry.local))
                continue;
            entry.exists = true;
            if (list == &folders)
                existingFolders << entry.relative;
            if (question.answer() == Answer::Cancel) {
                plan.cancelled = true;
                // After Cancel nothing is downloaded, so no single entry is reported as left out.
                plan.leftOut.clear();
                return plan;
            }
        }
    }
    const bool skip = question.skipExisting();

    QStringList tooLong;
    bool folderNoticeShown = false;
    for (const Entry& folder : folders) {
        if (belowAny(folder.relative, tooLong))
            continue;
        if (ExceedsLimit(folder.local, limit)) {
            if (!folderNoticeShown)
                plan.notices.push_back(MSG_PATH_TOO_LONG);
            folderNoticeShown = true;
            // By way of tooLong, both loops pass over what lies below this folder without a
            // further notice; `kept` saves the folder and those above it from deletion on a move.
            tooLong << folder.relative;
            keepWithAncestors(kept, folder.relative);
            continue;
        }
        if (folder.exists || (skip && belowAny(folder.relative, existingFolders)))
            continue;
        plan.steps.push_back({Op::CreateLocalDir, {}, folder.local, {}});
    }
    const bool move = effect == EFFECT_MOVE;
    for (const Entry& file : files) {
        if (belowAny(file.relative, tooLong))
            continue;
        // Comes before the length check, so a skipped file raises no notice.
        if (skip && (file.exists || belowAny(file.relative, existingFolders)))
            continue;
        if (ExceedsLimit(file.local, limit)) {
            plan.notices.push_back(MSG_PATH_TOO_LONG);
            keepWithAncestors(kept, parentOf(file.relative));
            continue;
        }
        plan.steps.push_back({Op::Download, quoted(file.relative), file.local, sourceFolder + file.relative,
                              move ? 0x10u : 0u});
    }
    if (move) {
        for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
            // `kept` holds what planning already knows will not arrive; what fails during the
            // download is left to the DeleteIfArrived step when it runs. Going backwards puts
            // sub-folders before their parents.
            if (kept.contains(it->relative) || (skip && belowAny(it->relative, existingFolders)))
                continue;
            plan.steps.push_back({Op::DeleteIfArrived, {}, sourceFolder + it->relative, it->local});
        }
    }
    return plan;
}

} // namespace TransferPlans
