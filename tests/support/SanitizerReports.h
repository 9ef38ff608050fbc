#pragma once

// Sanitizer reports of the programs a test program starts. Each test program names
// a folder of its own in VELMORA_SANITIZER_REPORTS before its tests run; every
// program built with the tests' sanitizer defaults (SanitizerDefaults.cpp: the
// product's programs, the peers) that reports a fault leaves lines there (as the
// report begins, and its summary), and so do the programs they start in turn,
// inheriting the variable. A test during which such a line appears fails with it,
// as a test program's own report fails that program.

#include <QString>
#include <QStringList>

namespace testing {
class TestEventListener;
}

namespace testsupport {

class SanitizerReports {
public:
    // Makes `folder`, the own of the user a started program may become (uid 65534
    // under root), and names it to the programs started from now on; false when it
    // cannot be made.
    static bool watch(const QString& folder);
    // The lines left since the last call ("<program> (pid N): SUMMARY: ..."),
    // taken: a later call does not return them again. Only the regular files the
    // programs write are read (their head), never through a link.
    static QStringList take();
    // Fails each test during which a started program left a report (for the
    // test program's listeners, which own it).
    static testing::TestEventListener* failingListener();
};

} // namespace testsupport
