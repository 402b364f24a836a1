# Writes OUT, a C++ source holding the sheet's page (HTML), script (JS) and style (CSS) as
# char arrays, at build time: they travel in the executable.
set(body "// Generated from the sheet's files at build time.\n")
foreach(pair "kSheetHtml;${HTML}" "kSheetJs;${JS}" "kSheetCss;${CSS}")
  list(GET pair 0 name)
  list(GET pair 1 file)
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(APPEND body "extern const char ${name}[];\nconst char ${name}[] = {${hex}0};\n")
endforeach()
file(WRITE ${OUT}.tmp "${body}")
file(RENAME ${OUT}.tmp ${OUT})
