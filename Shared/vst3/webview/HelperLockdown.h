/* What keeps the web-view helper, and every process WebKit starts for it,
   off the network and inside WebKit's sandbox. */
#ifndef QV_HELPER_LOCKDOWN_H
#define QV_HELPER_LOCKDOWN_H

#include <webkit2/webkit2.h>

/* From here on no internet socket can be opened in this process or any it
   starts (a seccomp filter, inherited across fork and exec): socket() for
   AF_INET and AF_INET6 fails with EACCES, and io_uring, which could open one
   past the filter, is not there. The X connection is made before this.
   Returns 0, or -1 (with errno) where the kernel refuses the filter. */
int qv_forbid_internet_sockets (void);

/* The network settings of a page that needs none: every request that
   reached WebKit's network layer anyway goes to a proxy on a closed local
   port, so no name is looked up and nothing leaves the machine. */
void qv_close_network (WebKitWebsiteDataManager* data);

/* Turns WebKit's sandbox for its web processes on (bubblewrap and seccomp),
   with `data_dir` (may be NULL) added read-write. */
void qv_enable_sandbox (WebKitWebContext* context, const char* data_dir);

/* Once the page is up: says once on stderr when the web process runs
   outside the sandbox after all (as root, or where the kernel allows no
   user namespaces), and why, as far as it can be told. */
void qv_report_sandbox_once (void);

#endif
