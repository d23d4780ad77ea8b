# cmake -DINPUT=js/index.d.ts -DOUTPUT=.../index.d.cts -P NpmCommonJsTypes.cmake
#
# Writes the types of require("hann"): the declarations of index.d.ts in one
# namespace, given as the CommonJS export. TypeScript takes them where it
# models a require() that cannot load an ES module (--module node16, and
# every version before 5.8), which refuses index.d.ts there (TS1471).
file(READ "${INPUT}" declarations)
file(WRITE "${OUTPUT}" "// Types for require(\"hann\"): index.d.ts as one CommonJS export, written by
// the build so that the two cannot differ.
declare namespace hann {
${declarations}}
export = hann;
")
