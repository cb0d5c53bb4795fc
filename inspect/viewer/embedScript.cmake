# Writes the C++ source that holds the bundled viewer script, three.js's
# licence notice at its head: cmake -DBUNDLE= -DLICENCE= -DVERSION= -DOUTPUT= -P.
file(READ ${BUNDLE} script)
file(READ ${LICENCE} licence)
string(TOLOWER "${script}" lower)
# The page inlines the script in a script element, which the first "</script"
# would end.
string(FIND "${lower}" "</script" closing)
if(NOT closing EQUAL -1)
  message(FATAL_ERROR "${BUNDLE} holds \"</script\", which would end the page's script early")
endif()
string(FIND "${licence}" "*/" comment_end)
if(NOT comment_end EQUAL -1)
  message(FATAL_ERROR "${LICENCE} holds \"*/\", which would end its comment early")
endif()
set(text "/*! three.js ${VERSION}, https://threejs.org, bundled into this page:\n\n${licence}*/\n${script}")
# Raw string pieces, each well under the length that every compiler takes,
# with a delimiter that cannot occur in them.
string(FIND "${text}" ")page\"" delimiter)
if(NOT delimiter EQUAL -1)
  message(FATAL_ERROR "${BUNDLE} holds the raw string delimiter )page\"")
endif()
string(LENGTH "${text}" length)
set(pieces "")
set(position 0)
while(position LESS length)
  string(SUBSTRING "${text}" ${position} 60000 piece)
  string(APPEND pieces "    R\"page(${piece})page\",\n")
  math(EXPR position "${position} + 60000")
endwhile()
file(WRITE ${OUTPUT}.new "// Generated from ${BUNDLE} when the program was built.
#include <string>

#include \"inspect/htmlPage.h\"
#include \"inspect/viewerScript.h\"

namespace vorlanix {

namespace {
const char* const pieces[] = {
${pieces}};

std::string joined() {
    std::string script;
    for (const char* piece : pieces) script += piece;
    return script;
}
}  // namespace

std::string_view viewerScript() {
    static const std::string script = joined();
    return script;
}

std::string_view viewerMissingReason() { return {}; }

}  // namespace vorlanix
")
file(RENAME ${OUTPUT}.new ${OUTPUT})
