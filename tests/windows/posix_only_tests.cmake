# End-to-end tests that need what the Windows programs cannot be given or
# do not do. Those that run bash, the fault shim or another user, or write
# to /dev/full, are found by tests/windows/posix_tests.py from their code
# (NOLK_POSIX_TEST_PATTERNS); this list names the rest, whose need does not
# show in a call: raw bytes on the command line (a lone lead byte, names
# that are not UTF-8), POSIX symbolic links, the program's table path as
# "<program>.TBL" where Windows replaces .exe, and walk names joined with
# '/' where Windows joins with '\'. They run on Linux; in the Windows build
# they carry the label posix, which the windows test preset leaves out.
# ctest reads this file after the discovered tests and the patterns.
set(NOLK_POSIX_ONLY_TESTS
  U8.ListingUsageAndMessagesAreUtf8WithLf
  U8.NamesPassThroughAsGiven
  U8.RefusesTextWordsWithoutCodePage932
  HelpAndVersion.OnStandardOutputWithStatusZero
  ReadPattern.ThePatternIsTheCodesTheTextGives
  Listing.EscapesRawLeadBytesAndCrLf
  Messages/EquivErrors.EndTheRunWithTheirMessage/rt_missing
  Details.VersionNamesTheRunningFile
  Details.TreeNamesKeepTheWordAsGiven)
foreach(test_name IN LISTS nolk_e2e_tests_TESTS)
  foreach(pattern IN LISTS NOLK_POSIX_TEST_PATTERNS)
    if(test_name MATCHES "${pattern}")
      list(APPEND NOLK_POSIX_ONLY_TESTS ${test_name})
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES NOLK_POSIX_ONLY_TESTS)
foreach(test_name IN LISTS NOLK_POSIX_ONLY_TESTS)
  set_tests_properties(${test_name} PROPERTIES LABELS posix)
endforeach()
