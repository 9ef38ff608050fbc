# `cmake --install`: the program tree, one self-contained folder (the programs,
# the core library beside them, the update profile, the icon). The update package
# (scripts/package.sh) is made from it; its setup program installs it per user as
# $HOME/.local/opt/Velmora/<version>/.
set(VELMORA_TREE_TARGETS Velmora VelmoraCore VelmoraUpdater VelmoraInstaller)
foreach(target VelmoraSetup VelmoraExt VelmoraExtHost)
  if(TARGET ${target})
    list(APPEND VELMORA_TREE_TARGETS ${target})
  endif()
endforeach()
# The main program and the extension's host find the core library (and plug-ins)
# in their own folder. The programs an update downloads and runs before anything
# is installed (the updater, the bootstrap and the setup) link only the system's
# libraries and carry no run path at all: a library found by the name of the
# folder they run from could be another user's (the folder is reached by a name
# such as /proc/self/fd/<n>, which the loader resolves again, not through the
# folder the updater holds).
set(VELMORA_DOWNLOADED_TARGETS VelmoraUpdater VelmoraInstaller VelmoraSetup)
foreach(target IN LISTS VELMORA_TREE_TARGETS)
  if(target IN_LIST VELMORA_DOWNLOADED_TARGETS)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "" SKIP_BUILD_RPATH ON)
  else()
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
endforeach()
install(TARGETS ${VELMORA_TREE_TARGETS} RUNTIME DESTINATION . LIBRARY DESTINATION .)
install(FILES ${CMAKE_BINARY_DIR}/bin/VelmoraVersion.ini DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/app/res/velmora.svg DESTINATION share/icons)
