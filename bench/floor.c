/* bench/floor.c: what this machine can do at best for each kind of case, timed by
 * bench/run beside tvr. Each form copies its input unchanged, doing only the system
 * calls tvr's output cannot do without:
 *
 *   floor copy IN OUT [KIB]     one file, read and written in blocks of KIB KiB
 *                               (256 unless given)
 *   floor name THREADS IN OUT   every file of IN: THREADS threads each make an
 *                               unnamed file in OUT, write it and link it
 *   floor durable THREADS IN OUT  the same over earlier copies: each unnamed file is
 *                               written, put on the disk (fdatasync), linked under a
 *                               temporary name and renamed over the earlier copy
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void die(const char *what, const char *name) {
    fprintf(stderr, "floor: %s %s: %s\n", what, name, strerror(errno));
    exit(1);
}

static void write_all(int fd, const char *p, size_t n, const char *name) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            die("writing", name);
        }
        p += w;
        n -= (size_t)w;
    }
}

/* Copies what is left of from into to through buffer; name is for messages. */
static void copy_rest(int from, int to, char *buffer, size_t size, const char *name) {
    for (;;) {
        ssize_t r = read(from, buffer, size);
        if (r < 0) {
            if (errno == EINTR) continue;
            die("reading", name);
        }
        if (r == 0) return;
        write_all(to, buffer, (size_t)r, name);
    }
}

static int copy_one(const char *in, const char *out, size_t block) {
    /* On a page boundary: the system copies faster into an aligned buffer. */
    char *buffer = NULL;
    if (posix_memalign((void **)&buffer, 4096, block) != 0) die("allocating a block for", in);
    int from = open(in, O_RDONLY | O_CLOEXEC);
    if (from < 0) die("opening", in);
    int to = open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (to < 0) die("making", out);
    copy_rest(from, to, buffer, block, in);
    if (close(to) != 0) die("closing", out);
    close(from);
    return 0;
}

struct Many {
    int in, out;  /* the directories */
    char **names;
    size_t count;
    atomic_size_t next;
    int durable;
};

static void *many_worker(void *arg) {
    struct Many *m = arg;
    char buffer[64 << 10];
    char link_path[64], temporary[64];
    for (size_t i; (i = atomic_fetch_add(&m->next, 1)) < m->count;) {
        const char *name = m->names[i];
        int from = openat(m->in, name, O_RDONLY | O_CLOEXEC);
        if (from < 0) die("opening", name);
        int to = openat(m->out, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
        if (to < 0) die("making a file for", name);
        copy_rest(from, to, buffer, sizeof buffer, name);
        close(from);
        if (m->durable && fdatasync(to) != 0) die("syncing", name);
        snprintf(link_path, sizeof link_path, "/proc/self/fd/%d", to);
        const char *as = name;
        if (m->durable) {
            snprintf(temporary, sizeof temporary, ".floor-%zu", i);
            as = temporary;
        }
        if (linkat(AT_FDCWD, link_path, m->out, as, AT_SYMLINK_FOLLOW) != 0) die("linking", name);
        if (m->durable && renameat(m->out, temporary, m->out, name) != 0) die("renaming", name);
        if (close(to) != 0) die("closing", name);
    }
    return NULL;
}

static int many(int threads, const char *in, const char *out, int durable) {
    struct Many m = {0};
    m.durable = durable;
    m.in = open(in, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m.in < 0) die("opening", in);
    m.out = open(out, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m.out < 0) die("opening", out);
    DIR *dir = fdopendir(dup(m.in));
    if (!dir) die("reading", in);
    size_t room = 1024;
    m.names = malloc(room * sizeof *m.names);
    for (struct dirent *e; (e = readdir(dir));) {
        if (e->d_type != DT_REG) continue;
        if (m.count == room) m.names = realloc(m.names, (room *= 2) * sizeof *m.names);
        m.names[m.count++] = strdup(e->d_name);
    }
    closedir(dir);
    pthread_t *ids = calloc((size_t)threads, sizeof *ids);
    for (int t = 0; t < threads; ++t) pthread_create(&ids[t], NULL, many_worker, &m);
    for (int t = 0; t < threads; ++t) pthread_join(ids[t], NULL);
    return 0;
}

int main(int argc, char **argv) {
    if ((argc == 4 || argc == 5) && strcmp(argv[1], "copy") == 0) {
        long kib = argc == 5 ? atol(argv[4]) : 256;
        if (kib < 4 || kib > (1L << 20)) {
            fprintf(stderr, "floor: a block of 4 KiB to 1 GiB, not %s\n", argv[4]);
            return 2;
        }
        return copy_one(argv[2], argv[3], (size_t)kib << 10);
    }
    if (argc == 5 && (strcmp(argv[1], "name") == 0 || strcmp(argv[1], "durable") == 0)) {
        int threads = atoi(argv[2]);
        if (threads < 1) threads = 1;
        return many(threads, argv[3], argv[4], strcmp(argv[1], "durable") == 0);
    }
    fprintf(stderr, "usage: floor copy IN OUT [KIB] | floor name|durable THREADS IN OUT\n");
    return 2;
}
