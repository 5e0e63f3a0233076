/* A test-only LD_PRELOAD library that makes one chosen file-system call fail.
 *
 *   QUARN_FAULT=KIND:N[:ERRNO]  the N-th call (from 1) of KIND on a regular file fails with
 *                               ERRNO (default EIO); KIND is read, write, fsync, rename,
 *                               copy_file_range, ftruncate or sigkill (the process kills
 *                               itself with SIGKILL at its N-th write-like call: write,
 *                               copy_file_range, fsync or rename).
 *   QUARN_FAULT_COUNTS=PATH     at exit the calls of each kind are written to PATH, one
 *                               "KIND COUNT" line each, so that a test knows how far to sweep.
 *
 * Only calls on regular files count (a descriptor's type is asked with fstat); the standard
 * streams, pipes and terminals never fail. read counts read, pread, readv and preadv; write
 * counts write, pwrite, writev and pwritev; fsync counts fsync and fdatasync; rename counts
 * rename, renameat and renameat2. After its fault the library stays quiet: one fault per run. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum { kRead, kWrite, kFsync, kRename, kCopy, kTruncate, kKinds };
static const char* const kNames[kKinds] = {"read", "write", "fsync", "rename", "copy_file_range", "ftruncate"};

static long counts[kKinds];
static long writeLike;  /* for sigkill */
static int faultKind = -1;
static int killMode;
static long faultAt;
static int faultErrno = EIO;
static int fired;
static const char* countsPath;

static void WriteCounts(void) {
    if (countsPath == NULL) return;
    FILE* f = fopen(countsPath, "w");
    if (f == NULL) return;
    for (int k = 0; k < kKinds; ++k) fprintf(f, "%s %ld\n", kNames[k], counts[k]);
    /* The write-like calls a run makes: the points where a kill is tried. */
    fprintf(f, "sigkill %ld\n", counts[kWrite] + counts[kFsync] + counts[kRename] + counts[kCopy]);
    fclose(f);
}

__attribute__((constructor)) static void Setup(void) {
    countsPath = getenv("QUARN_FAULT_COUNTS");
    if (countsPath != NULL) atexit(WriteCounts);
    const char* setting = getenv("QUARN_FAULT");
    if (setting == NULL || *setting == '\0') return;
    char kind[32] = {0};
    long n = 0;
    int e = 0;
    int got = sscanf(setting, "%31[a-z_]:%ld:%d", kind, &n, &e);
    if (got < 2 || n < 1) return;
    if (got == 3 && e > 0) faultErrno = e;
    faultAt = n;
    if (strcmp(kind, "sigkill") == 0) {
        killMode = 1;
        return;
    }
    for (int k = 0; k < kKinds; ++k)
        if (strcmp(kind, kNames[k]) == 0) faultKind = k;
}

static int IsRegular(int fd) {
    struct stat st;
    return fd > 2 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

/* Counts a call of `kind`; true when this call is the one to fail (errno is then set). */
static int Fails(int kind) {
    ++counts[kind];
    if (killMode && kind != kRead && kind != kTruncate && !fired && ++writeLike == faultAt) {
        fired = 1;
        raise(SIGKILL);
    }
    if (kind == faultKind && !fired && counts[kind] == faultAt) {
        fired = 1;
        errno = faultErrno;
        return 1;
    }
    return 0;
}

#define REAL(name)                      \
    static __typeof__(name)* real_##name; \
    if (!real_##name) real_##name = (__typeof__(name)*)dlsym(RTLD_NEXT, #name)

ssize_t read(int fd, void* buf, size_t n) {
    REAL(read);
    if (IsRegular(fd) && Fails(kRead)) return -1;
    return real_read(fd, buf, n);
}
ssize_t pread(int fd, void* buf, size_t n, off_t off) {
    REAL(pread);
    if (IsRegular(fd) && Fails(kRead)) return -1;
    return real_pread(fd, buf, n, off);
}
ssize_t pread64(int fd, void* buf, size_t n, off_t off) {
    REAL(pread64);
    if (IsRegular(fd) && Fails(kRead)) return -1;
    return real_pread64(fd, buf, n, off);
}
ssize_t readv(int fd, const struct iovec* v, int c) {
    REAL(readv);
    if (IsRegular(fd) && Fails(kRead)) return -1;
    return real_readv(fd, v, c);
}
ssize_t preadv(int fd, const struct iovec* v, int c, off_t off) {
    REAL(preadv);
    if (IsRegular(fd) && Fails(kRead)) return -1;
    return real_preadv(fd, v, c, off);
}
ssize_t write(int fd, const void* buf, size_t n) {
    REAL(write);
    if (IsRegular(fd) && Fails(kWrite)) return -1;
    return real_write(fd, buf, n);
}
ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
    REAL(pwrite);
    if (IsRegular(fd) && Fails(kWrite)) return -1;
    return real_pwrite(fd, buf, n, off);
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off_t off) {
    REAL(pwrite64);
    if (IsRegular(fd) && Fails(kWrite)) return -1;
    return real_pwrite64(fd, buf, n, off);
}
ssize_t writev(int fd, const struct iovec* v, int c) {
    REAL(writev);
    if (IsRegular(fd) && Fails(kWrite)) return -1;
    return real_writev(fd, v, c);
}
ssize_t pwritev(int fd, const struct iovec* v, int c, off_t off) {
    REAL(pwritev);
    if (IsRegular(fd) && Fails(kWrite)) return -1;
    return real_pwritev(fd, v, c, off);
}
int fsync(int fd) {
    REAL(fsync);
    if (IsRegular(fd) && Fails(kFsync)) return -1;
    return real_fsync(fd);
}
int fdatasync(int fd) {
    REAL(fdatasync);
    if (IsRegular(fd) && Fails(kFsync)) return -1;
    return real_fdatasync(fd);
}
int ftruncate(int fd, off_t length) {
    REAL(ftruncate);
    if (IsRegular(fd) && Fails(kTruncate)) return -1;
    return real_ftruncate(fd, length);
}
int ftruncate64(int fd, off_t length) {
    REAL(ftruncate64);
    if (IsRegular(fd) && Fails(kTruncate)) return -1;
    return real_ftruncate64(fd, length);
}
int rename(const char* from, const char* to) {
    REAL(rename);
    if (Fails(kRename)) return -1;
    return real_rename(from, to);
}
int renameat(int a, const char* from, int b, const char* to) {
    REAL(renameat);
    if (Fails(kRename)) return -1;
    return real_renameat(a, from, b, to);
}
int renameat2(int a, const char* from, int b, const char* to, unsigned flags) {
    REAL(renameat2);
    if (Fails(kRename)) return -1;
    return real_renameat2(a, from, b, to, flags);
}
ssize_t copy_file_range(int in, off_t* inOff, int out, off_t* outOff, size_t n, unsigned flags) {
    REAL(copy_file_range);
    if (Fails(kCopy)) return -1;
    return real_copy_file_range(in, inOff, out, outOff, n, flags);
}
