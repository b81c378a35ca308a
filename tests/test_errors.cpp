/*
 * Checks the text and code that an EInOutError gives back for a system code, and the Windows code
 * chosen for an errno value.
 */
#include <gtest/gtest.h>
#include <cerrno>

#include "core/errors.h"

namespace {

// Codes 2 to 5 have wording of their own; the others listed here carry their number in the text,
// so 32 gives "I/O error 32".
TEST(InOutErrors, MessagesFollowTheSystemCode) {
  const struct {
    int code;
    const char* message;
  } cases[] = {
      {2, "File not found"},     {3, "Invalid filename"}, {4, "Too many open files"},
      {5, "File access denied"}, {32, "I/O error 32"},    {112, "I/O error 112"},
      {1117, "I/O error 1117"},
  };
  for (const auto& c : cases) {
    const qv::EInOutError e(c.code);
    EXPECT_EQ(e.Message(), c.message);
    EXPECT_EQ(e.ErrorCode(), c.code);
  }
}

// Several errno values share one code, so the mapping cannot be reversed: ENOSPC and EFBIG both
// give 112.
TEST(InOutErrors, ErrnoMapsToTheWindowsCodeOfTheSameMeaning) {
  const struct {
    int err;
    int code;
  } cases[] = {
      {ENOENT, 2},   {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {EMFILE, 4},   {ENFILE, 4},
      {EACCES, 5},   {EPERM, 5},   {EROFS, 5},        {ETXTBSY, 32}, {EBUSY, 32},
      {ENOSPC, 112}, {EFBIG, 112}, {EIO, 1117},
#ifdef EDQUOT
      {EDQUOT, 112},
#endif
  };
  for (const auto& c : cases) {
    // The errno is printed on failure because the loop runs on through the remaining rows.
    EXPECT_EQ(qv::WindowsErrorFromErrno(c.err), c.code) << c.err;
  }
}

TEST(InOutErrors, UnknownErrnoIsAGeneralFailureNotAnotherMeaning) {
  // ERROR_GEN_FAILURE; never 2, 3, 4, 5, 32 or 112, which mean something else.
  EXPECT_EQ(qv::WindowsErrorFromErrno(EHOSTUNREACH), 31);
}

}  // namespace
