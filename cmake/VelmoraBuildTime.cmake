# What keeps the sanitized build short. Under the sanitizers most of a file's compile
# is the standard and Qt headers it includes and the inline functions of theirs it
# uses, each parsed, compiled and instrumented again for every file (QString alone
# brings 160,000 lines). So the files of a library are compiled in groups, one unit a
# group, as each test program is compiled as one, and the headers nearly every unit
# includes are parsed once a build into a precompiled header the units share.

# Files compiled on their own, outside the groups. Each of the first defines a helper
# of its own (in its unnamed namespace) under a name another file of its library uses
# for another, which one unit cannot hold twice. The test support's doubles of the
# main program's classes stay apart so that a test program that does not link the main
# program's library does not take them in with the rest of their group.
set(VELMORA_UNITY_SEPARATE
  tests/support/AppDoubles.cpp
  platform/LocalChannel.cpp platform/XmlStreamReader.cpp
  core/foundation/SQLiteCom.cpp core/foundation/SQLiteComBase.cpp core/foundation/TvnNode.cpp
  core/transfer/TvnFtDiskApiUpload.cpp core/transfer/TvnFtTheaterApi.cpp core/transfer/TvnFtTvnApi.cpp
  core/transfer/TvnFtWebDav.cpp
  core/actions/TvnSyncManagerFolders.cpp core/actions/TvnSyncTransfer.cpp
  core/windows/FileBackupCommands.cpp core/windows/FileBackupFormView.cpp core/windows/FileSearchFormView.cpp
  core/windows/FileSearchFrame.cpp core/windows/FileSearchResultView.cpp core/windows/TvnComnManagerFrame.cpp
  app/application/FWUpdater.cpp app/application/TvnCtrlWnd.cpp app/explorer/TvnShellFrame.cpp
  shellext/TvnShellContextMenuExt.cpp shellext/TvnShellDropHandlerExt.cpp)

# velmora_unity_build(<target>): the target's files compiled in groups of 16. A file
# listed above, and one whose `using namespace` would reach the files after it in its
# group (and could change which function their calls name), is compiled on its own.
# The warning about a type of a file's unnamed namespace inside another type says
# nothing here: to the compiler, the files of a group are included files.
function(velmora_unity_build target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  get_target_property(sources ${target} SOURCES)
  get_target_property(folder ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder})
    file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${source})
    file(STRINGS ${source} directives REGEX "^using namespace ")
    list(FILTER directives EXCLUDE REGEX "^using namespace std(::[a-z_]*literals)?;")
    if(directives OR name IN_LIST VELMORA_UNITY_SEPARATE)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# The standard and Qt headers most units include. The product's libraries share one
# precompiled header of them (velmora_platform's); the test programs share another
# with the test framework's headers added (velmora_test_main's, tests/CMakeLists.txt),
# which the product's units do not see.
set(VELMORA_COMMON_HEADERS
  <algorithm> <atomic> <chrono> <cstring> <deque> <functional> <map> <memory> <mutex>
  <optional> <set> <string> <vector>
  <QApplication> <QByteArray> <QCoreApplication> <QDateTime> <QDialog> <QDir> <QFile>
  <QFileInfo> <QHash> <QLabel> <QList> <QMap> <QObject> <QPointer> <QPushButton>
  <QRegularExpression> <QSet> <QString> <QStringList> <QThread> <QTimer> <QTimeZone>
  <QTreeView> <QUrl> <QVariant> <QVBoxLayout> <QWidget>)
set(VELMORA_TEST_HEADERS ${VELMORA_COMMON_HEADERS}
  <future> <gtest/gtest.h> <QDirIterator> <QElapsedTimer> <QJsonObject> <QProcess>
  <QTemporaryDir> <QTest>)

# velmora_shared_headers(<target>): the target's units start from the libraries'
# precompiled header.
function(velmora_shared_headers target)
  if(target STREQUAL "velmora_platform")
    target_precompile_headers(${target} PRIVATE ${VELMORA_COMMON_HEADERS})
  else()
    target_precompile_headers(${target} REUSE_FROM velmora_platform)
  endif()
endfunction()
