# Installs the component "desktop" of the build in BUILD_FOLDER into ROOT/usr, as a package
# would, and checks that exactly the desktop entry, the icon and the metainfo land under
# ROOT/usr/DATADIR and that the metainfo's launchable is found there.
# cmake -DBUILD_FOLDER=... -DROOT=... -DDATADIR=share -P InstallCheck.cmake
file(REMOVE_RECURSE ${ROOT})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_FOLDER} --prefix ${ROOT}/usr
    --component desktop RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "cmake --install of the component desktop failed: ${failed}")
endif()

set(expected
    usr/${DATADIR}/applications/velloway.desktop
    usr/${DATADIR}/icons/hicolor/scalable/apps/velloway.svg
    usr/${DATADIR}/metainfo/io.github.velloway.Velloway.metainfo.xml)
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${ROOT} ${ROOT}/*)
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
    list(JOIN installed "\n  " installed)
    list(JOIN expected "\n  " expected)
    message(FATAL_ERROR "installed:\n  ${installed}\nexpected:\n  ${expected}")
endif()

# Software centres read the metainfo and open the application through the desktop entry it
# names; validate-tree fails when that entry is not where they look.
execute_process(COMMAND appstreamcli validate-tree --no-net ${ROOT} RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "appstreamcli validate-tree ${ROOT} failed: ${failed}")
endif()
