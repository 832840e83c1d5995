# The client SDK. `cmake --install <build> --prefix P` installs what a program written
# outside this tree needs to use the component, and the component itself:
#
#   include/veltra/          the headers: the generated object model
#                            (server/interfaces/vtadsp.h: interfaces, IID_/CLSID_/LIBID_),
#                            result codes (foundation/result_codes.h), the platform layer
#                            (platform/win32.h), the BSTR/VARIANT/SAFEARRAY holders
#                            (platform/holders.h), com_ptr and the interface traits
#   lib/libvtspclient.a      the client library: the GUID definitions and VtResultName
#   lib/libvtplatform.so     Linux: the platform layer (COM runtime, OLE Automation,
#                            registry) that client, component and plug-ins share;
#                            Windows: libvtplatform.a, the few portable extensions
#   lib/pkgconfig/veltra-service-provider.pc
#   lib/cmake/VeltraServiceProvider/   find_package(VeltraServiceProvider), target
#                            VeltraServiceProvider::client
#   bin/vtsp, the component module (lib/veltra/vtadsp.so; bin/vtadsp.dll on Windows),
#   the virtual recorder in the plug-in folder lib/veltra/plugins, its profiles in
#   share/veltra/vtadcomsim/profiles, the file-access library in lib/veltra/vtcfasv,
#   Linux: lib/libvtcfcodec.so, the audio module (FFmpeg), loaded on first use
#
# Installed programs and modules find the platform layer through a relative RPATH,
# so the prefix can be moved.
include(CMakePackageConfigHelpers)

set(VT_SDK_PACKAGE VeltraServiceProvider)
set(VT_SDK_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/${VT_SDK_PACKAGE})

# The headers, each at its path below include/veltra (the sources include them as
# "platform/win32.h", "server/interfaces/vtadsp.h", ...).
set(vt_sdk_headers
  platform/win32.h
  platform/vtplat.h
  platform/holders.h
  platform/linux/wintypes.h
  platform/linux/kernel.h
  platform/linux/registry.h
  platform/linux/oleauto.h
  platform/linux/com.h
  server/com/traits.h
  server/com/com_ptr.h
  foundation/result_codes.h)
foreach(header ${vt_sdk_headers})
  get_filename_component(dir ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${VT_INSTALL_INCLUDEDIR}/${dir} COMPONENT sdk)
endforeach()
install(FILES ${VT_GENERATED_DIR}/server/interfaces/vtadsp.h
        DESTINATION ${VT_INSTALL_INCLUDEDIR}/server/interfaces COMPONENT sdk)
if(VT_TYPELIB_FILE)
  install(FILES ${VT_TYPELIB_FILE} DESTINATION ${VT_INSTALL_MODULEDIR} COMPONENT sdk)
endif()

set_target_properties(vt_platform PROPERTIES EXPORT_NAME platform)
set_target_properties(vt_client PROPERTIES EXPORT_NAME client)
target_compile_features(vt_client PUBLIC cxx_std_20)
install(TARGETS vt_platform vt_client EXPORT ${VT_SDK_PACKAGE}Targets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sdk
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT sdk
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT sdk)
install(EXPORT ${VT_SDK_PACKAGE}Targets NAMESPACE ${VT_SDK_PACKAGE}:: DESTINATION ${VT_SDK_CMAKEDIR} COMPONENT sdk)

# The component, vtsp and the virtual recorder, with the RPATH of their installed folders.
function(vt_install_runtime target destination)
  if(NOT WIN32)
    file(RELATIVE_PATH rel /prefix/${destination} /prefix/${CMAKE_INSTALL_LIBDIR})
    string(REGEX REPLACE "/$" "" rel "${rel}")
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${rel}")
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${destination} COMPONENT runtime
                            LIBRARY DESTINATION ${destination} COMPONENT runtime)
endfunction()
vt_install_runtime(vtadsp ${VT_INSTALL_MODULEDIR})
vt_install_runtime(vtsp ${CMAKE_INSTALL_BINDIR})
vt_install_runtime(vtadcomsim ${VT_INSTALL_PLUGINDIR})
if(TARGET vtcfasv)
  vt_install_runtime(vtcfasv ${VT_INSTALL_FILEACCESSDIR})
endif()
# The audio module, beside libvtplatform.so, where the library looks for it.
if(TARGET vtcfcodec)
  install(TARGETS vtcfcodec LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime)
endif()
install(DIRECTORY ${VTSIM_PROFILES_DIR}/ DESTINATION ${VT_INSTALL_PROFILEDIR} COMPONENT runtime)
# The virtual recorder's bundled recordings, where a profile's "../../recordings" finds them.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/standins/recordings/ DESTINATION ${VT_INSTALL_PROFILEDIR}/../../recordings
        COMPONENT runtime FILES_MATCHING PATTERN "*.DSS")

# The CMake package: VeltraServiceProviderConfig.cmake and its version file.
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VeltraServiceProviderConfig.cmake.in
  ${CMAKE_BINARY_DIR}/sdk/${VT_SDK_PACKAGE}Config.cmake
  INSTALL_DESTINATION ${VT_SDK_CMAKEDIR}
  PATH_VARS VT_INSTALL_INCLUDEDIR VT_INSTALL_MODULEDIR VT_INSTALL_PLUGINDIR VT_INSTALL_PROFILEDIR
            VT_INSTALL_FILEACCESSDIR CMAKE_INSTALL_BINDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/sdk/${VT_SDK_PACKAGE}ConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/sdk/${VT_SDK_PACKAGE}Config.cmake
              ${CMAKE_BINARY_DIR}/sdk/${VT_SDK_PACKAGE}ConfigVersion.cmake
        DESTINATION ${VT_SDK_CMAKEDIR} COMPONENT sdk)

# The pkg-config file, relative to its own folder (${pcfiledir}) so that it holds
# wherever the prefix is.
file(RELATIVE_PATH VT_PC_PREFIX_FROM_PCDIR /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" VT_PC_PREFIX_FROM_PCDIR "${VT_PC_PREFIX_FROM_PCDIR}")
if(WIN32)
  # The platform layer is a static library there, over the system's COM and OLE Automation.
  set(VT_PC_SYSTEM_LIBS "-lole32 -loleaut32 -luuid -lshell32 -lshlwapi -lversion -ladvapi32 -luser32")
else()
  set(VT_PC_SYSTEM_LIBS "")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/veltra-service-provider.pc.in
               ${CMAKE_BINARY_DIR}/sdk/veltra-service-provider.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/sdk/veltra-service-provider.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT sdk)

# The test of the whole: installs this build into a temporary prefix, builds the
# example client (examples/client) outside the tree with pkg-config and with
# find_package against that prefix only, and runs both against the virtual recorder
# (in the Windows build cross-compiled, and run under Wine in a prefix of its own).
# Not in the sanitizer builds: an uninstrumented program cannot load their modules.
if(VT_BUILD_TESTS AND NOT VT_ASAN AND NOT VT_TSAN AND (NOT CMAKE_CROSSCOMPILING OR VT_WINE_HARNESS))
  add_test(NAME sdk.installed_client
           COMMAND bash ${PROJECT_SOURCE_DIR}/examples/check-installed.sh ${CMAKE_BINARY_DIR}
                   ${PROJECT_SOURCE_DIR}/examples/client)
  set(labels sdk)
  if(CMAKE_CROSSCOMPILING)
    list(APPEND labels wine)
  endif()
  set_tests_properties(sdk.installed_client PROPERTIES LABELS "${labels}" TIMEOUT 300)
endif()
