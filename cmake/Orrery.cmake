# Bundles are laid out as on macOS: X.app/Contents/{MacOS,Resources,PlugIns,Library/LoginItems},
# each with a Contents/Info.plist that carries its identifier and executable name.
#
# Two complete sets are built side by side: one linked with the real Linux platform and one with
# the simulated machine.
set(ORRERY_BUNDLES_DIR "${CMAKE_BINARY_DIR}/bundles")

# Bundle paths of one set ("linux" or "sim").
function(orrery_bundle_paths set)
  set(manager "${ORRERY_BUNDLES_DIR}/${set}/OrreryPluginsManager.app")
  set(helper "${manager}/Contents/Library/LoginItems/${HelperBundleIdentifier}.app")
  set(reporter "${helper}/Contents/Resources/ORYAppleWatchReporter.app")
  set(ORRERY_MANAGER_BUNDLE_${set} "${manager}" PARENT_SCOPE)
  set(ORRERY_HELPER_BUNDLE_${set} "${helper}" PARENT_SCOPE)
  set(ORRERY_REPORTER_BUNDLE_${set} "${reporter}" PARENT_SCOPE)
endfunction()
orrery_bundle_paths(linux)
orrery_bundle_paths(sim)

# Puts the executable of `target`, named `executable`, into `bundle`/Contents/MacOS and writes the
# bundle's Info.plist.
function(orrery_bundle target bundle identifier executable)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${bundle}/Contents/MacOS"
    OUTPUT_NAME "${executable}")
  orrery_info_plist("${bundle}" "${identifier}" "${executable}")
endfunction()

function(orrery_info_plist bundle identifier executable)
  set(ORRERY_PLIST_IDENTIFIER "${identifier}")
  set(ORRERY_PLIST_EXECUTABLE "${executable}")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/Info.plist.in" "${bundle}/Contents/Info.plist" @ONLY)
endfunction()

# The manager's bundle carries the helper's; its own program comes with the manager window.
set(ORRERY_MANAGER_IDENTIFIER "com.orrery.OrreryPluginsManager")
foreach(_set linux sim)
  orrery_info_plist("${ORRERY_MANAGER_BUNDLE_${_set}}" "${ORRERY_MANAGER_IDENTIFIER}" OrreryPluginsManager)
endforeach()

# `cmake --install` puts the Linux manager bundle (with the helper and the reporter inside it) into
# ORRERY_APPLICATIONS_DIR, the folder the manager's install-location check compares itself with,
# so it is an absolute path (packages: /usr/lib/orrery; per user: ~/.local/lib/orrery). The rest of
# the install lies under the install prefix (packaging/).
set(ORRERY_APPLICATIONS_DIR "/Applications" CACHE PATH "Where `cmake --install` puts OrreryPluginsManager.app")
if(NOT IS_ABSOLUTE "${ORRERY_APPLICATIONS_DIR}")
  message(FATAL_ERROR "ORRERY_APPLICATIONS_DIR must be an absolute path, not '${ORRERY_APPLICATIONS_DIR}'")
endif()
