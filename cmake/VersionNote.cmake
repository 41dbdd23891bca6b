# vt_version_note: an OBJECT library holding the project version as an ELF note. Link it into
# every executable whose version PegarVersaoArquivo / GetNumeroVersao must read.
configure_file(${CMAKE_CURRENT_LIST_DIR}/vt_version_note.c.in ${PROJECT_BINARY_DIR}/vt_version_note.c @ONLY)
add_library(vt_version_note OBJECT ${PROJECT_BINARY_DIR}/vt_version_note.c)
