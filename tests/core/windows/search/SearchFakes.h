#pragma once

// Doubles for the search engine: an in-process file-system service (a tree with a
// status per folder) and a callback that writes down what it hears.

#include "core/foundation/TvnFile.h"
#include "core/foundation/TvnNode.h"
#include "core/windows/IFileSearchManagerCallback.h"
#include "core/windows/TvnFileSearchLister.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace searchtest {

inline std::unique_ptr<CTvnNode> makeNode(const QString& title, int nodeType = CTvnNode::TVN_NODE_TYPE_DEVICE,
                                          int deviceType = CTvnNode::TVN_DEVICE_TYPE_DISK)
{
    return std::make_unique<CTvnNode>(nodeType, deviceType, QStringLiteral("http://127.0.0.1:9"), QStringLiteral("pc"),
                                      QStringLiteral("user"), QStringLiteral("pw"), QStringLiteral("/"),
                                      QStringLiteral("/Sync/"), title, 0, 4, 48, 48, 0, 0, 0, 0);
}

// Folders ("/a/" form) with their entries and the status their listing gives. A
// folder that was never added answers 404.
class TreeLister : public ITvnSearchLister {
public:
    struct Folder {
        int status = 200;
        std::vector<std::pair<QString, bool>> entries; // name, folder
    };
    using Tree = std::map<QString, Folder>;

    explicit TreeLister(std::shared_ptr<const Tree> tree, std::function<void()> onList = {})
        : m_tree(std::move(tree)), m_onList(std::move(onList))
    {
    }

    int List(const QString& folder, const CTvnNode&, std::vector<Entry>& entries, const std::atomic<bool>&) override
    {
        entries.clear();
        m_files.clear();
        if (m_onList)
            m_onList();
        const auto it = m_tree->find(folder);
        if (it == m_tree->end())
            return 404;
        if (it->second.status != 200)
            return it->second.status;
        for (const auto& [name, isFolder] : it->second.entries)
            m_files.push_back(std::make_unique<CTvnFile>(folder + name + (isFolder ? "/" : ""), isFolder, QString(),
                                                         QStringLiteral("2026/01/02 03:04:05"), 10));
        for (size_t i = 0; i < m_files.size(); ++i)
            entries.push_back(Entry{it->second.entries[i].first, m_files[i].get()});
        return 200;
    }

private:
    std::shared_ptr<const Tree> m_tree;
    std::function<void()> m_onList;
    std::vector<std::unique_ptr<CTvnFile>> m_files;
};

// A chain of `depth` folders "a/a/a/..." below "/", each holding only the next;
// each listing may take a while. Counts its listings.
class ChainLister : public ITvnSearchLister {
public:
    ChainLister(int depth, std::chrono::microseconds perListing, std::shared_ptr<std::atomic<int>> listed)
        : m_depth(depth), m_perListing(perListing), m_listed(std::move(listed))
    {
    }

    int List(const QString& folder, const CTvnNode&, std::vector<Entry>& entries, const std::atomic<bool>&) override
    {
        entries.clear();
        ++*m_listed;
        if (m_perListing.count() > 0)
            std::this_thread::sleep_for(m_perListing);
        // "/" is level 0, "/a/" level 1 ...: each level adds two characters.
        const int level = int(folder.size() - 1) / 2;
        if (level >= m_depth)
            return 200;
        // The href is never read by the walk; the name carries the entry.
        m_file = std::make_unique<CTvnFile>(QStringLiteral("a/"), true, QString(), QString(), 0);
        entries.push_back(Entry{QStringLiteral("a"), m_file.get()});
        return 200;
    }

private:
    int m_depth;
    std::chrono::microseconds m_perListing;
    std::shared_ptr<std::atomic<int>> m_listed;
    std::unique_ptr<CTvnFile> m_file;
};

// Writes down every report as a line: "start", "finish", "node:<title>",
// "check:<title>:<path>", "match:<title>:<path>", "offline:<title>",
// "nomatch:<title>", "done:<title>". Checks can be left out of the lines (long
// walks) and are counted either way.
class RecordingSearchCallback : public IFileSearchManagerCallback {
public:
    explicit RecordingSearchCallback(bool keepChecks = true) : m_keepChecks(keepChecks) {}

    void OnFileSearchStart() override { add(QStringLiteral("start")); }
    void OnFileSearchFinish() override { add(QStringLiteral("finish")); }
    void OnFileSearchNodeStart(const CTvnNode& node) override { add(QStringLiteral("node:") + node.GetTitle()); }
    void OnFileSearchNodeFinish(const CTvnNode& node) override { add(QStringLiteral("done:") + node.GetTitle()); }
    void OnFileSearchCheck(const CTvnNode& node, const CTvnFile&, const QString& path) override
    {
        ++checks;
        if (m_onCheck)
            m_onCheck();
        if (m_keepChecks)
            add(QStringLiteral("check:%1:%2").arg(node.GetTitle(), path));
    }
    void OnFileSearchMatch(const CTvnNode& node, const CTvnFile&, const QString& path) override
    {
        ++matches;
        add(QStringLiteral("match:%1:%2").arg(node.GetTitle(), path));
    }
    void OnFileSearchNodeOffline(const CTvnNode& node) override { add(QStringLiteral("offline:") + node.GetTitle()); }
    void OnFileSearchNodeNoMatch(const CTvnNode& node) override { add(QStringLiteral("nomatch:") + node.GetTitle()); }

    QStringList lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    bool finished() const { return lines().contains(QStringLiteral("finish")); }
    void setOnCheck(std::function<void()> onCheck) { m_onCheck = std::move(onCheck); }

    std::atomic<int> checks{0};
    std::atomic<int> matches{0};

private:
    void add(const QString& line)
    {
        std::lock_guard lock(m_mutex);
        m_lines << line;
    }

    const bool m_keepChecks;
    std::function<void()> m_onCheck;
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

} // namespace searchtest
