# vt_version_resource: an OBJECT library holding the project version as a Windows VERSIONINFO
# resource (windres). Link it into every executable whose version PegarVersaoArquivo /
# GetNumeroVersao must read.
enable_language(RC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/vt_version.rc.in ${PROJECT_BINARY_DIR}/vt_version.rc @ONLY)
add_library(vt_version_resource OBJECT ${PROJECT_BINARY_DIR}/vt_version.rc)
