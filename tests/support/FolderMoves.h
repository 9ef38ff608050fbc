#pragma once

// The moves of platform::MoveItem answered as a test says: another file system at
// the rename (EXDEV), so that the copy is taken without a second file system.
#include "platform/FolderWalk.h"

#include <QString>

#include <cerrno>
#include <functional>
#include <utility>

namespace testsupport {

// Answers a move's steps as `hook` says, for one scope.
struct ScopedMoveHook {
    explicit ScopedMoveHook(platform::MoveHook hook) { platform::SetMoveHookForTesting(std::move(hook)); }
    ~ScopedMoveHook() { platform::SetMoveHookForTesting({}); }
    ScopedMoveHook(const ScopedMoveHook&) = delete;
    ScopedMoveHook& operator=(const ScopedMoveHook&) = delete;
};

// Another file system, as a move's rename sees it; `copying` answers each item the
// copy makes (0 to let it be made).
inline platform::MoveHook acrossFileSystems(std::function<int(const QString& path)> copying = {})
{
    return [copying = std::move(copying)](platform::MoveStep step, const QString& path) {
        if (step == platform::MoveStep::Rename)
            return EXDEV;
        return step == platform::MoveStep::Copy && copying ? copying(path) : 0;
    };
}

} // namespace testsupport
