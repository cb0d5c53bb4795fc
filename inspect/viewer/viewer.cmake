# The script of vorlanix-inspect's 3-D page: viewer.js and three.js bundled
# by esbuild into one minified script, which the program carries and writes
# into every page, so that a page opens from a file with no network. three.js
# and esbuild come from the npm registry at the versions that
# package-lock.json pins (tools/install-dependencies.sh runs npm ci here).
# Without them the program is still built, and --html says why it cannot
# write a page.
set(viewer_dir ${CMAKE_CURRENT_LIST_DIR})
set(viewer_source ${PROJECT_BINARY_DIR}/generated/viewerScript.cpp)
set(viewer_esbuild ${viewer_dir}/node_modules/.bin/esbuild)
set(viewer_three ${viewer_dir}/node_modules/three)
find_program(VORLANIX_NODE node)
# The installed three.js must be the locked one: a stale node_modules after
# the lock moved would otherwise be bundled silently.
set(viewer_missing "")
if(NOT VORLANIX_NODE)
  set(viewer_missing "Node.js was not found when this program was built")
elseif(NOT EXISTS ${viewer_esbuild} OR NOT EXISTS ${viewer_three}/package.json)
  set(viewer_missing "three.js and esbuild were not installed when this program was built "
                     "(tools/install-dependencies.sh installs them with npm)")
else()
  file(READ ${viewer_three}/package.json viewer_three_package)
  string(JSON viewer_three_version GET "${viewer_three_package}" version)
  file(READ ${viewer_dir}/package.json viewer_package)
  string(JSON viewer_three_wanted GET "${viewer_package}" dependencies three)
  if(NOT viewer_three_version STREQUAL viewer_three_wanted)
    set(viewer_missing "three.js ${viewer_three_version} was installed where ${viewer_three_wanted} "
                       "is wanted (run tools/install-dependencies.sh again)")
  endif()
endif()
string(JOIN "" viewer_missing ${viewer_missing})
# For the tests, which skip the browser where there is no page.
set_property(GLOBAL PROPERTY VORLANIX_VIEWER_MISSING "${viewer_missing}")

if(viewer_missing)
  message(STATUS "vorlanix-inspect --html: ${viewer_missing}")
  file(CONFIGURE OUTPUT ${viewer_source} CONTENT [[
#include "inspect/htmlPage.h"
#include "inspect/viewerScript.h"

namespace vorlanix {
std::string_view viewerScript() { return {}; }
std::string_view viewerMissingReason() { return "@viewer_missing@"; }
}  // namespace vorlanix
]] @ONLY)
else()
  set(viewer_bundle ${PROJECT_BINARY_DIR}/generated/viewer.min.js)
  add_custom_command(OUTPUT ${viewer_bundle}
    COMMAND ${viewer_esbuild} ${viewer_dir}/viewer.js --bundle --format=iife --minify
            --target=es2020 --legal-comments=none --log-level=warning
            --outfile=${viewer_bundle}
    DEPENDS ${viewer_dir}/viewer.js ${viewer_dir}/package-lock.json
    WORKING_DIRECTORY ${viewer_dir}
    COMMENT "Bundling the 3-D viewer with three.js ${viewer_three_version}")
  # Every page carries three.js, and so does the program: its licence goes
  # with the program's documentation (packaging/).
  set_property(GLOBAL PROPERTY VORLANIX_VIEWER_LICENCE ${viewer_three}/LICENSE)
  add_custom_command(OUTPUT ${viewer_source}
    COMMAND ${CMAKE_COMMAND} -DBUNDLE=${viewer_bundle} -DLICENCE=${viewer_three}/LICENSE
            -DVERSION=${viewer_three_version} -DOUTPUT=${viewer_source}
            -P ${viewer_dir}/embedScript.cmake
    DEPENDS ${viewer_bundle} ${viewer_dir}/embedScript.cmake ${viewer_three}/LICENSE)
endif()
