/*
 * Lets the 32-bit Wine loader run under qemu-i386 user emulation, for hosts
 * whose kernel cannot start 32-bit programs itself. Preloaded into every Wine
 * process that runs under qemu (qemu-i386 -E LD_PRELOAD=...), it mends two
 * things:
 *
 * - Address space reservation. Wine reserves its address ranges with
 *   MAP_FIXED_NOREPLACE mappings; qemu treats that flag as a mere hint and
 *   answers with a mapping elsewhere, which Wine then keeps or retries in
 *   64 KB steps, tens of thousands of times. Here a reservation either lands
 *   where it was asked or fails, and ranges above 2 GB, which qemu never
 *   grants, fail at once.
 * - Starting processes. Wine starts each new process by executing its 32-bit
 *   loader; that executable is handed to qemu-i386 (WINE_QEMU, default
 *   /usr/bin/qemu-i386) together with this preload.
 *
 * Built freestanding with -m32 (no 32-bit C library is needed at build
 * time); at run time it binds to the 32-bit C library's errno and environ.
 */

typedef unsigned int size_t;

extern int *__errno_location(void);
extern char **environ;

enum { kSysRead = 3, kSysOpen = 5, kSysClose = 6, kSysExecve = 11, kSysOldMmap = 90, kSysMunmap = 91 };
#define MAP_FIXED_NOREPLACE 0x100000
#define USER_SPACE_LIMIT 0x7fff0000ul

static long syscall3(long number, long a, long b, long c) {
  long result;
  __asm__ volatile("int $0x80" : "=a"(result) : "0"(number), "b"(a), "c"(b), "d"(c) : "memory");
  return result;
}

static int failed(long result) { return (unsigned long)result > 0xfffff000ul; }

static void *fail_with(int error) {
  *__errno_location() = error;
  return (void *)-1;
}

/* The old mmap system call takes its six arguments in a block. */
struct mmap_arguments {
  unsigned long address, length, protection, flags, descriptor, offset;
};

void *mmap64(void *address, size_t length, int protection, int flags, int descriptor, long long offset) {
  if ((flags & MAP_FIXED_NOREPLACE) && (unsigned long)address >= USER_SPACE_LIMIT) return fail_with(17 /* EEXIST */);
  struct mmap_arguments arguments = {(unsigned long)address,    length,
                                     (unsigned long)protection, (unsigned long)flags,
                                     (unsigned long)descriptor, (unsigned long)offset};
  long result = syscall3(kSysOldMmap, (long)&arguments, 0, 0);
  if (failed(result)) return fail_with((int)-result);
  if ((flags & MAP_FIXED_NOREPLACE) && (void *)result != address) {
    syscall3(kSysMunmap, result, (long)length, 0);
    return fail_with(17 /* EEXIST */);
  }
  return (void *)result;
}

void *mmap(void *address, size_t length, int protection, int flags, int descriptor, long offset) {
  return mmap64(address, length, protection, flags, descriptor, offset);
}

static int starts_with(const char *text, const char *prefix) {
  while (*prefix)
    if (*text++ != *prefix++) return 0;
  return 1;
}

static int is_i386_program(const char *path) {
  unsigned char header[20];
  long descriptor = syscall3(kSysOpen, (long)path, 0, 0);
  if (failed(descriptor)) return 0;
  long count = syscall3(kSysRead, descriptor, (long)header, sizeof header);
  syscall3(kSysClose, descriptor, 0, 0);
  return count == (long)sizeof header && header[0] == 0x7f && header[1] == 'E' && header[2] == 'L' &&
         header[3] == 'F' && header[4] == 1 /* 32-bit */ && header[18] == 3 /* i386 */;
}

int execve(const char *path, char *const argv[], char *const envp[]) {
  enum { kMaxArguments = 512, kMaxVariables = 4096 };
  char *arguments[kMaxArguments];
  char *variables[kMaxVariables];
  const char *preload = 0;
  const char *emulator = "/usr/bin/qemu-i386";
  int count = 0, kept = 0, i;
  long result;

  if (!is_i386_program(path)) {
    result = syscall3(kSysExecve, (long)path, (long)argv, (long)envp);
    *__errno_location() = (int)-result;
    return -1;
  }
  /* The preload is for the emulated program, not for the emulator. */
  for (i = 0; envp[i] && kept < kMaxVariables - 1; i++) {
    if (starts_with(envp[i], "LD_PRELOAD=")) {
      preload = envp[i];
      continue;
    }
    if (starts_with(envp[i], "WINE_QEMU=")) emulator = envp[i] + 10;
    variables[kept++] = envp[i];
  }
  variables[kept] = 0;
  arguments[count++] = (char *)emulator;
  if (preload) {
    arguments[count++] = (char *)"-E";
    arguments[count++] = (char *)preload;
  }
  arguments[count++] = (char *)"-L";
  arguments[count++] = (char *)"/";
  arguments[count++] = (char *)path;
  for (i = 1; argv[0] && argv[i] && count < kMaxArguments - 1; i++) arguments[count++] = argv[i];
  arguments[count] = 0;
  result = syscall3(kSysExecve, (long)emulator, (long)arguments, (long)variables);
  *__errno_location() = (int)-result;
  return -1;
}

int execv(const char *path, char *const argv[]) { return execve(path, argv, environ); }
