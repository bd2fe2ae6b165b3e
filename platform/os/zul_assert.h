/*
** ZUL_ASSERT(cond): a precondition check for states that would otherwise be
** corrupted quietly (a record replaced while still open, a slot index past
** its table). It is compiled in Debug and sanitizer builds and compiles to
** nothing in release builds, where cond is not evaluated: cond must have no
** side effects.
**
** A failed check writes "assertion failed: <cond>" with the file and line
** through the hook the process installed (the agent's trace), or to the
** standard error when no hook is installed or the hook did not take the line,
** and then aborts the process.
*/
#ifndef OS_ZUL_ASSERT_H
#define OS_ZUL_ASSERT_H

/*
** Writes one failed check's report. Returns true when the line was written;
** false sends it to the standard error instead. Must not assert itself.
*/
typedef bool (*OsAssertHook)(const char *file, int line, const char *cond);

/* Installs hook (NULL: none) for the whole process and returns the one it replaces. */
OsAssertHook os_AssertSetHook(OsAssertHook hook);

/* Reports a failed check as above and aborts; never returns. */
[[noreturn]] void os_AssertFail(const char *file, int line, const char *cond);

/* Sanitizer builds check whatever their build type: the compilers say so themselves. */
#if defined(__SANITIZE_ADDRESS__)
#define ZUL_ASSERT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define ZUL_ASSERT_SANITIZED 1
#endif
#endif

#if !defined(NDEBUG) || defined(ZUL_ASSERT_SANITIZED) || defined(ZUL_ASSERT_ON)
#define ZUL_ASSERT_ENABLED 1
#define ZUL_ASSERT(cond) ((cond) ? (void)0 : os_AssertFail(__FILE__, __LINE__, #cond))
#else
#define ZUL_ASSERT_ENABLED 0
#define ZUL_ASSERT(cond) ((void)sizeof(!(cond)))
#endif

#endif
