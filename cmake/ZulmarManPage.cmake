# Writes one manual page, compressed, with the product version in its title
# line: the source's .TH line names only "Zulmar"; the installed page says
# "Zulmar VERSION" there and nowhere else.
#   cmake -DIN=page.8 -DOUT=page.8.gz -DVERSION=x.y -P ZulmarManPage.cmake
file(READ ${IN} text)
string(REGEX REPLACE "(\n|^)(\\.TH [^\n]*)\"Zulmar\"" "\\1\\2\"Zulmar ${VERSION}\"" text "${text}")
set(plain ${OUT}.tmp)
file(WRITE ${plain} "${text}")
execute_process(COMMAND gzip -9nc ${plain} OUTPUT_FILE ${OUT} RESULT_VARIABLE rc)
file(REMOVE ${plain})
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${IN}")
endif()
