/* The helper's lockdown: no internet sockets, no network, WebKit's sandbox. */
#define _GNU_SOURCE
#include "HelperLockdown.h"

#include <dirent.h>
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)
#define QV_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define QV_AUDIT_ARCH AUDIT_ARCH_AARCH64
#endif

int qv_forbid_internet_sockets (void)
{
#ifdef QV_AUDIT_ARCH
    struct sock_filter program[] = {
        /* Another architecture's calls (32-bit ones on a 64-bit kernel)
           would pass the numbers below: refuse them all. */
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (struct seccomp_data, arch)),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, QV_AUDIT_ARCH, 1, 0),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (struct seccomp_data, nr)),
#if defined(__x86_64__)
        /* The x32 numbers are the same calls with a high bit set. */
        BPF_JUMP (BPF_JMP | BPF_JGE | BPF_K, 0x40000000, 0, 1),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
#endif
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 4),
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (struct seccomp_data, args[0])),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, AF_INET, 1, 0),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, AF_INET6, 0, 1),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog filter = { (unsigned short) (sizeof (program) / sizeof (program[0])), program };
    if (prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return -1;
    return prctl (PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0 ? 0 : -1;
#else
    errno = ENOSYS;
    return -1;
#endif
}

void qv_close_network (WebKitWebsiteDataManager* data)
{
    /* Port 1 of the loopback: nothing listens there, and with the filter
       above no socket can even be opened for it. */
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new ("http://127.0.0.1:1", NULL);
    webkit_website_data_manager_set_network_proxy_settings (data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free (proxy);
}

void qv_enable_sandbox (WebKitWebContext* context, const char* data_dir)
{
    webkit_web_context_set_sandbox_enabled (context, TRUE);
    if (data_dir != NULL && data_dir[0] == '/')
        webkit_web_context_add_path_to_sandbox (context, data_dir, FALSE);
}

/* The first line of /proc/PID/status that starts with `key`, its value. */
static long status_value (pid_t pid, const char* key)
{
    char path[64], line[256];
    snprintf (path, sizeof path, "/proc/%d/status", (int) pid);
    FILE* f = fopen (path, "r");
    long value = -1;
    if (f == NULL)
        return -1;
    while (fgets (line, sizeof line, f) != NULL)
        if (strncmp (line, key, strlen (key)) == 0)
        {
            value = strtol (line + strlen (key), NULL, 10);
            break;
        }
    fclose (f);
    return value;
}

static int same_namespace (pid_t pid, const char* kind)
{
    char mine[64], theirs[64];
    struct stat a, b;
    snprintf (mine, sizeof mine, "/proc/self/ns/%s", kind);
    snprintf (theirs, sizeof theirs, "/proc/%d/ns/%s", (int) pid, kind);
    return stat (mine, &a) == 0 && stat (theirs, &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

/* A WebKitWebProcess among this process's descendants, or 0. */
static pid_t find_web_process (void)
{
    DIR* proc = opendir ("/proc");
    pid_t found = 0, self = getpid();
    struct dirent* entry;
    while (found == 0 && proc != NULL && (entry = readdir (proc)) != NULL)
    {
        const pid_t pid = (pid_t) strtol (entry->d_name, NULL, 10);
        if (pid <= 0)
            continue;
        char path[64], name[64] = "";
        snprintf (path, sizeof path, "/proc/%d/comm", (int) pid);
        FILE* f = fopen (path, "r");
        if (f == NULL)
            continue;
        if (fgets (name, sizeof name, f) == NULL)
            name[0] = '\0';
        fclose (f);
        if (strncmp (name, "WebKitWebProces", 15) != 0)
            continue;
        for (pid_t up = pid; up > 1; up = (pid_t) status_value (up, "PPid:"))
            if (up == self)
            {
                found = pid;
                break;
            }
    }
    if (proc != NULL)
        closedir (proc);
    return found;
}

void qv_report_sandbox_once (void)
{
    static int reported = 0;
    if (reported)
        return;
    const pid_t web = find_web_process();
    if (web == 0)
        return; /* not started yet: asked again at the next load */
    reported = 1;

    /* bubblewrap gives the web process a mount namespace of its own (our
       seccomp filter is on every process here, so that tells nothing). */
    if (! same_namespace (web, "mnt"))
        return;
    const char* why = geteuid() == 0 ? "it does not run for root"
                                     : "the system allows no unprivileged user namespaces, or bubblewrap is missing";
    fprintf (stderr, "qv-webview-helper: WebKit's sandbox is not in use (%s); the page still cannot reach the "
                     "network\n", why);
}
