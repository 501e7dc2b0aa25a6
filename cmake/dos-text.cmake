# cmake -DSOURCE=file -DOUTPUT=file -P dos-text.cmake
# Writes the text file SOURCE to OUTPUT with DOS line ends (CR LF), as
# Windows' own tools show text: every line feed gets a carriage return before
# it, and a CR LF already there stays one.
get_filename_component(directory ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${directory})
file(READ ${SOURCE} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT}.part "${text}")
file(RENAME ${OUTPUT}.part ${OUTPUT})
