# End-to-end tests that need what the Windows programs cannot be given or
# do not do: raw bytes on the command line (a lone lead byte, names that are
# not UTF-8), bash and the fault shim, /dev/full, POSIX symbolic links,
# the program's table path as "<program>.TBL" where Windows replaces .exe,
# and walk names joined with '/' where Windows joins with '\'. They run on Linux; in
# the Windows build they carry the label posix, which the windows test
# preset leaves out. ctest reads this file after the discovered tests.
set(NOLK_POSIX_ONLY_TESTS
  U8.ListingUsageAndMessagesAreUtf8WithLf
  U8.NamesPassThroughAsGiven
  U8.RefusesTextWordsWithoutCodePage932
  HelpAndVersion.OnStandardOutputWithStatusZero
  LineFeeds.ShortReadsChangeNothing
  ReadPattern.ThePatternIsTheCodesTheTextGives
  Utf8Tables.LoadAsTheirCodePage932Form
  Utf8Tables.ErrorsNameTheFileAndLine
  Listing.EscapesRawLeadBytesAndCrLf
  Listing.AFailedWriteIsReported
  Messages/EquivErrors.EndTheRunWithTheirMessage/rt_missing
  Details.VersionNamesTheRunningFile
  Details.TreeNamesKeepTheWordAsGiven
  Limits.MemoryThatRunsOutWhileThreadsStartEndsTheRunWithTheMessage
  Limits.TheStatusIntoAClosedReaderCountsFindsNotWrites
  Limits.AFileThatShrinksWhileSearchedIsReported)
foreach(test_name IN LISTS NOLK_POSIX_ONLY_TESTS)
  set_tests_properties(${test_name} PROPERTIES LABELS posix)
endforeach()
