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
# Every program finds the core library (and plug-ins) in its own folder.
set_target_properties(${VELMORA_TREE_TARGETS} PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS ${VELMORA_TREE_TARGETS} RUNTIME DESTINATION . LIBRARY DESTINATION .)
install(FILES ${CMAKE_BINARY_DIR}/bin/VelmoraVersion.ini DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/app/res/velmora.svg DESTINATION share/icons)
