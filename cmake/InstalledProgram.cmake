# installed_program(TARGET)
# A program that the package installs is linked with the C++ and GCC runtime
# libraries built in (-static-libstdc++ -static-libgcc): the dynamic loader
# then has only the C library and libm to find and relocate, which makes a run
# of a few milliseconds markedly cheaper (docs/performance.md). The C library
# stays shared, so LD_PRELOAD tools such as faketime still work. The
# sanitizer builds keep the shared runtime libraries, which their own
# runtime expects.
option(HELOMAT_STATIC_CXX_RUNTIME "Link the installed programs with the C++ runtime built in" ON)

function(installed_program target)
  if(HELOMAT_STATIC_CXX_RUNTIME AND NOT HELOMAT_SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
