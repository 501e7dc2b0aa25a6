# cmake -DGZIP=gzip -DSOURCE=file -DOUTPUT=file.gz -P gzip.cmake
# Writes SOURCE compressed with `gzip -9n` to OUTPUT.
get_filename_component(directory ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${directory})
execute_process(COMMAND ${GZIP} -9n -c ${SOURCE} OUTPUT_FILE ${OUTPUT}.part
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "${GZIP} -9n ${SOURCE} into ${OUTPUT}: ${result}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
