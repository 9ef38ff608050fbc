// The fake service's folder state lives in tests/support/fake/, which the test
// support library does not collect yet; compiled here until it does.
#include "support/fake/FakeDiskFiles.cpp"
#include "support/fake/FakeFileTree.cpp"
